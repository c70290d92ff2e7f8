// The socket checks under the connections: a connection that reached itself, and the poll(2)
// wait used where no fiber can be suspended.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <mysql.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "datasource/self_connect.h"
#include "datasource/socket_wait.h"

namespace cm {
namespace {

// A socket descriptor closed on every way out.
struct Socket {
  int fd = -1;
  Socket() : fd(::socket(AF_INET, SOCK_STREAM, 0)) {}
  explicit Socket(int adopted) : fd(adopted) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

sockaddr_in Loopback(unsigned short port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

sockaddr_in BoundAddress(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return address;
}

TEST(SelfConnectTest, ASocketConnectedToItsOwnPortIsRecognised) {
  // Connecting to the socket's own bound address is the simultaneous open the kernel also
  // completes when a client's ephemeral source port happens to be the server port it dials.
  Socket s;
  sockaddr_in address = Loopback(0);
  ASSERT_EQ(::bind(s.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  address = BoundAddress(s.fd);
  ASSERT_EQ(::connect(s.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_TRUE(db::ConnectedToItself(s.fd));
}

TEST(SelfConnectTest, OrdinaryAndUnconnectedSocketsAreNot) {
  Socket listener;
  sockaddr_in address = Loopback(0);
  ASSERT_EQ(::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.fd, 1), 0);
  address = BoundAddress(listener.fd);
  Socket client;
  EXPECT_FALSE(db::ConnectedToItself(client.fd));  // not connected yet
  ASSERT_EQ(::connect(client.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_FALSE(db::ConnectedToItself(client.fd));
  EXPECT_FALSE(db::ConnectedToItself(listener.fd));
  EXPECT_FALSE(db::ConnectedToItself(-1));
}

TEST(PollSocketTest, ReportsReadinessAndTimesOut) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  Socket a(-1), b(-1);
  a.fd = pair[0];
  b.fd = pair[1];

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(db::PollSocket(a.fd, MYSQL_WAIT_READ, 50), MYSQL_WAIT_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));

  EXPECT_EQ(db::PollSocket(a.fd, MYSQL_WAIT_WRITE, 50), MYSQL_WAIT_WRITE);
  ASSERT_EQ(::write(b.fd, "x", 1), 1);
  EXPECT_EQ(db::PollSocket(a.fd, MYSQL_WAIT_READ, -1), MYSQL_WAIT_READ);
  // A closed peer makes a read wait return, so that the read itself reports the end.
  char byte;
  ASSERT_EQ(::read(a.fd, &byte, 1), 1);
  ::close(b.fd);
  b.fd = -1;
  EXPECT_EQ(db::PollSocket(a.fd, MYSQL_WAIT_READ, 1000), MYSQL_WAIT_READ);
}

TEST(PollSocketTest, OutsideAFiberTheThreadWaits) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  Socket a(-1), b(-1);
  a.fd = pair[0];
  b.fd = pair[1];
  EXPECT_EQ(db::WaitForSocket(a.fd, MYSQL_WAIT_READ, 10), MYSQL_WAIT_TIMEOUT);
}

}  // namespace
}  // namespace cm
