// clang-format off
#include <utility>  // before Boost: Beast 1.74 needs std::exchange declared
// clang-format on
#include "http/server.h"

#include "http/answer_head.h"
#include "http/fiber_runner.h"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "metrics/metrics.h"

namespace cm::http {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;

// An open file descriptor that is closed on every way out.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { Reset(); }

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }

 private:
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

// The body of every answer: either text held in memory or a byte range of an open file. The
// session writes text after the answer's head; a file range leaves through sendfile(2) after a head
// Beast serializes (see Session), so its bytes go from the page cache to the socket without
// passing through this process.
struct AnswerBody {
  struct value_type {
    std::string text;
    std::shared_ptr<const std::string> shared_text;  // sent instead of text when set
    FileDescriptor file;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
  };

  static std::uint64_t size(const value_type& body) {
    if (body.file.Valid()) return body.length;
    return body.shared_text ? body.shared_text->size() : body.text.size();
  }

  // Only a file answer's header goes through Beast's serializer: its body is sent with sendfile,
  // and answers held in memory are written by the session itself.
  class writer {
   public:
    using const_buffers_type = net::const_buffer;

    template <bool isRequest, class Fields>
    writer(const bhttp::header<isRequest, Fields>&, const value_type&) {}

    void init(beast::error_code& ec) { ec = {}; }

    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      ec = bhttp::error::short_read;
      return boost::none;
    }
  };
};

enum class SendProgress { kDone, kSocketFull, kTurnUsed, kFailed };

// Bytes one connection may send before the I/O thread turns to the others.
constexpr std::uint64_t kSendTurnBytes = 8u * 1024 * 1024;

// Moves file bytes to a non-blocking socket inside the kernel until the range is sent, the
// socket cannot take more for now, or this turn's share is used up.
SendProgress SendFileSome(int socket, int file, std::uint64_t& position, std::uint64_t& remaining) {
  std::uint64_t this_turn = 0;
  while (remaining > 0) {
    if (this_turn >= kSendTurnBytes) return SendProgress::kTurnUsed;
    auto offset = static_cast<off_t>(position);
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, 1u << 30));
    const ssize_t sent = ::sendfile(socket, file, &offset, count);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return SendProgress::kSocketFull;
      return SendProgress::kFailed;  // the peer left, typically
    }
    // Nothing sent: the file shrank under us and the promised length cannot be delivered.
    if (sent == 0) return SendProgress::kFailed;
    position += static_cast<std::uint64_t>(sent);
    remaining -= static_cast<std::uint64_t>(sent);
    this_turn += static_cast<std::uint64_t>(sent);
  }
  return SendProgress::kDone;
}

using Answer = bhttp::response<AnswerBody>;

// Header values cannot carry line breaks (that would let text split the answer).
std::string HeaderValue(std::string_view value) {
  std::string out(value);
  for (char& c : out)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  return out;
}

bool StatusForbidsBody(int status) {
  return status < 200 || status == 204 || status == 304;
}

// The status a request that failed to parse is answered with; 0 when the connection is simply
// closed (the peer left, or was too slow).
int StatusForReadError(const beast::error_code& ec) {
  if (ec == bhttp::error::header_limit) return 431;
  if (ec == bhttp::error::body_limit) return 413;
  if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message ||
      ec == beast::error::timeout || ec == net::error::operation_aborted || ec == net::error::eof ||
      ec == net::error::connection_reset)
    return 0;
  if (ec.category() == beast::error_code(bhttp::error::bad_target).category())
    return 400;  // the request does not parse
  return 0;
}

class Session;

// One I/O thread: its own event loop, on which its connections' requests run as fibers.
struct IoThread {
  IoThread() : ioc(1), runner(ioc), keep_running(net::make_work_guard(ioc)) {}
  net::io_context ioc;
  FiberRunner runner;
  // Keeps the loop running while it has no connection, until the server stops.
  std::optional<net::executor_work_guard<net::io_context::executor_type>> keep_running;
};

std::vector<std::unique_ptr<IoThread>> MakeIoThreads(int count) {
  std::vector<std::unique_ptr<IoThread>> threads;
  for (int i = 0; i < std::max(1, count); ++i) threads.push_back(std::make_unique<IoThread>());
  return threads;
}

// What the acceptor and every session share.
struct ServerCore {
  ServerCore(const Router& router, ServerOptions options)
      : router(router),
        options(std::move(options)),
        io_threads(MakeIoThreads(this->options.io_threads)),
        blocking(static_cast<std::size_t>(std::max(1, this->options.worker_threads))),
        acceptor(io_threads.front()->ioc),
        monitor_acceptor(io_threads.front()->ioc),
        signals(io_threads.front()->ioc) {}

  void Accept(tcp::acceptor& listener, const Router& serving);
  void OnSignal();
  void BeginStop();
  void Register(Session* session, std::weak_ptr<Session> weak) {
    std::lock_guard lock(sessions_mutex);
    sessions.emplace(session, std::move(weak));
  }
  void Unregister(Session* session) {
    std::lock_guard lock(sessions_mutex);
    sessions.erase(session);
  }

  const Router& router;
  ServerOptions options;
  // Declared before the I/O objects: sessions unregister while those are torn down.
  std::mutex sessions_mutex;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
  std::atomic<bool> stopping{false};
  std::vector<std::unique_ptr<IoThread>> io_threads;
  std::size_t next_thread = 0;  // accepted connections go round the I/O threads
  net::thread_pool blocking;    // disk work of requests (RunBlocking)
  tcp::acceptor acceptor;
  tcp::acceptor monitor_acceptor;
  net::signal_set signals;
  std::optional<net::steady_timer> accept_retry;
  std::optional<net::steady_timer> drain_timer;
  bool shutdown_begun = false;  // on the signal handler's thread only
};

}  // namespace

struct Server::Impl : ServerCore {
  using ServerCore::ServerCore;
};

namespace {

// One client connection: reads a request, runs it on the worker pool, writes the answer, and
// repeats while the connection is kept alive.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, ServerCore& server, IoThread& thread, const Router& router)
      : stream_(std::move(socket)),
        server_(server),
        thread_(thread),
        router_(router),
        measured_(&router == &server.router) {
    beast::error_code ec;
    auto endpoint = stream_.socket().remote_endpoint(ec);
    if (!ec) remote_ = endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
    stream_.socket().set_option(tcp::no_delay(true), ec);
  }
  ~Session() { server_.Unregister(this); }

  void Start() {
    server_.Register(this, weak_from_this());
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->ReadHeader(); });
  }

  // Called on the session's I/O thread when the server stops: a connection waiting for its next
  // request is closed; one with a request in progress finishes it first.
  void CloseIfIdle() {
    if (waiting_for_request_) stream_.cancel();
  }

  auto Executor() { return stream_.get_executor(); }

 private:
  void ReadHeader() {
    if (server_.stopping) return Close();
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.options.max_header_bytes));
    parser_->body_limit(server_.options.max_body_bytes);
    stream_.expires_after(first_request_ ? server_.options.read_timeout
                                         : server_.options.idle_timeout);
    waiting_for_request_ = true;
    bhttp::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnHeader(ec); });
  }

  void OnHeader(beast::error_code ec) {
    waiting_for_request_ = false;
    first_request_ = false;
    if (ec) return OnReadError(ec);
    if (parser_->is_done()) return OnRequest();

    stream_.expires_after(server_.options.read_timeout);
    if (beast::iequals(parser_->get()[bhttp::field::expect], "100-continue")) {
      // The client waits for this before it sends a large body.
      interim_.emplace(bhttp::status::continue_, parser_->get().version());
      bhttp::async_write(stream_, *interim_,
                         [self = shared_from_this()](beast::error_code write_ec, std::size_t) {
                           if (write_ec) return self->Close();
                           self->ReadBody();
                         });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    stream_.expires_after(server_.options.read_timeout);
    // Each read asks the socket for what the buffer has room for; left at the header's size, a
    // large body would arrive in a great many small reads. The room goes back after the request.
    const auto length = parser_->content_length();
    const bool large_body = length && *length > kLargeBodyRead;
    if (large_body) buffer_.reserve(kLargeBodyRead);
    bhttp::async_read(stream_, buffer_, *parser_,
                      [self = shared_from_this(), large_body](beast::error_code ec, std::size_t) {
                        if (large_body) self->buffer_.shrink_to_fit();
                        if (ec) return self->OnReadError(ec);
                        self->OnRequest();
                      });
  }

  void OnReadError(beast::error_code ec) {
    int status = StatusForReadError(ec);
    if (status == 0) return Close();
    Request request;
    request.remote_addr = remote_;
    if (parser_) {
      request.method = std::string(parser_->get().method_string());
      // A body over the limit follows a whole header: its route is known and counted in the
      // metrics, though the request never reaches it.
      const std::string_view target = parser_->get().target();
      if (auto path = PercentDecode(target.substr(0, target.find('?')), false);
          path && path->starts_with('/'))
        request.path = std::move(*path);
    }
    Run(std::move(request), status, /*keep_alive=*/false, /*head=*/false);
  }

  void OnRequest() {
    auto message = parser_->release();
    parser_.reset();
    Request request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.remote_addr = remote_;
    const bool keep_alive = message.keep_alive();
    const bool head = message.method() == bhttp::verb::head;

    std::string_view target = request.target;
    const size_t question = target.find('?');
    std::string_view raw_path = target.substr(0, question);
    if (question != std::string_view::npos) request.raw_query = target.substr(question + 1);
    auto path = PercentDecode(raw_path, false);
    if (raw_path.empty() || raw_path.front() != '/' || !path)
      return Run(std::move(request), 400, false, head);
    request.path = std::move(*path);

    request.headers.reserve(
        static_cast<std::size_t>(std::distance(message.begin(), message.end())));
    for (const auto& field : message)
      request.headers.push_back(
          Header{std::string(field.name_string()), std::string(field.value())});
    request.body = std::move(message.body());
    Run(std::move(request), 0, keep_alive, head);
  }

  // Every request starts and ends here. It runs on this connection's I/O thread, in a fiber of
  // its own: a database call suspends only the fiber, and the thread serves other connections
  // meanwhile. A route that never waits runs right away, without a fiber. error_status answers a
  // request that could not be read through the router's error path.
  void Run(Request request, int error_status, bool keep_alive, bool head) {
    if (error_status != 0 || router_.RunsOnIoThread(request.method, request.path)) {
      auto answer = Respond(std::move(request), error_status, keep_alive, head);
      const bool close = !answer->keep_alive();
      return Write(std::move(answer), close);
    }
    thread_.runner.Spawn([self = shared_from_this(), request = std::move(request), keep_alive,
                          head]() mutable {
      auto answer = self->Respond(std::move(request), 0, keep_alive, head);
      const bool close = !answer->keep_alive();
      // Written from the loop, once the fiber has ended.
      net::post(self->stream_.get_executor(), [self, answer = std::move(answer), close]() mutable {
        self->Write(std::move(answer), close);
      });
    });
  }

  // The answer to the request, with the connection kept alive only when it may be.
  std::unique_ptr<Answer> Respond(Request request, int error_status, bool keep_alive, bool head) {
    const metrics::Clock::time_point started =
        measured_ ? metrics::RequestStarted() : metrics::Clock::time_point{};
    const std::string method = started != metrics::Clock::time_point{} ? request.method : "";
    std::string_view route = metrics::kUnmatchedRoute;
    std::unique_ptr<Answer> answer;
    try {
      answer = Produce(std::move(request), error_status, head, route);
    } catch (const std::exception& e) {
      spdlog::error("http: answer could not be built: {}", e.what());
      answer = std::make_unique<Answer>(bhttp::status::internal_server_error, 11);
      answer->content_length(0);
    }
    answer->keep_alive(keep_alive && error_status == 0 && !server_.stopping);
    metrics::RequestFinished(started, method, route, static_cast<int>(answer->result_int()));
    return answer;
  }

  // route: set to the pattern of the route that served the request.
  std::unique_ptr<Answer> Produce(Request request, int error_status, bool head,
                                  std::string_view& route) {
    Context ctx(std::move(request));
    if (error_status != 0)
      router_.ServeError(ctx, error_status);
    else
      router_.Serve(ctx);
    route = ctx.RoutePattern();

    FileDescriptor file;
    if (ctx.Res().file) {
      file = FileDescriptor(::open(ctx.Res().file->path.c_str(), O_RDONLY | O_CLOEXEC));
      if (!file.Valid()) {
        // Gone between the handler's check and now.
        ctx.MutableRes().file.reset();
        ctx.MutableRes().headers.clear();
        router_.ServeError(ctx, 404);
      }
    }

    auto answer = std::make_unique<Answer>();
    answer->version(11);
    answer->result(static_cast<unsigned>(ctx.Status()));
    for (const auto& header : ctx.Res().headers)
      answer->insert(header.name, HeaderValue(header.value));

    auto& body = answer->body();
    if (StatusForbidsBody(ctx.Status())) return answer;
    if (ctx.Res().file && file.Valid()) {
      body.file = std::move(file);
      body.offset = ctx.Res().file->offset;
      body.length = ctx.Res().file->length;
    } else if (ctx.Res().shared_body) {
      body.shared_text = ctx.Res().shared_body;
    } else {
      body.text = std::move(ctx.MutableRes().body);
    }
    answer->content_length(AnswerBody::size(body));
    // HEAD: the same headers, no body.
    if (head) body = AnswerBody::value_type{};
    return answer;
  }

  void Write(std::unique_ptr<Answer> answer, bool close) {
    answer_ = std::move(answer);
    close_after_write_ = close;
    if (!answer_->body().file.Valid()) {
      // Held in memory: the head and the body go out as two pieces.
      WriteAnswerHead(*answer_, head_);
      const auto& body = answer_->body();
      const std::string& text = body.shared_text ? *body.shared_text : body.text;
      pieces_.emplace(std::array<net::const_buffer, 2>{net::buffer(head_), net::buffer(text)});
      return WriteSome();
    }

    // A file answer: Beast writes the header, the kernel the file range.
    serializer_.emplace(*answer_);
    serializer_->split(true);
    stream_.expires_after(server_.options.read_timeout);
    bhttp::async_write_header(stream_, *serializer_,
                              [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                if (ec) return self->Close();
                                self->StartFileBody();
                              });
  }

  void StartFileBody() {
    // The socket's own time-out covers Beast's operations only; the waits below have theirs.
    stream_.expires_never();
    beast::error_code ec;
    stream_.socket().native_non_blocking(true, ec);
    if (ec) return Close();
    file_position_ = answer_->body().offset;
    file_remaining_ = answer_->body().length;
    SendFileBody();
  }

  void SendFileBody() {
    switch (SendFileSome(stream_.socket().native_handle(), answer_->body().file.Get(),
                         file_position_, file_remaining_)) {
      case SendProgress::kDone:
        return FinishAnswer();
      case SendProgress::kTurnUsed:
        return net::post(stream_.get_executor(),
                         [self = shared_from_this()] { self->SendFileBody(); });
      case SendProgress::kSocketFull:
        return WaitUntilWritable();
      case SendProgress::kFailed:
        return Close();
    }
  }

  // Waits without blocking the I/O thread until the client has taken some of what was sent; a
  // client that takes nothing for the read time-out is disconnected.
  void WaitUntilWritable() {
    if (!write_timer_) write_timer_.emplace(stream_.get_executor());
    const std::uint64_t wait = ++write_waits_;
    write_timer_->expires_after(server_.options.read_timeout);
    write_timer_->async_wait([self = shared_from_this(), wait](beast::error_code ec) {
      if (!ec && wait == self->write_waits_) self->stream_.socket().cancel();
    });
    stream_.socket().async_wait(tcp::socket::wait_write,
                                [self = shared_from_this()](beast::error_code ec) {
                                  ++self->write_waits_;
                                  self->write_timer_->cancel();
                                  if (ec) return self->Close();
                                  self->SendFileBody();
                                });
  }

  // Writes piece by piece so that the time-out bounds each piece, not the whole answer.
  void WriteSome() {
    stream_.expires_after(server_.options.read_timeout);
    stream_.async_write_some(
        *pieces_, [self = shared_from_this()](beast::error_code ec, std::size_t written) {
          self->OnWrite(ec, written);
        });
  }

  void OnWrite(beast::error_code ec, std::size_t written) {
    if (ec) return Close();
    pieces_->consume(written);
    if (beast::buffer_bytes(*pieces_) > 0) return WriteSome();
    FinishAnswer();
  }

  void FinishAnswer() {
    serializer_.reset();
    pieces_.reset();
    answer_.reset();
    if (close_after_write_) return LingeringClose();
    ReadHeader();
  }

  // After an early answer the client may still be sending; reading it away for a moment lets
  // the answer arrive instead of being lost to a connection reset.
  void LingeringClose() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return Close();
    stream_.expires_after(std::chrono::seconds(2));
    Drain();
  }

  void Drain() {
    buffer_.consume(buffer_.size());
    stream_.async_read_some(buffer_.prepare(16 * 1024),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec) return self->Close();
                              self->Drain();
                            });
  }

  void Close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
  }

  beast::tcp_stream stream_;
  ServerCore& server_;
  IoThread& thread_;
  const Router& router_;
  const bool measured_;  // the public listener's requests go into the request metrics
  // Read size for bodies larger than this.
  static constexpr std::size_t kLargeBodyRead = 256 * 1024;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::optional<bhttp::response<bhttp::empty_body>> interim_;
  std::unique_ptr<Answer> answer_;
  std::optional<bhttp::response_serializer<AnswerBody>> serializer_;  // a file answer's header
  std::string head_;  // an answer in memory: its head, then its body
  std::optional<beast::buffers_suffix<std::array<net::const_buffer, 2>>> pieces_;
  std::uint64_t file_position_ = 0;   // next byte of a file answer to send
  std::uint64_t file_remaining_ = 0;  // bytes of it still to send
  std::optional<net::steady_timer> write_timer_;
  std::uint64_t write_waits_ = 0;  // tells a stale time-out from the one of the current wait
  std::string remote_;
  bool first_request_ = true;
  bool waiting_for_request_ = false;
  bool close_after_write_ = false;
};

}  // namespace

void ServerCore::Accept(tcp::acceptor& listener, const Router& serving) {
  IoThread& thread = *io_threads[next_thread];
  listener.async_accept(
      thread.ioc, [this, &thread, &listener, &serving](beast::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted || stopping) return;
        if (ec) {
          // Out of descriptors, for example: try again shortly instead of spinning.
          spdlog::warn("http: accept failed: {}", ec.message());
          accept_retry.emplace(io_threads.front()->ioc, std::chrono::milliseconds(50));
          accept_retry->async_wait(
              [this, &listener, &serving](beast::error_code) { Accept(listener, serving); });
          return;
        }
        next_thread = (next_thread + 1) % io_threads.size();
        std::make_shared<Session>(std::move(socket), *this, thread, serving)->Start();
        Accept(listener, serving);
      });
}

// The first signal begins the shutdown: readiness turns off at once, and after the drain delay
// the graceful stop follows. A second signal stops without waiting further.
void ServerCore::OnSignal() {
  if (shutdown_begun || options.drain_delay.count() <= 0) {
    if (!shutdown_begun && options.on_shutdown_begin) options.on_shutdown_begin();
    shutdown_begun = true;
    return BeginStop();
  }
  shutdown_begun = true;
  if (options.on_shutdown_begin) options.on_shutdown_begin();
  drain_timer.emplace(io_threads.front()->ioc, options.drain_delay);
  drain_timer->async_wait([this](beast::error_code ec) {
    if (!ec) BeginStop();
  });
  signals.async_wait([this](beast::error_code ec, int) {
    if (!ec) OnSignal();
  });
}

void ServerCore::BeginStop() {
  if (stopping.exchange(true)) return;
  beast::error_code ec;
  acceptor.close(ec);
  monitor_acceptor.close(ec);
  signals.cancel(ec);
  if (drain_timer) drain_timer->cancel();
  if (accept_retry) accept_retry->cancel();
  std::vector<std::shared_ptr<Session>> live;
  {
    std::lock_guard lock(sessions_mutex);
    for (auto& [raw, weak] : sessions)
      if (auto session = weak.lock()) live.push_back(std::move(session));
  }
  for (auto& session : live) net::post(session->Executor(), [session] { session->CloseIfIdle(); });
  // Each loop ends once its connections, and the requests suspended on them, are done.
  for (auto& thread : io_threads)
    net::post(thread->ioc, [io = thread.get()] { io->keep_running.reset(); });
}

namespace {
Error Bind(tcp::acceptor& acceptor, const std::string& host, unsigned short port) {
  beast::error_code ec;
  auto address = net::ip::make_address(host, ec);
  if (ec) return Error::Of("bad address " + host + ": " + ec.message());
  tcp::endpoint endpoint(address, port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return Error::Of("listen tcp " + host + ":" + std::to_string(port) + ": " + ec.message());
  return {};
}
}  // namespace

Server::Server(const Router& router, ServerOptions options)
    : impl_(std::make_unique<Impl>(router, std::move(options))) {}

Server::~Server() = default;

Error Server::Run() {
  beast::error_code ec;
  auto address = net::ip::make_address(impl_->options.address, ec);
  if (ec) return Error::Of("listen: bad address " + impl_->options.address + ": " + ec.message());
  tcp::endpoint endpoint(address, impl_->options.port);
  auto& acceptor = impl_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    return Error::Of("listen tcp " + impl_->options.address + ":" +
                     std::to_string(impl_->options.port) + ": " + ec.message());
  }
  if (const auto& monitor = impl_->options.monitor) {
    if (Error err = Bind(impl_->monitor_acceptor, monitor->address, monitor->port))
      return Error::Of(monitor->setting + ": " + err.Text());
  }

  // A client that leaves mid-download must not end the process: file bodies go out through
  // sendfile(2), which raises SIGPIPE on a closed connection (socket sends here pass no-signal).
  std::signal(SIGPIPE, SIG_IGN);
  impl_->signals.add(SIGINT, ec);
  impl_->signals.add(SIGTERM, ec);
  impl_->signals.async_wait([impl = impl_.get()](beast::error_code wait_ec, int) {
    if (!wait_ec) impl->OnSignal();
  });
  impl_->Accept(impl_->acceptor, impl_->router);
  if (impl_->options.monitor)
    impl_->Accept(impl_->monitor_acceptor, *impl_->options.monitor->router);

  SetBlockingPoster(
      [pool = &impl_->blocking](std::function<void()> job) { net::post(*pool, std::move(job)); });
  auto run = [](IoThread& thread) {
    SetThreadFiberScheduler(&thread.runner);
    thread.ioc.run();
    SetThreadFiberScheduler(nullptr);
  };
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < impl_->io_threads.size(); ++i)
    threads.emplace_back([&run, &thread = *impl_->io_threads[i]] { run(thread); });
  run(*impl_->io_threads.front());
  for (auto& thread : threads) thread.join();
  SetBlockingPoster(nullptr);
  impl_->blocking.join();
  return {};
}

void Server::Stop() {
  net::post(impl_->io_threads.front()->ioc, [impl = impl_.get()] { impl->BeginStop(); });
}

}  // namespace cm::http
