/*
 * Builds HS256 tokens and checks compact tokens of the form header.claims.signature. Verify splits
 * the text, decodes the first two segments into a shared Token::Parsed and runs the time,
 * signature and algorithm checks on it; the claim accessors later read the same parsed JSON
 * through LastMember. VerifyRemembered puts a per-thread table in front of Verify and, on a hit,
 * repeats just the time checks. A default-constructed Token has no parsed state, so the accessors
 * answer with an empty string or nullopt for it.
 */
#include "jwt/jwt.h"

#include <rapidjson/document.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>

#include "comm/functions.h"
#include "comm/json_parse.h"

namespace cm::jwt {

struct Token::Parsed {
  std::string raw;
  std::string algorithm;
  SmallJsonDocument header;
  SmallJsonDocument claims;
};

namespace {

constexpr std::string_view kHs256Header = R"({"alg":"HS256","typ":"JWT"})";

// Duplicate names: the last one counts, as when the object is read into a map.
const rapidjson::Value* LastMember(const rapidjson::Value& object, std::string_view name) {
  if (!object.IsObject()) return nullptr;
  const rapidjson::Value* found = nullptr;
  for (const auto& member : object.GetObject()) {
    // Compared by stored length, so a name containing a NUL byte is not cut short. The loop runs
    // on after a match: {"exp":1,"exp":2} yields 2.
    if (std::string_view(member.name.GetString(), member.name.GetStringLength()) == name)
      found = &member.value;
  }
  return found;
}

// Numbers are read as floating point and truncated; values beyond 64 bits saturate.
std::optional<std::int64_t> NumberAsInt(const rapidjson::Value& value) {
  // Integers are taken directly, because a detour through double would lose digits above 2^53.
  if (value.IsInt64()) return value.GetInt64();
  if (!value.IsNumber()) return std::nullopt;
  double number = std::trunc(value.GetDouble());
  // The literal is 2^63, one more than the largest int64; casting a double that large would be
  // undefined behaviour. Smaller values truncate toward zero: 1.9 gives 1 and -1.9 gives -1.
  if (number >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (number <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(number);
}

// A segment decoded and parsed as a JSON object (null counts as an empty object).
Error DecodeObject(std::string_view segment, rapidjson::Document& doc) {
  auto bytes = Base64UrlDecodeOptionalPadding(segment);
  if (bytes.err) return bytes.err;
  if (Error err = ParseJson(bytes.value, doc)) return err;
  if (doc.IsNull()) doc.SetObject();
  if (!doc.IsObject())
    return Error::Of(std::string("cannot unmarshal ") + JsonKind(doc) + " into an object");
  return {};
}

enum class Family { kHmac, kRsa, kRsaPss, kEcdsa, kNone };
struct Algorithm {
  std::string_view name;
  Family family;
  Digest digest;
};
// Names match exactly, so "hs256" is not found. The digest given for "none" goes unused, since
// VerifySignature returns before it needs one.
constexpr std::array<Algorithm, 13> kAlgorithms = {{
    {"HS256", Family::kHmac, Digest::kSha256},
    {"HS384", Family::kHmac, Digest::kSha384},
    {"HS512", Family::kHmac, Digest::kSha512},
    {"RS256", Family::kRsa, Digest::kSha256},
    {"RS384", Family::kRsa, Digest::kSha384},
    {"RS512", Family::kRsa, Digest::kSha512},
    {"PS256", Family::kRsaPss, Digest::kSha256},
    {"PS384", Family::kRsaPss, Digest::kSha384},
    {"PS512", Family::kRsaPss, Digest::kSha512},
    {"ES256", Family::kEcdsa, Digest::kSha256},
    {"ES384", Family::kEcdsa, Digest::kSha384},
    {"ES512", Family::kEcdsa, Digest::kSha512},
    {"none", Family::kNone, Digest::kSha256},
}};

// The pointer refers to the static table and stays valid; nullptr means an unknown name.
const Algorithm* FindAlgorithm(std::string_view name) {
  for (const auto& algorithm : kAlgorithms)
    if (algorithm.name == name) return &algorithm;
  return nullptr;
}

// The key is always a text key: only the HMAC family can use it.
Error VerifySignature(const Algorithm& algorithm, std::string_view signed_part,
                      std::string_view signature, std::string_view key) {
  if (algorithm.family == Family::kNone) return Error::Of("'none' signature type is not allowed");
  // Decoded before the family is tested: an RS256 token with malformed base64 reports the decoding
  // error, not the key error.
  auto received = Base64UrlDecodeOptionalPadding(signature);
  if (received.err) return received.err;
  if (algorithm.family != Family::kHmac) return Error::Of("key is of invalid type");
  // The HMAC covers the encoded text "header.claims" as received, not the decoded JSON, so
  // re-serialising the claims would not reproduce it.
  if (!ConstantTimeEquals(received.value, Hmac(algorithm.digest, key, signed_part)))
    return Error::Of("signature is invalid");
  return {};
}

// Absent, zero or non-numeric claims are not tested; of several failures the last one counts.
Error CheckTimeClaims(const rapidjson::Value& claims, std::int64_t now) {
  auto claim = [&](std::string_view name) -> std::int64_t {
    const rapidjson::Value* value = LastMember(claims, name);
    if (value == nullptr) return 0;
    return NumberAsInt(*value).value_or(0);
  };
  Error failure;
  // The three tests are independent, not else-branches, so a later failure overwrites an earlier
  // one. With now 100, exp 50 and nbf 200 the answer is "Token is not valid yet". Equality passes
  // throughout: a token with exp 100 is still accepted at 100.
  if (std::int64_t exp = claim("exp"); exp != 0 && now > exp)
    failure = Error::Of("Token is expired");
  if (std::int64_t iat = claim("iat"); iat != 0 && now < iat)
    failure = Error::Of("Token used before issued");
  if (std::int64_t nbf = claim("nbf"); nbf != 0 && now < nbf)
    failure = Error::Of("Token is not valid yet");
  return failure;
}

}  // namespace

const std::string& Token::Raw() const {
  // Static, because the function returns a reference that must outlive the call.
  static const std::string kEmpty;
  return parsed_ ? parsed_->raw : kEmpty;
}

const std::string& Token::Algorithm() const {
  static const std::string kEmpty;
  return parsed_ ? parsed_->algorithm : kEmpty;
}

std::optional<std::string> Token::StringClaim(std::string_view name) const {
  if (!parsed_) return std::nullopt;
  const rapidjson::Value* value = LastMember(parsed_->claims, name);
  if (value == nullptr || !value->IsString()) return std::nullopt;
  return std::string(value->GetString(), value->GetStringLength());
}

std::optional<std::int64_t> Token::IntClaim(std::string_view name) const {
  if (!parsed_) return std::nullopt;
  const rapidjson::Value* value = LastMember(parsed_->claims, name);
  return value == nullptr ? std::nullopt : NumberAsInt(*value);
}

std::string SignHs256(std::string_view claims_json, std::string_view key) {
  std::string token = Base64UrlEncode(kHs256Header);
  token += '.';
  token += Base64UrlEncode(claims_json);
  // Must be computed before the second dot is appended, as the signature covers exactly
  // "header.claims".
  std::string signature = Base64UrlEncode(Hmac(Digest::kSha256, key, token));
  token += '.';
  token += signature;
  return token;
}

Result<Token> Verify(std::string_view compact, std::string_view key, std::int64_t now_unix) {
  std::size_t first_dot = compact.find('.');
  // A missing first dot carries npos on into second_dot, so the next test catches "a" and "a.b"
  // alike; its other half refuses "a.b.c.d".
  std::size_t second_dot =
      first_dot == std::string_view::npos ? first_dot : compact.find('.', first_dot + 1);
  if (second_dot == std::string_view::npos ||
      compact.find('.', second_dot + 1) != std::string_view::npos) {
    return {{}, Error::Of("token contains an invalid number of segments")};
  }
  std::string_view signed_part = compact.substr(0, second_dot);
  std::string_view header_segment = compact.substr(0, first_dot);
  std::string_view claims_segment = signed_part.substr(first_dot + 1);
  std::string_view signature = compact.substr(second_dot + 1);

  auto parsed = std::make_shared<Token::Parsed>();
  parsed->raw = std::string(compact);
  if (Error err = DecodeObject(header_segment, parsed->header)) return {{}, err};
  if (Error err = DecodeObject(claims_segment, parsed->claims)) return {{}, err};

  const rapidjson::Value* alg = LastMember(parsed->header, "alg");
  if (alg == nullptr || !alg->IsString())
    return {{}, Error::Of("signing method (alg) is unspecified.")};
  parsed->algorithm.assign(alg->GetString(), alg->GetStringLength());
  const Algorithm* algorithm = FindAlgorithm(parsed->algorithm);
  if (algorithm == nullptr) return {{}, Error::Of("signing method (alg) is unavailable.")};

  // Kept aside rather than returned, so that an expired token with a wrong signature is reported
  // for its signature.
  Error time_failure = CheckTimeClaims(parsed->claims, now_unix);
  if (Error err = VerifySignature(*algorithm, signed_part, signature, key)) return {{}, err};
  if (time_failure) return {{}, time_failure};

  // HS384 and HS512 tokens with a correct signature get this far and are refused here.
  if (parsed->algorithm != "HS256") {
    return {{},
            Error::Of("Expected HS256 signing method but token specified " + parsed->algorithm)};
  }
  return {Token(std::move(parsed)), {}};
}

Result<Token> VerifyRemembered(std::string_view compact, std::string_view key,
                               std::int64_t now_unix) {
  // Direct-mapped by the token's hash: a new token takes the place of the one in its slot. The
  // texts are compared in constant time, so that timing shows nothing of a remembered token.
  struct Remembered {
    std::string key;
    Token token;
  };
  constexpr std::size_t kSlots = 64;
  thread_local std::array<Remembered, kSlots> remembered;
  // Two tokens that share a slot keep replacing each other; that costs a full Verify but does not
  // change the result.
  Remembered& slot = remembered[std::hash<std::string_view>{}(compact) % kSlots];
  // parsed_ is null in a slot not yet filled. The key is compared too, because a token accepted
  // under one key says nothing about another.
  if (slot.token.parsed_ && ConstantTimeEquals(slot.token.parsed_->raw, compact) &&
      ConstantTimeEquals(slot.key, key)) {
    // Time is the one input that can differ from the remembered run, so it alone is tested again.
    // A failure leaves the slot as it is.
    if (Error time_failure = CheckTimeClaims(slot.token.parsed_->claims, now_unix))
      return {{}, time_failure};
    return {slot.token, {}};
  }
  auto verified = Verify(compact, key, now_unix);
  // Failures are not stored, so a rejected token goes through the whole of Verify again next time.
  if (!verified.err) slot = {std::string(key), verified.value};
  return verified;
}

}  // namespace cm::jwt
