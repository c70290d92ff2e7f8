#pragma once
// A TCP client whose server port has nothing listening on it can, when that port lies in the
// kernel's ephemeral range, connect to itself (simultaneous open): the socket's local address is
// its peer address. Such a "connection" answers nothing and holds the server's port.

namespace cm::db {

// Whether the connected socket's local address equals its peer address; false for a socket that
// is not (yet) connected.
bool ConnectedToItself(int socket_fd);

}  // namespace cm::db
