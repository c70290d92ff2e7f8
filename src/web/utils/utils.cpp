#include "web/utils/utils.h"

#include "comm/functions.h"
#include "conf/project.h"

namespace cm::web {

Result<std::int64_t> GetDecryptId(std::string_view encrypted_id) {
  if (encrypted_id.empty()) return {0, Error::Of("ID 解析错误")};
  auto plain = AesDecrypt(encrypted_id, conf::Get().SignSecret);
  if (plain.err) return {0, Error::Of("ID 解析错误")};
  auto id = ParseInt64(plain.value);
  if (!id) return {0, Error::Of("ID 转换错误")};
  return {*id, {}};
}

std::string EncryptId(std::int64_t id) {
  return AesEncrypt(std::to_string(id), conf::Get().SignSecret).value;
}

}  // namespace cm::web
