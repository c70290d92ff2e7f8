// Crypto building blocks of ids, passwords and tokens, against independent vectors.
#include "comm/functions.h"

#include <gtest/gtest.h>

#include "conf/project.h"

namespace cm {
namespace {

// Sixteen bytes select AES-128. The same text later serves as the sign secret.
constexpr std::string_view kKey = "1234567890abcdef";

// Fills from the left, so that tail ends up in the last bytes, where decryption looks for padding:
// "\x03\x02" gives fourteen x, then 3, then 2. The tail must not exceed 16 bytes, or the unsigned
// subtraction wraps around.
std::string Block16(std::string_view tail) {
  std::string block(16 - tail.size(), 'x');
  return block.append(tail);
}

// The cipher text of a single block whose plain text is `plain` (16 bytes) under kKey: the first
// block of AesEncrypt, since CBC's first block does not depend on what follows.
std::string SingleBlockCipher(const std::string& plain) {
  // AesEncrypt adds a full block of padding to a 16-byte text, giving 32 bytes. Keeping the first
  // 16 drops that padding, so a decryption has to judge the last bytes of plain as if they were
  // padding.
  auto full = Base64UrlDecode(AesEncrypt(plain, kKey).value);
  return Base64UrlEncode(full.value.substr(0, 16));
}

TEST(Pkcs7PaddingTest, AppendsOneToAWholeBlock) {
  // Each padding byte holds the number of bytes added, and at least one is added, so removal is
  // unambiguous. "abc" in blocks of 8 gains five bytes of value 5, and a text of exactly 16 gains
  // 16 more.
  EXPECT_EQ(PKCS7Padding("", 16), std::string(16, '\x10'));
  EXPECT_EQ(PKCS7Padding(std::string(15, 'a'), 16), std::string(15, 'a') + "\x01");
  EXPECT_EQ(PKCS7Padding(std::string(16, 'a'), 16), std::string(16, 'a') + std::string(16, '\x10'));
  EXPECT_EQ(PKCS7Padding("abc", 8), "abc\x05\x05\x05\x05\x05");
}

TEST(Base64Test, EncodesRfc4648Vectors) {
  struct Case {
    // The url form has no padding and uses - and _ where the standard form uses + and /. The bytes
    // fb ff bf split into the six-bit values 62, 63, 62, 63, which hit both differing characters.
    std::string data, url, standard;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg", "Zg=="},
      {"fo", "Zm8", "Zm8="},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg", "Zm9vYg=="},
      {"\xfb\xff\xbf", "-_-_", "+/+/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64UrlEncode(c.data), c.url);
    EXPECT_EQ(Base64StdEncode(c.data), c.standard);
    auto decoded = Base64UrlDecode(c.url);
    EXPECT_FALSE(decoded.err) << c.url;
    EXPECT_EQ(decoded.value, c.data);
  }
}

TEST(Base64Test, DecodingNamesTheOffendingByte) {
  struct Case {
    std::string text;
    // Selects the decoder: the strict one refuses any = sign, the other takes text with complete
    // padding or with none.
    bool padding_optional;
    std::string error;  // empty: decodes
  } cases[] = {
      {"Zg==", false, "illegal base64 data at input byte 2"},
      {"Zg==", true, ""},
      {"Zg", true, ""},
      {"Zm8=", true, ""},
      {"Zg=", true, "illegal base64 data at input byte 3"},
      {"Zg==x", true, "illegal base64 data at input byte 4"},
      {"Z===", true, "illegal base64 data at input byte 1"},
      {"Z", false, "illegal base64 data at input byte 0"},
      {"Zm9v!", false, "illegal base64 data at input byte 4"},
      {"Zm+v", false, "illegal base64 data at input byte 2"},
      {"Zm9vYmFyZm!v", false, "illegal base64 data at input byte 10"},
      {"Zm9vYmFy.m9v", false, "illegal base64 data at input byte 8"},
      {"Zm9vYmFyZ", false, "illegal base64 data at input byte 8"},
      {"Zm9vYmFyZm9", true, ""},
  };
  // The offset counts from the start of the whole text, so the longer rows expect 8 and 10, past
  // the first groups. A single character left over is reported at its own position, and "Zg=" at
  // 3, the end of the text, where the second = is absent.
  for (const auto& c : cases) {
    auto decoded =
        c.padding_optional ? Base64UrlDecodeOptionalPadding(c.text) : Base64UrlDecode(c.text);
    EXPECT_EQ(decoded.err.Text(), c.error) << c.text;
    EXPECT_EQ(static_cast<bool>(decoded.err), !c.error.empty()) << c.text;
  }
}

TEST(Base64Test, EveryLengthAndByteRoundTrips) {
  std::string data;
  // The check runs before the byte is added, so data has exactly length bytes in each round, from
  // 0 to 79. This covers all three remainders that decide how the last base64 group ends. As 37 is
  // odd, length * 37 + 11 gives a different byte each time.
  for (int length = 0; length < 80; ++length) {
    auto decoded = Base64UrlDecode(Base64UrlEncode(data));
    ASSERT_FALSE(decoded.err) << length;
    EXPECT_EQ(decoded.value, data) << length;
    data.push_back(static_cast<char>(length * 37 + 11));  // bytes from the whole range
  }
}

TEST(DigestTest, Md5AndHmacVectors) {
  EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  // RFC 2202 / RFC 4231 test case 2
  EXPECT_EQ(HexLower(HmacSha1("Jefe", "what do ya want for nothing?")),
            "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
  EXPECT_EQ(HexLower(HmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // An empty key (the object-storage secret when none is configured) and a key longer than a
  // block; each digest after another key on the same thread.
  EXPECT_EQ(HexLower(HmacSha1("", "")), "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d");
  EXPECT_EQ(HexLower(HmacSha256("", "")),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
  EXPECT_EQ(HexLower(Hmac(Digest::kSha512, std::string(100, 'k'), "data")),
            "f8020ac27b43bef101b67b3f5a0547f4f3f4073fe2a1fb7980cb58dc1634dfad"
            "722c756e53ffaffa1940f042ac0d31d4b294991e8cea7e594b6060d46b8840ea");
  // An empty key must count as a key of its own. If it were taken as "keep the key in use", the
  // second digest would be made under "Jefe" and differ from the one expected.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(HexLower(HmacSha1("Jefe", "what do ya want for nothing?")),
              "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    EXPECT_EQ(HexLower(HmacSha1("", "")), "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d");
  }
  EXPECT_TRUE(ConstantTimeEquals("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEquals("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEquals("abc", "ab"));
}

TEST(AesTest, MatchesOpenSslCommandLine) {
  // printf %s <plain> | openssl enc -aes-128-cbc -K <hex key> -iv <hex key> | base64url
  struct Case {
    std::string plain, cipher;
  } cases[] = {
      {"1", "cZksb8DR7mHfsXT2dXWicA"},
      {"abc", "Wz3VouiAHF-ZZoUlBEpRgg"},
      {"-5", "6DJD08zqUXN7xJMTejO66Q"},
      {"", "mGzaxdBCEJOgZHNafsFmVQ"},
  };
  // The key doubles as the initialisation vector, so equal text under an equal key gives equal
  // cipher text. That is what allows comparison with fixed vectors.
  for (const auto& c : cases) {
    auto encrypted = AesEncrypt(c.plain, kKey);
    EXPECT_FALSE(encrypted.err);
    EXPECT_EQ(encrypted.value, c.cipher);
    auto decrypted = AesDecrypt(c.cipher, kKey);
    EXPECT_FALSE(decrypted.err);
    EXPECT_EQ(decrypted.value, c.plain);
  }
}

TEST(AesTest, LengthFollowsTheNumberOfBlocks) {
  // Up to 15 bytes fit in one padded block, and 16 bytes of cipher text take 22 base64 characters.
  // A text of 16 bytes needs a second block for its padding, and 32 bytes take 43 characters.
  EXPECT_EQ(AesEncrypt("1", kKey).value.size(), 22u);
  EXPECT_EQ(AesEncrypt("123456789012345", kKey).value.size(), 22u);
  EXPECT_EQ(AesEncrypt("1234567890123456", kKey).value.size(), 43u);
}

TEST(AesTest, RoundTripsAnyTextUnderEveryKeySize) {
  // The text with a zero byte is given its length, 3, since a plain literal would end at that zero
  // and be empty.
  const std::string texts[] = {"",
                               "0",
                               std::string(16, 'a'),
                               "合同段 1 & <x>",
                               std::string("\0\xff\x10", 3),
                               std::string(1000, 'z')};
  // The keys have 16, 24 and 32 bytes, the three sizes AES defines.
  for (std::string_view key : {kKey, std::string_view("123456789012345678901234"),
                               std::string_view("12345678901234567890123456789012")}) {
    for (const auto& text : texts) {
      auto encrypted = AesEncrypt(text, key);
      ASSERT_FALSE(encrypted.err);
      auto decrypted = AesDecrypt(encrypted.value, key);
      EXPECT_FALSE(decrypted.err);
      EXPECT_EQ(decrypted.value, text);
    }
  }
}

TEST(AesTest, RejectsBadKeysAndMalformedCipherText) {
  EXPECT_TRUE(AesEncrypt("1", "short").err);
  EXPECT_EQ(AesEncrypt("1", "short").value, "");
  EXPECT_TRUE(AesDecrypt("cZksb8DR7mHfsXT2dXWicA", "1234567890abcdefg").err);

  // The first five rows are refused for their length or alphabet. The SingleBlockCipher rows are
  // well-formed cipher text and fail only on the padding found after decryption. The zero byte is
  // built with a count because a "\0" literal would arrive as an empty tail.
  const std::string bad[] = {
      "",                                                // 0 bytes
      Base64UrlEncode(std::string(15, 'a')),             // 15 bytes
      Base64UrlEncode(std::string(17, 'a')),             // not a whole block
      "cZksb8DR7mHfsXT2dXWicA==",                        // padding characters
      "cZksb8DR7mHfsXT2dXWic!",                          // outside the alphabet
      SingleBlockCipher(Block16(std::string(1, '\0'))),  // last byte 0
      SingleBlockCipher(Block16("\x11")),                // last byte 17
      SingleBlockCipher(Block16("\x03\x02")),            // 2 claimed, bytes differ
      SingleBlockCipher(Block16("\x02\x03\x03")),        // 3 claimed, bytes differ
  };
  for (const auto& text : bad) {
    auto decrypted = AesDecrypt(text, kKey);
    EXPECT_TRUE(decrypted.err) << text;
    // A failed decryption must hand out none of the text it had decrypted.
    EXPECT_EQ(decrypted.value, "") << text;
  }
  // A whole block of padding is a valid, empty plain text.
  EXPECT_EQ(AesDecrypt(SingleBlockCipher(std::string(16, '\x10')), kKey).value, "");
}

// A thread keeps one cipher context per direction for its last key: switching keys, and a failed
// decryption in between, must not change any later result.
TEST(AesTest, RepeatedCallsUnderChangingKeysGiveTheSameText) {
  // This key has 24 bytes, so each switch changes the cipher variant as well as the key.
  constexpr std::string_view kOther = "0123456789abcdefghijklmn";
  const std::string first = AesEncrypt("123456789", kKey).value;
  const std::string other = AesEncrypt("123456789", kOther).value;
  EXPECT_NE(first, other);
  // Makes a decryption fail on its padding just before the loop, so that the first round starts
  // from whatever state the failure left.
  EXPECT_TRUE(AesDecrypt(SingleBlockCipher(Block16("\x11")), kKey).err);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(AesEncrypt("123456789", kKey).value, first);
    EXPECT_EQ(AesDecrypt(first, kKey).value, "123456789");
    EXPECT_EQ(AesEncrypt("123456789", kOther).value, other);
    EXPECT_EQ(AesDecrypt(other, kOther).value, "123456789");
  }
}

TEST(PasswordSignTest, SaltsWithSignSecretAndAccount) {
  conf::Settings settings;
  settings.SignSecret = std::string(kKey);
  settings.CookieSecret = "abcdef1234567890";
  // CreatePasswordSign takes no secret as an argument; it uses the settings of the process, which
  // must therefore be in place before the calls below.
  conf::Set(settings);
  // md5(md5(secret + password + account) as hex) computed with md5sum
  EXPECT_EQ(CreatePasswordSign("secret123", "alice"), "a0385119ff091051a5dd144e6912b234");
  EXPECT_EQ(CreatePasswordSign("secret123", "bob"), "61e19408a9a3dc5b338bc8fe4292dedf");
  std::string sign = CreatePasswordSign("", "");
  EXPECT_EQ(sign.size(), 32u);
  EXPECT_EQ(sign.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(HtmlEscapeTest, EscapesTheFiveCharacters) {
  // Text already replaced must not be escaped again: < becomes &lt; and not &amp;lt;. Both kinds
  // of quote use numeric references.
  EXPECT_EQ(HtmlEscape(R"(<a href="x">Tom & Jerry's</a>)"),
            "&lt;a href=&#34;x&#34;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;");
  EXPECT_EQ(HtmlEscape("张三"), "张三");
}

TEST(ParseInt64Test, SignedDecimalWithin64Bits) {
  struct Case {
    std::string text;
    // An empty optional means refused, which keeps a bad text apart from a valid 0. One leading
    // sign is allowed and the whole text must be consumed. INT64_MIN is accepted although its
    // magnitude, 9223372036854775808, is refused as a positive number, so the sign has to be known
    // before the range is judged.
    std::optional<std::int64_t> value;
  } cases[] = {
      {"0", 0},
      {"+7", 7},
      {"-5", -5},
      {"-0", 0},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-5", std::nullopt},
      {"--5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"5a", std::nullopt},
      {"1.0", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseInt64(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace cm
