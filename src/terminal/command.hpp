#pragma once
// What a terminal starts: a command record for the pseudo-terminal (a program with its arguments, or
// the user's login shell), with the environment it gets and the folder it starts in, and the two ways
// every such record is shaped (the terminal environment, programs that must run on the host).
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrel::terminal {

struct Command {
  // The program and its arguments; absent for the user's login shell, started as a login shell.
  std::optional<std::vector<std::string>> argv;
  // Starts as the environment children get (platform/environment.hpp) when the record is made.
  std::map<std::string, std::string> env;
  // The working folder; this process's own when absent.
  std::optional<std::string> folder;

  // The login shell.
  static Command login_shell();
  // `program` with no arguments yet.
  static Command program(std::string program);

  void arg(std::string word) { argv->push_back(std::move(word)); }
  void set_env(const std::string& name, std::string value) { env[name] = std::move(value); }
  void remove_env(const std::string& name) { env.erase(name); }
  std::optional<std::string> get_env(const std::string& name) const;
};

// TERM=xterm-256color and COLORTERM=truecolor; inside an AppImage also the bundle's runtime variables
// (library and module search paths) taken out, so that the user's programs use their own.
Command with_terminal_env(Command command);

// A record for `program` that runs on the host: the program itself outside a sandbox, the sandbox's
// host launcher (tied to this program, with the terminal variables for the host side) inside one.
Command host_builder(std::string_view program);
Command host_builder(std::string_view program, bool sandboxed);

// The 13 runtime variables of an AppImage bundle, in the order they are removed.
inline constexpr std::array<std::string_view, 13> kAppImageVariables = {
    "LD_LIBRARY_PATH",
    "LD_PRELOAD",
    "PYTHONHOME",
    "PYTHONPATH",
    "PERLLIB",
    "QT_PLUGIN_PATH",
    "GDK_PIXBUF_MODULE_FILE",
    "GIO_MODULE_DIR",
    "GTK_PATH",
    "GTK_EXE_PREFIX",
    "GTK_DATA_PREFIX",
    "GST_PLUGIN_SYSTEM_PATH",
    "GST_PLUGIN_SYSTEM_PATH_1_0",
};

}  // namespace tovrel::terminal
