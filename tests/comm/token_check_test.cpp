// The token check: compact JWT verification and the JwtAuth/SessionsAuth middleware, run on a
// request context with a two-step chain (check, then a stand-in controller).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "comm/functions.h"
#include "conf/project.h"
#include "jwt/jwt.h"
#include "web/middleware/jwt.h"
#include "web/middleware/session.h"

namespace cm {
namespace {

// Also installed as SignSecret by TokenCheckTest, so that the middleware accepts tokens signed
// with it here.
constexpr std::string_view kKey = "1234567890abcdef";

// Used only for the middleware tests, since the middleware takes no time argument. Tokens there
// are dated at least a minute away from the present, while the jwt::Verify tests pass a fixed
// time.
std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// header.claims signed with the HMAC digest under key.
std::string HmacToken(std::string_view header, std::string_view claims, Digest digest,
                      std::string_view key = kKey) {
  // The signature covers the encoded text with its dot, not the JSON, so any header can be paired
  // with a digest of the test's choice.
  std::string signed_part = Base64UrlEncode(header) + "." + Base64UrlEncode(claims);
  return signed_part + "." + Base64UrlEncode(Hmac(digest, key, signed_part));
}

// A time of 0 leaves its claim out, which is how a case tests one time check without the others.
std::string Claims(std::int64_t exp, std::int64_t iat = 0, std::int64_t nbf = 0) {
  std::string json = R"({"identity":"abc","iss":"cm")";
  if (exp != 0) json += ",\"exp\":" + std::to_string(exp);
  if (iat != 0) json += ",\"iat\":" + std::to_string(iat);
  if (nbf != 0) json += ",\"nbf\":" + std::to_string(nbf);
  return json + "}";
}

constexpr std::string_view kHs256 = R"({"alg":"HS256","typ":"JWT"})";

// The claims are signed byte for byte as given: a space added to this JSON would change the second
// and third segments.
TEST(SignHs256Test, MatchesAKnownToken) {
  // The example token of jwt.io ("your-256-bit-secret").
  EXPECT_EQ(jwt::SignHs256(R"({"sub":"1234567890","name":"John Doe","iat":1516239022})",
                           "your-256-bit-secret"),
            "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
            "eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IkpvaG4gRG9lIiwiaWF0IjoxNTE2MjM5MDIyfQ."
            "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c");
}

// Structural failures end the check at once: segment count, then header, then claims, then alg. A
// failed time check doesn't; the signature is still examined, and its failure replaces the time
// error. A correctly signed HS512 token is refused for its algorithm only when nothing else
// failed, so the expired one reports expiry.
TEST(VerifyTest, ReportsTheFirstFailureInCheckingOrder) {
  constexpr std::int64_t kNow = 1700000000;
  const std::string valid = jwt::SignHs256(Claims(kNow + 60, kNow), kKey);
  const std::string expired = jwt::SignHs256(Claims(kNow - 1), kKey);
  // The claims of a valid token put under the signature of an expired one.
  std::string tampered = expired;
  // Replaces what lies between the first and last dot. The new claims have a good expiry, so the
  // signature is the only thing left to fail.
  tampered.replace(tampered.find('.') + 1, tampered.rfind('.') - tampered.find('.') - 1,
                   Base64UrlEncode(Claims(kNow + 60)));
  // Padding is optional in segments; the signature covers them as received.
  const std::string padded_part =
      Base64UrlEncode(kHs256) + "." + Base64UrlEncode(R"({"a":1})") + "==";
  // The seven bytes of the claims encode to ten characters, which "==" fills up to twelve. Signing
  // the text without the padding would make this case fail.
  const std::string padded =
      padded_part + "." + Base64UrlEncode(Hmac(Digest::kSha256, kKey, padded_part));
  // Time limits are inclusive: a token whose exp equals now still passes. The times are checked as
  // exp, iat, nbf, and a later failure overwrites an earlier one. Byte positions in base64 errors
  // count from the start of the segment, so ".sig!" fails at 3.
  struct Case {
    const char* what;
    std::string token;
    std::string error;
  } cases[] = {
      {"valid", valid, ""},
      {"exp equal to now is still valid", jwt::SignHs256(Claims(kNow), kKey), ""},
      {"padded segments", padded, ""},
      {"two segments", "abc.def", "token contains an invalid number of segments"},
      {"four segments", valid + ".x", "token contains an invalid number of segments"},
      {"no dot", "abc", "token contains an invalid number of segments"},
      {"bad base64 header", "###." + valid.substr(valid.find('.') + 1),
       "illegal base64 data at input byte 0"},
      {"header not JSON", Base64UrlEncode("{") + ".e30.x", "unexpected end of JSON input"},
      {"claims not JSON", Base64UrlEncode(kHs256) + "." + Base64UrlEncode("nope") + ".x",
       "invalid character 'o' in literal"},
      {"claims an array", HmacToken(kHs256, "[1]", Digest::kSha256),
       "cannot unmarshal array into an object"},
      {"alg missing", HmacToken(R"({"typ":"JWT"})", "{}", Digest::kSha256),
       "signing method (alg) is unspecified."},
      {"alg not a string", HmacToken(R"({"alg":256})", "{}", Digest::kSha256),
       "signing method (alg) is unspecified."},
      {"alg unknown", HmacToken(R"({"alg":"HS999"})", "{}", Digest::kSha256),
       "signing method (alg) is unavailable."},
      {"expired", expired, "Token is expired"},
      {"issued in the future", jwt::SignHs256(Claims(0, kNow + 10), kKey),
       "Token used before issued"},
      {"not valid yet", jwt::SignHs256(Claims(0, 0, kNow + 10), kKey), "Token is not valid yet"},
      {"the last time failure wins", jwt::SignHs256(Claims(kNow - 1, kNow + 10, kNow + 10), kKey),
       "Token is not valid yet"},
      {"exp and iat fail", jwt::SignHs256(Claims(kNow - 1, kNow + 10), kKey),
       "Token used before issued"},
      {"tampered claims", tampered, "signature is invalid"},
      {"signature failure replaces expiry", jwt::SignHs256(Claims(kNow - 1), "otherkey12345678"),
       "signature is invalid"},
      {"signature not base64", valid.substr(0, valid.rfind('.')) + ".sig!",
       "illegal base64 data at input byte 3"},
      {"empty signature", valid.substr(0, valid.rfind('.') + 1), "signature is invalid"},
      {"HS512 with the right key", HmacToken(R"({"alg":"HS512"})", "{}", Digest::kSha512),
       "Expected HS256 signing method but token specified HS512"},
      {"HS384 with the right key", HmacToken(R"({"alg":"HS384"})", "{}", Digest::kSha384),
       "Expected HS256 signing method but token specified HS384"},
      {"HS512 expired", HmacToken(R"({"alg":"HS512"})", Claims(kNow - 1), Digest::kSha512),
       "Token is expired"},
      {"alg none", Base64UrlEncode(R"({"alg":"none"})") + ".e30.",
       "'none' signature type is not allowed"},
      {"RS256", Base64UrlEncode(R"({"alg":"RS256"})") + ".e30.YWJj", "key is of invalid type"},
      {"ES256", Base64UrlEncode(R"({"alg":"ES256"})") + ".e30.YWJj", "key is of invalid type"},
      {"PS512 bad signature base64", Base64UrlEncode(R"({"alg":"PS512"})") + ".e30.a",
       "illegal base64 data at input byte 0"},
      {"duplicate alg: the last counts",
       HmacToken(R"({"alg":"HS256","alg":"none"})", "{}", Digest::kSha256),
       "'none' signature type is not allowed"},
  };
  for (const auto& c : cases) {
    auto token = jwt::Verify(c.token, kKey, kNow);
    EXPECT_EQ(token.err.Text(), c.error) << c.what;
  }
}

// Rows run in order and depend on it: the first puts the valid token in memory, and the later ones
// try to get a wrong answer out of that entry. Each row must give the same error from Verify and
// VerifyRemembered.
TEST(VerifyRememberedTest, GivesVerifysResultsForTheSameTokenAgainAndAgain) {
  constexpr std::int64_t kNow = 1700000000;
  const std::string valid = jwt::SignHs256(Claims(kNow + 60, kNow - 60), kKey);
  std::string other_signature = valid;  // a character whose six bits all count
  // A 32-byte signature takes 43 characters, and the last holds only four significant bits, so
  // changing that one could leave the decoded bytes the same. The fifth from the end counts in
  // full.
  char& changed = other_signature[other_signature.size() - 5];
  // Picks a letter that differs from the present one, whatever that is.
  changed = changed == 'A' ? 'B' : 'A';
  // The token is valid from kNow - 60 to kNow + 60, both included. The rows at +61 and -61 show
  // that a remembered signature doesn't spare the time checks, and the key rows that an entry
  // holds only for the exact key it was verified under.
  struct Case {
    const char* what;
    std::string token;
    std::string key;
    std::int64_t now;
    std::string error;
  } cases[] = {
      {"valid", valid, std::string(kKey), kNow, ""},
      {"valid again, now remembered", valid, std::string(kKey), kNow, ""},
      {"the remembered token under another key", valid, "otherkey12345678", kNow,
       "signature is invalid"},
      {"a key that only begins like the right one", valid, std::string(kKey) + "x", kNow,
       "signature is invalid"},
      {"the remembered token after its expiry", valid, std::string(kKey), kNow + 61,
       "Token is expired"},
      {"the remembered token before its issue", valid, std::string(kKey), kNow - 61,
       "Token used before issued"},
      {"valid once more", valid, std::string(kKey), kNow + 60, ""},
      {"one character of the signature changed", other_signature, std::string(kKey), kNow,
       "signature is invalid"},
      {"a prefix of the remembered token", valid.substr(0, valid.size() - 1), std::string(kKey),
       kNow, "signature is invalid"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jwt::Verify(c.token, c.key, c.now).err.Text(), c.error) << c.what;
    auto remembered = jwt::VerifyRemembered(c.token, c.key, c.now);
    EXPECT_EQ(remembered.err.Text(), c.error) << c.what;
    // A failed result is not asked for claims. A successful one must carry the full token text and
    // its claims, whether it was verified now or remembered.
    if (!remembered.err) {
      EXPECT_EQ(remembered.value.Raw(), c.token) << c.what;
      EXPECT_EQ(remembered.value.StringClaim("identity"), "abc") << c.what;
    }
  }
}

TEST(VerifyRememberedTest, TokensSharingASlotAreEachVerifiedByTheirOwnText) {
  // More tokens than places: whichever token a place holds, every token gets its own claims.
  constexpr std::int64_t kNow = 1700000000;
  std::vector<std::string> tokens;
  for (int i = 0; i < 200; ++i)
    tokens.push_back(jwt::SignHs256(R"({"identity":"id-)" + std::to_string(i) + R"("})", kKey));
  // The second round starts again at id-0 after id-199 has been stored, so it meets places that
  // other tokens have taken over in the meantime.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 200; ++i) {
      // These tokens carry no time claims, so kNow has no influence on the result.
      auto token = jwt::VerifyRemembered(tokens[i], kKey, kNow);
      ASSERT_FALSE(token.err) << token.err.Text();
      EXPECT_EQ(token.value.StringClaim("identity"), "id-" + std::to_string(i));
    }
  }
}

TEST(VerifyTest, TheVerifiedTokenCarriesItsClaims) {
  // The exp is written as 1.7e9 to show that a whole number in exponent form is read as an
  // integer, both by the expiry check and by IntClaim.
  auto token = jwt::Verify(
      jwt::SignHs256(R"({"identity":"x_y","iat":1700000000,"exp":1.7e9})", kKey), kKey, 1700000000);
  ASSERT_FALSE(token.err) << token.err.Text();
  EXPECT_EQ(token.value.Algorithm(), "HS256");
  EXPECT_EQ(token.value.StringClaim("identity"), "x_y");
  EXPECT_EQ(token.value.IntClaim("iat"), 1700000000);
  EXPECT_EQ(token.value.IntClaim("exp"), 1700000000);
  // A claim of the wrong type reads like a missing one: no value, and no conversion between text
  // and number.
  EXPECT_EQ(token.value.StringClaim("iat"), std::nullopt);
  EXPECT_EQ(token.value.IntClaim("identity"), std::nullopt);
  EXPECT_EQ(token.value.StringClaim("missing"), std::nullopt);
}

// ---- the middleware

struct Outcome {
  // The HTTP status, which is separate from the "code" member in the body: a refusal has status
  // 401 and code "501".
  int status;
  std::string message;  // "" when the controller ran
};

// Runs a middleware check without a server. SetUp installs the settings before each test, and Run
// sends one request through the check and a controller, then turns the result into an Outcome that
// the tables can compare.
class TokenCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conf::Settings settings;
    settings.SignSecret = std::string(kKey);
    // Differs from the signing key. The case "signed with another key" uses this very value, so a
    // token signed with the cookie secret must be refused.
    settings.CookieSecret = "abcdef1234567890";
    conf::Set(settings);
  }

  // Runs check -> controller for one request and reports what a client would see.
  static Outcome Run(http::Handler check, std::string method,
                     std::optional<std::string> authorization) {
    http::Request request;
    request.method = std::move(method);
    request.path = "/api/contract/section/add";
    if (authorization) request.headers.push_back({"Authorization", *authorization});
    http::Context ctx(std::move(request));
    // Set only by the controller, so it tells whether the check let the request through.
    bool reached = false;
    std::vector<http::Handler> chain = {std::move(check), [&](http::Context& c) {
                                          reached = true;
                                          c.WriteJson("{}");
                                        }};
    // The context is given a pointer to the chain, so the vector has to stay alive until Next
    // returns.
    ctx.SetChain(&chain);
    ctx.Next();
    // Passing and stopping exclude each other: a request that reached the controller must not be
    // stopped, and a refused one must be, with a JSON body.
    if (reached) {
      EXPECT_FALSE(ctx.IsStopped());
      return {ctx.Status(), ""};
    }
    EXPECT_TRUE(ctx.IsStopped());
    EXPECT_EQ(ctx.ResponseHeader("Content-Type"), "application/json; charset=utf-8");
    const std::string& body = ctx.Res().body;
    // The refusal body has a fixed layout, so the message is what remains between prefix and
    // suffix. It is cut out as raw JSON text with escapes left in place; expected messages must be
    // written the same way.
    std::string prefix = "{\n  \"code\": \"501\",\n  \"msg\": \"";
    std::string suffix = "\",\n  \"data\": null\n}\n";
    EXPECT_EQ(body.substr(0, prefix.size()), prefix);
    EXPECT_GE(body.size(), prefix.size() + suffix.size());
    EXPECT_EQ(body.substr(body.size() - suffix.size()), suffix);
    return {ctx.Status(), body.substr(prefix.size(), body.size() - prefix.size() - suffix.size())};
  }
};

TEST_F(TokenCheckTest, AuthorizationHeadersAndTokens) {
  const std::int64_t now = Now();
  const std::string valid = jwt::SignHs256(Claims(now + 3600, now), kKey);
  const std::string expired = jwt::SignHs256(Claims(now - 3600, now - 7200), kKey);
  std::string tampered = expired;
  tampered.replace(tampered.find('.') + 1, tampered.rfind('.') - tampered.find('.') - 1,
                   Base64UrlEncode(Claims(now + 3600)));
  const std::string format = "Authorization header format must be Bearer {token}";
  const std::string missing = "required authorization token not found";
  // The header is split at single spaces and must give two parts. "Bearer " gives an empty second
  // part, which counts as a missing token, while "Bearer  abc" gives three parts and is a format
  // error. The scheme matches in any case. No row uses GET, because SessionsAuth treats it
  // differently and each row runs through both checks.
  struct Case {
    const char* what;
    std::string method;
    std::optional<std::string> authorization;
    int status;
    std::string message;
  } cases[] = {
      {"valid token", "POST", "Bearer " + valid, 200, ""},
      {"lower-case bearer", "POST", "bearer " + valid, 200, ""},
      {"upper-case bearer", "DELETE", "BEARER " + valid, 200, ""},
      {"OPTIONS passes without a token", "OPTIONS", std::nullopt, 200, ""},
      {"no header", "POST", std::nullopt, 401, missing},
      {"empty header", "POST", "", 401, missing},
      {"bearer without token", "POST", "Bearer ", 401, missing},
      {"other scheme", "POST", "Token abc", 401, format},
      {"two spaces", "POST", "Bearer  abc", 401, format},
      {"scheme only", "POST", "Bearer", 401, format},
      {"three parts", "POST", "Bearer abc def", 401, format},
      {"a tab is not a space", "POST", "Bearer\t" + valid, 401, format},
      {"expired", "POST", "Bearer " + expired, 401, "Token is expired"},
      {"tampered", "POST", "Bearer " + tampered, 401, "signature is invalid"},
      {"HS512 correctly signed", "POST",
       "Bearer " + HmacToken(R"({"alg":"HS512","typ":"JWT"})", Claims(now + 60), Digest::kSha512),
       401, "Expected HS256 signing method but token specified HS512"},
      {"alg none", "POST", "Bearer " + Base64UrlEncode(R"({"alg":"none"})") + ".e30.", 401,
       "'none' signature type is not allowed"},
      {"RS256", "POST", "Bearer " + Base64UrlEncode(R"({"alg":"RS256"})") + ".e30.YWJj", 401,
       "key is of invalid type"},
      {"bad base64", "POST", "Bearer #.e30.YWJj", 401, "illegal base64 data at input byte 0"},
      {"two segments", "POST", "Bearer abc.def", 401,
       "token contains an invalid number of segments"},
      {"nbf in the future", "POST", "Bearer " + jwt::SignHs256(Claims(0, 0, now + 3600), kKey), 401,
       "Token is not valid yet"},
      {"iat in the future", "POST", "Bearer " + jwt::SignHs256(Claims(0, now + 3600), kKey), 401,
       "Token used before issued"},
      {"signed with another key", "POST",
       "Bearer " + jwt::SignHs256(Claims(now + 60), "abcdef1234567890"), 401,
       "signature is invalid"},
  };
  for (const auto& c : cases) {
    Outcome jwt = Run(web::JwtAuth, c.method, c.authorization);
    EXPECT_EQ(jwt.status, c.status) << c.what;
    EXPECT_EQ(jwt.message, c.message) << c.what;
    // Every method but GET goes through the same check in SessionsAuth.
    Outcome session = Run(web::SessionsAuth, c.method, c.authorization);
    EXPECT_EQ(session.status, c.status) << c.what;
    EXPECT_EQ(session.message, c.message) << c.what;
  }
}

// For GET the header is not looked at, so even a malformed one passes. The method is compared
// exactly: "get" and HEAD need a token. JwtAuth has no such exception.
TEST_F(TokenCheckTest, SessionsAuthLetsOnlyGetPassWithoutAToken) {
  EXPECT_EQ(Run(web::SessionsAuth, "GET", std::nullopt).status, 200);
  EXPECT_EQ(Run(web::SessionsAuth, "GET", "Token abc").status, 200);
  EXPECT_EQ(Run(web::SessionsAuth, "get", std::nullopt).status, 401);
  EXPECT_EQ(Run(web::SessionsAuth, "HEAD", std::nullopt).status, 401);
  EXPECT_EQ(Run(web::JwtAuth, "GET", std::nullopt).status, 401);
}

TEST_F(TokenCheckTest, StoresTheVerifiedTokenForControllers) {
  http::Request request;
  request.method = "GET";
  // Without exp, iat and nbf the token is accepted at any time, so this test doesn't need the
  // clock.
  request.headers.push_back(
      {"Authorization", "Bearer " + jwt::SignHs256(R"({"identity":"id-1"})", kKey)});
  http::Context ctx(std::move(request));
  std::vector<http::Handler> chain = {web::JwtAuth, [](http::Context&) {}};
  ctx.SetChain(&chain);
  ctx.Next();
  const std::any* value = ctx.Value("jwt");
  ASSERT_NE(value, nullptr);
  // The pointer form of any_cast gives null on another type instead of throwing, so the assertion
  // below can report it. Controllers must ask for exactly jwt::Token under the name "jwt".
  const auto* token = std::any_cast<jwt::Token>(value);
  ASSERT_NE(token, nullptr);
  EXPECT_EQ(token->StringClaim("identity"), "id-1");
}

TEST(ResModelTest, WritesCodeAsTextAndNullData) {
  EXPECT_EQ(web::ResModelJson({"501", "a & <b>"}),
            "{\n  \"code\": \"501\",\n  \"msg\": \"a \\u0026 \\u003cb\\u003e\",\n  \"data\": "
            "null\n}\n");
}

}  // namespace
}  // namespace cm
