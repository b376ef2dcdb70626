#pragma once
// Starting outside programs. Children are started with posix_spawn from an argument vector (never
// through a shell), with every descriptor above standard error closed, in a process group of their
// own. A run always has a time limit: a child that outlasts it, or whose stop token is stopped, is
// killed with its whole group.
#include <spawn.h>

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/host.hpp"

namespace tovrel::platform::process {

struct Options {
  // The folder list (a PATH value) searched for a program name without "/"; the process's PATH when
  // absent.
  std::optional<std::string> search_path;
  // Working folder of the child; this process's when absent.
  std::optional<std::string> folder;
  // Standard output and standard error captured; otherwise both go to the null device.
  bool capture = true;
  std::stop_token stop;
};

struct Finished {
  int status = 0;          // the wait status
  bool timed_out = false;  // killed because it outlasted its limit
  std::string out;         // captured standard output (raw bytes)
  std::string err;         // captured standard error (raw bytes)

  bool success() const;
};

// The file actions and attributes of one posix_spawn, released when it goes. The child starts with
// every signal at its default and none blocked; `flags` are applied by `apply_flags` (the signal flags
// are always among them).
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup();
  ~SpawnSetup();
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  void apply_flags(short flags);
};

// Runs argv[0] with the rest of argv, standard input on the null device, and waits for it, at most
// `limit`. Both pipes are read together, so a child that fills one of them never stalls. The child
// is killed (with its process group) when the limit passes (`timed_out`) or when `options.stop` is
// stopped (the cancelled error). A child that cannot be started fails with the system error text
// (and `os_code` set). When the limit passes and even the killed child does not go away (stuck in
// the kernel), it is reaped by a thread of its own and this call returns anyway.
Result<Finished> run(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                     const Options& options = {});

// Starts argv[0] with the rest of argv in `folder`, standard input, output and error on the null
// device, and returns its process id without waiting. The caller reaps it.
Result<int> start(const std::vector<std::string>& argv, const std::optional<std::string>& folder,
                  const std::optional<std::string>& search_path = std::nullopt);

// A wait status in the system library's wording: "exit status: 2", "signal: 9 (SIGKILL)".
std::string status_text(int status);

// The file a program name starts: the name itself when it contains "/", else the first executable
// regular file of that name in the folders of `search_path` (an empty folder is the working folder;
// an absent list is the system's default). Fails with the errno exec would give (ENOENT, EACCES).
Result<std::string> find_program(std::string_view name, const std::optional<std::string>& search_path);

}  // namespace tovrel::platform::process

namespace tovrel::system {

// The time limit of `run` unless the caller gives its own.
inline constexpr std::chrono::seconds kRunLimit{120};

struct RunOptions {
  std::chrono::milliseconds limit = kRunLimit;
  std::stop_token stop;
  // The sandbox flag and environment used to wrap and find the program; the process's when absent.
  std::optional<platform::host::Environment> host;
};

// Runs `argv(program)` followed by `arguments` and waits for it. Errors: "cannot run {program}: {os
// error}" when it cannot be started; its trimmed standard error when it fails and wrote one; else
// "{program} failed ({status text})"; "{program} did not finish within {N} seconds" when it was
// killed at its time limit; the cancelled error when `stop` was stopped.
Result<void> run(std::string_view program, const std::vector<std::string>& arguments, const RunOptions& options = {});

// Starts words[0] with words[1..] in `folder` (wrapped for the host, detached) and returns at once;
// a background thread reaps the child when it exits. Errors: "empty command", "cannot start {word}:
// {os error}".
Result<void> spawn_detached(const std::vector<std::string>& words, const std::string& folder);
Result<void> spawn_detached(const std::vector<std::string>& words, const std::string& folder,
                            const platform::host::Environment& host);

// Splits a command line into words: Unicode white space separates words outside double quotes;
// double quotes group (and "" is an empty word); inside quotes a backslash takes the next character
// literally; outside quotes a backslash is an ordinary character.
std::vector<std::string> split_exec(std::string_view line);

}  // namespace tovrel::system
