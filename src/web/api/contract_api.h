#pragma once
// Endpoints of the "/api/contract" group. A fresh controller is made for each request with the
// request context and the shared section service; every operation answers through Ctx.
#include "http/context.h"
#include "services/contract_service.h"

namespace cm::web {

struct ContractApi {
  http::Context& Ctx;
  services::ContractService& ServiceContract;

  // ---- tree views and section documents (contract_api.cpp)
  void GetSectionAll();  // GET /api/contract/section/all
  void GetSection();     // GET /api/contract/section

  // ---- templates (contract_api.cpp)
  void PostSectionTemplate();  // POST /api/contract/section/template

  // ---- section editing and moves (contract_section_tree_api.cpp)
  void PostSectionAdd();           // POST /api/contract/section/add
  void PostSectionSave();          // POST /api/contract/section/save
  void PostSectionCode();          // POST /api/contract/section/code (the same as save)
  void DeleteSection();            // DELETE /api/contract/section
  void PostSectionDepth();         // POST /api/contract/section/depth
  void PostSectionSerial();        // POST /api/contract/section/serial
  void PostSectionSerialUpdate();  // POST /api/contract/section/serial/update

  // ---- history and spreadsheets of the tree (contract_section_history_api.cpp,
  // contract_section_excel_api.cpp)
  void GetSectionHistory();  // GET /api/contract/section/history
  void GetSectionExport();   // GET /api/contract/section/export
  void PostSectionImport();  // POST /api/contract/section/import

  // ---- restoring a deletion from the history (contract_section_history_api.cpp)
  void PostSectionRestore();  // POST /api/contract/section/restore

  // ---- document attachment (contract_file_api.cpp)
  void PostFile();  // POST /api/contract/file
};

}  // namespace cm::web
