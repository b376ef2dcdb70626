#pragma once
// Facts about the host system and the way its programs are reached. Inside a Flatpak sandbox the
// host's programs are neither on the search path nor startable directly: they are started through
// "flatpak-spawn --host", and the host's system folders are seen under /run/host.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tovrel::platform::host {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// The number of processors this process may run on (its affinity, as `taskset` or a container's
// cpuset limits it, rather than every processor of the machine); absent when the system does not say.
std::optional<std::size_t> usable_processors();

// Whether `file` exists and is a regular file (links followed); how the sandbox is recognised.
bool flatpak_info_present(const std::string& file = "/.flatpak-info");

// Whether this process runs inside a Flatpak sandbox: decided once, on first use, for the life of
// the process.
bool sandboxed();

// What the host functions read from the process; `current()` takes the sandbox flag and the
// variables PATH, HOME and TERMINAL as they are now. Tests build their own.
struct Environment {
  bool sandboxed = false;
  std::optional<std::string> path;      // PATH
  std::optional<std::string> home;      // HOME
  std::optional<std::string> terminal;  // TERMINAL (raw bytes)

  static Environment current();
};

// Where a host path is seen from here: inside the sandbox a path under /usr, /bin, /sbin, /lib,
// /lib64 or /lib32 lies under /run/host; every other path is unchanged.
std::string host_path(bool sandboxed, std::string_view path);

// The argument vector that starts a host program: the program alone outside the sandbox; inside it
// "flatpak-spawn", "--host", "--watch-bus" (left out when `detached`), one "--env=NAME=VALUE" per
// pair, then the program. The caller appends the program's own arguments.
std::vector<std::string> wrap(bool sandboxed, std::string_view program, bool detached, const EnvPairs& environment);
std::vector<std::string> argv(std::string_view program, bool detached, const EnvPairs& environment);
std::vector<std::string> argv(std::string_view program);

// Whether a program of that name (or that path, when it contains "/") exists on the host as a
// regular file; links count by their target, the execute permission is not looked at.
bool installed(std::string_view name);
bool installed(std::string_view name, const Environment& environment);

}  // namespace tovrel::platform::host

namespace tovrel::platform::tools {

enum class PdfTool { pdftoppm, gs };

std::string_view program_name(PdfTool tool);

// The programs that may be tried for a PDF job: the tool's name, except inside the sandbox when the
// host lacks it (then none).
std::vector<std::string> candidates(PdfTool tool);
std::vector<std::string> candidates(PdfTool tool, const host::Environment& environment);

}  // namespace tovrel::platform::tools

namespace tovrel::system {

// The terminal emulator to start, without arguments: the words of TERMINAL when it is set, valid
// UTF-8 and not blank; else the first known emulator that is installed; absent when there is none.
std::optional<std::vector<std::string>> terminal_command();
std::optional<std::vector<std::string>> terminal_command(const platform::host::Environment& environment);

// The MIME type of a path from its extension; "inode/directory" for a folder and
// "application/octet-stream" when the extension is missing or unknown.
std::string mime_type(std::string_view path, bool is_dir);

// The machine's host name; absent when it cannot be read, is empty or is not valid UTF-8.
std::optional<std::string> host_name();

// One entry of a legacy bookmarks file.
struct Bookmark {
  std::string name;
  std::string path;
  bool operator==(const Bookmark&) const = default;
};

// Reads {"name": ..., "path": ...} (other keys skipped) or ["name", "path"].
Result<Bookmark> bookmark_from_json(const Json& value);

}  // namespace tovrel::system
