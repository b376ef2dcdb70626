#pragma once
// The places of the local computer: the home folder, the user's standard folders (desktop,
// documents, downloads, music, pictures, videos), the file system root and the trash.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vfs/records.hpp"

namespace tovrel::local {

// Where the places are read from. `current()` takes HOME (else the password database),
// XDG_CONFIG_HOME and XDG_DATA_HOME; a variable that is empty or not absolute counts as unset.
struct PlaceSources {
  std::optional<std::string> home;
  std::optional<std::string> config_home;  // holds user-dirs.dirs; HOME/.config when absent
  std::optional<std::string> data_home;    // holds Trash; HOME/.local/share when absent

  static PlaceSources current();

  // The text of the user's user-dirs.dirs (in `config_home`, else HOME/.config); empty when unreadable.
  std::string user_dirs() const;
};

// Blocking; never fails: a folder that cannot be read or resolved is left out, and so is a trash
// folder that cannot be created.
std::vector<vfs::Place> places(const PlaceSources& sources = PlaceSources::current());

// The folder a user-dirs.dirs text sets for `key` ("DESKTOP", "DOWNLOAD" ...): the last line
// XDG_<key>_DIR="..." whose value is absolute or starts with $HOME; absent when none does (or the
// value needs a home folder that is not known).
std::optional<std::string> user_dir(std::string_view settings, std::string_view key,
                                    const std::optional<std::string>& home);

}  // namespace tovrel::local
