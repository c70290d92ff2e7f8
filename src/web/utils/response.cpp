/*
 * Writes the envelopes that carry no payload; an error's kind affects only the HTTP status, set
 * before the body is written.
 */
#include "web/utils/response.h"

namespace cm::web {

void AnswerEnvelope(http::Context& ctx, std::int64_t code, std::string_view msg) {
  JsonWriter w;
  w.StartObject().Key("code").Int(code).Key("msg").String(msg).EndObject();
  ctx.WriteJson(w.Take());
}

void AnswerError(http::Context& ctx, const Error& err) {
  if (err.Kind() == ErrorKind::kForbidden) ctx.SetStatus(403);
  AnswerFail(ctx, err.Text());
}

}  // namespace cm::web
