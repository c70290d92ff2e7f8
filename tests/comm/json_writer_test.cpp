/*
 * Checks a streaming JSON writer by comparing its output byte for byte. Calls append to one
 * document held in the writer, which places commas, line breaks and indentation from its current
 * nesting, and Take hands over the text and leaves the writer ready for another document. The
 * static AppendQuoted is tested separately, as it needs no writer: it appends one quoted, escaped
 * string to a buffer of the caller.
 */
#include "comm/json_writer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace cm {
namespace {

TEST(JsonWriter, IndentedLayoutMatchesTheAnswersClientsSee) {
  JsonWriter w;
  w.StartObject();
  w.Key("code").Int(-1);
  w.Key("data").StartArray();
  // Each call returns the writer, so calls can be chained. Inside an object, Key has to come
  // before its value, while array elements are written directly.
  w.StartObject().Key("ok").Bool(true).Key("none").Null().EndObject();
  // An empty array or object must stay on one line, as [] or {}, instead of opening an indented
  // block.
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

// Texts are scanned eight bytes at a time: every byte that needs escaping is found wherever it
// stands in a word, and so is every multi-byte sequence, whole or cut off by the end.
TEST(JsonWriter, EscapesAtEveryPositionOfALongText) {
  struct Case {
    std::string in;
    // Holds the escaped form without the surrounding quotes, which the comparison adds around the
    // plain text on both sides.
    std::string out;
  };
  const Case cases[] = {
      {"\"", R"(\")"},
      {"\\", R"(\\)"},
      {"<", R"(\u003c)"},
      {">", R"(\u003e)"},
      {"&", R"(\u0026)"},
      {"\n", R"(\n)"},
      {std::string(1, '\0'), R"(\u0000)"},
      {"\x1f", R"(\u001f)"},
      {"\x7f", "\x7f"},
      {" ", " "},
      {"~", "~"},
      {"中", "中"},
      {"😀", "😀"},
      {"\xe2\x80\xa8", R"(\u2028)"},
      {"\xe2\x80\xa9", R"(\u2029)"},
      {"\xe2\x80\xaa", "\xe2\x80\xaa"},  // U+202A is written as it stands
      {"\xff", R"(\ufffd)"},
      {"\x80", R"(\ufffd)"},
      {"\xe4\xb8", R"(\ufffd\ufffd)"},  // cut off: each byte is replaced
  };
  const std::string plain = "abcdefghijklmnopqrstuvwxyz0123";
  for (const auto& c : cases) {
    // Offsets 0 to 20 move the sequence through every position of an eight-byte word more than
    // twice. The tails put it at the very end, one byte before the end, and ahead of more than a
    // full word.
    for (std::size_t at = 0; at <= 20; ++at) {
      for (std::size_t tail : {std::size_t{0}, std::size_t{1}, std::size_t{9}}) {
        std::string in = plain.substr(0, at) + c.in + plain.substr(0, tail);
        std::string out;
        JsonWriter::AppendQuoted(out, in);
        EXPECT_EQ(out, '"' + plain.substr(0, at) + c.out + plain.substr(0, tail) + '"')
            << "text " << c.in << " after " << at << " bytes, " << tail << " after it";
      }
    }
  }
}

TEST(JsonWriter, IndentsDeepDocumentsByTwoSpacesALevel) {
  JsonWriter w;
  constexpr int kDepth = 40;  // deeper than the indentation written in one copy
  for (int i = 0; i < kDepth; ++i) w.StartArray();
  w.Int(7);
  for (int i = 0; i < kDepth; ++i) w.EndArray();
  std::string expected;
  // Level i is indented by 2 * i spaces, so the brackets run from 0 to 78 spaces and the number
  // stands at 80.
  for (int i = 0; i < kDepth; ++i) expected += std::string(2 * i, ' ') + "[\n";
  expected += std::string(2 * kDepth, ' ') + "7\n";
  for (int i = kDepth - 1; i > 0; --i) expected += std::string(2 * i, ' ') + "]\n";
  expected += "]\n";
  EXPECT_EQ(w.Take(), expected);
}

TEST(JsonWriter, CanBeReusedAfterTake) {
  JsonWriter w;
  w.StartArray().Int(1).EndArray();
  EXPECT_EQ(w.Take(), "[\n  1\n]\n");
  // Without a full reset in Take, the old text or a comma after the first array would show up
  // here.
  w.StartArray().EndArray();
  EXPECT_EQ(w.Take(), "[]\n");
}

}  // namespace
}  // namespace cm
