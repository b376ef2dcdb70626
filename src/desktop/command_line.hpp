#pragma once
// What a window reads from its own command line: the folder to open, whether that folder may be handed
// to a window that already runs, and the workspace asked for. Arguments are the texts after the program
// name, in order.
#include <optional>
#include <string>
#include <vector>

namespace tovrel::desktop {

struct LaunchFolder {
  std::string folder;  // an absolute path (not touched on disk) or a location text with "://"
  bool hand_off = false;
};

// `--directory <path>` / `--directory=<path>` give that path at once, never handed off; otherwise the
// first argument that is not empty and does not begin with "-" is the folder: a "file:" address (host
// empty or localhost) gives its decoded path, a text with "://" stays as it is, anything else is made
// absolute lexically against the working folder. A `--workspace` option anywhere forbids the hand-off.
std::optional<LaunchFolder> launch_folder(const std::vector<std::string>& args);

// The workspace id of the first `--workspace <id>` or `--workspace=<id>`; none when there is none (or
// when `--workspace` is the last argument).
std::optional<std::string> requested_workspace(const std::vector<std::string>& args);

// True when the program itself started this window (`--workspace` or `--directory` present).
bool opened_by_tovrel(const std::vector<std::string>& args);

// This process's arguments after the program name.
std::vector<std::string> process_arguments();
// The folder of launch_folder over this process's arguments, without the flag.
std::optional<std::string> requested_directory();

}  // namespace tovrel::desktop
