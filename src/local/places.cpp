/*
 * Builds the list of well-known folders: home, the user's own folders, the file system root and
 * the trash. The sources come from the environment, with the password database as fallback for
 * home. The settings text is read once and then searched for each kind of folder; what exists is
 * listed under its real path. Building the list is not a pure read, since it also sees to the
 * trash folders.
 */
#include "local/places.hpp"
#include "local/trash.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "core/text.hpp"
#include "local/paths.hpp"
#include "platform/user.hpp"

namespace tovrel::local {

namespace {

// A relative or empty value counts as unset, so the callers' defaults under home apply.
std::optional<std::string> absolute_var(const char* name) {
  const char* v = std::getenv(name);
  if (!v || v[0] != '/') return std::nullopt;
  return std::string(v);
}

// A file that cannot be opened reads like an empty one; the search for folders then finds nothing.
std::string read_text(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> real_path(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

// "/home/u/" and "/home/u" are the same here. The leading slash is compared separately because
// components leave the root out, which would make "a" equal "/a". Links are not resolved.
bool same_folder(std::string_view a, std::string_view b) {
  return a == b || (a.starts_with('/') == b.starts_with('/') && paths::components(a) == paths::components(b));
}

std::string_view skip_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

struct UserFolder {
  const char* key;
  const char* kind;
};

// The key is the part between "XDG_" and "_DIR" in the settings, and the order here is the order
// in the list.
constexpr UserFolder kUserFolders[] = {{"DESKTOP", "desktop"}, {"DOCUMENTS", "documents"}, {"DOWNLOAD", "downloads"},
                                       {"MUSIC", "music"},     {"PICTURES", "pictures"},   {"VIDEOS", "videos"}};

std::vector<vfs::Place> read_places(const PlaceSources& sources) {
  std::vector<vfs::Place> candidates;
  const auto& home = sources.home;
  if (home) candidates.push_back(vfs::Place{"home", "Home", *home});

  std::string settings = sources.user_dirs();
  for (const auto& folder : kUserFolders) {
    auto dir = user_dir(settings, folder.key, home);
    if (!dir) continue;
    // A setting that points to home itself conventionally means the folder is switched off;
    // without this check home would be listed again under another kind.
    if (home && same_folder(*dir, *home)) continue;
    if (!is_folder(*dir)) continue;
    // The name is taken before links are resolved, so a linked folder keeps the link's name while
    // its path becomes the target's.
    auto name = paths::file_name(*dir);
    candidates.push_back(vfs::Place{folder.kind, name ? text::lossy_utf8(*name) : std::string(), *dir});
  }

  std::vector<vfs::Place> out;
  for (auto& place : candidates) {
    auto resolved = real_path(place.path);
    // Also drops a home that does not exist, which was not checked above.
    if (!resolved) continue;
    place.path = std::move(*resolved);
    out.push_back(std::move(place));
  }
  out.push_back(vfs::Place{"root", "File System", "/"});

  std::optional<std::string> data = sources.data_home;
  if (!data && home) data = *home + "/.local/share";
  if (data) {
    std::string trash = *data + "/Trash/files";
    // The trash folders are created private, as the desktop's own tools create them.
    if (trash::ensure(*data + "/Trash")) {
      // realpath needs an existing folder, so this can only follow the ensure step.
      if (auto resolved = real_path(trash)) out.push_back(vfs::Place{"trash", "Trash", std::move(*resolved)});
    }
  }
  return out;
}

}  // namespace

std::string PlaceSources::user_dirs() const {
  std::optional<std::string> config = config_home;
  if (!config && home) config = *home + "/.config";
  return config ? read_text(*config + "/user-dirs.dirs") : std::string();
}

PlaceSources PlaceSources::current() {
  PlaceSources s;
  const char* home = std::getenv("HOME");
  // An empty HOME is treated like a missing one.
  s.home = home && *home ? std::optional<std::string>(home) : platform::password_home();
  s.config_home = absolute_var("XDG_CONFIG_HOME");
  s.data_home = absolute_var("XDG_DATA_HOME");
  return s;
}

std::optional<std::string> user_dir(std::string_view settings, std::string_view key,
                                    const std::optional<std::string>& home) {
  // The last usable line for the key wins; a malformed one after it leaves the earlier value in
  // place.
  std::optional<std::string> found;
  std::size_t at = 0;
  while (at < settings.size()) {
    auto end = settings.find('\n', at);
    if (end == std::string_view::npos) end = settings.size();
    std::string_view line = skip_blanks(settings.substr(at, end - at));
    at = end + 1;
    if (!line.starts_with("XDG_")) continue;
    line.remove_prefix(4);
    if (!line.starts_with(key)) continue;
    line.remove_prefix(key.size());
    // Requiring the suffix right after the key keeps a key from matching a longer name that merely
    // begins with it.
    if (!line.starts_with("_DIR")) continue;
    line = skip_blanks(line.substr(4));
    if (!line.starts_with('=')) continue;
    line = skip_blanks(line.substr(1));
    if (!line.starts_with('"')) continue;
    line.remove_prefix(1);
    // The quoted value; a backslash takes the next character as it is.
    std::string value;
    bool closed = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        value += line[++i];
      } else if (line[i] == '"') {
        closed = true;
        break;
      } else {
        value += line[i];
      }
    }
    // A value without its closing quote is ignored as a whole.
    if (!closed) continue;
    if (value.starts_with("$HOME")) {
      std::string_view rest = std::string_view(value).substr(5);
      // With home "/home/u", "$HOME/Music" leaves "/Music" and gives "/home/u/Music". "$HOMEWORK"
      // leaves "WORK", which has no leading slash, and is ignored.
      if (!home || (!rest.empty() && rest.front() != '/')) continue;
      found = *home + std::string(rest);
    } else if (value.starts_with('/')) {
      found = std::move(value);
    }
  }
  return found;
}

std::vector<vfs::Place> places(const PlaceSources& sources) {
  // An exception anywhere costs the whole list, including places already found, but does not reach
  // the caller.
  try {
    return read_places(sources);
  } catch (...) {
    return {};
  }
}

}  // namespace tovrel::local
