// libFuzzer target: encrypted ids. The first byte picks the key length (16, 24, 32 or a wrong
// one); the rest is decrypted as client text, and encrypted as plain text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "comm/functions.h"
#include "fuzz_support.h"
#include "web/utils/utils.h"

// Checks that AES encryption and decryption undo each other and that failures are reported
// consistently. The input takes three independent paths: as ciphertext, as plain text, and as an
// encrypted id under the installed settings. Rejected input is fine; a broken round trip stops the
// run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace cm;
  fuzz::InstallSettings();
  // The key choice reads data[0], so one byte is needed.
  if (size == 0) return 0;
  static constexpr std::string_view kKeys[] = {"0123456789abcdef", "0123456789abcdef01234567",
                                               "0123456789abcdef0123456789abcdef", "short"};
  std::string_view key = kKeys[data[0] % 4];
  bool key_valid = key.size() != 5;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  auto plain = AesDecrypt(text, key);
  fuzz::Require(!plain.err || plain.value.empty(), "a failed decryption returned text");
  if (!plain.err) {
    auto cipher = AesEncrypt(plain.value, key);
    fuzz::Require(!cipher.err, "a decrypted text does not encrypt again");
    fuzz::Require(AesDecrypt(cipher.value, key).value == plain.value, "round trip of a decryption");
  }

  auto cipher = AesEncrypt(text, key);
  // Encryption must fail exactly when the key is wrong: a valid key needs err false, and the
  // five-character key needs err true.
  fuzz::Require(static_cast<bool>(cipher.err) != key_valid, "encryption key length check");
  if (!cipher.err) {
    auto back = AesDecrypt(cipher.value, key);
    fuzz::Require(!back.err && back.value == text, "round trip of an encryption");
  }

  auto id = web::GetDecryptId(text);
  if (!id.err) {
    auto again = web::GetDecryptId(web::EncryptId(id.value));
    fuzz::Require(!again.err && again.value == id.value, "round trip of an id");
  } else {
    // Callers may see one of these two messages, whatever the text was.
    fuzz::Require(id.err.Text() == "ID 解析错误" || id.err.Text() == "ID 转换错误",
                  "an id error with another message");
  }
  return 0;
}
