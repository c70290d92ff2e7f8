/*
 * Encrypts and decrypts with AES-CBC, computes digests and MACs through OpenSSL, and converts
 * between bytes and base64, hex, HTML or integers. Encryption pads, chains and encodes; decryption
 * decodes, checks key and length, unchains and strips the padding. Algorithms are fetched into
 * function-local statics, while cipher and MAC contexts are kept per thread beside the key they
 * were set up for, so they need no lock and a repeated key skips the setup. Failures come back as
 * an Error, or as an empty string or nullopt where the return type carries no error.
 */
#include "comm/functions.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstring>
#include <memory>

#include "conf/project.h"

namespace cm {

namespace {

constexpr std::size_t kAesBlock = 16;

// The deleters tie each OpenSSL object to its matching free function, so every early return
// releases what it owns.
struct CipherFree {
  void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct MdFree {
  void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
using CipherPtr = std::unique_ptr<EVP_CIPHER, CipherFree>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using MdPtr = std::unique_ptr<EVP_MD, MdFree>;
struct MacFree {
  void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};
using MacPtr = std::unique_ptr<EVP_MAC, MacFree>;
using MacCtxPtr = std::unique_ptr<EVP_MAC_CTX, MacCtxFree>;

// The statics own the fetched algorithms for all threads, so callers must not free the result.
// Null means that the fetch failed or the value is no enumerator.
const EVP_MD* DigestOf(Digest digest) {
  static const MdPtr sha1(EVP_MD_fetch(nullptr, "SHA1", nullptr));
  static const MdPtr sha256(EVP_MD_fetch(nullptr, "SHA256", nullptr));
  static const MdPtr sha384(EVP_MD_fetch(nullptr, "SHA384", nullptr));
  static const MdPtr sha512(EVP_MD_fetch(nullptr, "SHA512", nullptr));
  switch (digest) {
    case Digest::kSha1:
      return sha1.get();
    case Digest::kSha256:
      return sha256.get();
    case Digest::kSha384:
      return sha384.get();
    case Digest::kSha512:
      return sha512.get();
  }
  return nullptr;
}

const unsigned char* Bytes(std::string_view text) {
  static const unsigned char kNothing = 0;  // OpenSSL wants a pointer even for zero bytes
  return text.empty() ? &kNothing : reinterpret_cast<const unsigned char*>(text.data());
}

// The single-block AES cipher for a 16-, 24- or 32-byte key; null for any other key length.
// Fetched once: an implicit fetch on every call costs more than encrypting a short id.
const EVP_CIPHER* EcbCipherForKey(std::size_t key_size) {
  static const CipherPtr aes128(EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr));
  static const CipherPtr aes192(EVP_CIPHER_fetch(nullptr, "AES-192-ECB", nullptr));
  static const CipherPtr aes256(EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr));
  switch (key_size) {
    case 16:
      return aes128.get();
    case 24:
      return aes192.get();
    case 32:
      return aes256.get();
    default:
      return nullptr;
  }
}

// A single-block AES context for key, one per thread and direction, kept while the key stays the
// same (the configured secrets): setting up a context costs more than encrypting a short id.
EVP_CIPHER_CTX* BlockContext(bool encrypt, std::string_view key) {
  struct KeyedContext {
    std::string key;
    CipherCtxPtr ctx;
  };
  // Slot 1 encrypts and slot 0 decrypts. The returned pointer stays owned here and is good only
  // until this thread asks for another key in the same direction.
  thread_local KeyedContext contexts[2];
  KeyedContext& keyed = contexts[encrypt ? 1 : 0];
  if (keyed.ctx && keyed.key == key) return keyed.ctx.get();
  // The old key is forgotten before the setup and the new one recorded only after it succeeded, so
  // a half-made context is never taken for a ready one.
  keyed.key.clear();
  keyed.ctx.reset(EVP_CIPHER_CTX_new());
  const auto* key_bytes = reinterpret_cast<const unsigned char*>(key.data());
  // With padding off, each 16-byte update yields exactly 16 bytes; with it on, decryption would
  // hold back the last block. ECB carries nothing from block to block, so the context can serve
  // the next message without a final call.
  if (!keyed.ctx ||
      EVP_CipherInit_ex2(keyed.ctx.get(), EcbCipherForKey(key.size()), key_bytes, nullptr,
                         encrypt ? 1 : 0, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(keyed.ctx.get(), 0) != 1) {
    keyed.ctx.reset();
    return nullptr;
  }
  keyed.key.assign(key);
  return keyed.ctx.get();
}

// CBC over block-aligned input, without OpenSSL's own padding; IV = first 16 key bytes. The
// chaining is done here over single-block (ECB) operations of a kept context.
Result<std::string> RunCbc(bool encrypt, std::string_view input, std::string_view key) {
  // This has to precede the copy of the IV, which reads 16 bytes of the key whatever its length.
  if (EcbCipherForKey(key.size()) == nullptr)
    return {{}, Error::Of("invalid AES key size " + std::to_string(key.size()))};
  if (input.size() % kAesBlock != 0 || input.size() > INT_MAX)
    return {{}, Error::Of("input is not a whole number of blocks")};
  EVP_CIPHER_CTX* ctx = BlockContext(encrypt, key);
  if (ctx == nullptr) return {{}, Error::Of("cipher initialisation failed")};

  std::string out(input.size(), '\0');
  std::array<unsigned char, kAesBlock> chain;  // the previous cipher block, first the IV
  std::memcpy(chain.data(), key.data(), kAesBlock);
  std::array<unsigned char, kAesBlock> block;
  for (std::size_t at = 0; at < input.size(); at += kAesBlock) {
    const auto* in = Bytes(input) + at;
    auto* result = reinterpret_cast<unsigned char*>(out.data()) + at;
    int written = 0;
    if (encrypt) {
      // CBC mixes the previous cipher block into the plain block before AES, so equal plain blocks
      // give different output.
      for (std::size_t k = 0; k < kAesBlock; ++k) block[k] = in[k] ^ chain[k];
      if (EVP_CipherUpdate(ctx, result, &written, block.data(), kAesBlock) != 1 ||
          written != static_cast<int>(kAesBlock))
        return {{}, Error::Of("cipher operation failed")};
      std::memcpy(chain.data(), result, kAesBlock);
    } else {
      // Decryption reverses the order: AES first, then XOR with the previous cipher block. In both
      // directions the chain carries cipher text, which here is the input and not the result.
      if (EVP_CipherUpdate(ctx, block.data(), &written, in, kAesBlock) != 1 ||
          written != static_cast<int>(kAesBlock))
        return {{}, Error::Of("cipher operation failed")};
      for (std::size_t k = 0; k < kAesBlock; ++k) result[k] = block[k] ^ chain[k];
      std::memcpy(chain.data(), in, kAesBlock);
    }
  }
  return {std::move(out), {}};
}

constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kStdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string EncodeBase64(std::string_view data, const char* alphabet, bool pad) {
  std::string out;
  // Rounds up to whole groups of four characters: 4 bytes give (4 + 2) / 3 * 4 = 8. Without
  // padding this is slightly more than needed.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(data[at]); };
  for (; i + 3 <= data.size(); i += 3) {
    // Three bytes form 24 bits that are cut into four 6-bit indexes, highest first: "Man" gives
    // 19, 22, 5 and 46, which is "TWFu".
    std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    out += alphabet[v & 63];
  }
  // One leftover byte takes two characters and two take three, with the missing low bits zero: "M"
  // becomes "TQ" and "Ma" becomes "TWE", or "TQ==" and "TWE=" with padding.
  std::size_t rest = data.size() - i;
  if (rest > 0) {
    std::uint32_t v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    if (rest == 2) out += alphabet[v >> 6 & 63];
    if (pad) out.append(rest == 2 ? "=" : "==");
  }
  return out;
}

// The reverse of kUrlAlphabet, built at compile time. Characters outside the alphabet, '=' among
// them, map to -1, and the decoder relies on that being negative.
constexpr std::array<signed char, 256> kUrlValues = [] {
  std::array<signed char, 256> values{};
  values.fill(-1);
  for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kUrlAlphabet[i])] = i;
  return values;
}();

Error IllegalBase64(std::size_t at) {
  return Error::Of("illegal base64 data at input byte " + std::to_string(at));
}

// Trailing bits of the last group are ignored, as most decoders do. Whole groups are decoded four
// characters at a time into the sized output (a token's parts are decoded on every request).
Result<std::string> DecodeUrlBase64(std::string_view text, bool padding_allowed) {
  // Without any '=' find returns npos, which min turns into the text's size. Whatever follows the
  // first '=' is looked at only by the padding check.
  const std::size_t data_end = std::min(text.find('='), text.size());
  const auto value_at = [&](std::size_t at) {
    return kUrlValues[static_cast<unsigned char>(text[at])];
  };
  // The scan has no bound of its own, so it may be called only for a group known to hold an
  // illegal character.
  const auto first_illegal = [&](std::size_t from) {
    while (value_at(from) >= 0) ++from;
    return from;
  };
  // Three bytes for each whole group plus two for the longest tail: 7 characters give 7 / 4 * 3 +
  // 2 = 5. The final resize cuts what a shorter tail leaves over.
  std::string out(data_end / 4 * 3 + 2, '\0');
  char* next = out.data();
  std::size_t i = 0;
  for (; i + 4 <= data_end; i += 4) {
    const int a = value_at(i), b = value_at(i + 1), c = value_at(i + 2), d = value_at(i + 3);
    // A single -1 makes the combined value negative, so one test covers all four characters. The
    // exact position is searched for only on failure.
    if ((a | b | c | d) < 0) return {{}, IllegalBase64(first_illegal(i))};
    const auto group = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d);
    *next++ = static_cast<char>(group >> 16);
    *next++ = static_cast<char>(group >> 8 & 0xff);
    *next++ = static_cast<char>(group & 0xff);
  }
  std::uint32_t group = 0;
  const int in_group = static_cast<int>(data_end - i);
  for (; i < data_end; ++i) {
    const int value = value_at(i);
    if (value < 0) return {{}, IllegalBase64(i)};
    group = group << 6 | static_cast<std::uint32_t>(value);
  }
  // Padding must complete the last group exactly. "TQ==" passes, "TQ=" fails at byte 3 where the
  // second '=' is absent, and "TQ===" fails at byte 4, the surplus one.
  if (i < text.size()) {  // padding starts at i
    if (!padding_allowed || in_group < 2) return {{}, IllegalBase64(i)};
    std::size_t pad = 4 - static_cast<std::size_t>(in_group);
    for (std::size_t k = 0; k < pad; ++k)
      if (i + k >= text.size() || text[i + k] != '=') return {{}, IllegalBase64(i + k)};
    if (i + pad != text.size()) return {{}, IllegalBase64(i + pad)};
  }
  // A lone character carries only 6 bits, too few for a byte.
  if (in_group == 1) return {{}, IllegalBase64(i - 1)};
  // Two characters hold 12 bits, of which the top 8 are the byte: "TQ" gives 19 << 6 | 16 = 1232,
  // and 1232 >> 4 = 77, 'M'. Three characters hold 18 bits, two bytes and 2 bits dropped.
  if (in_group == 2) *next++ = static_cast<char>(group >> 4);
  if (in_group == 3) {
    *next++ = static_cast<char>(group >> 10);
    *next++ = static_cast<char>(group >> 2 & 0xff);
  }
  out.resize(static_cast<std::size_t>(next - out.data()));
  return {std::move(out), {}};
}

}  // namespace

std::string PKCS7Padding(std::string_view data, std::size_t block_size) {
  // The count runs from 1 to block_size: with blocks of 16, 20 bytes get 12 more and 16 bytes get
  // 16 more. It is never 0, so the last byte always tells how much to strip. block_size must not
  // be 0, and must not exceed 255 for the count to fit in a byte.
  std::size_t n = block_size - data.size() % block_size;
  std::string out;
  out.reserve(data.size() + n);
  out.append(data);
  out.append(n, static_cast<char>(n));
  return out;
}

// Padding turns even an empty text into a block, so a successful result is never empty. A 5-byte
// text becomes 16 bytes and then 22 characters.
Result<std::string> AesEncrypt(std::string_view plain, std::string_view key) {
  auto cipher = RunCbc(true, PKCS7Padding(plain, kAesBlock), key);
  if (cipher.err) return {{}, cipher.err};
  return {Base64UrlEncode(cipher.value), {}};
}

Result<std::string> AesDecrypt(std::string_view cipher, std::string_view key) {
  auto bytes = Base64UrlDecode(cipher);
  if (bytes.err) return {{}, bytes.err};
  if (EcbCipherForKey(key.size()) == nullptr)
    return {{}, Error::Of("invalid AES key size " + std::to_string(key.size()))};
  // RunCbc accepts empty input and returns an empty text, but back() below needs at least one
  // byte.
  if (bytes.value.empty() || bytes.value.size() % kAesBlock != 0)
    return {{}, Error::Of("cipher text is not a whole number of blocks")};
  auto plain = RunCbc(false, bytes.value, key);
  if (plain.err) return {{}, plain.err};
  std::string& text = plain.value;
  // Read as unsigned so that bytes above 127 do not turn negative. The range check must come
  // before the loop: the text has at least 16 bytes, so a count of up to 16 cannot make the
  // subtraction wrap.
  auto n = static_cast<unsigned char>(text.back());
  if (n < 1 || n > kAesBlock) return {{}, Error::Of("invalid padding")};
  for (std::size_t k = text.size() - n; k < text.size(); ++k)
    if (static_cast<unsigned char>(text[k]) != n) return {{}, Error::Of("invalid padding")};
  return {text.substr(0, text.size() - n), {}};
}

// The order of secret, password and account is part of the result, and the outer hash runs over
// the 32 hex characters, not the 16 raw bytes. Changing either changes the sign of every account.
std::string CreatePasswordSign(std::string_view password, std::string_view account) {
  std::string salted = conf::Get().SignSecret;
  salted.append(password);
  salted.append(account);
  return Md5Hex(Md5Hex(salted));
}

std::string Base64UrlEncode(std::string_view data) {
  return EncodeBase64(data, kUrlAlphabet, false);
}

Result<std::string> Base64UrlDecode(std::string_view text) {
  return DecodeUrlBase64(text, false);
}

Result<std::string> Base64UrlDecodeOptionalPadding(std::string_view text) {
  return DecodeUrlBase64(text, true);
}

std::string Base64StdEncode(std::string_view data) {
  return EncodeBase64(data, kStdAlphabet, true);
}

std::string HexLower(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned loop variable keeps both table indexes within 0 to 15. The high half comes first,
  // so byte 175 gives "af".
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// An empty result means that the algorithm was unavailable or the digest failed; empty data still
// gives a full digest.
std::string Md5Hex(std::string_view data) {
  static const MdPtr md5(EVP_MD_fetch(nullptr, "MD5", nullptr));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!md5 || EVP_Digest(Bytes(data), data.size(), digest, &size, md5.get(), nullptr) != 1)
    return {};
  return HexLower(std::string_view(reinterpret_cast<const char*>(digest), size));
}

std::string Sha256Hex(std::string_view data) {
  static const MdPtr sha256(EVP_MD_fetch(nullptr, "SHA256", nullptr));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!sha256 || EVP_Digest(Bytes(data), data.size(), digest, &size, sha256.get(), nullptr) != 1)
    return {};
  return HexLower(std::string_view(reinterpret_cast<const char*>(digest), size));
}

std::string Hmac(Digest digest, std::string_view key, std::string_view data) {
  static const MacPtr hmac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  const EVP_MD* md = DigestOf(digest);
  if (!hmac || md == nullptr) return {};
  // One context per thread and digest, kept while the key stays the same (the configured
  // secrets): setting one up costs more than the MAC of a token. Initialising it without a key
  // starts a new MAC under the kept key.
  struct KeyedMac {
    std::string key;
    MacCtxPtr ctx;
  };
  // Indexed by the enumerator's value, one slot for each Digest. A new algorithm needs a larger
  // array as well as a case in DigestOf.
  thread_local KeyedMac macs[4];
  KeyedMac& keyed = macs[static_cast<int>(digest)];
  bool ready = false;
  if (keyed.ctx && keyed.key == key) {
    ready = EVP_MAC_init(keyed.ctx.get(), nullptr, 0, nullptr) == 1;
  }
  // Also reached when restarting the kept context failed; it is then rebuilt from the key.
  if (!ready) {
    keyed.key.clear();
    keyed.ctx.reset(EVP_MAC_CTX_new(hmac.get()));
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string("digest", const_cast<char*>(EVP_MD_get0_name(md)), 0),
        OSSL_PARAM_construct_end()};
    if (!keyed.ctx || EVP_MAC_init(keyed.ctx.get(), Bytes(key), key.size(), params) != 1) {
      keyed.ctx.reset();
      return {};
    }
    keyed.key.assign(key);
  }
  unsigned char mac[EVP_MAX_MD_SIZE];
  std::size_t size = 0;
  if (EVP_MAC_update(keyed.ctx.get(), Bytes(data), data.size()) != 1 ||
      EVP_MAC_final(keyed.ctx.get(), mac, &size, sizeof mac) != 1) {
    // A context that failed midway is dropped, so the next call builds a new one.
    keyed.ctx.reset();
    return {};
  }
  return std::string(reinterpret_cast<const char*>(mac), size);
}

// The sizes must match first, because the comparison reads a.size() bytes from both sides.
// CRYPTO_memcmp does not stop at the first difference.
bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(Bytes(a), Bytes(b), a.size()) == 0;
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so the '&' of an escape just written is not escaped again.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::optional<std::int64_t> ParseInt64(std::string_view text) {
  // The sign is set aside so that the rest must be digits alone: "-", "+-5" and " 5" all give
  // nullopt.
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // from_chars takes a leading '-' but not '+'.
  std::string_view number = text[0] == '+' ? digits : text;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // A number outside 64 bits, such as 9223372036854775808, ends here with a range error and is not
  // clamped.
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

}  // namespace cm
