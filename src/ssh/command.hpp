#pragma once
// The ssh command line every connection and remote script starts from, the checks on a destination
// before it reaches ssh, and quoting for the remote shell.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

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

// Refuses a destination that ssh could read as an option or as more than one host: empty, beginning
// with "-", holding white space, "/" or a control character.
Result<void> validate_destination(std::string_view destination);
// The word given to ssh: "ssh://" in front when it holds ":" (user@host:port), else unchanged.
std::string destination(std::string_view alias);
// One word for a POSIX shell, always in single quotes.
std::string shell_quote(std::string_view s);

namespace agent {
// Whether the path (links followed) is a socket.
bool is_socket(const std::string& path);
// The agent socket the user's session manager announces; computed once per process.
const std::optional<std::string>& session_socket();
}  // namespace agent

}  // namespace tovrel::ssh
