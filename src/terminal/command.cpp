/*
 * Builds the records a terminal starts from: the login shell, a named program, or a program routed
 * to the host. Each factory fills the record with its own copy of the environment meant for
 * children, and later changes touch that copy alone, not this process's environment.
 */
#include "terminal/command.hpp"

#include <cstdlib>

#include "platform/environment.hpp"
#include "platform/host.hpp"

namespace tovrel::terminal {

namespace {

std::map<std::string, std::string> own_environment() {
  std::map<std::string, std::string> out;
  for (const auto& entry : platform::environment::for_children()) {
    // Splits at the first '=', so "A=b=c" gives A the value "b=c"; an entry without '=' or with an
    // empty name is skipped.
    const auto eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    out.emplace(entry.substr(0, eq), entry.substr(eq + 1));  // the first of a repeated name wins
  }
  return out;
}

}  // namespace

Command Command::login_shell() {
  Command c;
  c.env = own_environment();
  return c;
}

Command Command::program(std::string program) {
  Command c;
  c.argv = std::vector<std::string>{std::move(program)};
  c.env = own_environment();
  return c;
}

std::optional<std::string> Command::get_env(const std::string& name) const {
  auto it = env.find(name);
  if (it == env.end()) return std::nullopt;
  return it->second;
}

Command with_terminal_env(Command command) {
  command.set_env("TERM", "xterm-256color");
  command.set_env("COLORTERM", "truecolor");
  // The test reads this process's environment, while the removal edits the record's copy.
  if (std::getenv("APPIMAGE") != nullptr)
    for (auto name : kAppImageVariables) command.remove_env(std::string(name));
  return command;
}

Command host_builder(std::string_view program) { return host_builder(program, platform::host::sandboxed()); }

Command host_builder(std::string_view program, bool sandboxed) {
  auto words = platform::host::wrap(sandboxed, program, /*detached=*/false,
                                    {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}});
  // The first word becomes the program and the rest its arguments, so the list must not be empty.
  Command c = Command::program(words.front());
  for (std::size_t i = 1; i < words.size(); ++i) c.arg(words[i]);
  return c;
}

}  // namespace tovrel::terminal
