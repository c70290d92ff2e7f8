#pragma once
// A cm-server of this build started by a test with settings of its own: on a free loopback port,
// against the test database, with the secrets of LoadTestSettings, working in a scratch copy of
// web/ (an empty public/, no templates). Stopped with SIGTERM and waited for when it goes.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace cm::test {

class ServerProcess {
 public:
  using Settings = std::vector<std::pair<std::string, std::string>>;

  // Starts the server with settings added to (or replacing) the environment and waits until it
  // answers, or until it has exited (a start refused by its settings).
  explicit ServerProcess(const Settings& settings);
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  ~ServerProcess();

  // Whether it answers HTTP.
  bool Serving() const { return serving_; }
  const std::string& BaseUrl() const { return base_url_; }
  // The working directory (uploads land in WorkDir() / "public").
  const std::filesystem::path& WorkDir() const { return work_dir_; }
  // What it wrote to standard error so far.
  std::string ErrorLog() const;
  // Waits for the process to end; its exit status (-1 when it ended by a signal).
  int WaitForExit();

 private:
  // One attempt: a free port, the process, and the wait until it answers or ends.
  void Start(const Settings& settings);

  std::filesystem::path scratch_;
  std::filesystem::path work_dir_;
  std::string base_url_;
  pid_t pid_ = -1;
  int exit_status_ = -1;
  bool serving_ = false;
};

}  // namespace cm::test
