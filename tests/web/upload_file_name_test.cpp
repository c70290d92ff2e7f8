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

}  // namespace
}  // namespace cm::web
