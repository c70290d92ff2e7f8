// File answers of the HTTP server on a real socket: framing on kept-alive connections, clients
// that leave mid-download or stop reading, and the descriptors the server holds afterwards.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "http/server.h"
#include "http/static_files.h"
#include "support/http_client.h"
#include "support/wait.h"

namespace cm::http {
namespace {

namespace fs = std::filesystem;
using test::HttpRequestAt;
using test::RawExchangeAt;

// Larger than what the loopback socket buffers hold, so a client that stops reading stalls the
// transfer on the server's side.
constexpr std::size_t kBigFileBytes = 40u * 1024 * 1024 + 3;

class Socket {
 public:
  explicit Socket(unsigned short port, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0)
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { Close(); }

  bool Connected() const { return connected_; }
  bool Send(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Reads until the text contains marker or the peer closes; timeout_ms only ends a test whose
  // server would never send it.
  std::string ReadUntil(std::string_view marker, int timeout_ms = 60000) {
    std::string received;
    char buffer[16 * 1024];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (received.find(marker) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      pollfd waiting{fd_, POLLIN, 0};
      if (left <= 0 || ::poll(&waiting, 1, static_cast<int>(left)) <= 0) break;
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        closed_by_peer_ = true;
        break;
      }
      received.append(buffer, static_cast<std::size_t>(n));
    }
    return received;
  }
  bool ClosedByPeer() const { return closed_by_peer_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_by_peer_ = false;
};

std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// One answer cut from a stream of answers on a kept-alive connection.
struct RawAnswer {
  std::string status_line;
  std::string headers;
  std::string body;
};

// Splits answers framed by Content-Length; bodies of HEAD answers are empty, as head_flags says.
std::vector<RawAnswer> SplitAnswers(std::string_view stream, const std::vector<bool>& head_flags) {
  std::vector<RawAnswer> answers;
  for (bool head : head_flags) {
    const size_t end = stream.find("\r\n\r\n");
    if (end == std::string_view::npos) break;
    RawAnswer answer;
    const size_t line_end = stream.find("\r\n");
    answer.status_line = std::string(stream.substr(0, line_end));
    answer.headers = std::string(stream.substr(line_end + 2, end - line_end));
    std::size_t length = 0;
    if (size_t at = answer.headers.find("Content-Length: "); at != std::string::npos)
      length = std::stoul(answer.headers.substr(at + 16));
    if (head) length = 0;
    answer.body = std::string(stream.substr(end + 4, length));
    stream.remove_prefix(std::min(stream.size(), end + 4 + length));
    answers.push_back(std::move(answer));
  }
  return answers;
}

class FileAnswerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("cm-file-answer-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    big.resize(kBigFileBytes);
    for (size_t i = 0; i < big.size(); ++i)
      big[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    std::ofstream(dir / "big.bin", std::ios::binary) << big;
    std::ofstream(dir / "small.txt", std::ios::binary) << "0123456789";
    std::ofstream(dir / "empty.txt", std::ios::binary);

    router.Handle("GET", "/hello", {[](Context& ctx) { ctx.Write("hello", "text/plain"); }});
    router.HandlePrefix("GET", "/files", {StaticDirectory("/files", dir.string())});

    ServerOptions options;
    options.address = "127.0.0.1";
    options.port = test::FreeLoopbackPort();
    options.io_threads = 1;  // one I/O thread: a stalled transfer must not hold it
    options.worker_threads = 2;
    options.read_timeout = std::chrono::seconds(1);
    options.idle_timeout = std::chrono::seconds(2);
    port = options.port;
    base = "http://127.0.0.1:" + std::to_string(port);
    server = std::make_unique<Server>(router, options);
    running = std::async(std::launch::async, [this] { return server->Run(); });
    EXPECT_TRUE(
        test::WaitUntil([this] { return HttpRequestAt(base, "GET", "/hello").status == 200; }));
  }

  void TearDown() override {
    server->Stop();
    EXPECT_FALSE(running.get());
    fs::remove_all(dir);
  }

  // The descriptor count settles back to at most baseline (sessions end on their strand).
  static bool DescriptorsBackTo(std::size_t baseline) {
    return test::WaitUntil([baseline] { return OpenDescriptors() <= baseline; });
  }

  fs::path dir;
  std::string big;
  Router router;
  std::unique_ptr<Server> server;
  std::future<Error> running;
  unsigned short port = 0;
  std::string base;
};

TEST_F(FileAnswerTest, LargeFilesArriveWholeAlsoSideBySide) {
  auto first = std::async(std::launch::async,
                          [this] { return HttpRequestAt(base, "GET", "/files/big.bin"); });
  auto second = HttpRequestAt(base, "GET", "/files/big.bin", {{"Range", "bytes=12345-"}});
  auto whole = first.get();
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.Header("Content-Length"), std::to_string(big.size()));
  EXPECT_TRUE(whole.body == big);
  EXPECT_EQ(second.status, 206);
  EXPECT_TRUE(second.body == big.substr(12345));
}

TEST_F(FileAnswerTest, FileAnswersAreFramedExactlyOnAKeptAliveConnection) {
  const struct {
    std::string request;
    bool head;
    const char* status_line;
    std::string body;
  } cases[] = {
      {"GET /files/big.bin HTTP/1.1\r\nHost: x\r\nRange: bytes=100-199\r\n\r\n", false,
       "HTTP/1.1 206 Partial Content", big.substr(100, 100)},
      {"GET /files/small.txt HTTP/1.1\r\nHost: x\r\n\r\n", false, "HTTP/1.1 200 OK", "0123456789"},
      {"HEAD /files/big.bin HTTP/1.1\r\nHost: x\r\n\r\n", true, "HTTP/1.1 200 OK", ""},
      {"GET /files/empty.txt HTTP/1.1\r\nHost: x\r\n\r\n", false, "HTTP/1.1 200 OK", ""},
      {"GET /files/small.txt HTTP/1.1\r\nHost: x\r\nRange: bytes=-3\r\n\r\n", false,
       "HTTP/1.1 206 Partial Content", "789"},
      {"GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", false, "HTTP/1.1 200 OK",
       "hello"},
  };
  std::string requests;
  std::vector<bool> head_flags;
  for (const auto& c : cases) {
    requests += c.request;
    head_flags.push_back(c.head);
  }
  auto answers = SplitAnswers(RawExchangeAt(base, requests), head_flags);
  ASSERT_EQ(answers.size(), std::size(cases));
  for (size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(cases[i].request.substr(0, 40));
    EXPECT_EQ(answers[i].status_line, cases[i].status_line);
    EXPECT_TRUE(answers[i].body == cases[i].body) << answers[i].body.substr(0, 40);
  }
  EXPECT_NE(answers[2].headers.find("Content-Length: " + std::to_string(big.size())),
            std::string::npos);
}

TEST_F(FileAnswerTest, ClientsLeavingMidDownloadReleaseTheFile) {
  const std::size_t baseline = OpenDescriptors();
  for (int i = 0; i < 5; ++i) {
    Socket client(port);
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.Send("GET /files/big.bin HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_NE(client.ReadUntil("\r\n\r\n").find("200 OK"), std::string::npos);
  }  // each closes with most of the file unread
  EXPECT_TRUE(DescriptorsBackTo(baseline))
      << OpenDescriptors() << " open, " << baseline << " before";
  EXPECT_EQ(HttpRequestAt(base, "GET", "/hello").status, 200);
}

TEST_F(FileAnswerTest, AReaderThatStopsIsCutOffWithoutHoldingUpOthers) {
  const std::size_t baseline = OpenDescriptors();
  Socket stalled(port, 16 * 1024);
  ASSERT_TRUE(stalled.Connected());
  ASSERT_TRUE(stalled.Send("GET /files/big.bin HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::string received = stalled.ReadUntil("\r\n\r\n");
  ASSERT_NE(received.find("200 OK"), std::string::npos);

  // The only I/O thread still serves everyone else, downloads included.
  EXPECT_EQ(HttpRequestAt(base, "GET", "/hello").status, 200);
  EXPECT_EQ(HttpRequestAt(base, "GET", "/files/small.txt").body, "0123456789");

  // Past the time-out the stalled transfer is abandoned: the server lets go of its connection
  // and the file (this process keeps only the client's socket), and what is left to read ends
  // early.
  EXPECT_TRUE(DescriptorsBackTo(baseline + 1))
      << OpenDescriptors() << " open, " << baseline << " before the stalled client";
  received += stalled.ReadUntil("never");
  EXPECT_TRUE(stalled.ClosedByPeer());
  EXPECT_LT(received.size(), big.size());
  stalled.Close();
  EXPECT_TRUE(DescriptorsBackTo(baseline));
}

}  // namespace
}  // namespace cm::http
