// Downloads one URL over plain HTTP/1.1 and throws the bytes away, timing the transfer up to the
// answer's last byte: a client that costs little per byte, so the figure is the server's (curl
// reads 16 KiB at a time and spends as much CPU as the server on a large file). It reads 64 KiB
// at a time: reads of megabytes hold back the acknowledgements, and a 4 MB answer then took
// 20-30 ms instead of 3.
//   bench-fetch http://127.0.0.1:7070/api/upload/file?id=...
// Prints "<seconds> <body bytes>"; exits 1 when the answer is not a complete 200.
#include <netdb.h>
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
  }
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) Fail("usage: bench-fetch http://host:port/path");
  std::string_view url = argv[1];
  if (!url.starts_with("http://")) Fail("only http:// URLs");
  url.remove_prefix(7);
  const auto slash = url.find('/');
  const std::string_view authority = url.substr(0, slash);
  const std::string target(slash == std::string_view::npos ? "/" : url.substr(slash));
  const auto colon = authority.find(':');
  const std::string host(authority.substr(0, colon));
  const std::string port(colon == std::string_view::npos ? "80" : authority.substr(colon + 1));

  const auto start = std::chrono::steady_clock::now();
  Socket socket(host, port);
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + std::string(authority) +
                              "\r\nConnection: close\r\n\r\n";
  if (::send(socket.fd(), request.data(), request.size(), 0) !=
      static_cast<ssize_t>(request.size()))
    Fail("cannot send");

  // The answer ends after Content-Length bytes of body: the server's closing of the connection
  // may come later and is not part of the answer's time.
  std::vector<char> buffer(64 << 10);
  std::string head;
  std::size_t body = 0;
  std::size_t length = 0;
  bool in_body = false;
  while (!in_body || body < length) {
    const ssize_t n = ::recv(socket.fd(), buffer.data(), buffer.size(), 0);
    if (n < 0) Fail("receive failed");
    if (n == 0) break;
    if (in_body) {
      body += static_cast<std::size_t>(n);
      continue;
    }
    head.append(buffer.data(), static_cast<std::size_t>(n));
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
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!in_body || body != length) Fail("short body");
  std::printf("%.6f %zu\n", seconds, body);
  return 0;
}
