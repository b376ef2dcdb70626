#pragma once
// Questions about a location that do not open it in a tab: what typed text resolves to, and the entries
// or subfolders of a folder. They touch no pane or tab and work only through the router.
#include <stop_token>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "router/vfs_router.hpp"
#include "vfs/records.hpp"

namespace tovrel::navigation {

// The location a tab opens for the text typed in the path bar, relative to `base`. A server location is
// answered as typed (nothing is connected); a local or archive location must be an existing folder and
// is answered in canonical form, else "{input} is not a folder" with the text as typed.
Result<std::string> resolve_location(router::VfsRouter& router, const std::string& base, const std::string& input,
                                     std::stop_token stop = {});
// The full resolution of a location that is not on a server.
Result<std::string> resolve_input(router::VfsRouter& router, const std::string& base, const std::string& input,
                                  std::stop_token stop = {});

// The entries of the folder at `path` (canonicalized first), in the router's listing order.
Result<std::vector<vfs::FileMeta>> list_entries(router::VfsRouter& router, const std::string& path,
                                                std::stop_token stop = {});
// Only its subfolders.
Result<std::vector<vfs::FileMeta>> list_dirs(router::VfsRouter& router, const std::string& path,
                                             std::stop_token stop = {});
// Whether the location can be listed now.
bool can_browse(router::VfsRouter& router, const std::string& path, std::stop_token stop = {});

}  // namespace tovrel::navigation
