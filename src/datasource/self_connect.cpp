/*
 * Asks the kernel for both ends of a socket and reports whether address and port are the same; a
 * failed lookup or a family other than IPv4 and IPv6 counts as no.
 */
#include "datasource/self_connect.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace cm::db {

bool ConnectedToItself(int socket_fd) {
  if (socket_fd < 0) return false;
  sockaddr_storage local{};
  sockaddr_storage peer{};
  socklen_t local_length = sizeof local;
  socklen_t peer_length = sizeof peer;
  // getpeername fails while the socket has no peer, so an unfinished connect gives false.
  if (::getsockname(socket_fd, reinterpret_cast<sockaddr*>(&local), &local_length) != 0 ||
      ::getpeername(socket_fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0)
    return false;
  if (local.ss_family != peer.ss_family) return false;
  if (local.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(local);
    const auto& b = reinterpret_cast<const sockaddr_in&>(peer);
    // Both sides are in network byte order and compare without conversion.
    return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
  }
  if (local.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(local);
    const auto& b = reinterpret_cast<const sockaddr_in6&>(peer);
    return a.sin6_port == b.sin6_port &&
           std::memcmp(&a.sin6_addr, &b.sin6_addr, sizeof a.sin6_addr) == 0;
  }
  return false;
}

}  // namespace cm::db
