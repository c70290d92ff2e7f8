#pragma once
// The section service behind ContractApi and UploadApi: tree views, section editing and moves,
// templates, document attachment and contract creation. One shared instance, built at start-up.
#include <memory>
#include <string>

#include "comm/error.h"
#include "http/context.h"

namespace cm::services {

class ContractService {
 public:
  virtual ~ContractService() = default;

  // ---- tree views and section documents (reading endpoints)

  // ---- templates and tree creation

  // ---- section editing and moves

  // ---- document attachment

  // ---- contract creation on a section (ledger)
};

// Builds the service with its seven data access objects over the shared engine.
std::unique_ptr<ContractService> NewContractService();

}  // namespace cm::services
