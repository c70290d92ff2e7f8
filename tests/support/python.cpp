/*
 * Runs a Python script from a temporary file and collects its standard output and exit status.
 * TempPath only picks a name; the file appears with the first Write.
 */
#include "support/python.h"

#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace cm::test {

TempPath::TempPath(std::string_view suffix) {
  // Process id and counter together keep names apart, between test programs running side by side
  // and between objects in one.
  static std::atomic<int> counter{0};
  path_ =
      (std::filesystem::temp_directory_path() / ("cm-test-" + std::to_string(::getpid()) + "-" +
                                                 std::to_string(counter++) + std::string(suffix)))
          .string();
}

TempPath::~TempPath() {
  // The overload with an error code reports failure without throwing, which a destructor must not
  // do.
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

std::string TempPath::Read() const {
  std::ifstream in(path_, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return std::move(bytes).str();
}

void TempPath::Write(std::string_view bytes) const {
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // a reader is started.
  std::ofstream(path_, std::ios::binary).write(bytes.data(), bytes.size());
}

PythonRun RunPython(std::string_view script, std::string_view arg) {
  TempPath file(".py");
  file.Write(script);
  std::string command = "/usr/bin/python3 '" + file.Path() + "' '" + std::string(arg) + "'";
  PythonRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  int status = ::pclose(pipe);
  // WEXITSTATUS has a meaning only after a normal exit, hence -1 otherwise.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace cm::test
