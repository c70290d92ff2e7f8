// Cost of the crypto that runs on every request: verifying the login token, decrypting an
// encrypted id, encrypting one for a view.
#include <benchmark/benchmark.h>

#include <chrono>

#include "comm/functions.h"
#include "conf/project.h"
#include "jwt/jwt.h"
#include "web/utils/utils.h"

namespace {

void UseTestSecrets() {
  cm::conf::Settings settings;
  settings.SignSecret = "Bench567890abcde";
  settings.CookieSecret = "Cookie7890abcdef";
  cm::conf::Set(settings);
}

// The login token the service issues, checked by verify again and again.
template <auto verify>
void BM_TokenVerify(benchmark::State& state) {
  UseTestSecrets();
  const std::string& key = cm::conf::Get().SignSecret;
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  std::string claims = R"({"exp":)" + std::to_string(now + 259200) + R"(,"iat":)" +
                       std::to_string(now) + R"(,"identity":"cZksb8DR7mHfsXT2dXWicA","iss":"cm"})";
  std::string token = cm::jwt::SignHs256(claims, key);
  for (auto _ : state) {
    auto verified = verify(token, key, now);
    benchmark::DoNotOptimize(verified);
  }
}
BENCHMARK(BM_TokenVerify<cm::jwt::Verify>)->Name("BM_TokenVerify");
BENCHMARK(BM_TokenVerify<cm::jwt::VerifyRemembered>)->Name("BM_TokenVerifyRemembered");

void BM_GetDecryptId(benchmark::State& state) {
  UseTestSecrets();
  std::string encrypted = cm::web::EncryptId(123456789);
  for (auto _ : state) {
    auto id = cm::web::GetDecryptId(encrypted);
    benchmark::DoNotOptimize(id);
  }
}
BENCHMARK(BM_GetDecryptId);

void BM_AesEncrypt(benchmark::State& state) {
  UseTestSecrets();
  const std::string& key = cm::conf::Get().SignSecret;
  for (auto _ : state) {
    auto cipher = cm::AesEncrypt("123456789", key);
    benchmark::DoNotOptimize(cipher);
  }
}
BENCHMARK(BM_AesEncrypt);

}  // namespace
