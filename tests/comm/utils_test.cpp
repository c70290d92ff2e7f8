// Encrypted ids and the one-line message of a validation error.
#include <gtest/gtest.h>

#include "comm/functions.h"
#include "conf/project.h"
#include "web/utils/utils.h"
#include "web/utils/utils_error.h"
#include "web/utils/validation.h"

namespace cm::web {
namespace {

// Exercises three groups of helpers without a database: id encryption, conversion between
// validation messages and maps, and the rule-based validator. The encryption tests share the
// settings held by conf, which the fixture sets again before each test because one of them swaps
// the signing key. The message tests cover both directions: ValidationErrorText joins entries into
// one line, while StringToMap and FormValidError take such a line apart. The validator tests alter
// an Account, run it through Validate with AccountRules and compare the complete error text.
class EncryptedIdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conf::Settings settings;
    settings.SignSecret = "1234567890abcdef";
    settings.CookieSecret = "abcdef1234567890";
    conf::Set(settings);
  }
};

TEST_F(EncryptedIdTest, DecryptsWhatEncryptIdProduces) {
  // The limits of the type need up to 20 characters with the sign. 0 is also the value a failed
  // decryption gives, so err has to be checked separately from value.
  for (std::int64_t id :
       {std::int64_t{1}, std::int64_t{0}, std::int64_t{123456789012345}, INT64_MAX, INT64_MIN}) {
    auto decrypted = GetDecryptId(EncryptId(id));
    EXPECT_FALSE(decrypted.err) << id;
    EXPECT_EQ(decrypted.value, id);
  }
  EXPECT_EQ(EncryptId(1), "cZksb8DR7mHfsXT2dXWicA");  // deterministic: clients compare ids
  // Sixteen digits fill one 16-byte AES block, and padding adds a second one. The resulting 32
  // bytes take 43 Base64 characters without '=', against 22 for the single block of id 1.
  EXPECT_EQ(EncryptId(1234567890123456).size(), 43u);
}

// Each thread remembers the texts of ids it encrypted: ids that share a place in that memory,
// repeats, and a key changed in between all give exactly what encrypting afresh gives.
TEST_F(EncryptedIdTest, RememberedTextsAreTheFreshOnes) {
  // 7 and 4103 lie 4096 apart, as do 0 and 4096. They alternate so that a lookup comparing only
  // the place, and not the id, would hand out the text of the other one.
  const std::int64_t ids[] = {7, 7 + 4096, 7, -7, 7 + 4096, 4096, 0, 4096};
  // The first key comes back in the third round, so texts remembered under the second key must not
  // survive the change either. The expected value comes from AesEncrypt with the key passed in,
  // independent of the settings.
  for (const char* key : {"1234567890abcdef", "fedcba0987654321", "1234567890abcdef"}) {
    conf::Settings settings = conf::Get();
    settings.SignSecret = key;
    conf::Set(settings);
    for (std::int64_t id : ids)
      EXPECT_EQ(EncryptId(id), AesEncrypt(std::to_string(id), key).value) << key << " " << id;
  }
}

TEST_F(EncryptedIdTest, ReportsOnlyTheTwoFixedTexts) {
  // The cases built with AesEncrypt need the key that GetDecryptId uses; otherwise they would fail
  // while decrypting and not reach the number conversion.
  const std::string key = conf::Get().SignSecret;
  struct Case {
    std::string encrypted;
    std::string error;
    std::int64_t id;
  } cases[] = {
      {"", "ID 解析错误", 0},
      {"not base64!", "ID 解析错误", 0},
      {"cZksb8DR7mHfsXT2dXWicA==", "ID 解析错误", 0},
      {Base64UrlEncode("short"), "ID 解析错误", 0},
      {AesEncrypt("abc", key).value, "ID 转换错误", 0},
      {AesEncrypt("", key).value, "ID 转换错误", 0},
      {AesEncrypt("1.5", key).value, "ID 转换错误", 0},
      {AesEncrypt("99999999999999999999", key).value, "ID 转换错误", 0},
      {AesEncrypt("-5", key).value, "", -5},
      {AesEncrypt("+7", key).value, "", 7},
  };
  for (const auto& c : cases) {
    auto decrypted = GetDecryptId(c.encrypted);
    EXPECT_EQ(decrypted.err.Text(), c.error) << c.encrypted;
    // A failed conversion must give 0 and not a partial result: "1.5" must not yield 1, nor twenty
    // nines the largest integer.
    EXPECT_EQ(decrypted.value, c.id) << c.encrypted;
  }
}

TEST(StringToMapTest, SplitsPiecesAtColonsWithoutSpaces) {
  using Map = std::map<std::string, std::string>;
  EXPECT_EQ(StringToMap("account: 账号不能为空; password: 密码不能为空.", ";"),
            (Map{{"account", "账号不能为空"}, {"password", "密码不能为空."}}));
  // A text without a colon has no key of its own, so it is filed whole under "error".
  EXPECT_EQ(StringToMap("unexpected end of JSON input", ";"),
            (Map{{"error", "unexpectedendofJSONinput"}}));
  // The key a occurs twice, and the later piece replaces the earlier one.
  EXPECT_EQ(StringToMap("a: b: c; a: later", ";"), (Map{{"a", "later"}}));
  EXPECT_EQ(StringToMap("x:1|y:2", "|"), (Map{{"x", "1"}, {"y", "2"}}));
  EXPECT_EQ(StringToMap("", ";"), (Map{{"error", ""}}));
}

// Spaces vanish inside the message too, as StringToMap drops them. With two entries the account
// one is reported, without a full stop, since that ends only the last piece. With two colons the
// part between them is kept.
TEST(FormValidErrorTest, ReportsOneEntryAsClientsSeeIt) {
  struct Case {
    std::string text, message;
  } cases[] = {
      {"account: 账号不能为空.", "账号不能为空."},
      {"account: 账号不能为空; password: 密码不能为空.", "账号不能为空"},
      {"account: 账号最少要输入 3 个字符.", "账号最少要输入3个字符."},
      {"invalid character 'x' looking for beginning of value",
       "invalidcharacter'x'lookingforbeginningofvalue"},
      {"json: cannot unmarshal string: into depth", "cannotunmarshalstring"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormValidError(Error::Of(c.text)), c.message) << c.text;
}

// The entries are passed with password first, so the expected order can't come from the input. The
// separator and the colon are the ones StringToMap splits at.
TEST(ValidationErrorTextTest, SortsByKeyAndEndsWithAFullStop) {
  EXPECT_EQ(ValidationErrorText({{"password", "密码不能为空"}, {"account", "账号不能为空"}}),
            "account: 账号不能为空; password: 密码不能为空.");
  EXPECT_EQ(ValidationErrorText({{"name", "姓名不能为空"}}), "name: 姓名不能为空.");
  EXPECT_EQ(ValidationErrorText({}), "");
}

// A record with the field kinds the rule sets of this service use.
struct Account {
  std::string account, password, mobile;
  std::int64_t accountGroup = 0;
  // Required counts an integer 0 as missing, so a field where 0 is a legal value, like this one,
  // must do without that rule.
  std::int64_t enable = 0;
};

// Built once and returned by reference. Within a field the rules run in the order listed and the
// first failure wins. Match passes over an empty text, so a field that must be filled needs
// Required ahead of it.
const RuleSet<Account>& AccountRules() {
  static const RuleSet<Account> rules = {
      {"account",
       &Account::account,
       {Rule::Required("账号不能为空"), Rule::Match("^[A-Za-z0-9]+$", "只支持英文数字组合")}},
      {"password",
       &Account::password,
       {Rule::Required("密码不能为空"), Rule::Length(6, 18, "密码位数6~18之间")}},
      {"accountGroup",
       &Account::accountGroup,
       {Rule::Required("账号组不能为空"), Rule::In({1, 2, 3, 4}, "未找到相关账号组")}},
      {"mobile", &Account::mobile, {Rule::Match(R"(^([1][3,4,5,6,7,8,9])\d{9}$)", "手机号码错误")}},
      {"enable", &Account::enable, {Rule::In({0, 1}, "启用或停用值不正确")}},
  };
  return rules;
}

// The values follow the declaration order of Account's fields; swapping two fields of the same
// type there would silently swap them here.
Account Valid() {
  return Account{"alice1", "secret1", "13912345678", 2, 1};
}

TEST(ValidateTest, EachRuleKind) {
  struct Case {
    const char* what;
    void (*change)(Account&);
    std::string error;
  } cases[] = {
      {"all pass", [](Account&) {}, ""},
      {"required text", [](Account& a) { a.account.clear(); }, "account: 账号不能为空."},
      {"match", [](Account& a) { a.account = "alice-1"; }, "account: 只支持英文数字组合."},
      {"length below", [](Account& a) { a.password = "12345"; }, "password: 密码位数6~18之间."},
      {"length counts bytes: 2 Chinese characters are 6", [](Account& a) { a.password = "密码"; },
       ""},
      {"length counts bytes: 7 Chinese characters are 21",
       [](Account& a) { a.password = "密码密码密码密"; }, "password: 密码位数6~18之间."},
      {"length 18 bytes", [](Account& a) { a.password = std::string(18, 'x'); }, ""},
      {"length 19 bytes", [](Account& a) { a.password = std::string(19, 'x'); },
       "password: 密码位数6~18之间."},
      {"required integer", [](Account& a) { a.accountGroup = 0; }, "accountGroup: 账号组不能为空."},
      {"in", [](Account& a) { a.accountGroup = 5; }, "accountGroup: 未找到相关账号组."},
      {"in is not applied to 0", [](Account& a) { a.enable = 0; }, ""},
      {"in with a value outside", [](Account& a) { a.enable = 2; }, "enable: 启用或停用值不正确."},
      {"match is not applied to empty", [](Account& a) { a.mobile.clear(); }, ""},
      {"second digit 2", [](Account& a) { a.mobile = "12912345678"; }, "mobile: 手机号码错误."},
      {"comma inside the class", [](Account& a) { a.mobile = "1,912345678"; }, ""},
      {"twelve digits", [](Account& a) { a.mobile = "139123456789"; }, "mobile: 手机号码错误."},
  };
  for (const auto& c : cases) {
    // A fresh valid record for each case leaves the one change as the sole possible cause of an
    // error.
    Account account = Valid();
    c.change(account);
    EXPECT_EQ(Validate(account, AccountRules()).Text(), c.error) << c.what;
  }
}

TEST(ValidateTest, ReportsTheFirstFailureOfEveryFieldSortedByKey) {
  // The untouched fields fail as well: accountGroup is 0 and password is empty. The password also
  // breaks the length rule, yet just its Required message appears. The rule set lists password
  // before mobile, so the expected order shows the sorting.
  Account account;
  account.account = "a b";  // passes required, fails match
  account.mobile = "1";
  EXPECT_EQ(Validate(account, AccountRules()).Text(),
            "account: 只支持英文数字组合; accountGroup: 账号组不能为空; mobile: 手机号码错误; "
            "password: 密码不能为空.");
}

TEST(ValidateTest, MatchOnAVeryLongTextNeitherCrashesNorMatches) {
  Account account = Valid();
  // The '!' at the very end makes the pattern fail only after 200000 matching characters, where a
  // matcher that recurses per character could exhaust the stack.
  account.account = std::string(200000, 'a') + "!";
  EXPECT_EQ(Validate(account, AccountRules()).Text(), "account: 只支持英文数字组合.");
}

}  // namespace
}  // namespace cm::web
