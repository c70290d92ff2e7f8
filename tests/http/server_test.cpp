// The HTTP server itself, started in this process on a private port with a small route table.
#include "http/server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "http/static_files.h"
#include "support/http_client.h"
#include "support/wait.h"

namespace cm::http {
namespace {

namespace fs = std::filesystem;
using test::HttpRequestAt;
using test::RawExchangeAt;

// The body the fixture's error handler writes, by which tests recognise an answer that went
// through it.
constexpr std::string_view kCatchAll = "{\"error\": true}";

// Starts a real server for each test, with Run on a thread of its own, and talks to it over
// loopback. SetUp returns once /hello answers; TearDown stops the server and waits for Run to
// return before it removes the files.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's files.
    dir = fs::temp_directory_path() / ("cm-server-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    big.resize(3 * 1024 * 1024 + 17);
    // The pattern repeats every 23 bytes, which divides no power-of-two block size, so a lost,
    // repeated or shifted block changes the content.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
    std::ofstream(dir / "big.bin", std::ios::binary) << big;

    router.OnAnyErrorCode([](Context& ctx) { ctx.WriteJson(std::string(kCatchAll)); });
    // The header is set before Next, so it is on the answer whatever the rest of the chain does.
    router.UseGlobal([](Context& ctx) {
      ctx.SetHeader("App-Name", "test");
      ctx.Next();
    });
    router.Handle("GET", "/hello", {[](Context& ctx) { ctx.Write("hello", "text/plain"); }});
    // An exact GET route does not answer HEAD, so HEAD needs a registration of its own.
    router.Handle("HEAD", "/hello", {[](Context& ctx) { ctx.Write("hello", "text/plain"); }});
    router.Handle("POST", "/echo", {[](Context& ctx) { ctx.Write(ctx.Body(), "text/plain"); }});
    // Runs until the test lets it finish.
    router.Handle("GET", "/slow", {[this](Context& ctx) {
                    // The flag tells the test that the request is being handled; the wait then
                    // keeps it in flight until the test sets slow_may_finish.
                    slow_started = true;
                    EXPECT_TRUE(test::WaitUntil([this] { return slow_may_finish.load(); }));
                    ctx.Write("done", "text/plain");
                  }});
    router.Handle("GET", "/query", {[](Context& ctx) {
                    ctx.Write(ctx.Path() + "|" + ctx.RawQuery(), "text/plain");
                  }});
    router.HandlePrefix("GET", "/files", {StaticDirectory("/files", dir.string())});

    ServerOptions options;
    options.address = "127.0.0.1";
    options.port = test::FreeLoopbackPort();
    options.worker_threads = 4;
    // Small limits and short time-outs let the tests cross them cheaply: a header of 9000 bytes
    // exceeds 8192, and a body of 65537 bytes exceeds 65536.
    options.max_header_bytes = 8 * 1024;
    options.max_body_bytes = 64 * 1024;
    options.read_timeout = std::chrono::seconds(1);
    options.idle_timeout = std::chrono::seconds(1);
    base = "http://127.0.0.1:" + std::to_string(options.port);
    server = std::make_unique<Server>(router, options);
    // Run returns only after Stop, so it needs a thread of its own. The request loop below covers
    // the time until the port accepts connections.
    running = std::async(std::launch::async, [this] { return server->Run(); });
    EXPECT_TRUE(
        test::WaitUntil([this] { return HttpRequestAt(base, "GET", "/hello").status == 200; }));
  }

  void TearDown() override {
    // Has to come before the wait on Run: a /slow handler still waiting, for instance after a
    // failed assertion, would hold up the shutdown.
    slow_may_finish = true;
    server->Stop();
    EXPECT_FALSE(running.get());
    fs::remove_all(dir);
  }

  fs::path dir;
  std::string big;
  Router router;
  std::unique_ptr<Server> server;
  std::future<Error> running;
  std::string base;
  // Atomic because the handler and the test access these flags from different threads.
  std::atomic<bool> slow_started{false};
  std::atomic<bool> slow_may_finish{false};
};

TEST_F(ServerTest, AnswersAndKeepsTheConnectionAlive) {
  // Both requests go out on one connection and only the second asks to close it, so a second
  // answer proves that the first left the connection open.
  std::string both = RawExchangeAt(base,
                                   "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n"
                                   "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  size_t first = both.find("HTTP/1.1 200 OK");
  ASSERT_NE(first, std::string::npos) << both;
  EXPECT_NE(both.find("HTTP/1.1 200 OK", first + 1), std::string::npos) << both;
  EXPECT_NE(both.find("App-Name: test"), std::string::npos);
}

TEST_F(ServerTest, SplitsPathAndQueryAndDecodesThePath) {
  // %65 is the letter e, so the decoded path matches /query. The query is handed on undecoded,
  // with %20 still in it.
  auto res = HttpRequestAt(base, "GET", "/qu%65ry?a=%20b&c");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "/query|a=%20b&c");
}

TEST_F(ServerTest, HeadSendsTheHeadersOfGetWithoutBody) {
  auto res = HttpRequestAt(base, "HEAD", "/hello");
  EXPECT_EQ(res.status, 200);
  // The handler writes the five bytes of "hello"; the server announces their length but holds the
  // body back.
  EXPECT_EQ(res.Header("Content-Length"), "5");
  EXPECT_EQ(res.body, "");
}

TEST_F(ServerTest, ProtocolErrorsAnswerThroughTheErrorHandlerAndClose) {
  // The declared length of 999999999999 is refused from the header alone, since only three bytes
  // of body follow. A chunked body announces no total: its chunk size 20000 is hexadecimal, 131072
  // bytes, twice the limit of 65536.
  const struct {
    std::string request;
    const char* status_line;
  } cases[] = {
      {"GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /hello HTTX/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET hello HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /bad%zz HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /hello HTTP/1.1\r\nX-Big: " + std::string(9000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 999999999999\r\n\r\nabc",
       "HTTP/1.1 413 Payload Too Large"},
      {"POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n20000\r\n" +
           std::string(0x20000, 'x') + "\r\n0\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 40));
    std::string answer = RawExchangeAt(base, c.request);
    // rfind with position 0 matches only at the very start, so this checks that the answer begins
    // with the status line.
    EXPECT_EQ(answer.rfind(c.status_line, 0), 0u) << answer.substr(0, 200);
    EXPECT_NE(answer.find("App-Name: test"), std::string::npos);
    EXPECT_NE(answer.find("Connection: close"), std::string::npos);
    EXPECT_EQ(answer.substr(answer.size() - kCatchAll.size()), kCatchAll);
  }
}

TEST_F(ServerTest, SlowAndIdleClientsAreDisconnected) {
  // Half a request, then nothing: the read time-out closes the connection without an answer.
  test::RawExchangeResult half =
      test::RawExchangeUntilClosedAt(base, "GET /hello HTTP/1.1\r\nHost: x\r\n");
  EXPECT_TRUE(half.closed) << "the server kept a half request open";
  EXPECT_EQ(half.received, "");
  // A kept-alive connection that sends nothing more is closed after the idle time-out.
  test::RawExchangeResult idle =
      test::RawExchangeUntilClosedAt(base, "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(idle.closed) << "the server kept an idle connection open";
  EXPECT_EQ(idle.received.rfind("HTTP/1.1 200 OK", 0), 0u);
}

TEST_F(ServerTest, BodyUpToTheLimitIsAccepted) {
  // Exactly the limit, 65536 bytes, is still accepted; the one byte added in the last request tips
  // it over to 413.
  std::string body(64 * 1024, 'b');
  auto res = HttpRequestAt(base, "POST", "/echo", {}, body);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body.size(), body.size());
  EXPECT_EQ(HttpRequestAt(base, "POST", "/echo", {}, body + "!").status, 413);
}

TEST_F(ServerTest, StreamsFilesAndRangesFromDisk) {
  auto whole = HttpRequestAt(base, "GET", "/files/big.bin");
  EXPECT_EQ(whole.status, 200);
  // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of file content.
  EXPECT_TRUE(whole.body == big);

  // Both ends of a range are included, so this asks for 2000099 - 1000000 + 1 = 1000100 bytes, the
  // length used in the substr below.
  auto part = HttpRequestAt(base, "GET", "/files/big.bin", {{"Range", "bytes=1000000-2000099"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.Header("Content-Range"), "bytes 1000000-2000099/" + std::to_string(big.size()));
  EXPECT_TRUE(part.body == big.substr(1000000, 1000100));

  auto head = HttpRequestAt(base, "HEAD", "/files/big.bin");
  EXPECT_EQ(head.Header("Content-Length"), std::to_string(big.size()));

  auto missing = HttpRequestAt(base, "GET", "/files/none.bin");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, kCatchAll);
}

TEST_F(ServerTest, StopFinishesTheRequestInFlight) {
  auto slow =
      std::async(std::launch::async, [this] { return HttpRequestAt(base, "GET", "/slow"); });
  // Stopping earlier could turn the request away before it reaches its handler, and then nothing
  // would be in flight.
  ASSERT_TRUE(test::WaitUntil([this] { return slow_started.load(); }));
  server->Stop();
  // The stop has taken effect (no new connection is taken) while the request is in flight.
  EXPECT_TRUE(test::WaitUntil([this] { return HttpRequestAt(base, "GET", "/hello").status == 0; }));
  // Released only after new connections are seen to fail, so the answer below is finished by a
  // server that is already stopping.
  slow_may_finish = true;
  auto res = slow.get();
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "done");
  EXPECT_FALSE(running.get());
  running = std::async(std::launch::deferred, [] { return Error(); });
  EXPECT_EQ(HttpRequestAt(base, "GET", "/hello").status, 0);  // no longer accepting
}

}  // namespace
}  // namespace cm::http

namespace cm::http {
namespace {

// Bodies beyond the large-read size are read with a bigger buffer that is given back afterwards;
// what follows a body on the same connection (the next request) must survive both steps.
TEST(ServerLargeBodyTest, PipelinedLargeBodiesArriveWhole) {
  Router router;
  router.Handle("POST", "/echo", {[](Context& ctx) { ctx.Write(ctx.Body(), "text/plain"); }});
  ServerOptions options;
  options.address = "127.0.0.1";
  options.port = test::FreeLoopbackPort();
  options.worker_threads = 2;
  // Needs its own server because the fixture's limit of 64 KiB would refuse these bodies.
  options.max_body_bytes = 8 * 1024 * 1024;
  Server server(router, options);
  auto running = std::async(std::launch::async, [&] { return server.Run(); });
  const std::string base = "http://127.0.0.1:" + std::to_string(options.port);
  EXPECT_TRUE(test::WaitUntil([&] { return HttpRequestAt(base, "POST", "/echo").status == 200; }));

  std::string first(1024 * 1024 + 3, '\0'), second(700 * 1024, '\0');
  // Different letters and periods for the two bodies, so bytes of one that end up in the other
  // show as a mismatch.
  for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<char>('a' + i % 23);
  for (size_t i = 0; i < second.size(); ++i) second[i] = static_cast<char>('A' + i % 19);
  // extra holds complete header lines, each with its CRLF, or nothing.
  auto post = [](const std::string& body, std::string_view extra) {
    return "POST /echo HTTP/1.1\r\nHost: x\r\n" + std::string(extra) +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  std::string answers =
      RawExchangeAt(base, post(first, "") + post(second, "Connection: close\r\n"), 10000);
  // The blank line in front ties the match to the start of a body, so the echoed bytes must follow
  // their headers directly and without a gap.
  const size_t at_first = answers.find("\r\n\r\n" + first);
  ASSERT_NE(at_first, std::string::npos) << answers.substr(0, 200);
  EXPECT_NE(answers.find("\r\n\r\n" + second, at_first + first.size()), std::string::npos);

  // Run uses the local server, so it has to be stopped and waited for before the function's locals
  // go away.
  server.Stop();
  EXPECT_FALSE(running.get());
}

}  // namespace
}  // namespace cm::http
