#pragma once
// A real password store for tests: a session bus of its own (dbus-run-session) with gnome-keyring's
// Secret Service on it and an unlocked login collection, all under a temporary folder. One per test
// process, started before the program's first store call (the client binds to the bus once per process)
// and pointed to by DBUS_SESSION_BUS_ADDRESS. It ends with the process: its shell waits on a pipe from
// this process, and when that closes the session and the keyring end with it.
//
// `lookup`, `store` and `clear` cross-check through secret-tool, which nobody here wrote.
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/piped_child.hpp"
#include "support/shell.hpp"

namespace tovrel::testing {

class Keyring {
 public:
  // The process's keyring, started on first use.
  static Keyring& get() {
    static Keyring keyring;
    return keyring;
  }

  const std::string& address() const { return address_; }

  // The secret secret-tool finds for the service and account; none when it finds nothing.
  std::optional<std::string> lookup(const std::string& service, const std::string& account) const {
    int status = 0;
    std::string out = capture(
        tool("lookup") + " service " + quoted(service) + " account " + quoted(account) + " 2>/dev/null", &status);
    if (status != 0) return std::nullopt;
    return out;
  }
  // Stores `secret` with secret-tool under the attributes the program uses.
  bool store(const std::string& service, const std::string& account, const std::string& secret) const {
    int status = 0;
    capture("printf %s " + quoted(secret) + " | " + tool("store") + " --label=test service " + quoted(service) +
                " account " + quoted(account),
            &status);
    return status == 0;
  }
  // Locks the default collection; unlocking it again would need a prompt, which the test session
  // cannot show, so it stays locked for the rest of the process.
  bool lock_default() const {
    int status = 0;
    capture("DBUS_SESSION_BUS_ADDRESS=" + quoted(address_) +
                " dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets "
                "org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/aliases/default",
            &status);
    return status == 0;
  }
  void clear(const std::string& service, const std::string& account) const {
    capture(tool("clear") + " service " + quoted(service) + " account " + quoted(account));
  }

 private:
  Keyring() {
    char folder[] = "/tmp/tovrel-keyring-XXXXXX";  // short: the keyring's socket path must fit
    if (!::mkdtemp(folder)) throw std::runtime_error("cannot make the keyring's folder");
    folder_ = folder;
    std::filesystem::create_directories(folder_ / "run");
    std::filesystem::permissions(folder_ / "run", std::filesystem::perms::owner_all);
    // No display reaches the session, so that a prompt the keyring would show fails at once instead of
    // waiting for someone at the screen. The daemon runs in the foreground under the shell, which ends
    // it. The login collection is made and unlocked with a password read from standard input (an
    // empty one makes none). The address is printed once the daemon owns the Secret Service's name, so
    // that no client call starts a second daemon through the bus; `cat` then holds the session open
    // until this process closes its end of the pipe.
    const std::string script =
        "printf tovrel-test | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &\n"
        "daemon=$!\n"
        "i=0\n"
        "until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \\\n"
        "    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; "
        "do\n"
        "  i=$((i + 1)); [ $i -gt 600 ] && exit 1; sleep 0.05\n"
        "done\n"
        "echo \"$DBUS_SESSION_BUS_ADDRESS\"\n"
        "cat >/dev/null\n"
        "kill $daemon; wait $daemon\n";
    auto started = platform::PipedChild::start(
        {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "dbus-run-session", "--", "sh", "-c", script},
        {{"HOME", folder_.string()},
         {"XDG_RUNTIME_DIR", (folder_ / "run").string()},
         {"XDG_DATA_HOME", (folder_ / "data").string()},
         {"XDG_CONFIG_HOME", (folder_ / "config").string()}});
    if (!started) throw std::runtime_error("cannot start dbus-run-session: " + started.error().message);
    child_ = std::move(*started);
    address_ = read_line(child_.output(), std::chrono::seconds(30));
    if (address_.empty()) throw std::runtime_error("the test keyring did not start");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
  ~Keyring() {
    child_.close_input();
    child_.wait();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string tool(const char* verb) const {
    return "DBUS_SESSION_BUS_ADDRESS=" + quoted(address_) + " secret-tool " + verb;
  }

  static std::string read_line(int fd, std::chrono::milliseconds limit) {
    std::string line;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char c;
      if (::read(fd, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return {};
  }

  std::filesystem::path folder_;
  platform::PipedChild child_;
  std::string address_;
};

}  // namespace tovrel::testing
