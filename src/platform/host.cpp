/*
 * Answers questions about the host from the process's environment, the file system and fixed
 * tables. The sandbox flag steers most of the program lookup: it decides which folders `installed`
 * searches, whether `host_path` redirects a path, and whether `wrap` puts the spawn command in
 * front. The choice of a PDF tool or a terminal builds on `installed`, and the overloads without
 * an `Environment` take a fresh one for each call. MIME types come from a binary search in a table
 * packed at compile time, and bookmarks are read from either of two JSON shapes.
 */
#include "platform/host.hpp"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/json_read.hpp"
#include "core/packed_texts.hpp"
#include "core/text.hpp"
#include "platform/process.hpp"

namespace tovrel::platform::host {

namespace {

// A variable that is set but empty gives an empty string, not an absent value; callers treat the
// two differently.
std::optional<std::string> env_var(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// `folder` joined with `name`; an empty folder stands for the working folder.
std::string join(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  std::string out(folder);
  // Adds a slash only where none is there: "/usr/bin" and "/" give "/usr/bin/gs" and "/gs" for the
  // name "gs".
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

// The first component of an absolute path ("usr" for "/usr/share"), empty when there is none.
std::string_view first_component(std::string_view path) {
  if (path.empty() || path.front() != '/') return {};
  // Skips a whole run of slashes, so "//usr/lib" gives "usr" and "/" alone gives nothing.
  std::size_t start = path.find_first_not_of('/');
  if (start == std::string_view::npos) return {};
  std::size_t end = path.find('/', start);
  return path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

}  // namespace

std::optional<std::size_t> usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Process id 0 stands for the caller. The call also fails when the kernel's processor mask does
  // not fit into `cpu_set_t`, and the count is then absent.
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return std::nullopt;
  const int n = CPU_COUNT(&set);
  if (n < 1) return std::nullopt;
  return static_cast<std::size_t>(n);
}

bool flatpak_info_present(const std::string& file) { return is_regular_file(file); }

bool sandboxed() {
  static const bool flag = flatpak_info_present();  // a once-only initialisation
  return flag;
}

Environment Environment::current() {
  Environment e;
  e.sandboxed = host::sandboxed();
  e.path = env_var("PATH");
  e.home = env_var("HOME");
  e.terminal = env_var("TERMINAL");
  return e;
}

// Compares the whole first component, not a text prefix: "/usr/bin" becomes "/run/host/usr/bin",
// while "/usrdata" stays. A path already under /run/host starts with "run" and so is not
// redirected twice, and a relative path has no first component and stays too.
std::string host_path(bool sandboxed, std::string_view path) {
  static constexpr std::array<std::string_view, 6> kSystemFolders = {"usr", "bin", "sbin", "lib", "lib64", "lib32"};
  if (!sandboxed) return std::string(path);
  std::string_view first = first_component(path);
  if (std::find(kSystemFolders.begin(), kSystemFolders.end(), first) == kSystemFolders.end()) return std::string(path);
  return "/run/host/" + std::string(path.substr(path.find_first_not_of('/')));
}

std::vector<std::string> wrap(bool sandboxed, std::string_view program, bool detached, const EnvPairs& environment) {
  std::vector<std::string> out;
  if (sandboxed) {
    out.push_back("flatpak-spawn");
    out.push_back("--host");
    // Ties the program's life to the caller's, which a detached program must outlive.
    if (!detached) out.push_back("--watch-bus");
    // The pairs travel as arguments because the program is started outside the sandbox and does
    // not inherit this process's variables. Without a sandbox they are not used here.
    for (const auto& [name, value] : environment) out.push_back("--env=" + name + "=" + value);
  }
  out.emplace_back(program);
  return out;
}

std::vector<std::string> argv(std::string_view program, bool detached, const EnvPairs& environment) {
  return wrap(sandboxed(), program, detached, environment);
}

std::vector<std::string> argv(std::string_view program) { return argv(program, false, {}); }

bool installed(std::string_view name) { return installed(name, Environment::current()); }

bool installed(std::string_view name, const Environment& environment) {
  // A name with a slash is taken as a path and no folder is searched.
  if (name.find('/') != std::string_view::npos) return is_regular_file(host_path(environment.sandboxed, name));
  std::vector<std::string> folders;
  if (environment.sandboxed) {
    // The sandbox's own PATH describes the sandbox, so a fixed list of usual folders stands in for
    // the host's. `host_path` turns "/usr/local/bin" into "/run/host/usr/local/bin".
    for (std::string_view f : {"/usr/local/bin", "/usr/bin", "/bin", "/usr/local/sbin", "/usr/sbin", "/sbin"})
      folders.push_back(host_path(true, f));
    if (environment.home) {
      folders.push_back(join(*environment.home, ".local/bin"));
      folders.push_back(join(*environment.home, "bin"));
    }
    folders.push_back("/var/lib/flatpak/exports/bin");
  } else if (environment.path) {
    std::string_view rest = *environment.path;
    for (;;) {
      auto colon = rest.find(':');
      // An empty field is kept, and `join` then looks in the working folder, as a shell does:
      // "/bin::/opt" gives "/bin", "" and "/opt". On the last field `colon` is npos and the rest
      // is taken whole.
      folders.emplace_back(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return std::any_of(folders.begin(), folders.end(),
                     [&](const std::string& f) { return is_regular_file(join(f, name)); });
}

}  // namespace tovrel::platform::host

namespace tovrel::platform::tools {

std::string_view program_name(PdfTool tool) { return tool == PdfTool::pdftoppm ? "pdftoppm" : "gs"; }

std::vector<std::string> candidates(PdfTool tool) { return candidates(tool, host::Environment::current()); }

std::vector<std::string> candidates(PdfTool tool, const host::Environment& environment) {
  std::string name(program_name(tool));
  // Outside the sandbox the name is offered without looking for it, so a caller must still expect
  // the start to fail.
  if (environment.sandboxed && !host::installed(name, environment)) return {};
  return {name};
}

}  // namespace tovrel::platform::tools

namespace tovrel::system {

namespace {

// In order of preference, as `terminal_command` takes the first one installed. The leading name is
// the alternatives link by which Debian systems name the chosen terminal.
constexpr std::array<std::string_view, 14> kTerminals = {"x-terminal-emulator",
                                                         "gnome-terminal",
                                                         "ptyxis",
                                                         "kgx",
                                                         "konsole",
                                                         "xfce4-terminal",
                                                         "mate-terminal",
                                                         "tilix",
                                                         "kitty",
                                                         "alacritty",
                                                         "wezterm",
                                                         "foot",
                                                         "ghostty",
                                                         "xterm"};

struct MimeRow {
  std::string_view extension;  // lower case
  std::string_view type;
};

// The rows must be sorted by extension in the order of `compare_folded`; `mime_type` searches by
// halving and would miss rows out of place.
constexpr MimeRow kMimeRows[] = {
#include "platform/mime_table.inc"
};

// The table as the program holds it: extension and type of each row in turn, packed (no relocations).
constexpr auto kMimeWords = [] {
  std::array<std::string_view, 2 * std::size(kMimeRows)> words{};
  for (std::size_t i = 0; i < std::size(kMimeRows); ++i) {
    // Row 3 thus lies at words 6 and 7, the layout `mime_type` counts on.
    words[2 * i] = kMimeRows[i].extension;
    words[2 * i + 1] = kMimeRows[i].type;
  }
  return words;
}();
constexpr auto kMimeTable = core::pack_texts<kMimeWords>();
constexpr std::size_t kMimeCount = std::size(kMimeRows);

// Does not depend on the locale, so the order of the table is the same everywhere.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares without regard to ASCII letter case.
int compare_folded(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Compared as unsigned, so that bytes above 127 sort after ASCII whether or not `char` is
    // signed.
    auto x = static_cast<unsigned char>(ascii_lower(a[i]));
    auto y = static_cast<unsigned char>(ascii_lower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  // With a common beginning the shorter text comes first: "jpe" before "jpeg".
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

std::optional<std::vector<std::string>> terminal_command() {
  return terminal_command(platform::host::Environment::current());
}

std::optional<std::vector<std::string>> terminal_command(const platform::host::Environment& environment) {
  // The user's choice wins without a check that it is installed; a blank or badly encoded one
  // falls through to the known names.
  if (environment.terminal && text::is_valid_utf8(*environment.terminal) && !text::trim(*environment.terminal).empty())
    return split_exec(*environment.terminal);
  for (std::string_view name : kTerminals)
    if (platform::host::installed(name, environment)) return std::vector<std::string>{std::string(name)};
  return std::nullopt;
}

std::string mime_type(std::string_view path, bool is_dir) {
  if (is_dir) return "inode/directory";
  constexpr std::string_view kUnknown = "application/octet-stream";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  auto dot = name.rfind('.');
  // A dot in front marks a hidden file, not an extension: ".profile" is unknown, while "a.tar.gz"
  // is looked up as "gz".
  if (dot == std::string_view::npos || dot == 0) return std::string(kUnknown);
  std::string_view extension = name.substr(dot + 1);
  if (extension.empty() || !text::is_valid_utf8(extension)) return std::string(kUnknown);
  // The first row whose extension is not before this one.
  std::size_t low = 0;
  std::size_t high = kMimeCount;
  while (low < high) {
    // Rows before `low` sort before the extension and rows from `high` on do not, so the loop ends
    // on the first possible match.
    std::size_t mid = low + (high - low) / 2;
    if (compare_folded(kMimeTable[2 * mid], extension) < 0)
      low = mid + 1;
    else
      high = mid;
  }
  // The bound is tested first, since `low` may lie one past the last row.
  if (low == kMimeCount || compare_folded(kMimeTable[2 * low], extension) != 0) return std::string(kUnknown);
  std::string_view type = kMimeTable[2 * low + 1];
  // Drops parameters: "text/html;charset=utf-8" would give "text/html". Without a semicolon the
  // whole type is kept.
  return std::string(type.substr(0, type.find(';')));
}

std::optional<std::string> host_name() {
  long longest = ::sysconf(_SC_HOST_NAME_MAX);
  if (longest <= 0) return std::nullopt;
  std::string buffer(static_cast<std::size_t>(longest), '\0');
  if (::gethostname(buffer.data(), buffer.size()) != 0) return std::nullopt;
  // Cuts at the first NUL; when there is none, `find` gives npos and the minimum keeps the full
  // length.
  buffer.resize(std::min(buffer.find('\0'), buffer.size()));
  if (buffer.empty() || !text::is_valid_utf8(buffer)) return std::nullopt;
  return buffer;
}

// The two shapes differ in strictness: an array must have exactly two elements, while an object
// may carry more keys. A value that is no string ends the reading at once.
Result<Bookmark> bookmark_from_json(const Json& value) {
  Bookmark b;
  if (value.is_array()) {
    if (value.size() < 2)
      return fail(
          Error("invalid length " + std::to_string(value.size()) + ", expected struct Bookmark with 2 elements"));
    if (value.size() > 2)
      return fail(Error("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array"));
    b.name = TRY(json_read::string(value[0]));
    b.path = TRY(json_read::string(value[1]));
    return b;
  }
  if (!value.is_object()) return fail(json_read::invalid_type(value, "struct Bookmark"));
  // Flags rather than a test for empty texts, because an empty name or path that is present is
  // accepted.
  bool has_name = false;
  bool has_path = false;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (it.key() == "name") {
      b.name = TRY(json_read::string(it.value()));
      has_name = true;
    } else if (it.key() == "path") {
      b.path = TRY(json_read::string(it.value()));
      has_path = true;
    }
  }
  if (!has_name) return fail(json_read::missing_field("name"));
  if (!has_path) return fail(json_read::missing_field("path"));
  return b;
}

}  // namespace tovrel::system
