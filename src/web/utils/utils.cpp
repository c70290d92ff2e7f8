#include "web/utils/utils.h"

#include <vector>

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

namespace {

// An id always encrypts to the same text (the IV is fixed), and answers name the same ids again
// and again (a tree's parents, a list's bid section, the next request's rows): each thread keeps
// the texts of the ids it encrypted last, one place per id modulo the size.
class EncryptedIdCache {
 public:
  const std::string& Text(std::int64_t id, const std::string& secret) {
    if (secret != secret_) {  // a new key (tests change settings): nothing kept holds
      for (Entry& entry : entries_) entry.filled = false;
      secret_ = secret;
    }
    Entry& entry = entries_[static_cast<std::uint64_t>(id) % kEntries];
    if (!entry.filled || entry.id != id) {
      entry.text = AesEncrypt(std::to_string(id), secret).value;
      entry.id = id;
      entry.filled = true;
    }
    return entry.text;
  }

 private:
  static constexpr std::size_t kEntries = 4096;
  struct Entry {
    std::int64_t id = 0;
    bool filled = false;
    std::string text;
  };
  std::string secret_;
  std::vector<Entry> entries_ = std::vector<Entry>(kEntries);
};

const std::string& EncryptedText(std::int64_t id) {
  thread_local EncryptedIdCache cache;
  return cache.Text(id, conf::Get().SignSecret);
}

}  // namespace

std::string EncryptId(std::int64_t id) {
  return EncryptedText(id);
}

void AppendEncryptedId(std::string& out, std::int64_t id) {
  out += EncryptedText(id);
}

}  // namespace cm::web
