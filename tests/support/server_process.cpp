/*
 * Runs the server binary as a child process and tracks it by pid_ until it is reaped. The
 * constructor prepares a scratch directory and calls Start, which builds an environment, forks,
 * and polls until HTTP answers, the child exits or 30 seconds pass. Start leaves its outcome in
 * serving_, exit_status_ and the error log file, and the constructor reads those to decide on
 * another attempt. The destructor stops a child still running before it deletes the directory.
 */
#include "support/server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "conf/project.h"
#include "support/http_client.h"
#include "support/test_env.h"

extern char** environ;

namespace cm::test {

namespace fs = std::filesystem;

ServerProcess::ServerProcess(const Settings& settings) {
  LoadTestSettings();
  static std::atomic<int> counter{0};
  // The pid separates test processes and the counter separates servers within one, as in
  // cm-server-process-4242-0; a directory left under the same name is cleared first.
  scratch_ = fs::temp_directory_path() /
             ("cm-server-process-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  fs::remove_all(scratch_);
  work_dir_ = scratch_ / "web";
  fs::create_directories(work_dir_ / "public");

  // The port was free a moment ago; another process may take it before the server binds it.
  for (int attempt = 0; attempt < 3; ++attempt) {
    Start(settings);
    // An exit with status 1 after the listening line was logged counts as a lost port; other
    // outcomes, such as an exit before that line or a timeout, are kept as they are.
    const bool bind_failed =
        !serving_ && exit_status_ == 1 && ErrorLog().find("Now listening on") != std::string::npos;
    if (!bind_failed) return;
  }
}

void ServerProcess::Start(const Settings& settings) {
  exit_status_ = -1;
  const unsigned short port = FreeLoopbackPort();
  base_url_ = "http://127.0.0.1:" + std::to_string(port);

  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    const std::size_t equals = text.find('=');
    if (equals != std::string::npos) env[text.substr(0, equals)] = text.substr(equals + 1);
  }
  const conf::Settings& own = conf::Get();
  env["CM_SIGN_SECRET"] = own.SignSecret;
  env["CM_COOKIE_SECRET"] = own.CookieSecret;
  env["CM_PORT"] = std::to_string(port);
  env["CM_LISTEN_ADDRESS"] = "127.0.0.1";
  env["CM_DB_HOST"] = own.db.Host;
  env["CM_DB_PORT"] = std::to_string(own.db.Port);
  env["CM_DB_USER"] = own.db.User;
  env["CM_DB_PASSWORD"] = own.db.Pwd;
  env["CM_DB_NAME"] = own.db.Datebase;
  env["CM_NORMAL_FILE_STORAGE"] = work_dir_.string();
  env["CM_IO_THREADS"] = "1";
  env["CM_WORKER_THREADS"] = "2";
  env["CM_DB_POOL_SIZE"] = "2";
  // The monitor's fixed default port would clash between servers started side by side.
  env["CM_MONITOR_LISTEN"] = "off";
  // Applied last, so a test's setting wins over both the inherited and the computed value.
  for (const auto& [name, value] : settings) env[name] = value;

  // Everything the child needs is built before fork: after it, only exec-safe calls.
  std::vector<std::string> env_texts;
  for (const auto& [name, value] : env) env_texts.push_back(name + "=" + value);
  std::vector<char*> envp;
  // Pointers are taken only once env_texts is full, because growing it would move the strings and
  // leave them dangling.
  for (auto& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::string binary = CM_SERVER_BINARY;
  char* argv[] = {binary.data(), nullptr};
  const std::string out_path = (scratch_ / "server.out").string();
  const std::string err_path = (scratch_ / "server.err").string();
  const std::string dir = work_dir_.string();

  pid_ = ::fork();
  if (pid_ == 0) {
    // O_TRUNC drops the log of a previous attempt, so the retry check reads only this one.
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || ::chdir(dir.c_str()) != 0)
      ::_exit(127);
    ::execve(binary.c_str(), argv, envp.data());
    ::_exit(127);
  }
  if (pid_ < 0) return;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      pid_ = -1;
      return;
    }
    // Any HTTP status proves it is up, even a 404; status 0 counts as no answer yet.
    if (HttpRequestAt(base_url_, "GET", "/no/such/path").status != 0) {
      serving_ = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int ServerProcess::WaitForExit() {
  if (pid_ > 0) {
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_)
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // A reaped pid may be reused by the system, so it is forgotten here; later calls return the
    // stored status and the destructor sends no signal.
    pid_ = -1;
  }
  return exit_status_;
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    WaitForExit();
  }
  std::error_code ec;
  fs::remove_all(scratch_, ec);
}

std::string ServerProcess::ErrorLog() const {
  std::ifstream in(scratch_ / "server.err", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace cm::test
