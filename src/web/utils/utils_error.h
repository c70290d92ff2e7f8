#pragma once
// Turning a validation error text ("key: message; key2: message2.") into the one message that
// login and account creation report.
#include <map>
#include <string>
#include <string_view>

#include "comm/error.h"

namespace cm::web {

// Splits text at every separator; each piece "key:value[:...]" becomes key -> value (a piece
// without ':' is stored under "error"); spaces are removed from keys and values; a later piece
// overwrites an earlier one with the same key.
std::map<std::string, std::string> StringToMap(std::string_view text, std::string_view separator);

// The value that StringToMap(err.Text(), ";") holds for the key of the first piece, so a
// validation error reports its first field (sorted by key).
std::string FormValidError(const Error& err);

}  // namespace cm::web
