/*
 * Builds the JSON answer that lets a browser post a file straight to the bucket. The overloads
 * narrow down to one: the call without arguments reads the clock, PolicyTokenAt adds the
 * configured account, and the form taking an account does the work from its arguments alone. There
 * one compact writer makes three documents in turn: the policy, the callback, and the answer that
 * carries both as base64 text.
 */
#include "comm/oss_policy.h"

#include <chrono>
#include <ctime>

#include "comm/functions.h"
#include "comm/json_writer.h"
#include "conf/project.h"

namespace cm::oss {

std::string get_gmt_iso8601(std::int64_t expire_end) {
  std::time_t t = static_cast<std::time_t>(expire_end);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string get_policy_token(const OssAccount& account, std::int64_t now_seconds) {
  // The policy holds this second as text and the answer as a number, so both name the same moment.
  const std::int64_t expire_end = now_seconds + kPolicyLifetimeSeconds;

  JsonWriter w(JsonWriter::Layout::kCompact);
  w.StartObject().Key("expiration").String(get_gmt_iso8601(expire_end));
  // Gives [["starts-with","$key","hetongwenjian/"]]: an array of conditions, each an array itself,
  // hence the two starts and two ends.
  w.Key("conditions").StartArray().StartArray();
  w.String("starts-with").String("$key").String(kUploadDir);
  w.EndArray().EndArray().EndObject();
  const std::string policy = Base64StdEncode(w.Take());

  // The bucket checks the signature over the base64 text, not over the JSON inside it.
  const std::string signature = Base64StdEncode(HmacSha1(account.access_key_secret, policy));

  w.StartObject().Key("callbackUrl").String(account.callback_url);
  w.Key("callbackBody").String(kCallbackBody);
  w.Key("callbackBodyType").String(kCallbackBodyType).EndObject();
  const std::string callback = Base64StdEncode(w.Take());

  w.StartObject().Key("accessId").String(account.access_key_id);
  w.Key("host").String(account.host);
  w.Key("expire").Int(expire_end);
  w.Key("signature").String(signature);
  w.Key("policy").String(policy);
  w.Key("dir").String(kUploadDir);
  w.Key("callback").String(callback).EndObject();
  return w.Take();
}

std::string get_policy_token() {
  return PolicyTokenAt(NowSeconds());
}

std::string PolicyTokenAt(std::int64_t now_seconds) {
  const conf::Settings& settings = conf::Get();
  OssAccount account{settings.OssAccessKeyId, settings.OssAccessKeySecret, settings.OssHost,
                     settings.OssCallbackUrl};
  return get_policy_token(account, now_seconds);
}

std::int64_t NowSeconds() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::seconds>(now).count();
}

}  // namespace cm::oss
