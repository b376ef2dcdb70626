#pragma once
// Ports of the loopback interface for servers that tests start: one that is free now, and whether a
// server already takes connections on one.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace tovrel::testing {

// A TCP port of 127.0.0.1 that nothing listens on at this moment.
inline int free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A socket connected to 127.0.0.1:port, or -1 when the connection is refused.
inline int loopback_connection(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  ::close(fd);
  return -1;
}

// Whether a connection to 127.0.0.1:port is accepted.
inline bool loopback_accepts(int port) {
  int fd = loopback_connection(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace tovrel::testing
