#pragma once
// The terminal commands: terminal_open starts a shell or an ssh session in the bottom panel; the
// synchronous ones write to, resize, acknowledge, ask about and close it by the id the web view chose;
// terminal_paths tells which printed paths exist here.
#include <string_view>
#include <vector>

#include "commands/dispatcher.hpp"
#include "core/result.hpp"
#include "terminal/command.hpp"

namespace tovrel::commands {

namespace terminal {

// What a terminal at a location starts: the candidates, tried in order, and whether the shell runs on
// this computer outside a sandbox (then its folder can be asked from the system).
struct LaunchPlan {
  std::vector<tovrel::terminal::Command> commands;
  bool local = false;
};

// For an SSH location, ssh with a forced terminal that starts the remote login shell in its folder;
// for a local one, the login shell in the nearest existing folder (inside a sandbox first the host's
// shell). Anything else: "A terminal can only open in a local or SSH folder".
Result<LaunchPlan> launch_commands(std::string_view path);
Result<LaunchPlan> launch_commands(std::string_view path, bool sandboxed);

// The remote command that makes the login shell start in `folder` on the host.
std::string remote_command(std::string_view folder);

}  // namespace terminal

void register_terminals(Dispatcher& d);

}  // namespace tovrel::commands
