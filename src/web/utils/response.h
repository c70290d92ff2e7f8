#pragma once
// The response envelope: {"code", "data"/"result", "msg"} with keys in alphabetical order,
// indented two spaces, HTTP 200 unless the caller set another status.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "comm/error.h"
#include "comm/json_writer.h"
#include "http/context.h"

namespace cm::web {

// {"code": code, "msg": msg}
void AnswerEnvelope(http::Context& ctx, std::int64_t code, std::string_view msg);
inline void AnswerOk(http::Context& ctx, std::string_view msg = {}) {
  AnswerEnvelope(ctx, 0, msg);
}
inline void AnswerFail(http::Context& ctx, std::string_view msg) {
  AnswerEnvelope(ctx, -1, msg);
}
// A service's failure: the one place where its kind becomes the answer. The caller's missing
// right is 403; every other kind is told in the envelope (code -1 and the text) with 200.
void AnswerError(http::Context& ctx, const Error& err);

// {"code": code, <payload_key>: <written by write_payload>, "msg": msg}, keys sorted.
// write_payload(JsonWriter&) writes exactly one value.
// The body AnswerWith sends, as text.
template <class WritePayload>
std::string RenderAnswerWith(std::int64_t code, std::string_view msg, std::string_view payload_key,
                             WritePayload&& write_payload) {
  JsonWriter w;
  w.StartObject().Key("code").Int(code);
  bool payload_first = payload_key < std::string_view("msg");
  if (payload_first) {
    w.Key(payload_key);
    write_payload(w);
  }
  w.Key("msg").String(msg);
  if (!payload_first) {
    w.Key(payload_key);
    write_payload(w);
  }
  w.EndObject();
  return w.Take();
}

template <class WritePayload>
void AnswerWith(http::Context& ctx, std::int64_t code, std::string_view msg,
                std::string_view payload_key, WritePayload&& write_payload) {
  ctx.WriteJson(
      RenderAnswerWith(code, msg, payload_key, std::forward<WritePayload>(write_payload)));
}

template <class WritePayload>
void AnswerOkWith(http::Context& ctx, std::string_view payload_key, WritePayload&& write_payload) {
  AnswerWith(ctx, 0, "", payload_key, std::forward<WritePayload>(write_payload));
}

}  // namespace cm::web
