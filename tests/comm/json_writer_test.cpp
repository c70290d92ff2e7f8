#include "comm/json_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace cm {
namespace {

TEST(JsonWriter, IndentedLayoutMatchesTheAnswersClientsSee) {
  JsonWriter w;
  w.StartObject();
  w.Key("code").Int(-1);
  w.Key("data").StartArray();
  w.StartObject().Key("ok").Bool(true).Key("none").Null().EndObject();
  w.StartArray().EndArray();
  w.StartObject().EndObject();
  w.EndArray();
  w.Key("msg").String("");
  w.EndObject();
  EXPECT_EQ(w.Take(),
            "{\n"
            "  \"code\": -1,\n"
            "  \"data\": [\n"
            "    {\n"
            "      \"ok\": true,\n"
            "      \"none\": null\n"
            "    },\n"
            "    [],\n"
            "    {}\n"
            "  ],\n"
            "  \"msg\": \"\"\n"
            "}\n");
}

TEST(JsonWriter, CompactLayoutHasNoSpacesAndNoTrailingNewline) {
  JsonWriter w(JsonWriter::Layout::kCompact);
  w.StartObject().Key("a").StartArray().Int(1).Int(2).EndArray().Key("b").String("x").EndObject();
  EXPECT_EQ(w.Take(), R"({"a":[1,2],"b":"x"})");
}

TEST(JsonWriter, EscapesLikeTheServiceAlwaysHas) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain text", R"("plain text")"},
      {"a&b<c>d", R"("a\u0026b\u003cc\u003ed")"},
      {"quote\" back\\slash", R"("quote\" back\\slash")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x7f", "\"\x7f\""},
      {"中文 ✓ 😀", "\"中文 ✓ 😀\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"bad\xff", R"("bad\ufffd")"},
      {"\xc3", R"("\ufffd")"},                      // truncated sequence
      {"\xc0\xaf", R"("\ufffd\ufffd")"},            // overlong form
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // surrogate half
  };
  for (const auto& c : cases) {
    std::string out;
    JsonWriter::AppendQuoted(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(JsonWriter, CanBeReusedAfterTake) {
  JsonWriter w;
  w.StartArray().Int(1).EndArray();
  EXPECT_EQ(w.Take(), "[\n  1\n]\n");
  w.StartArray().EndArray();
  EXPECT_EQ(w.Take(), "[]\n");
}

}  // namespace
}  // namespace cm
