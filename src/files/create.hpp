#pragma once
// Making new items in the folder of a tab: one folder, a chain of nested folders typed as a path (taking
// away the empty placeholder folder the listing showed while the name was typed), an empty file or a
// copy of one of the user's templates, and the list of those templates.
//
// The creating features hold the mutation lock from before they resolve the tab's folder until their
// outcome is built, the refresh included; the router's exclusive creation keeps them from replacing
// anything that appeared meanwhile. Listing the templates takes no lock.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "files/outcome.hpp"
#include "operations/run.hpp"
#include "state/app_state.hpp"
#include "state/backend.hpp"
#include "vfs/records.hpp"

namespace tovrel::files {

inline constexpr const char* kEnterFolderName = "Enter a folder name";

// The answer of create_folder_path: the outcome (names holding the first segment), the folder that holds
// the deepest new folder (absent for a one-segment path) and the last segment.
struct FolderPathOutcome {
  Outcome outcome;
  std::optional<std::string> folder;
  std::string name;
};
Json to_json(const FolderPathOutcome& o);

// The names of a typed folder path: split at every "/", each trimmed of white space, empty ones dropped.
std::vector<std::string> folder_path_segments(std::string_view path);

// Makes the folder `name` in the tab's folder; undo moves it to the trash.
Result<Outcome> create_directory(state::Backend& backend, state::PaneId pane, const std::string& tab_id,
                                 const std::string& name, operations::AppHandle app = {});

// Makes the folders of `path` below the tab's folder that do not exist yet, after taking away the
// placeholder folder `placeholder` when it is still empty and is not the path's first folder. Fails
// before changing anything when the path has no segment, a segment exists but is not a folder, or every
// segment already exists. One undo step takes back the first folder made, with everything in it.
Result<FolderPathOutcome> make_folder_path(state::Backend& backend, state::PaneId pane, const std::string& tab_id,
                                           const std::string& placeholder, const std::string& path,
                                           operations::AppHandle app = {});

// The entries of the user's templates folder, hidden ones left out. Empty when no templates folder is
// configured, when it cannot be resolved or listed, and when it is the home folder itself. Fails only
// when the home folder cannot be found.
Result<std::vector<vfs::FileMeta>> templates(state::Backend& backend);

// Makes the file `name` in the tab's folder: empty, or a copy of `template_path`, which must be the
// location of one of the current templates. Never replaces an existing item.
Result<Outcome> create_file(state::Backend& backend, state::PaneId pane, const std::string& tab_id,
                            const std::string& name, const std::optional<std::string>& template_path,
                            operations::AppHandle app = {});

}  // namespace tovrel::files
