#pragma once
// Cryptography and text helpers of ids, passwords, tokens and the object-storage policy.
// Every function is pure apart from CreatePasswordSign, which reads SignSecret from the settings.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "comm/error.h"

namespace cm {

// Appends n bytes of value n (1 <= n <= block_size) so the length becomes a multiple of
// block_size; a whole block is added to input that is already aligned.
std::string PKCS7Padding(std::string_view data, std::size_t block_size);

// AES-CBC (128/192/256 by key length 16/24/32) with the first 16 key bytes as IV, PKCS#7
// padding, URL-safe base64 without padding. Any other key length is an error.
Result<std::string> AesEncrypt(std::string_view plain, std::string_view key);
// The inverse of AesEncrypt. Any malformed input (bad base64, wrong length, bad padding) is an
// error with an empty text.
Result<std::string> AesDecrypt(std::string_view cipher, std::string_view key);

// md5(md5(SignSecret + password + account) as lower-case hex), as lower-case hex.
std::string CreatePasswordSign(std::string_view password, std::string_view account);

// URL-safe base64 ('-' and '_') without '=' padding.
std::string Base64UrlEncode(std::string_view data);
// Decodes URL-safe base64 without padding; '=' or a character outside the alphabet is an error.
Result<std::string> Base64UrlDecode(std::string_view text);
// As Base64UrlDecode, but correct '=' padding is also accepted (compact JWT segments).
Result<std::string> Base64UrlDecodeOptionalPadding(std::string_view text);
// Standard base64 ('+' and '/') with '=' padding.
std::string Base64StdEncode(std::string_view data);

// 32 lower-case hexadecimal characters.
std::string Md5Hex(std::string_view data);
// 64 lower-case hexadecimal characters.
std::string Sha256Hex(std::string_view data);
std::string HexLower(std::string_view bytes);

enum class Digest { kSha1, kSha256, kSha384, kSha512 };
// The raw HMAC bytes.
std::string Hmac(Digest digest, std::string_view key, std::string_view data);
inline std::string HmacSha1(std::string_view key, std::string_view data) {
  return Hmac(Digest::kSha1, key, data);
}
inline std::string HmacSha256(std::string_view key, std::string_view data) {
  return Hmac(Digest::kSha256, key, data);
}

// Compares in time that depends only on the lengths (for signatures and MACs).
bool ConstantTimeEquals(std::string_view a, std::string_view b);

// & ' < > " become &amp; &#39; &lt; &gt; &#34;.
std::string HtmlEscape(std::string_view text);

// A signed decimal integer: an optional '+' or '-', then digits only, within 64 bits.
std::optional<std::int64_t> ParseInt64(std::string_view text);

}  // namespace cm
