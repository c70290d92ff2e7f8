#include "comm/workbook_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

namespace cm::comm {

namespace {

// A temporary file name of our own, removed on every way out. mkstemp creates the file so that
// no other process can take the name; libxlsxwriter then writes over it.
class TempFile {
 public:
  TempFile() {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    std::string pattern = (dir / "cm-workbook-XXXXXX.xlsx").string();
    int fd = ::mkstemps(pattern.data(), 5);
    if (fd < 0) return;
    ::close(fd);
    path_ = std::move(pattern);
  }
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;  // empty when no file could be made
};

// workbook_close both writes and frees the workbook; a workbook that is never closed is freed
// without writing.
struct WorkbookFree {
  void operator()(lxw_workbook* workbook) const { lxw_workbook_free(workbook); }
};
using WorkbookPtr = std::unique_ptr<lxw_workbook, WorkbookFree>;

}  // namespace

Result<std::string> WriteWorkbook(const std::function<bool(lxw_workbook*)>& fill) {
  const Error kFailed = Error::Of("导出失败");
  TempFile file;
  if (file.Path().empty()) return {{}, kFailed};

  WorkbookPtr workbook(workbook_new(file.Path().c_str()));
  if (!workbook || !fill(workbook.get())) return {{}, kFailed};
  if (workbook_close(workbook.release()) != LXW_NO_ERROR) return {{}, kFailed};

  std::ifstream in(file.Path(), std::ios::binary);
  if (!in) return {{}, kFailed};
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!in.good() && !in.eof()) return {{}, kFailed};
  return {std::move(bytes).str(), {}};
}

}  // namespace cm::comm
