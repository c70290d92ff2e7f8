// GET /api/oss/signature through HTTP: the policy, callback and signature are re-verified with
// the access key secret the server was started with (CM_OSS_ACCESS_KEY_SECRET).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <rapidjson/document.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "comm/oss_policy.h"
#include "support/http_client.h"

namespace cm {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable reads as an empty string, so the skip check below covers both cases.
  return value ? value : "";
}

std::string DecodeBase64(std::string_view text) {
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0 || text.size() % 4 != 0) return "<invalid base64>";
  out.resize(n);
  // Four characters decode to three bytes, and EVP_DecodeBlock counts padding as zero bytes. One
  // byte is dropped per "=": "TQ==" gives three bytes, loses two and leaves "M".
  for (; text.ends_with('='); text.remove_suffix(1)) out.pop_back();
  return out;
}

std::string HmacSha1Base64(std::string_view key, std::string_view data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &len);
  // Base64 needs four characters for every three bytes or part of them. A SHA-1 MAC of 20 bytes
  // gives 4 * (22 / 3) = 28 characters.
  std::string out(4 * ((len + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), mac, static_cast<int>(len));
  return out;
}

std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(OssSignatureHttp, PolicyIsSignedAndExpiresInSixtySeconds) {
  const std::string secret = Env("CM_OSS_ACCESS_KEY_SECRET");
  if (secret.empty()) GTEST_SKIP() << "CM_OSS_ACCESS_KEY_SECRET is not set";

  // The server reads its clock between these two readings, so expire must lie between before + 60
  // and after + 60. With readings of 1000 and 1001, both 1060 and 1061 pass. Both processes need
  // the same clock.
  std::int64_t before = NowSeconds();
  test::HttpResponse r = test::HttpRequest("GET", "/api/oss/signature");
  std::int64_t after = NowSeconds();
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body.find(secret), std::string::npos) << "the secret never leaves the service";

  rapidjson::Document answer;
  answer.Parse(r.body.c_str());
  ASSERT_TRUE(answer.IsObject()) << r.body;
  EXPECT_EQ(answer["code"].GetInt(), 0);
  EXPECT_STREQ(answer["msg"].GetString(), "");
  const auto& data = answer["data"];
  ASSERT_TRUE(data.IsObject()) << r.body;

  // Members in the order the front end's documentation lists them.
  const char* keys[] = {"accessId", "host", "expire", "signature", "policy", "dir", "callback"};
  // The count is asserted before the loop so that keys[i] stays inside the array.
  ASSERT_EQ(data.MemberCount(), std::size(keys));
  int i = 0;
  for (auto m = data.MemberBegin(); m != data.MemberEnd(); ++m, ++i)
    EXPECT_STREQ(m->name.GetString(), keys[i]);

  EXPECT_EQ(data["accessId"].GetString(), Env("CM_OSS_ACCESS_KEY_ID"));
  EXPECT_EQ(data["host"].GetString(), Env("CM_OSS_HOST"));
  EXPECT_STREQ(data["dir"].GetString(), "hetongwenjian/");
  std::int64_t expire = data["expire"].GetInt64();
  EXPECT_GE(expire, before + 60);
  EXPECT_LE(expire, after + 60);

  const std::string policy = data["policy"].GetString();
  // The expected text is built from the answer's own expire value, so the policy and the separate
  // member must name the same moment. The comparison is exact, including member order and spacing.
  EXPECT_EQ(DecodeBase64(policy),
            R"({"expiration":")" + oss::get_gmt_iso8601(expire) +
                R"(","conditions":[["starts-with","$key","hetongwenjian/"]]})");
  // The signature covers the Base64 text of the policy as sent, not the decoded JSON.
  EXPECT_EQ(data["signature"].GetString(), HmacSha1Base64(secret, policy));

  EXPECT_EQ(
      DecodeBase64(data["callback"].GetString()),
      R"({"callbackUrl":")" + Env("CM_OSS_CALLBACK_URL") +
          R"(","callbackBody":"filename=${object}\u0026size=${size}\u0026mimeType=${mimeType})"
          R"(\u0026height=${imageInfo.height}\u0026width=${imageInfo.width}",)"
          R"("callbackBodyType":"application/x-www-form-urlencoded"})");
}

}  // namespace
}  // namespace cm
