#pragma once
// The signed POST policy that lets browsers upload straight into the object-storage bucket
// under "hetongwenjian/", with the callback the bucket makes afterwards.
#include <cstdint>
#include <string>
#include <string_view>

namespace cm::oss {

inline constexpr std::string_view kUploadDir = "hetongwenjian/";
inline constexpr std::int64_t kPolicyLifetimeSeconds = 60;
inline constexpr std::string_view kCallbackBody =
    "filename=${object}&size=${size}&mimeType=${mimeType}&height=${imageInfo.height}&width=${"
    "imageInfo.width}";
inline constexpr std::string_view kCallbackBodyType = "application/x-www-form-urlencoded";

// The account and endpoints a policy is made for. The secret only keys the signature.
struct OssAccount {
  std::string access_key_id;
  std::string access_key_secret;
  std::string host;
  std::string callback_url;
};

// What the front end receives; members in the order the answer lists them.
struct PolicyToken {
  std::string AccessKeyId;  // accessId
  std::string Host;         // host
  std::int64_t Expire = 0;  // expire, seconds since the epoch
  std::string Signature;    // signature
  std::string Policy;       // policy
  std::string Directory;    // dir
  std::string Callback;     // callback
};

// expire_end (seconds since the epoch) as UTC "YYYY-MM-DDTHH:MM:SSZ".
std::string get_gmt_iso8601(std::int64_t expire_end);

// The policy token for a request made at now_seconds, as compact JSON.
std::string get_policy_token(const OssAccount& account, std::int64_t now_seconds);
// The same for the configured account at the current time.
std::string get_policy_token();
// The same for the configured account at now_seconds.
std::string PolicyTokenAt(std::int64_t now_seconds);
// Seconds since the epoch now: the clock policies are made by.
std::int64_t NowSeconds();

}  // namespace cm::oss
