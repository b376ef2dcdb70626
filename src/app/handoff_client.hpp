#pragma once
// The hand-off client of start-up: before any window exists, offers the folder named on the command
// line to the windows that already run, through their hand-off sockets, newest first. A window that
// answers "ok" has taken the folder and this process ends; every failure only moves on to the next
// socket, and a socket that is gone or refuses the connection is deleted as stale.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tovrel::app {

// Time limit of each step of one attempt: connecting, sending and waiting for the reply.
inline constexpr int kHandoffTimeoutSeconds = 3;

// The socket files of the folder ("*.sock", exact case), newest modification time first; equal times
// keep listing order. A folder that cannot be listed has none.
std::vector<std::filesystem::path> socket_candidates(const std::filesystem::path& dir);

// One attempt: connects (within the time limit, so that a window whose listener stopped accepting
// cannot hold this launch), sends `line` and reads one reply line. Errors carry the system's error
// number in os_code.
Result<std::string> ask_window(const std::filesystem::path& socket, std::string_view line);

// Offers `line` to every candidate of `dir` in turn; true at the first reply that trims to "ok".
// Candidates that fail with ENOENT or ECONNREFUSED are deleted.
bool offer(const std::filesystem::path& dir, std::string_view line);

// XDG_ACTIVATION_TOKEN when set and UTF-8 (empty counts as set), else DESKTOP_STARTUP_ID, else none.
std::optional<std::string> activation_token();

// The whole client over the process arguments after the program name: true when a running window
// took the folder (the caller then exits with status 0).
bool hand_off(const std::vector<std::string>& args);

}  // namespace tovrel::app
