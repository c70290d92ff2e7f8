// A bare Beast async HTTP/1.1 server answering "Hello, world!" to every request with keep-alive:
// the floor the service's frame is measured against.
//   bench-bare-hello <port> [io_threads=2]
// clang-format off
#include <utility>  // before Boost: Beast 1.74 needs std::exchange declared
// clang-format on
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

// Each accepted connection becomes a Session that alternates one read and one write until an
// error, or a response without keep-alive, closes it. The pending handler holds a shared_ptr to
// the session, which is what keeps it alive between steps. All threads run one io_context, but
// each socket has its own strand, so a session's handlers never overlap and its members need no
// lock.
class Session : public std::enable_shared_from_this<Session> {
 public:
  explicit Session(tcp::socket socket) : stream_(std::move(socket)) {
    beast::error_code ec;
    stream_.socket().set_option(tcp::no_delay(true), ec);
  }

  void Read() {
    // Clears the previous request's fields and body; buffer_ is kept because it may already hold
    // bytes of the next request.
    request_ = {};
    http::async_read(stream_, buffer_, request_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       // A client that hangs up between requests also ends here, as an
                       // end-of-stream error.
                       if (ec) return self->Close();
                       self->Write();
                     });
  }

 private:
  void Write() {
    response_ = {http::status::ok, request_.version()};
    response_.set(http::field::content_type, "text/plain");
    response_.body() = "Hello, world!";
    response_.keep_alive(request_.keep_alive());
    // Needs the body already set: it derives Content-Length from it, here 13.
    response_.prepare_payload();
    http::async_write(stream_, response_,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec || !self->response_.keep_alive()) return self->Close();
                        self->Read();
                      });
  }

  void Close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  http::response<http::string_body> response_;
};

void Accept(net::io_context& ioc, tcp::acceptor& acceptor) {
  acceptor.async_accept(net::make_strand(ioc),
                        [&ioc, &acceptor](beast::error_code ec, tcp::socket socket) {
                          if (!ec) std::make_shared<Session>(std::move(socket))->Read();
                          // Re-arms after a failed accept too, otherwise one error would end the
                          // accepting.
                          Accept(ioc, acceptor);
                        });
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <port> [io_threads]\n", argv[0]);
    return 2;
  }
  const auto port = static_cast<unsigned short>(std::atoi(argv[1]));
  // Text that is not a number parses as 0 and is raised to 1.
  const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
  net::io_context ioc(threads);
  tcp::acceptor acceptor(ioc);
  tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), port);
  acceptor.open(endpoint.protocol());
  acceptor.set_option(net::socket_base::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen(net::socket_base::max_listen_connections);
  // Must precede run(), which returns at once when no work is pending.
  Accept(ioc, acceptor);
  std::vector<std::thread> pool;
  // Counts from 1 because the main thread also runs the context: 2 threads means one here.
  for (int i = 1; i < threads; ++i) pool.emplace_back([&ioc] { ioc.run(); });
  ioc.run();
  for (auto& thread : pool) thread.join();
}
