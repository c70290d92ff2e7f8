#pragma once
// Reading JSON text with RapidJSON, with short English messages for malformed input
// ("unexpected end of JSON input", "invalid character 'x' looking for beginning of value").
#include <rapidjson/allocators.h>
#include <rapidjson/document.h>

#include <cstddef>
#include <string_view>

#include "comm/error.h"

namespace cm {

namespace detail {
struct SmallJsonPool {
  // A block of the pool, header included, stays under 1 KiB.
  static constexpr std::size_t kBlockBytes = 960;
  rapidjson::MemoryPoolAllocator<> pool{kBlockBytes};
};
}  // namespace detail

// A document for the short texts read on every request (a token's parts, a request's body, a
// recorded value of the edit history). RapidJSON's own document takes its values from 64 KiB
// blocks: one such block taken and given back per text, past malloc's per-thread cache, and on
// the way merging every small block malloc holds free. Blocks under 1 KiB come from that cache;
// a long text just takes more of them. (The profile request: 1.7% fewer instructions.)
class SmallJsonDocument : private detail::SmallJsonPool, public rapidjson::Document {
 public:
  SmallJsonDocument() : rapidjson::Document(&pool, kParseStackBytes) {}
  SmallJsonDocument(const SmallJsonDocument&) = delete;
  SmallJsonDocument& operator=(const SmallJsonDocument&) = delete;

 private:
  static constexpr std::size_t kParseStackBytes = 256;  // grows while parsing when it must
};

// Parses the whole text into doc (iteratively, so nesting depth cannot exhaust the stack).
Error ParseJson(std::string_view text, rapidjson::Document& doc);

// "string", "number", "bool", "array", "object" or "null".
const char* JsonKind(const rapidjson::Value& value);

}  // namespace cm
