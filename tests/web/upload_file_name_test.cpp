// The disk and record name of an upload: the client's name reduced to its last path element.
#include <gtest/gtest.h>

#include <string>

#include "web/api/upload_api.h"

namespace cm::web {
namespace {

TEST(UploadFileName, KeepsOnlyTheLastPathElement) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"report.pdf", "report.pdf"},
      {"dir/sub/report.pdf", "report.pdf"},
      {"C:\\docs\\report.pdf", "report.pdf"},
      {"mixed\\dir/report.pdf", "report.pdf"},
      {"dir/report.pdf/", "report.pdf"},
      {"../../etc/passwd", "passwd"},
      {"..report.pdf", "..report.pdf"},
      {"合同 附件.xls", "合同 附件.xls"},
      // Unusable names are refused (empty result).
      {"", ""},
      {".", ""},
      {"..", ""},
      {"a/..", ""},
      {"a\\.", ""},
      {"/", ""},
      {"\\\\", ""},
      {"bad\r\nname.pdf", ""},
      {"line\nfeed.pdf", ""},
      {std::string_view("nul\0.pdf", 8), ""},
  };
  for (const auto& [client, stored] : cases) EXPECT_EQ(UploadFileName(client), stored) << client;
}

// The free-space floor of uploads: what stays free after the write must reach the floor.
TEST(LeavesEnoughFreeSpace, ComparesWhatStaysFreeWithTheFloor) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  const struct {
    std::uint64_t free_bytes, upload_bytes, min_free_mib;
    bool enough;
  } cases[] = {
      {300 * kMiB, 44 * kMiB, 256, true},       // exactly the floor stays
      {300 * kMiB, 44 * kMiB + 1, 256, false},  // one byte under it
      {256 * kMiB, 0, 256, true},
      {256 * kMiB - 1, 0, 256, false},
      {10, 11, 0, false},  // more than is free, whatever the floor
      {10, 10, 0, true},
      {1ULL << 62, 5, 1ULL << 40, true},  // the largest floor does not overflow
      {(1ULL << 60) - 1, 0, 1ULL << 40, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.free_bytes) + " free, " + std::to_string(c.upload_bytes) +
                 " written, floor " + std::to_string(c.min_free_mib) + " MiB");
    EXPECT_EQ(LeavesEnoughFreeSpace(c.free_bytes, c.upload_bytes, c.min_free_mib), c.enough);
  }
}

}  // namespace
}  // namespace cm::web
