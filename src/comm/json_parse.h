#pragma once
// Reading JSON text with RapidJSON, with short English messages for malformed input
// ("unexpected end of JSON input", "invalid character 'x' looking for beginning of value").
#include <rapidjson/document.h>

#include <string_view>

#include "comm/error.h"

namespace cm {

// Parses the whole text into doc (iteratively, so nesting depth cannot exhaust the stack).
Error ParseJson(std::string_view text, rapidjson::Document& doc);

// "string", "number", "bool", "array", "object" or "null".
const char* JsonKind(const rapidjson::Value& value);

}  // namespace cm
