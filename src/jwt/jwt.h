#pragma once
// Compact JSON Web Tokens: signing with HS256 and verification with the messages that the token
// check answers with (they are part of the API).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "comm/error.h"

namespace cm::jwt {

// A token whose signature and time claims were verified; header and claims parsed.
class Token {
 public:
  Token() = default;

  const std::string& Raw() const;
  // The header's "alg".
  const std::string& Algorithm() const;
  std::optional<std::string> StringClaim(std::string_view name) const;
  // An integral number claim (a fractional number is truncated, as time claims are read).
  std::optional<std::int64_t> IntClaim(std::string_view name) const;

 private:
  struct Parsed;
  explicit Token(std::shared_ptr<const Parsed> parsed) : parsed_(std::move(parsed)) {}
  friend Result<Token> Verify(std::string_view, std::string_view, std::int64_t);
  friend Result<Token> VerifyRemembered(std::string_view, std::string_view, std::int64_t);
  std::shared_ptr<const Parsed> parsed_;  // shared: tokens are copied into request values
};

// header.claims.signature with the header {"alg":"HS256","typ":"JWT"}, all base64url without
// padding; claims_json is used as it stands.
std::string SignHs256(std::string_view claims_json, std::string_view key);

// Verifies a compact token with key whatever algorithm it names, tests exp/iat/nbf against
// now_unix (seconds), and finally demands HS256. The first failure in this order is reported:
// segments, decoding of header and claims, algorithm, then the signature (whose failure replaces a
// time-claim failure), then the time claims, then "Expected HS256 signing method but token
// specified <alg>".
Result<Token> Verify(std::string_view compact, std::string_view key, std::int64_t now_unix);

// Verify with the same results, remembering the last tokens that passed on this thread: a client
// sends one token with every request, and a remembered token (the same text under the same key)
// is not decoded or its signature computed again. Its time claims are tested against now_unix
// every time.
Result<Token> VerifyRemembered(std::string_view compact, std::string_view key,
                               std::int64_t now_unix);

}  // namespace cm::jwt
