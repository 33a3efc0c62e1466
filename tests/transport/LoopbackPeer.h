// Small loopback peers for the stream and packet tests: a listening socket on
// 127.0.0.1 (or ::1) and helpers that write, read and close raw descriptors,
// so the code under test always talks to a real TCP peer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace vl::test {

// A listening socket on a free loopback port. Invariant: Fd is open until
// destruction.
class LoopbackListener {
 public:
  explicit LoopbackListener(int Backlog = 16, bool IPv6 = false) {
    Fd = ::socket(IPv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (Fd < 0) throw std::runtime_error("socket");
    sockaddr_storage addr{};
    socklen_t len;
    if (IPv6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&addr);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *a;
    }
    if (::bind(Fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(Fd, Backlog) != 0)
      throw std::runtime_error("bind/listen");
    ::getsockname(Fd, reinterpret_cast<sockaddr*>(&addr), &len);
    Port = ntohs(IPv6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                      : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  }
  ~LoopbackListener() { ::close(Fd); }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int Accept() const {
    int fd = ::accept(Fd, nullptr, nullptr);
    if (fd < 0) throw std::runtime_error("accept");
    return fd;
  }

  int Fd;
  int Port;
};

// A port on which nothing listens (bound once, then released).
inline int ClosedPort() {
  LoopbackListener l;
  return l.Port;
}

inline void WriteAll(int Fd, const void* Data, std::size_t Size) {
  auto* p = static_cast<const std::uint8_t*>(Data);
  while (Size > 0) {
    ssize_t n = ::send(Fd, p, Size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the other side went away; the test sees it there
    p += n;
    Size -= static_cast<std::size_t>(n);
  }
}

inline void WriteAll(int Fd, const std::vector<std::uint8_t>& Data) { WriteAll(Fd, Data.data(), Data.size()); }

// Everything the peer sends until it shuts down its sending side.
inline std::vector<std::uint8_t> ReadToEnd(int Fd) {
  std::vector<std::uint8_t> all;
  std::uint8_t chunk[65536];
  for (;;) {
    ssize_t n = ::recv(Fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return all;
    all.insert(all.end(), chunk, chunk + n);
  }
}

// Closes with a reset instead of an orderly shutdown.
inline void CloseWithReset(int Fd) {
  linger l{1, 0};
  ::setsockopt(Fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(Fd);
}

}  // namespace vl::test
