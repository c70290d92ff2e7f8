/*
 * Checks the upload token against an independent computation, for a fixed account and request
 * time. The token is split into its policy, signature and callback texts, the two base64 ones are
 * decoded, and the signature is recomputed through OpenSSL. Since get_policy_token takes the time
 * as an argument, the expected text can be written out in full.
 */
#include "comm/oss_policy.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>

namespace cm::oss {
namespace {

// Independent of the code under test: OpenSSL's own base64 and HMAC.
std::string DecodeBase64(std::string_view text) {
  // Four base64 characters give three bytes, and EVP_DecodeBlock counts padding as zero bytes, so
  // this size is enough before the loop below trims it.
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return "<invalid base64>";
  out.resize(n);
  // Each '=' stands for one zero byte in the output: "YQ==" decodes to three bytes, and two pops
  // leave "a".
  while (text.ends_with('=')) {
    text.remove_suffix(1);
    out.pop_back();
  }
  return out;
}

std::string HmacSha1Base64(std::string_view key, std::string_view data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &len);
  // A SHA-1 digest has 20 bytes, so this gives 4 * (22 / 3) = 28 characters. EVP_EncodeBlock also
  // writes a closing NUL, which lands on the string's own terminator.
  std::string out(4 * ((len + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), mac, static_cast<int>(len));
  return out;
}

// The value of "key":"..." in compact JSON written by the policy builder (no escaped quotes).
std::string TextMember(const std::string& json, const std::string& key) {
  std::string marker = "\"" + key + "\":\"";
  std::size_t begin = json.find(marker);
  if (begin == std::string::npos) return "<missing " + key + ">";
  begin += marker.size();
  return json.substr(begin, json.find('"', begin) - begin);
}

const OssAccount kAccount{"LTAI4Gxxxxxxxxxxxxxxxxxx", "abcdefghijklmnopqrstuvwxyz0123",
                          "https://bucket.oss-cn-test.aliyuncs.com",
                          "http://callback.example.test:8080"};
constexpr std::int64_t kRequestTime = 1614935222;  // 2021-03-05 09:07:02 UTC

TEST(OssPolicy, Gmt8601) {
  // 951782400 is the leap day of a century year; 4102444799 is above 2147483647, so it fails if
  // seconds pass through a signed 32-bit integer.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {kRequestTime + 60, "2021-03-05T09:08:02Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {4102444799, "2099-12-31T23:59:59Z"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(get_gmt_iso8601(seconds), text) << seconds;
}

TEST(OssPolicy, TokenLayoutPolicyCallbackAndSignature) {
  std::string token = get_policy_token(kAccount, kRequestTime);
  std::string policy = TextMember(token, "policy");
  std::string signature = TextMember(token, "signature");
  std::string callback = TextMember(token, "callback");

  // The three encoded members are copied from the token itself, so this comparison fixes only the
  // layout, the member order and expire, which is kRequestTime + 60. Their contents are checked
  // below.
  EXPECT_EQ(token,
            "{\"accessId\":\"LTAI4Gxxxxxxxxxxxxxxxxxx\","
            "\"host\":\"https://bucket.oss-cn-test.aliyuncs.com\","
            "\"expire\":1614935282,\"signature\":\"" +
                signature + "\",\"policy\":\"" + policy +
                "\",\"dir\":\"hetongwenjian/\",\"callback\":\"" + callback + "\"}");

  EXPECT_EQ(
      DecodeBase64(policy),
      R"({"expiration":"2021-03-05T09:08:02Z","conditions":[["starts-with","$key","hetongwenjian/"]]})");
  EXPECT_EQ(DecodeBase64(callback),
            R"({"callbackUrl":"http://callback.example.test:8080",)"
            R"("callbackBody":"filename=${object}\u0026size=${size}\u0026mimeType=${mimeType})"
            R"(\u0026height=${imageInfo.height}\u0026width=${imageInfo.width}",)"
            R"("callbackBodyType":"application/x-www-form-urlencoded"})");

  // Signed over the base64 text of the policy, never over the JSON inside it.
  EXPECT_EQ(signature, HmacSha1Base64(kAccount.access_key_secret, policy));
  EXPECT_NE(signature, HmacSha1Base64(kAccount.access_key_secret, DecodeBase64(policy)));
  EXPECT_EQ(token.find(kAccount.access_key_secret), std::string::npos);
}

// The time is the only input that changes here; one second more moves both expire and the signed
// expiration.
TEST(OssPolicy, SameSecondSameToken) {
  EXPECT_EQ(get_policy_token(kAccount, kRequestTime), get_policy_token(kAccount, kRequestTime));
  EXPECT_NE(get_policy_token(kAccount, kRequestTime), get_policy_token(kAccount, kRequestTime + 1));
}

}  // namespace
}  // namespace cm::oss
