/*
 * Finds the standard folders of a desktop session from environment variables with fixed fallbacks,
 * and reads the small text formats kept in them. The folder functions build on each other:
 * all_data_dirs() puts the user's folders before data_dirs(), and the user's folders fall back on
 * home_dir(). parse_key_file() works on the views that split_lines() gives and copies what it
 * keeps, so its result does not depend on the input text.
 */
#include "desktop/xdg.hpp"

#include <dirent.h>
#include <stdlib.h>

#include "core/text.hpp"
#include "platform/host.hpp"
#include "platform/read_file.hpp"
#include "platform/user.hpp"

namespace tovrel::desktop::apps::platform {

namespace host = ::tovrel::platform::host;

namespace {

constexpr std::string_view kFlatpakExports = "/var/lib/flatpak/exports/share";

std::optional<std::string> env(const char* name) {
  const char* v = ::getenv(name);
  // A variable set to nothing gives an empty string, not nullopt, so callers that treat the two
  // alike test for it themselves.
  if (!v) return std::nullopt;
  return std::string(v);
}

// A variable that is set and valid UTF-8.
std::optional<std::string> env_text(const char* name) {
  auto v = env(name);
  if (!v || !text::is_valid_utf8(*v)) return std::nullopt;
  return v;
}

std::vector<std::string> split_nonempty(std::string_view s, char separator) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= s.size()) {
    std::size_t end = s.find(separator, pos);
    if (end == std::string_view::npos) end = s.size();
    // Neighbouring separators give no piece: "a::b:" split at ':' yields "a" and "b". After a
    // final separator pos equals the size, and that last round adds nothing.
    if (end > pos) out.emplace_back(s.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// Two paths are the same when they are both absolute (or both not) with the same components.
bool same_components(std::string_view a, std::string_view b) {
  if (a.starts_with('/') != b.starts_with('/')) return false;
  // Comparing the pieces ignores doubled and trailing slashes, so "/usr//share/" equals
  // "/usr/share". Links and ".." are not resolved.
  return split_nonempty(a, '/') == split_nonempty(b, '/');
}

}  // namespace

std::vector<std::string> data_dirs() {
  std::vector<std::string> out;
  if (host::sandboxed()) {
    out.push_back(host::host_path(true, "/usr/local/share"));
    out.push_back(host::host_path(true, "/usr/share"));
    if (auto home = env("HOME")) out.push_back(join(*home, ".local/share/flatpak/exports/share"));
    return out;
  }
  auto value = env_text("XDG_DATA_DIRS");
  // A value of ":" is not empty, so it does not bring in the default; it splits into no pieces and
  // leaves only the Flatpak folder added below.
  if (!value || value->empty()) value = "/usr/local/share:/usr/share";
  out = split_nonempty(*value, ':');
  bool present = false;
  for (const auto& d : out) present = present || same_components(d, kFlatpakExports);
  if (!present) out.emplace_back(kFlatpakExports);
  return out;
}

std::optional<std::string> home_dir() {
  if (auto home = env("HOME"); home && !home->empty()) return home;
  return ::tovrel::platform::password_home();
}

std::optional<std::string> user_data_dir() {
  // An empty or relative value fails the test for a leading slash and is passed over like an unset
  // one.
  if (auto d = env("XDG_DATA_HOME"); d && d->starts_with('/')) return d;
  if (auto home = home_dir()) return join(*home, ".local/share");
  return std::nullopt;
}

std::optional<std::string> user_config_dir() {
  if (auto d = env("XDG_CONFIG_HOME"); d && d->starts_with('/')) return d;
  if (auto home = home_dir()) return join(*home, ".config");
  return std::nullopt;
}

std::vector<std::string> all_data_dirs() {
  std::vector<std::string> out;
  if (auto user = user_data_dir()) {
    out.push_back(*user);
    out.push_back(join(*user, "flatpak/exports/share"));
  }
  for (auto& d : data_dirs()) out.push_back(std::move(d));
  return out;
}

std::vector<std::string> current_desktops() {
  std::vector<std::string> out;
  auto value = env_text("XDG_CURRENT_DESKTOP");
  if (!value) return out;
  for (const auto& piece : split_nonempty(*value, ':')) out.push_back(text::to_lower(piece));
  return out;
}

// The views point into `input`, which must outlive them. "a\r\n\nb" gives "a", "" and "b": empty
// lines are kept, and a carriage return is also dropped at the end of a last line without a line
// feed.
std::vector<std::string_view> split_lines(std::string_view input) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < input.size()) {
    std::size_t end = input.find('\n', pos);
    if (end == std::string_view::npos) end = input.size();
    std::string_view line = input.substr(pos, end - pos);
    pos = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
  }
  return lines;
}

// The names come in the order readdir gives them, which is not sorted.
std::vector<std::string> list_folder(const std::string& folder) {
  std::vector<std::string> out;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    out.emplace_back(name);
  }
  ::closedir(dir);
  return out;
}

KeyFile parse_key_file(std::string_view input) {
  KeyFile file;
  // Null until the first header, so keys above it are skipped. The pointer stays good while groups
  // are added, because an unordered_map does not move its elements when it grows.
  KeyGroup* group = nullptr;
  for (std::string_view line : split_lines(input)) {
    line = text::trim(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      // A repeated header finds the group already there, and its keys are added to it.
      group = &file[std::string(line.substr(1, line.size() - 2))];
      continue;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || !group) continue;
    std::string key(text::trim(line.substr(0, eq)));
    // Only the first '=' separates: "Exec=env A=1 app" gives the key "Exec" and the value "env A=1
    // app". try_emplace leaves an earlier value of the same key in place.
    group->try_emplace(std::move(key), std::string(text::trim(line.substr(eq + 1))));
  }
  return file;
}

std::optional<std::string> key_value(const KeyFile& file, const std::string& group, const std::string& key) {
  auto g = file.find(group);
  if (g == file.end()) return std::nullopt;
  auto k = g->second.find(key);
  if (k == g->second.end()) return std::nullopt;
  return k->second;
}

std::vector<std::string> split_list(std::string_view value, char separator) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= value.size()) {
    std::size_t end = value.find(separator, pos);
    if (end == std::string_view::npos) end = value.size();
    auto piece = text::trim(value.substr(pos, end - pos));
    // Emptiness is tested after trimming, so "a; ;b;" split at ';' gives "a" and "b", where
    // split_nonempty() would keep the blank.
    if (!piece.empty()) out.emplace_back(piece);
    pos = end + 1;
  }
  return out;
}

std::optional<std::string> read_text(const std::string& path) {
  auto bytes = ::tovrel::platform::read_whole_file(path);
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

// An empty folder gives the name alone. A name with a leading slash is not treated as absolute:
// "/a" and "/b" give "/a//b".
std::string join(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.empty() && !out.ends_with('/')) out.push_back('/');
  out.append(name);
  return out;
}

}  // namespace tovrel::desktop::apps::platform
