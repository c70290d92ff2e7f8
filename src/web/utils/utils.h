#pragma once
// Encrypted ids: every row id a client sees or sends is AES ciphertext of its decimal text under
// SignSecret (comm/functions.h).
#include <cstdint>
#include <string>
#include <string_view>

#include "comm/error.h"

namespace cm::web {

// The row id behind an encrypted id; fails with "ID 解析错误" when the text does not decrypt and
// "ID 转换错误" when the plain text is not a 64-bit decimal integer.
Result<std::int64_t> GetDecryptId(std::string_view encrypted_id);

// The encrypted id of a row id under SignSecret (empty only when the key is misconfigured,
// which start-up refuses).
std::string EncryptId(std::int64_t id);
// Appends EncryptId(id) to out without a string of its own (a large answer names thousands).
void AppendEncryptedId(std::string& out, std::int64_t id);

}  // namespace cm::web
