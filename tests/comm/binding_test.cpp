// Reading JSON bodies and query/form values into request records.
#include "web/utils/binding.h"

#include <gtest/gtest.h>

namespace cm::web {
namespace {

// The starting values differ from zero where it matters: depth is -1 and name is "unchanged", so a
// check can tell a field left alone from one that was written. The members cover int64, string,
// bool and double, and IgnoredValue stands for a key that is known but whose value is dropped.
struct Section {
  std::int64_t depth = -1;
  std::string name = "unchanged";
  std::string code2;
  bool isEnd = false;
  double amount = 0;
  IgnoredValue children;

  // The readers match keys against this table and write through the member pointers, so a new
  // member stays unreachable until it has a row here. The vector is built on the first call and
  // shared by later ones, which is why a reference can be returned.
  static const std::vector<BindField<Section>>& BindFields() {
    static const std::vector<BindField<Section>> fields = {
        {"depth", &Section::depth}, {"name", &Section::name},     {"code2", &Section::code2},
        {"isEnd", &Section::isEnd}, {"amount", &Section::amount}, {"children", &Section::children},
    };
    return fields;
  }
};

// Builds a request in memory, with no socket. The query goes in raw, so percent escapes and plus
// signs are still undecoded when the reader gets them. The content type decides whether ReadForm
// looks at the body.
http::Context RequestWith(std::string body, std::string raw_query = "",
                          std::string content_type = "application/json") {
  http::Request request;
  request.method = "POST";
  request.path = "/api/x";
  request.raw_query = std::move(raw_query);
  request.body = std::move(body);
  request.headers.push_back({"Content-Type", std::move(content_type)});
  return http::Context(std::move(request));
}

TEST(ReadJsonTest, MatchesKeysWithoutLetterCaseAndIgnoresUnknownKeys) {
  Section section;
  auto ctx = RequestWith(
      R"({"DEPTH": 3, "Name": "桥梁 & <涵洞>", "code2": "K1", "isend": true, "amount": 12.5,
          "children": [{"id": "x", "children": []}], "unknown": {"a": [1, 2]}})");
  // The returned error converts to true on failure, so ASSERT_FALSE here means that the body was
  // read.
  ASSERT_FALSE(ReadJson(ctx, section));
  EXPECT_EQ(section.depth, 3);
  EXPECT_EQ(section.name, "桥梁 & <涵洞>");
  EXPECT_EQ(section.code2, "K1");
  EXPECT_TRUE(section.isEnd);
  EXPECT_EQ(section.amount, 12.5);
}

// The parser's values come from small blocks: a body many blocks long reads whole.
TEST(ReadJsonTest, ABodyFarLargerThanOneBlockOfTheParserReadsWhole) {
  // Two spellings of one text: name_as_sent has a backslash before each quote as JSON requires,
  // and name is what must come out. For i = 7 they gain 段\"7 and 段"7. The loop ends with 16,890
  // bytes sent and 14,890 expected.
  std::string name_as_sent, name;
  for (int i = 0; i < 2000; ++i) {
    name_as_sent += "段\\\"" + std::to_string(i);
    name += "段\"" + std::to_string(i);
  }
  std::string body = "{";
  // The 500 unknown members stand before the known ones, so the parser has to get through all
  // their arrays and objects before it reaches name and depth.
  for (int i = 0; i < 500; ++i)
    body += "\"k" + std::to_string(i) + "\": [" + std::to_string(i) + ", {\"x\": \"y\"}], ";
  body += "\"name\": \"" + name_as_sent + "\", \"depth\": 7}";
  Section section;
  ASSERT_FALSE(ReadJson(RequestWith(body), section));
  EXPECT_EQ(section.depth, 7);
  EXPECT_EQ(section.name, name);
}

TEST(ReadJsonTest, NullLeavesAFieldAndTheLastDuplicateWins) {
  Section section;
  // "depth" and "Depth" name the same field once letter case is ignored, so the value later in the
  // text, 2, replaces 1.
  ASSERT_FALSE(ReadJson(RequestWith(R"({"name": null, "depth": 1, "Depth": 2})"), section));
  EXPECT_EQ(section.name, "unchanged");
  EXPECT_EQ(section.depth, 2);
}

TEST(ReadJsonTest, RefusesWrongTypesAndMalformedBodies) {
  // The rows go from empty or cut-off text, through bad syntax and a wrong top-level type, to
  // wrong field types. 1e2 is refused for an integer although it equals 100, and
  // 9223372036854775808 is one more than an int64 holds.
  struct Case {
    std::string body, error;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"  \n", "unexpected end of JSON input"},
      {R"({"depth": 1)", "unexpected end of JSON input"},
      {"xyz", "invalid character 'x' looking for beginning of value"},
      {R"({"depth": 1} x)", "invalid character 'x' after top-level value"},
      {R"({depth: 1})", "invalid character 'd' looking for beginning of object key string"},
      {R"({"depth" 1})", "invalid character '1' after object key"},
      {"[1]", "cannot unmarshal array into an object"},
      {"null", "cannot unmarshal null into an object"},
      {R"("text")", "cannot unmarshal string into an object"},
      {R"({"depth": "3"})", "cannot unmarshal string into field depth of type int64"},
      {R"({"depth": 1.5})", "cannot unmarshal number into field depth of type int64"},
      {R"({"depth": 1e2})", "cannot unmarshal number into field depth of type int64"},
      {R"({"depth": 9223372036854775808})",
       "cannot unmarshal number into field depth of type int64"},
      {R"({"name": 5})", "cannot unmarshal number into field name of type string"},
      {R"({"isEnd": 1})", "cannot unmarshal number into field isEnd of type bool"},
      {R"({"amount": "1"})", "cannot unmarshal string into field amount of type float64"},
  };
  for (const auto& c : cases) {
    Section section;
    EXPECT_EQ(ReadJson(RequestWith(c.body), section).Text(), c.error) << c.body;
  }
}

TEST(ReadJsonTest, DeepNestingIsAnErrorOrIgnoredNotACrash) {
  Section section;
  // The brackets balance, so the text is valid JSON 200,000 levels deep. A reader or destructor
  // that recursed once per level could exhaust the stack. As children is an ignored field, the
  // read has to succeed.
  std::string deep = R"({"children": )" + std::string(200000, '[') + std::string(200000, ']') + "}";
  EXPECT_FALSE(ReadJson(RequestWith(deep), section));
}

TEST(ReadQueryTest, EveryKeyMustNameAFieldAndEveryValueMustConvert) {
  // Unlike a JSON body, a query with an unknown key is refused. An empty value is accepted even
  // for a number, and children takes any text because its value is dropped. %2B2 decodes to "+2",
  // a valid number, while a bare + becomes a space and makes the conversion fail.
  struct Case {
    std::string query, error;
  } cases[] = {
      {"", ""},
      {"depth=2&name=%E6%A1%A5+1&isEnd=on", ""},
      {"DEPTH=2", ""},
      {"depth=", ""},
      {"depth=%2B2", ""},
      {"depth=+2", "schema: error converting value for \"depth\""},  // + is a space
      {"x=1", "schema: invalid path \"x\""},
      {"depth=2&_=1699999999", "schema: invalid path \"_\""},
      {"depth=abc", "schema: error converting value for \"depth\""},
      {"depth=1.5", "schema: error converting value for \"depth\""},
      {"isEnd=yes", "schema: error converting value for \"isEnd\""},
      {"amount=x", "schema: error converting value for \"amount\""},
      {"children=anything", ""},
  };
  // Success has an empty error text, so accepted and refused rows share one comparison.
  for (const auto& c : cases) {
    Section section;
    EXPECT_EQ(ReadQuery(RequestWith("", c.query), section).Text(), c.error) << c.query;
  }
  Section section;
  ASSERT_FALSE(ReadQuery(RequestWith("", "depth=2&name=%E6%A1%A5+1&isEnd=on&amount=0.5"), section));
  EXPECT_EQ(section.depth, 2);
  EXPECT_EQ(section.name, "桥 1");
  EXPECT_TRUE(section.isEnd);
  EXPECT_EQ(section.amount, 0.5);
}

TEST(ReadQueryTest, BoolsAcceptTheUsualSpellings) {
  for (std::string value : {"true", "1", "on", "TRUE", "On"}) {
    Section section;
    ASSERT_FALSE(ReadQuery(RequestWith("", "isEnd=" + value), section)) << value;
    EXPECT_TRUE(section.isEnd) << value;
  }
  for (std::string value : {"false", "0", "off"}) {
    Section section;
    // Starts as true, or a reader that wrote nothing would pass on the default false.
    section.isEnd = true;
    ASSERT_FALSE(ReadQuery(RequestWith("", "isEnd=" + value), section)) << value;
    EXPECT_FALSE(section.isEnd) << value;
  }
}

TEST(ReadFormTest, ReadsTheQueryThenAnUrlEncodedBody) {
  Section section;
  // One record is filled from two places: depth comes from the query, name and code2 from the
  // body. The charset after the media type must not stop the body from being recognised as form
  // data.
  auto ctx = RequestWith("name=%E6%A1%A5&code2=K+2", "depth=4",
                         "application/x-www-form-urlencoded; charset=UTF-8");
  ASSERT_FALSE(ReadForm(ctx, section));
  EXPECT_EQ(section.depth, 4);
  EXPECT_EQ(section.name, "桥");
  EXPECT_EQ(section.code2, "K 2");

  // A JSON body is not form data.
  Section other;
  // Read as form data, this body would be a key that names no field and so an error. Success with
  // depth 4 shows that only the query was used.
  EXPECT_FALSE(ReadForm(RequestWith(R"({"x": 1})", "depth=4"), other));
  EXPECT_EQ(other.depth, 4);

  auto bad = RequestWith("nope=1", "", "application/x-www-form-urlencoded");
  EXPECT_EQ(ReadForm(bad, other).Text(), "schema: invalid path \"nope\"");
}

}  // namespace
}  // namespace cm::web
