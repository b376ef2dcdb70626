#pragma once
// Test helper: a TCP proxy on the loopback interface in front of a server, which passes the bytes the
// client sends only up to a limit (the gate) until the test opens it, and counts what it passed. The
// server's answers pass freely. Its sockets keep small buffers, so that the kernel holds little of
// what waits at the gate. `cut` ends every connection, as a server that went away.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/loopback_port.hpp"

namespace tovrel::testing {

class GatedProxy {
 public:
  static constexpr int kSocketBuffer = 16 * 1024;

  GatedProxy(int upstream, std::uint64_t gate) : upstream_(upstream), gate_(gate) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    small_buffers(listener_);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    ::listen(listener_, 16);
    accepting_ = std::thread([this] { accept_loop(); });
  }
  ~GatedProxy() {
    ending_ = true;
    cut();
    accepting_.join();
    ::close(listener_);
  }
  GatedProxy(const GatedProxy&) = delete;
  GatedProxy& operator=(const GatedProxy&) = delete;

  // The bytes the client sent that have passed to the server.
  std::uint64_t passed() const { return passed_.load(); }
  // Lets every byte through from now on.
  void open() {
    std::lock_guard lock(mu_);
    gate_ = UINT64_MAX;
    cv_.notify_all();
  }
  // Ends every connection, abruptly (the client's next byte is refused), and refuses new ones.
  void cut() {
    std::vector<std::thread> pumps;
    std::vector<int> sockets;
    {
      std::lock_guard lock(mu_);
      cut_ = true;
      cv_.notify_all();
      for (int fd : sockets_) {
        const linger abrupt{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
        ::shutdown(fd, SHUT_RDWR);
      }
      pumps.swap(pumps_);
      sockets.swap(sockets_);
    }
    for (auto& t : pumps) t.join();
    for (int fd : sockets) ::close(fd);
  }

  int port = 0;

 private:
  static void small_buffers(int fd) {
    int size = kSocketBuffer;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  }

  void accept_loop() {
    while (!ending_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      int server = loopback_connection(upstream_);
      if (server < 0) {
        ::close(client);
        continue;
      }
      small_buffers(server);
      std::lock_guard lock(mu_);
      if (cut_) {
        ::close(client);
        ::close(server);
        continue;
      }
      sockets_.push_back(client);
      sockets_.push_back(server);
      pumps_.emplace_back([this, client, server] { pump(client, server, true); });
      pumps_.emplace_back([this, client, server] { pump(server, client, false); });
    }
  }

  // Copies from `from` to `to` until either end closes; bytes from the client wait at the gate.
  void pump(int from, int to, bool gated) {
    std::vector<char> buffer(8192);
    for (;;) {
      std::size_t room = buffer.size();
      if (gated) {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return cut_ || passed_.load() < gate_; });
        if (cut_) break;
        room = static_cast<std::size_t>(std::min<std::uint64_t>(room, gate_ - passed_.load()));
      }
      const ssize_t n = ::read(from, buffer.data(), room);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const ssize_t w = ::write(to, buffer.data() + at, static_cast<std::size_t>(n - at));
        if (w <= 0) {
          ::shutdown(from, SHUT_RDWR);
          return;
        }
        at += w;
      }
      if (gated) passed_ += static_cast<std::uint64_t>(n);
    }
    ::shutdown(to, SHUT_WR);
  }

  int upstream_;
  int listener_ = -1;
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t gate_;
  bool cut_ = false;
  std::atomic<bool> ending_{false};
  std::atomic<std::uint64_t> passed_{0};
  std::vector<int> sockets_;
  std::thread accepting_;
  std::vector<std::thread> pumps_;
};

}  // namespace tovrel::testing
