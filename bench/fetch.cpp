// Downloads one URL over plain HTTP/1.1 and throws the bytes away, timing the transfer up to the
// answer's last byte: a client that costs little per byte, so the figure is the server's (curl
// reads 16 KiB at a time and spends as much CPU as the server on a large file). It reads 64 KiB
// at a time: reads of megabytes hold back the acknowledgements, and a 4 MB answer then took
// 20-30 ms instead of 3.
//   bench-fetch [--runs N] [--before-each PATH BODY] [--bearer TOKEN] URL
// Everything goes over one kept-alive connection. With --before-each, every run first POSTs BODY
// (JSON; each "%d" in it becomes the run's number) to PATH on the same server and reads its answer,
// untimed: an edit followed by the view it invalidates, as a front end sends them, without a new
// process or connection between the two.
// Prints "<seconds> <body bytes>" per run; exits 1 when an answer is not a complete 200.
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "bench-fetch: %s\n", what);
  std::exit(1);
}

// A connected socket that closes itself.
class Socket {
 public:
  Socket(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) Fail("unknown host");
    fd_ = ::socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    const bool connected = fd_ >= 0 && ::connect(fd_, found->ai_addr, found->ai_addrlen) == 0;
    freeaddrinfo(found);
    if (!connected) Fail("cannot connect");
    const int buffer = 8 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  void Send(std::string_view bytes) {
    if (::send(fd_, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
      Fail("cannot send");
  }

  // Reads one answer to its last body byte (Content-Length) and returns the body's size. The
  // answers are read one at a time, so nothing follows the body.
  std::size_t ReadAnswer() {
    std::string head;
    std::size_t body = 0;
    std::size_t length = 0;
    bool in_body = false;
    while (!in_body || body < length) {
      const ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
      if (n < 0) Fail("receive failed");
      if (n == 0) break;
      if (in_body) {
        body += static_cast<std::size_t>(n);
        continue;
      }
      head.append(buffer_.data(), static_cast<std::size_t>(n));
      if (const auto end = head.find("\r\n\r\n"); end != std::string::npos) {
        body = head.size() - end - 4;
        head.resize(end);
        in_body = true;
        if (!head.starts_with("HTTP/1.1 200")) Fail("the answer is not 200");
        const auto length_at = head.find("Content-Length: ");
        if (length_at == std::string::npos) Fail("no Content-Length");
        length = std::strtoull(head.c_str() + length_at + 16, nullptr, 10);
      }
    }
    if (!in_body || body != length) Fail("short body");
    return body;
  }

 private:
  int fd_ = -1;
  std::vector<char> buffer_ = std::vector<char>(64 << 10);
};

std::string Replace(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

[[noreturn]] void Usage() {
  Fail(
      "usage: bench-fetch [--runs N] [--before-each PATH BODY] [--bearer TOKEN] "
      "http://host:port/path");
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 1;
  std::string before_path, before_body, bearer;
  int at = 1;
  for (; at + 1 < argc && std::string_view(argv[at]).starts_with("--"); ++at) {
    const std::string_view option = argv[at];
    if (option == "--runs") {
      runs = std::atoi(argv[++at]);
    } else if (option == "--bearer") {
      bearer = argv[++at];
    } else if (option == "--before-each" && at + 2 < argc) {
      before_path = argv[++at];
      before_body = argv[++at];
    } else {
      Usage();
    }
  }
  if (at + 1 != argc || runs < 1) Usage();
  std::string_view url = argv[at];
  if (!url.starts_with("http://")) Fail("only http:// URLs");
  url.remove_prefix(7);
  const auto slash = url.find('/');
  const std::string_view authority = url.substr(0, slash);
  const std::string target(slash == std::string_view::npos ? "/" : url.substr(slash));
  const auto colon = authority.find(':');
  const std::string host(authority.substr(0, colon));
  const std::string port(colon == std::string_view::npos ? "80" : authority.substr(colon + 1));
  const std::string common = "Host: " + std::string(authority) + "\r\n" +
                             (bearer.empty() ? "" : "Authorization: Bearer " + bearer + "\r\n");

  std::vector<std::pair<double, std::size_t>> timed;
  const auto start = std::chrono::steady_clock::now();
  Socket socket(host, port);
  for (int run = 1; run <= runs; ++run) {
    auto sent = std::chrono::steady_clock::now();
    if (!before_path.empty()) {
      const std::string body = Replace(before_body, "%d", std::to_string(run));
      socket.Send("POST " + before_path + " HTTP/1.1\r\n" + common +
                  "Content-Type: application/json\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body);
      socket.ReadAnswer();
      sent = std::chrono::steady_clock::now();
    } else if (run == 1) {
      sent = start;  // a single download is timed from the connect on, as it always was
    }
    socket.Send("GET " + target + " HTTP/1.1\r\n" + common + "\r\n");
    const std::size_t bytes = socket.ReadAnswer();
    timed.emplace_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count(), bytes);
  }
  // Printed after the runs: nothing else of this client runs while they are timed.
  for (const auto& [seconds, bytes] : timed) std::printf("%.6f %zu\n", seconds, bytes);
  return 0;
}
