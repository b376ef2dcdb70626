#pragma once
// The freedesktop ground floor of the desktop integration: the data folders where applications, MIME
// data and icon themes are installed, the current desktops, and the key-file text format shared by
// desktop entries, icon themes, "mimeapps.list" and settings files. Nothing here keeps state: every
// call reads the environment again, and nothing reports an error (what cannot be read is left out).
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tovrel::desktop::apps::platform {

// The system's data folders: XDG_DATA_DIRS (default "/usr/local/share:/usr/share", empty pieces
// dropped) with the Flatpak export folder appended when missing; inside a Flatpak sandbox the host's
// folders as the sandbox sees them, then the user's Flatpak exports.
std::vector<std::string> data_dirs();
// The user's data folder and its Flatpak exports, then data_dirs(). Repeats are kept.
std::vector<std::string> all_data_dirs();
// The names of XDG_CURRENT_DESKTOP, lower-cased, in order; empty pieces dropped.
std::vector<std::string> current_desktops();

// HOME when set and not empty, else the password database's home folder.
std::optional<std::string> home_dir();
// XDG_DATA_HOME when it is an absolute path, else ".local/share" in the home folder.
std::optional<std::string> user_data_dir();
// XDG_CONFIG_HOME when it is an absolute path, else ".config" in the home folder.
std::optional<std::string> user_config_dir();

// A key file: group name → key → value, values stored as written (trimmed, nothing decoded).
using KeyGroup = std::unordered_map<std::string, std::string>;
using KeyFile = std::unordered_map<std::string, KeyGroup>;

// Reads any text: "[group]" headers (sections of the same name merge), "key = value" lines (the first
// of a key wins), comments and malformed lines skipped. Never fails.
KeyFile parse_key_file(std::string_view text);

// The value of `key` in `group`, when both exist.
std::optional<std::string> key_value(const KeyFile& file, const std::string& group, const std::string& key);

// Pieces of a list value split at `separator`, each trimmed, empty ones dropped.
std::vector<std::string> split_list(std::string_view value, char separator);

// The lines of a text split at line feeds, a carriage return before a line feed dropped; no line
// follows a final line feed.
std::vector<std::string_view> split_lines(std::string_view text);

// The names of a folder's direct entries ("." and ".." left out); none when it cannot be listed.
std::vector<std::string> list_folder(const std::string& folder);

// The file's bytes when it can be read and is valid UTF-8.
std::optional<std::string> read_text(const std::string& path);

// `folder` + "/" + `name` (without doubling a slash at the end of the folder).
std::string join(std::string_view folder, std::string_view name);

}  // namespace tovrel::desktop::apps::platform
