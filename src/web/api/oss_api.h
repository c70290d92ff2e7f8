#pragma once
// GET /api/oss/signature: a fresh signed upload policy for the object-storage bucket.
#include "http/context.h"

namespace cm::web {

struct OssApi {
  http::Context& Ctx;

  void GetSignature();  // GET /api/oss/signature
};

}  // namespace cm::web
