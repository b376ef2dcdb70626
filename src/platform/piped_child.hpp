#pragma once
// A long-running child process that talks over pipes: its standard input, output and error are pipes
// held here. It runs in a process group of its own, with every descriptor above standard error closed,
// and is killed (its whole group) and reaped when the value is dropped without an orderly end.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace tovrel::platform {

class PipedChild {
 public:
  // Starts argv[0] (looked up on PATH when it holds no "/") with the rest of argv, the environment
  // children get (platform/environment.hpp) with `environment` added (replacing variables of the same name). Fails with
  // the system's text of the error (and its os code) when the program cannot be started.
  static Result<PipedChild> start(const std::vector<std::string>& argv,
                                  const std::vector<std::pair<std::string, std::string>>& environment = {});

  PipedChild() = default;
  PipedChild(PipedChild&& other) noexcept;
  PipedChild& operator=(PipedChild&& other) noexcept;
  PipedChild(const PipedChild&) = delete;
  PipedChild& operator=(const PipedChild&) = delete;
  ~PipedChild();

  pid_t pid() const { return pid_; }
  // The parent's ends of the pipes; -1 once taken or closed.
  int input() const { return in_; }
  int output() const { return out_; }
  int error() const { return err_; }
  // Hands an end over to the caller, who then closes it.
  int take_input() { return std::exchange(in_, -1); }
  int take_output() { return std::exchange(out_, -1); }
  int take_error() { return std::exchange(err_, -1); }
  void close_input();
  // Writes all of `data` to a child's standard input (an end given by `input` or `take_input`); a child
  // that has gone gives EPIPE, never a signal.
  static Result<void> write_input(int fd, std::string_view data);

  // Sends SIGKILL to the child's process group while it has not been reaped.
  void kill();
  // Waits for the child to end and answers its wait status (the stored one once reaped).
  int wait();

 private:
  void release();

  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
};

}  // namespace tovrel::platform
