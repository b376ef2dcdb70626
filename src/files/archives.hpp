#pragma once
// Making archives of chosen entries and extracting archives, as operations of the window: progress,
// pause and cancel, the mutation lock around every change to a folder, and one undo step for what was
// made.
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "files/outcome.hpp"
#include "operations/jobs.hpp"
#include "operations/run.hpp"
#include "state/backend.hpp"
#include "vfs/file_system.hpp"
#include "vfs/progress.hpp"

namespace tovrel::files {

// Writes one archive of `sources` at the location `target`: written into a hidden temporary folder
// beside it, checked against every source's stamp, then renamed to the target (never replacing
// anything). The caller holds the mutation lock. Answers an optional warning.
Result<std::optional<std::string>> create_archive_file(vfs::FileSystem& fs, const std::vector<vfs::FileMeta>& sources,
                                                       const std::string& target, const std::string& format,
                                                       const std::optional<std::string>& password,
                                                       const std::shared_ptr<vfs::Progress>& progress);

Result<Outcome> create_archive(operations::AppHandle app, state::Backend& backend, state::PaneId pane,
                               const std::string& tab_id, const std::vector<std::string>& names,
                               const std::string& name, const std::string& format,
                               operations::jobs::ConflictPolicy policy, std::optional<std::string> password,
                               const std::string& op_id);

Result<Outcome> compress_folders(operations::AppHandle app, state::Backend& backend, state::PaneId pane,
                                 const std::string& tab_id, const std::vector<std::string>& names,
                                 const std::string& format, std::optional<std::string> password,
                                 const std::string& op_id);

Result<Outcome> extract_archives(operations::AppHandle app, state::Backend& backend, state::PaneId pane,
                                 const std::string& tab_id, const std::vector<std::string>& names,
                                 const std::string& mode, const std::optional<router::Location>& destination,
                                 const std::string& op_id);

}  // namespace tovrel::files
