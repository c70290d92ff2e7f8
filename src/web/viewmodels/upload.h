#pragma once
// Records of the document endpoints: the query of a download, and the rules of the request
// that attaches a document to a section.
#include <string>
#include <vector>

#include "web/utils/binding.h"
#include "web/utils/validation.h"
#include "web/viewmodels/tree_section_contract.h"

namespace cm::viewmodels {

// Query of GET /api/upload/file; only id (the encrypted document id) is used.
struct Upload {
  std::string Id;
  std::string Name;
  std::string Path;
  std::string TreeId;

  static const std::vector<web::BindField<Upload>>& BindFields();
};

// Attaching a document: the section id and the document id are required.
const web::RuleSet<TreeSectionContract>& ValidateFile();

}  // namespace cm::viewmodels
