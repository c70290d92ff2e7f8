#include "web/utils/response.h"

namespace cm::web {

void AnswerEnvelope(http::Context& ctx, std::int64_t code, std::string_view msg) {
  JsonWriter w;
  w.StartObject().Key("code").Int(code).Key("msg").String(msg).EndObject();
  ctx.WriteJson(w.Take());
}

}  // namespace cm::web
