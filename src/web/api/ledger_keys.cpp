// Idempotency keys of the ledger's creating requests: reading the header and answering a request
// that its key kept from writing.
#include <algorithm>

#include "web/api/ledger_api.h"
#include "web/utils/response.h"

namespace cm::web {

bool ReadIdempotencyKey(http::Context& ctx, services::IdempotencyKey& key) {
  // Without the header the key is left untouched, so a caller's newly made key stays empty and the
  // request goes on unkeyed.
  if (!ctx.HasRequestHeader("Idempotency-Key")) return true;
  const std::string_view text = ctx.RequestHeader("Idempotency-Key");
  // Accepts 0x21 to 0x7E: a space (0x20) and DEL (0x7F) fail, and so do UTF-8 bytes above 0x7F,
  // whether char is signed or not.
  const bool visible =
      std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7F; });
  // all_of is true for an empty text, so a header that is present but empty needs its own test.
  if (text.empty() || text.size() > 255 || !visible) {
    AnswerFail(ctx, "Idempotency-Key: 应为1到255个可见ASCII字符.");
    return false;
  }
  key.Key = std::string(text);
  // For example "POST /api/ledger/annex".
  key.Route = ctx.Method() + " " + ctx.Path();
  key.Body = ctx.Body();
  return true;
}

void AnswerKeyed(http::Context& ctx, const services::KeyedAnswer& keyed) {
  switch (keyed.Outcome) {
    case services::KeyOutcome::kReplayed:
      ctx.SetHeader("Idempotent-Replayed", "true");
      ctx.WriteJson(keyed.Answer);
      return;
    case services::KeyOutcome::kOtherRequest:
      ctx.SetStatus(422);
      AnswerFail(ctx, "Idempotency-Key 已用于另一请求");
      return;
    case services::KeyOutcome::kInFlight:
      ctx.SetStatus(409);
      AnswerFail(ctx, "相同 Idempotency-Key 的请求正在处理");
      return;
    // Callers hand over only other outcomes; nothing is answered here.
    case services::KeyOutcome::kFresh:
      return;
  }
}

}  // namespace cm::web
