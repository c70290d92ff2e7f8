#pragma once
// Answers of the section import: the plan of a dry run and the failures of a refused sheet.
#include <cstdint>
#include <string>
#include <vector>

#include "comm/json_writer.h"

namespace cm::viewmodels {

// A section an import creates, with the code it gets under the target.
struct SectionImportItem {
  std::int64_t Row = 0;  // its row in the sheet
  std::string Code;
  std::string Name;
  std::string Code2;
};

// One refusal: the sheet's row (0: the sheet as a whole) and why.
struct SectionImportFailure {
  std::int64_t Row = 0;
  std::string Msg;
};

// The whole outcome: Failures non-empty means nothing was (or would be) written.
struct SectionImportResult {
  std::vector<SectionImportItem> Plan;
  std::vector<SectionImportFailure> Failures;
  std::int64_t Count = 0;  // sections created (dry run: that would be)
};

// {"count": n, "sections": [{"row", "code", "name", "code2"}, ...]}
void WriteImportPlan(JsonWriter& w, const SectionImportResult& result);
// {"count": n}
void WriteImportCount(JsonWriter& w, const SectionImportResult& result);
// [{"row", "msg"}, ...]
void WriteImportFailures(JsonWriter& w, const SectionImportResult& result);

}  // namespace cm::viewmodels
