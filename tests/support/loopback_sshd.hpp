#pragma once
// A real OpenSSH server on the loopback interface for one test: its own host key, one client key that
// it accepts for the current user, and an "ssh" on a folder of its own that reaches it under the host
// name "loop" (and knows nothing else). Put `bin` first in PATH to have programs use it. The server
// is stopped and its files removed when the fixture goes.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/loopback_port.hpp"
#include "support/shell.hpp"

namespace tovrel::testing {

class LoopbackSshd {
 public:
  explicit LoopbackSshd(const std::filesystem::path& dir) : dir_(dir) {
    bin = dir / "bin";
    namespace fs = std::filesystem;
    fs::create_directories(bin);
    ::chmod(dir_.c_str(), 0700);
    // The server's privilege separation folder, as the package's own start makes it.
    ::mkdir("/run/sshd", 0755);
    int status = 0;
    capture("ssh-keygen -q -t ed25519 -N '' -f " + quoted((dir_ / "host").string()) +
                " && ssh-keygen -q -t ed25519 -N '' -f " + quoted((dir_ / "client").string()) + " 2>&1",
            &status);
    EXPECT_EQ(status, 0) << "ssh-keygen failed";
    fs::copy_file(dir_ / "client.pub", dir_ / "authorized_keys", fs::copy_options::overwrite_existing);
    // A port picked as free can be taken by another test's server before sshd binds it: then sshd
    // ends, or another server answers there. Another port is tried until sshd itself greets.
    for (int attempt = 0; attempt < 5; ++attempt) {
      port = free_loopback_port();
      write_configs();
      pid_ = ::fork();
      if (pid_ == 0) {
        ::execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f", (dir_ / "sshd_config").c_str(), nullptr);
        ::_exit(127);
      }
      for (int i = 0; i < 400 && !loopback_accepts(port) && running(); ++i) ::usleep(25000);
      if (running() && greets(port)) return;
      stop();
    }
    ADD_FAILURE() << "sshd does not listen on a loopback port";
  }
  ~LoopbackSshd() {
    stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  LoopbackSshd(const LoopbackSshd&) = delete;
  LoopbackSshd& operator=(const LoopbackSshd&) = delete;

  int port = 0;
  std::filesystem::path bin;

 private:
  void write_configs() {
    std::ofstream(dir_ / "sshd_config")
        << "ListenAddress 127.0.0.1:" << port << "\n"
        << "HostKey " << (dir_ / "host").string() << "\n"
        << "AuthorizedKeysFile " << (dir_ / "authorized_keys").string() << "\n"
        << "PidFile none\nStrictModes no\nUsePAM no\nPasswordAuthentication no\n"
        << "KbdInteractiveAuthentication no\nPubkeyAuthentication yes\n"
        << "PermitRootLogin prohibit-password\nLogLevel ERROR\nKexAlgorithms curve25519-sha256\n";
    std::ofstream(dir_ / "ssh_config") << "Host loop\n  HostName 127.0.0.1\n  Port " << port << "\n"
                                       << "  IdentityFile " << (dir_ / "client").string() << "\n"
                                       << "  IdentitiesOnly yes\n  StrictHostKeyChecking no\n"
                                       << "  UserKnownHostsFile /dev/null\n  LogLevel ERROR\n";
    std::ofstream(bin / "ssh") << "#!/bin/sh\nexec /usr/bin/ssh -F " << quoted((dir_ / "ssh_config").string())
                               << " \"$@\"\n";
    ::chmod((bin / "ssh").c_str(), 0755);
  }
  // Whether the server started is still running.
  bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  // Whether what listens on the port sends an SSH identification within two seconds.
  static bool greets(int port) {
    int fd = loopback_connection(port);
    if (fd < 0) return false;
    timeval limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char banner[8] = {};
    const bool ok = ::recv(fd, banner, 7, MSG_WAITALL) == 7 && std::string(banner) == "SSH-2.0";
    ::close(fd);
    return ok;
  }
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

}  // namespace tovrel::testing
