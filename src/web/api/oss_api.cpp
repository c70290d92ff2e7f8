#include "web/api/oss_api.h"

#include <spdlog/spdlog.h>

#include <memory>
#include <string>

#include "comm/oss_policy.h"
#include "web/utils/binding.h"
#include "web/utils/response.h"

namespace cm::web {

namespace {

// The answer for a policy made at now_seconds.
std::string RenderSignature(std::int64_t now_seconds) {
  // The token is handed out as its JSON text says, read back member by member.
  oss::PolicyToken token;
  Error err = ReadJsonInto(oss::PolicyTokenAt(now_seconds), {{"accessId", &token.AccessKeyId},
                                                             {"host", &token.Host},
                                                             {"expire", &token.Expire},
                                                             {"signature", &token.Signature},
                                                             {"policy", &token.Policy},
                                                             {"dir", &token.Directory},
                                                             {"callback", &token.Callback}});
  if (err) spdlog::error("policy token json err: {}", err.Text());

  return RenderAnswerWith(0, "", "data", [&token](JsonWriter& w) {
    w.StartObject();
    w.Key("accessId").String(token.AccessKeyId);
    w.Key("host").String(token.Host);
    w.Key("expire").Int(token.Expire);
    w.Key("signature").String(token.Signature);
    w.Key("policy").String(token.Policy);
    w.Key("dir").String(token.Directory);
    w.Key("callback").String(token.Callback);
    w.EndObject();
  });
}

}  // namespace

void OssApi::GetSignature() {
  // A policy depends only on the second it is made in: each thread renders the answer once per
  // second and hands the same text to every request of that second.
  struct Kept {
    std::int64_t second = -1;
    std::shared_ptr<const std::string> body;
  };
  thread_local Kept kept;
  const std::int64_t now = oss::NowSeconds();
  if (kept.second != now || !kept.body)
    kept = {now, std::make_shared<const std::string>(RenderSignature(now))};
  Ctx.WriteSharedJson(kept.body);
}

}  // namespace cm::web
