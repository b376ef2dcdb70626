#pragma once
// The user's trash as the freedesktop.org trash layout has it: the home trash in the data
// folder ($XDG_DATA_HOME/Trash) and one trash folder at the top of each other mounted volume
// ($topdir/.Trash/$uid when the administrator provides a sticky .Trash folder, else $topdir/.Trash-$uid).
// Every trash folder holds "files" with the trashed items and "info" with one "<trash name>.trashinfo"
// per item, which records the original path (percent-encoded) and the deletion time (local time).
//
// All functions here block and use no lock: the trash is shared with the desktop's own tools and
// other windows. Names and paths are the system's bytes; error texts are lossy UTF-8 sentences.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "local/listed.hpp"
#include "vfs/file_system.hpp"

namespace tovrel::local::trash {

// The home trash folder: "Trash" in $XDG_DATA_HOME (when it is absolute), else in ~/.local/share.
Result<std::string> home_folder();

// Creates the trash folder `trash` and its "files" and "info" folders where missing, each created
// private (mode 0700), missing parent folders too; folders that exist keep their mode.
Result<void> ensure(const std::string& trash);
// `ensure` of the home trash folder; answers that folder.
Result<std::string> ensure_home();

// Every entry of every trash folder of the user: the home trash first, then the trash folders of the
// mounted volumes in mount-table order; inside a trash folder by info-file name. Info files that
// cannot be read or have no original path are left out; an info folder that cannot be read fails
// the listing ("cannot read {folder}: {os error}").
Result<std::vector<vfs::TrashEntry>> list();

// The entry one info file describes, read as `list` reads it but without looking at any other entry:
// absent when the path is no "<name>.trashinfo" in the "info" folder of a trash folder of the user (the
// home trash, "$topdir/.Trash-$uid" or "$topdir/.Trash/$uid"), or when the file cannot be read or names
// no original path.
std::optional<vfs::TrashEntry> read_entry(std::string_view info_path);

// The folder that relative original paths of the trash folder `trash` start from: the data folder for
// the home trash, the volume's top folder for the others; absent for a folder of neither form.
std::optional<std::string> base_folder(std::string_view trash);

// Moves one item to the trash of its volume and writes its info file. The parent folder is resolved to
// its canonical form (relative paths against the working folder) and the last component kept, so a
// link is trashed as the link. The error is the reason alone (the caller names the path).
Result<void> move_one(std::string_view path);

// Moves the checked entry a listing showed to the trash, as `move_one` does, acting on it in its open
// folder: the info file records the folder as the listing named it.
Result<void> move_listed(const ListedEntry& entry);

// `move_one` of each path in order; stops at the first failure, whose text names the path.
Result<void> move(const std::vector<std::string>& paths);

// Deletes each entry's data (a folder with all its contents; missing data is no error) and then its
// info file, in order; stops at the first failure, whose text names the entry.
Result<void> purge(const std::vector<vfs::TrashEntry>& entries);

// Moves an item to a place on another volume without replacing anything there: (data path, location).
using MoveAcross = std::function<Result<void>(const std::string& from, const std::string& to)>;

// Puts each entry back where it came from, in order: refuses when two entries have the same original
// location; then for each, requires its data (a dangling link counts), creates the original folder
// with any missing parents, refuses when the original location is taken, moves the data there without
// ever replacing anything and deletes the info file. Data whose original place is on another volume goes
// there by `across`; without it, such an entry fails. Stops at the first failure, whose text names the
// original location; entries restored before it stay restored.
Result<void> restore(const std::vector<vfs::TrashEntry>& entries, const MoveAcross& across = {});

// The data path of an entry from its info-file path: the info folder's parent, then "files", then the
// info file's name without its last extension. Absent when the info path has fewer than two parent
// folders or no name.
std::optional<std::string> data_path(std::string_view info_path);

// The entry's original location: its original folder joined with its name.
std::string original_location(const vfs::TrashEntry& entry);

// Whether two paths name the same place component by component (repeated and trailing separators and
// "." components do not count; ".." is a component like any other).
bool same_path(std::string_view a, std::string_view b);

// The key `same_path` compares by: "/" for an absolute path, then the components joined by "/".
std::string path_key(std::string_view path);

// Percent-encoding of an info file's "Path" value (every byte but unreserved ones and "/"), and its
// decoding (absent for a malformed escape).
std::string encode_path(std::string_view path);
std::optional<std::string> decode_path(std::string_view value);

}  // namespace tovrel::local::trash

namespace tovrel::local {

// The version text of a trash entry: device, inode, status-change seconds and nanoseconds of its info
// file, then the same four of its data path ("{}:{}:{}:{}:{}:{}:{}:{}"), both read without following a
// link. Absent when the info path has no name or too few parent folders, or either file cannot be read.
std::optional<std::string> trash_version(std::string_view info_path);

}  // namespace tovrel::local
