#pragma once
// The storage behind locations: the total and free space of the file system that holds a tab's folder,
// and unmounting (on request ejecting or powering off) a mounted volume of the sidebar with the
// desktop's own tools, after which every tab is read again.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "commands/dispatcher.hpp"
#include "core/result.hpp"
#include "platform/process.hpp"
#include "state/app_state.hpp"
#include "state/backend.hpp"
#include "state/failure.hpp"
#include "vfs/records.hpp"

namespace tovrel::system {

// Options of `run` without a time limit worth the name: an unmount waits for a slow device as long as
// its program runs.
RunOptions without_limit();

// Unmounts the file system mounted at `mount_point` (a native path) from `device`, running the
// desktop's programs one after another with `options` and waiting for each:
// - a URI device (containing "://", a GVfs mount): `gio mount -u <device>`, or `gio mount -e <device>`
//   with `eject`; nothing else is tried;
// - any other source that is not a device node under /dev/: `umount <mount point>`; `eject` is ignored;
// - a device node: `udisksctl unmount -b <device>`, falling back to `umount <mount point>` (when both
//   fail the error is udisksctl's); then, with `eject`, `udisksctl power-off -b <device>`, falling back
//   to `eject <device>` (when both fail the error is the power-off's, and the device stays unmounted).
// Errors are those of `system::run`; the error of a program whose fallback succeeded is dropped.
Result<void> unmount(std::string_view device, const std::string& mount_point, bool eject,
                     const RunOptions& options = without_limit());

}  // namespace tovrel::system

namespace tovrel::commands {

namespace usage {

// The total and free bytes of the file system that holds the tab's folder; none when its location reports
// no usage (a back end without one, a location that cannot be reached, a local query that fails or does
// not answer in time). Errors: those of `tab_path`.
std::expected<std::optional<vfs::Usage>, Failure> disk_usage(state::Backend& backend, state::PaneId pane,
                                                             const std::string& tab_id);

// {"total": ..., "free": ...}.
Json to_json(const vfs::Usage& usage);

// Unmounts the listed volume whose path is `path` exactly (see `system::unmount`), then reads every tab of
// both panes again and answers the whole window state. Errors: "{path} is not a mounted volume", "Unmounting
// is only possible for files on this computer, not on remote hosts yet", the programs' errors, and those of
// the refresh. Nothing is refreshed after a failed unmount.
std::expected<state::AppState, Failure> unmount(state::Backend& backend, const std::string& path, bool eject);

}  // namespace usage

// disk_usage, unmount.
void register_usage(Dispatcher& d);

}  // namespace tovrel::commands
