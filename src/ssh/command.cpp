/*
 * Builds the ssh argument vector and picks the agent socket to go with it. The fixed options come
 * first; outside a sandbox, candidates are then tried in order: the process's own SSH_AUTH_SOCK,
 * the one in the user's systemd environment, and known names under XDG_RUNTIME_DIR. The first that
 * proves to be a socket wins, and if none does, the command goes out with no variable added.
 */
#include "ssh/command.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <optional>

#include "core/text.hpp"
#include "platform/host.hpp"
#include "platform/process.hpp"

namespace tovrel::ssh {

namespace agent {

bool is_socket(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

const std::optional<std::string>& session_socket() {
  // Computed on the first call under the language's guard for static locals, so concurrent callers
  // wait for one run. A failed run is remembered too.
  static const std::optional<std::string> socket = []() -> std::optional<std::string> {
    platform::process::Options options;
    auto run = platform::process::run({"systemctl", "--user", "show-environment"}, std::chrono::seconds(10), options);
    if (!run) return std::nullopt;
    std::string out = text::lossy_utf8(run->out);
    std::string_view rest(out);
    while (!rest.empty()) {
      auto nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      if (!line.starts_with("SSH_AUTH_SOCK=")) continue;
      // 14 is the length of "SSH_AUTH_SOCK="; quotes around the value are then stripped.
      std::string_view value = line.substr(14);
      while (!value.empty() && (value.front() == '\'' || value.front() == '"')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == '\'' || value.back() == '"')) value.remove_suffix(1);
      if (value.empty()) return std::nullopt;
      return std::string(value);
    }
    return std::nullopt;
  }();
  return socket;
}

}  // namespace agent

SshCommand ssh_command() {
  SshCommand cmd;
  cmd.argv = platform::host::argv("ssh");
  cmd.argv.emplace_back("-T");
  for (const char* option :
       {"BatchMode=yes", "StrictHostKeyChecking=accept-new", "ControlMaster=no", "ControlPath=none",
        "ClearAllForwardings=yes", "ServerAliveCountMax=3", "ConnectTimeout=15", "ServerAliveInterval=30"}) {
    cmd.argv.emplace_back("-o");
    cmd.argv.emplace_back(option);
  }
  if (platform::host::sandboxed()) return cmd;

  const char* own = std::getenv("SSH_AUTH_SOCK");
  if (own && *own && agent::is_socket(own)) return cmd;
  // The answer is cached for the process's life while the socket may vanish, so it is tested again
  // on each use.
  if (const auto& session = agent::session_socket(); session && agent::is_socket(*session)) {
    cmd.environment.emplace_back("SSH_AUTH_SOCK", *session);
    return cmd;
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    for (const char* candidate : {"gcr/ssh", "keyring/ssh", "openssh_agent"}) {
      std::string path = std::string(runtime) + "/" + candidate;
      if (agent::is_socket(path)) {
        cmd.environment.emplace_back("SSH_AUTH_SOCK", path);
        return cmd;
      }
    }
  }
  return cmd;
}

}  // namespace tovrel::ssh
