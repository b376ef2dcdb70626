#pragma once
// The ssh command line every connection and remote script starts from, the checks on a destination
// before it reaches ssh, and quoting for the remote shell.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "platform/ssh_words.hpp"

namespace tovrel::ssh {

// A prepared ssh run: the argument vector (program first) and the variables added to the environment.
// Callers append "--", the destination and their own arguments.
struct SshCommand {
  std::vector<std::string> argv;
  std::vector<std::pair<std::string, std::string>> environment;
};

// ssh with the fixed options: no terminal, never prompting, new host keys accepted and changed ones
// refused, no connection sharing or forwarding, keep-alives and a connect time limit; SSH_AUTH_SOCK
// pointed at the desktop's agent when the process has none that works.
SshCommand ssh_command();

// The destination checks and shell quoting, shared with the terminals' ssh command lines.
using platform::destination;
using platform::shell_quote;
using platform::validate_destination;

namespace agent {
// Whether the path (links followed) is a socket.
bool is_socket(const std::string& path);
// The agent socket the user's session manager announces; computed once per process.
const std::optional<std::string>& session_socket();
}  // namespace agent

}  // namespace tovrel::ssh
