#include "web/api/oss_api.h"

#include <spdlog/spdlog.h>

#include "comm/oss_policy.h"
#include "web/utils/binding.h"
#include "web/utils/response.h"

namespace cm::web {

void OssApi::GetSignature() {
  // The token is handed out as its JSON text says, read back member by member.
  oss::PolicyToken token;
  Error err = ReadJsonInto(oss::get_policy_token(), {{"accessId", &token.AccessKeyId},
                                                     {"host", &token.Host},
                                                     {"expire", &token.Expire},
                                                     {"signature", &token.Signature},
                                                     {"policy", &token.Policy},
                                                     {"dir", &token.Directory},
                                                     {"callback", &token.Callback}});
  if (err) spdlog::error("policy token json err: {}", err.Text());

  AnswerOkWith(Ctx, "data", [&token](JsonWriter& w) {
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

}  // namespace cm::web
