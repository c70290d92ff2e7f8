#pragma once
// Test helpers that run Debian's Python (/usr/bin/python3, where python3-openpyxl is importable)
// for workbooks written and read by another program than this service.
#include <string>
#include <string_view>

namespace cm::test {

struct PythonRun {
  int status = -1;     // exit status; -1 when it could not run
  std::string output;  // standard output
};

// Runs the script with argv[1] = arg.
PythonRun RunPython(std::string_view script, std::string_view arg = {});

// A file under the system temp directory, removed when this goes out of scope.
class TempPath {
 public:
  explicit TempPath(std::string_view suffix);
  ~TempPath();
  TempPath(const TempPath&) = delete;
  TempPath& operator=(const TempPath&) = delete;
  const std::string& Path() const { return path_; }
  std::string Read() const;
  void Write(std::string_view bytes) const;

 private:
  std::string path_;
};

}  // namespace cm::test
