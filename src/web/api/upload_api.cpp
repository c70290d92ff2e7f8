#include "web/api/upload_api.h"
#include "comm/fiber.h"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <optional>

#include "comm/fiber.h"
#include "conf/project.h"
#include "http/multipart.h"
#include "metrics/metrics.h"
#include "web/utils/binding.h"
#include "web/utils/response.h"
#include "web/utils/utils.h"
#include "web/viewmodels/upload.h"

namespace cm::web {
namespace {

// A file descriptor closed on every way out.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Writes all of data; the bytes written so far and errno of a failure.
std::size_t WriteAll(int fd, std::string_view data, int& error) {
  std::size_t written = 0;
  error = 0;
  while (written < data.size()) {
    ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  return written;
}

// Bytes an unprivileged writer may still use on the file system of dir; nullopt when unknown.
std::optional<std::uint64_t> FreeBytes(const std::string& dir) {
  struct statvfs info {};
  if (::statvfs(dir.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

// A stored document's mode is set on the file itself: created with the mode alone it would carry
// whatever umask the launching shell had (run.sh's 077 made documents 0600, a test shell's 022
// 0644). The service's account writes, its group reads (a backup job, a front web server put in
// that group), other local accounts see nothing of the contracts.
constexpr mode_t kDocumentMode = 0640;
constexpr mode_t kDocumentDirectoryMode = 0750;

// Creates the upload directory (its last component) when it is missing; false when it still
// cannot be there. An existing directory keeps the mode its operator gave it.
bool CreateUploadDirectory(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (::mkdir(dir.c_str(), kDocumentDirectoryMode) != 0) return errno == EEXIST;
  if (::chmod(dir.c_str(), kDocumentDirectoryMode) != 0)
    spdlog::warn("upload directory {}: mode not set: {}", dir, std::strerror(errno));
  spdlog::info("upload directory {} created", dir);
  return true;
}

// Opens a new document file with its fixed mode; -1 with errno on failure. A missing upload
// directory is created first.
int CreateDocument(const std::string& diskName) {
  constexpr int kFlags = O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC;
  int fd = ::open(diskName.c_str(), kFlags, kDocumentMode);
  if (fd < 0 && errno == ENOENT && CreateUploadDirectory(conf::Get().MergeLocalRootDir))
    fd = ::open(diskName.c_str(), kFlags, kDocumentMode);
  // A file system without modes (some network mounts) refuses this; the document still counts.
  if (fd >= 0 && ::fchmod(fd, kDocumentMode) != 0)
    spdlog::warn("upload {}: mode not set: {}", diskName, std::strerror(errno));
  return fd;
}

std::string NanosecondStamp() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

}  // namespace

bool LeavesEnoughFreeSpace(std::uint64_t free_bytes, std::uint64_t upload_bytes,
                           std::uint64_t min_free_mib) {
  const std::uint64_t floor = min_free_mib * 1024 * 1024;
  return free_bytes >= upload_bytes && free_bytes - upload_bytes >= floor;
}

std::string UploadFileName(std::string_view clientName) {
  while (!clientName.empty() && (clientName.back() == '/' || clientName.back() == '\\'))
    clientName.remove_suffix(1);
  std::size_t slash = clientName.find_last_of("/\\");
  if (slash != std::string_view::npos) clientName.remove_prefix(slash + 1);
  if (clientName.empty() || clientName == "." || clientName == "..") return {};
  if (clientName.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return {};
  return std::string(clientName);
}

int UploadApi::SaveFilePart(std::string& encryptedId) {
  auto parts = http::ParseMultipart(Ctx.RequestHeader("Content-Type"), Ctx.Body());
  if (!parts) {
    spdlog::error("Failed to get form data, err:{}", "request is not a well-formed multipart form");
    return -1;
  }
  const http::FormPart* file = nullptr;
  for (const auto& part : *parts) {
    if (part.name == "file" && part.filename && !part.filename->empty()) {
      file = &part;
      break;
    }
  }
  if (file == nullptr) {
    spdlog::error("Failed to get form data, err:{}", "no file part named file");
    return -1;
  }
  // The part's bytes stay where the request body holds them; nothing is copied.
  std::string_view content = file->data;

  const std::string name = UploadFileName(*file->filename);
  if (name.empty()) {
    spdlog::error("Failed to get form data, err:{}", "unusable file name");
    return -1;
  }
  const std::string stamp = NanosecondStamp();
  const std::string diskName = conf::Get().MergeLocalRootDir + stamp + name;
  const std::string location = "/public/" + stamp + name;

  // A full disk loses data: an upload that would leave less than the floor free is refused
  // before its file is created. A file system that cannot be measured is left to the write.
  const std::uint64_t min_free_mib = conf::Get().upload_min_free_mib;
  if (min_free_mib > 0) {
    auto free_bytes = FreeBytes(conf::Get().MergeLocalRootDir);
    if (free_bytes && !LeavesEnoughFreeSpace(*free_bytes, content.size(), min_free_mib)) {
      spdlog::error("Failed to create file, err:{}",
                    "less than " + std::to_string(min_free_mib) + " MiB would stay free");
      return -3;
    }
  }

  // The file is written on the blocking pool: disk work leaves the I/O thread.
  int open_error = 0, write_error = 0;
  std::size_t written = 0;
  bool opened = false;
  RunBlocking([&] {
    UniqueFd out(CreateDocument(diskName));
    opened = out.get() >= 0;
    if (!opened) {
      open_error = errno;
      return;
    }
    written = WriteAll(out.get(), content, write_error);
  });
  if (!opened) {
    spdlog::error("Failed to create file, err:{}", std::strerror(open_error));
    return -3;
  }
  if (written != content.size()) {
    spdlog::error("Failed to save data into file, writtenSize:{}, err:{}", written,
                  std::strerror(write_error));
    return -4;
  }
  metrics::UploadBytes(written);

  auto saved = ServiceContract.SaveUpload(location, name, file->content_type);
  if (saved.err) return -6;
  encryptedId = std::move(saved.value);
  return 0;
}

void UploadApi::Post() {
  std::string encryptedId;
  int stage = SaveFilePart(encryptedId);
  if (stage < 0) {
    std::cout << "errCode " << stage << std::endl;
    return AnswerFail(Ctx, "上传失败");
  }
  AnswerWith(Ctx, 0, "上传成功", "data", [&](JsonWriter& w) { w.String(encryptedId); });
}

void UploadApi::GetFile() {
  viewmodels::Upload query;
  if (Error err = ReadQuery(Ctx, query)) return AnswerFail(Ctx, err.Text());
  auto id = GetDecryptId(query.Id);
  if (id.err) return AnswerFail(Ctx, "解析异常,请检查参数");
  auto document = ServiceUpload.Get(id.value);
  if (document.err) return AnswerFail(Ctx, document.err.Text());
  if (document.value.Id == 0) return Ctx.SetStatus(404);  // the catch-all answer follows

  // A header value must not end the header line early.
  std::string downloadName = document.value.Name;
  std::erase_if(downloadName, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
  Ctx.SetHeader("Content-Type", "text/html; charset=utf-8;");
  Ctx.SendFile(conf::Get().NormalFileStorage + document.value.Path, downloadName);
}

}  // namespace cm::web
