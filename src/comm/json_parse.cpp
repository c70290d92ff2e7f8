/*
 * Parses JSON text with RapidJSON and words its failures for people. On an error, ParseJson passes
 * the error code, the byte offset and the same text to a formatter, which quotes the byte at that
 * offset and adds what the parser was reading. A separate helper names the kind of a parsed value.
 */
#include "comm/json_parse.h"

#include <rapidjson/error/en.h>

#include <cstdio>
#include <string>

namespace cm {

namespace {

std::string QuotedChar(char c) {
  if (c >= 0x20 && c < 0x7f) return std::string("'") + c + "'";
  // The longest form, such as '\x0a' for a line feed, takes six characters and the terminator, so
  // it fits.
  char hex[8];
  std::snprintf(hex, sizeof hex, "'\\x%02x'", static_cast<unsigned char>(c));
  return hex;
}

// A short English parser message naming the offending character.
std::string ParseErrorText(rapidjson::ParseErrorCode code, std::size_t offset,
                           std::string_view body) {
  using namespace rapidjson;
  // Must come first, since body[offset] is read below. Text cut short, such as "[1,", fails at its
  // very end.
  if (code == kParseErrorDocumentEmpty || offset >= body.size())
    return "unexpected end of JSON input";
  std::string invalid = "invalid character " + QuotedChar(body[offset]);
  switch (code) {
    case kParseErrorDocumentRootNotSingular:
      return invalid + " after top-level value";
    case kParseErrorValueInvalid: {
      // A misspelt literal fails after its matching letters: "trux" stops at 'x' with 'u' before
      // it, while "[x" has '[' before it.
      bool inside_literal = offset > 0 && body[offset - 1] >= 'a' && body[offset - 1] <= 'z';
      return invalid + (inside_literal ? " in literal" : " looking for beginning of value");
    }
    case kParseErrorObjectMissName:
      return invalid + " looking for beginning of object key string";
    case kParseErrorObjectMissColon:
      return invalid + " after object key";
    case kParseErrorObjectMissCommaOrCurlyBracket:
      return invalid + " after object key:value pair";
    case kParseErrorArrayMissCommaOrSquareBracket:
      return invalid + " after array element";
    case kParseErrorStringEscapeInvalid:
    case kParseErrorStringUnicodeEscapeInvalidHex:
    case kParseErrorStringUnicodeSurrogateInvalid:
      return invalid + " in string escape code";
    case kParseErrorStringMissQuotationMark:
    case kParseErrorStringInvalidEncoding:
      return invalid + " in string literal";
    case kParseErrorNumberMissFraction:
      return invalid + " after decimal point in numeric literal";
    case kParseErrorNumberMissExponent:
      return invalid + " in exponent of numeric literal";
    case kParseErrorNumberTooBig:
      return "number out of range";
    default:
      return GetParseError_En(code);
  }
}

}  // namespace

Error ParseJson(std::string_view text, rapidjson::Document& doc) {
  // The length is passed along, so the text needs no terminating zero.
  doc.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
  if (doc.HasParseError())
    return Error::Of(ParseErrorText(doc.GetParseError(), doc.GetErrorOffset(), text));
  return {};
}

const char* JsonKind(const rapidjson::Value& value) {
  if (value.IsString()) return "string";
  if (value.IsNumber()) return "number";
  if (value.IsBool()) return "bool";
  if (value.IsArray()) return "array";
  if (value.IsObject()) return "object";
  return "null";
}

}  // namespace cm
