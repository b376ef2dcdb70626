#pragma once
// Terminal sessions: a shell (or ssh) on a pseudo-terminal, with three threads per session that move
// bytes between the terminal and the web view, and the registry of open sessions by the id the web
// view chose.
//
// Output is paced (a chunk per 8 ms after a burst of a few) and held back while 1 MiB or more has not
// been acknowledged, so a program that prints without pause cannot fill memory; the web view
// acknowledges what its terminal has drawn.
//
// Lock order: the registry lock first, then a session's master lock or its flow mutex. The threads
// never take the registry lock; the reader takes only the flow mutex, the waiter only the master lock
// and the child's signal lock, each briefly.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/channel.hpp"
#include "core/result.hpp"
#include "terminal/command.hpp"
#include "terminal/pty.hpp"

namespace tovrel::terminal {

inline constexpr std::size_t kReadSize = 65536;
inline constexpr std::chrono::milliseconds kPacingStep{8};
inline constexpr std::chrono::milliseconds kPacingAllowance{24};
inline constexpr std::uint64_t kUnacknowledgedLimit = 1048576;
inline constexpr std::chrono::milliseconds kDrainWait{500};

// Where a session's output goes. Delivery failures are the receiver's own business.
class Output {
 public:
  virtual ~Output() = default;
  // The bytes of one read, as read.
  virtual void chunk(std::string bytes) = 0;
  // Once, after the child has exited.
  virtual void end() = 0;
};

// Output flow control, shared by a session and its reader thread.
struct OutputFlow {
  std::mutex mu;
  std::condition_variable ready;  // woken by acknowledgements and by closing
  std::uint64_t unacknowledged = 0;
  bool closed = false;
};

// The master end, until the waiter takes it out after the child has exited.
struct MasterSlot {
  std::mutex mu;
  std::optional<pty::Fd> master;
};

// Sends SIGHUP to the child, but only until the waiter has reaped it: its process id may belong to
// another process afterwards.
class Killer {
 public:
  explicit Killer(std::optional<pid_t> pid) : pid_(pid) {}
  void hangup();
  // The child has ended; called by the waiter before it reaps the child.
  void reaped();

 private:
  std::mutex mu_;
  std::optional<pid_t> pid_;
};

class Session {
 public:
  // Starts the first of `commands` that starts on a new rows × columns terminal (at least 1 × 1), and
  // its threads.
  static Result<std::unique_ptr<Session>> spawn(const std::vector<Command>& commands, bool local, std::uint16_t rows,
                                                std::uint16_t cols, std::shared_ptr<Output> output);
  // Closing: the reader stops, the child gets SIGHUP, the input ends. Nothing waits for the threads.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Whether a program other than the shell may own the terminal: false once the shell has exited.
  bool busy();
  void write(std::string data);
  void resize(std::uint16_t cols, std::uint16_t rows);
  void acknowledge(std::uint64_t bytes);
  // The shell's own working folder as a location, for a local shell that runs.
  std::optional<std::string> folder();

 private:
  Session() = default;

  core::Sender<std::string> input_;
  std::shared_ptr<MasterSlot> master_;
  std::shared_ptr<Killer> killer_;
  std::shared_ptr<OutputFlow> flow_;
  std::optional<std::uint32_t> shell_pid_;
  bool local_ = false;
};

class Terminals {
 public:
  Terminals() = default;
  // Closes every session.
  ~Terminals();
  Terminals(const Terminals&) = delete;
  Terminals& operator=(const Terminals&) = delete;

  // Registers a new session under `id`: "terminal {id} is already open", or the start's error.
  Result<void> open(std::uint32_t id, const std::vector<Command>& commands, bool local, std::uint16_t rows,
                    std::uint16_t cols, std::shared_ptr<Output> output);
  // The operations by id; an id that is not registered does nothing (busy: false, folder: none).
  void write(std::uint32_t id, std::string data);
  void resize(std::uint32_t id, std::uint16_t cols, std::uint16_t rows);
  void acknowledge(std::uint32_t id, std::uint64_t bytes);
  bool busy(std::uint32_t id);
  std::optional<std::string> folder(std::uint32_t id);
  void close(std::uint32_t id);

 private:
  std::mutex mu_;
  std::unordered_map<std::uint32_t, std::unique_ptr<Session>> sessions_;
};

}  // namespace tovrel::terminal
