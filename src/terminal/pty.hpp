#pragma once
// The pseudo-terminal: a master/slave pair, a command started with the slave as its controlling
// terminal (in a session of its own, every other descriptor closed), and the operations on the master
// that the terminal sessions use.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/result.hpp"
#include "terminal/command.hpp"

namespace tovrel::terminal::pty {

// An owned descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();
  void reset();

 private:
  int fd_ = -1;
};

struct Pair {
  Fd master;
  Fd slave;
};

// A pair of rows × columns (no pixel size). Errors carry the system's text.
Result<Pair> open(std::uint16_t rows, std::uint16_t cols);

// Starts the command with `slave` as its standard input, output, error and controlling terminal, in a
// new session, with default signal handling and nothing else open. Answers the child's process id.
Result<pid_t> start(const Command& command, const Pair& pair);

// Waits for the child to end (its wait status).
int wait(pid_t pid);
// Sends SIGHUP to the process; errors are ignored.
void hangup(pid_t pid);

// A second descriptor for the master.
Result<Fd> duplicate(const Fd& master);

// Blocks until output is there, then takes what is ready without waiting, at most `size` bytes:
// the count, 0 at the end, or -1 on an error (the terminal went away).
long read_some(int fd, char* buffer, std::size_t size);
// Writes every byte; false on an error.
bool write_all(int fd, std::string_view data);

void resize(int master, std::uint16_t rows, std::uint16_t cols);
// The terminal's foreground process group, when it is a positive number.
std::optional<pid_t> foreground(int master);

}  // namespace tovrel::terminal::pty
