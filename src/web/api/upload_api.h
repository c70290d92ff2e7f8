#pragma once
// Endpoints of the "/api/upload" group: storing a document and sending it back. A fresh
// controller is made for each request with the request context and the shared services.
#include <cstdint>
#include <string>
#include <string_view>

#include "http/context.h"
#include "services/contract_service.h"
#include "services/upload_service.h"

namespace cm::web {

struct UploadApi {
  http::Context& Ctx;
  services::ContractService& ServiceContract;
  services::UploadService& ServiceUpload;

  void Post();     // POST /api/upload
  void GetFile();  // GET /api/upload/file

 private:
  // Stores the "file" part and records it; returns the stage reached (negative on failure).
  int SaveFilePart(std::string& encryptedId);
};

// Whether writing upload_bytes where free_bytes are free leaves at least min_free_mib MiB.
bool LeavesEnoughFreeSpace(std::uint64_t free_bytes, std::uint64_t upload_bytes,
                           std::uint64_t min_free_mib);

// The client's file name reduced to its last path element ('/' and '\' both separate); empty
// when nothing usable remains ("", ".", "..") or the name holds CR, LF or NUL.
std::string UploadFileName(std::string_view clientName);

}  // namespace cm::web
