// Stored documents get mode 0640 and an upload directory the service creates 0750, whatever the
// umask of the shell that started the service (run.sh once left 077 in force: documents 0600).
// Through real HTTP against servers of this build started under each mask.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/server_process.h"

namespace cm {
namespace {

namespace fs = std::filesystem;
using test::ServerProcess;

mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

TEST(UploadModeTest, DocumentsAndTheirDirectoryHaveFixedModes) {
  const std::string form =
      "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"mode.pdf\"\r\n"
      "Content-Type: application/pdf\r\n\r\n%PDF-1.4 tiny\r\n--B--\r\n";
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", "multipart/form-data; boundary=B"}};
  const struct {
    mode_t umask;
    bool directory_missing;  // removed before the upload: the service creates it
  } cases[] = {{077, false}, {077, true}, {022, true}, {0, false}};
  for (const auto& c : cases) {
    std::ostringstream what;
    what << "umask " << std::oct << c.umask << (c.directory_missing ? ", no public/" : "");
    SCOPED_TRACE(what.str());
    const mode_t previous = ::umask(c.umask);  // the server inherits it
    ServerProcess server(ServerProcess::Settings{});
    ::umask(previous);
    ASSERT_TRUE(server.Serving()) << server.ErrorLog();
    const fs::path dir = server.WorkDir() / "public";
    if (c.directory_missing) fs::remove_all(dir);
    const mode_t dir_before = ModeOf(dir);

    auto res = test::HttpRequestAt(server.BaseUrl(), "POST", "/api/upload", headers, form);
    ASSERT_EQ(res.status, 200);
    ASSERT_NE(res.body.find("上传成功"), std::string::npos) << res.body << server.ErrorLog();
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(ModeOf(files[0]), 0640u) << files[0];
    EXPECT_EQ(ModeOf(dir), c.directory_missing ? 0750u : dir_before);
  }
}

}  // namespace
}  // namespace cm
