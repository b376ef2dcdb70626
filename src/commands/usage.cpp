/*
 * Reports the space behind a tab's folder and unmounts volumes by running desktop programs. An
 * unmount request is matched against the router's volumes, turned into a native path, carried out
 * by those programs inside blocking(), and followed by a refresh of the tabs. The functions in
 * `system` know only a device and a mount point; those in `usage` add the backend and the window
 * state.
 */
#include "commands/usage.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "commands/operations.hpp"
#include "files/targets.hpp"
#include "navigation/refresh.hpp"
#include "state/text.hpp"

namespace tovrel::system {

// 24 * 365 * 100 is 876,000 hours, or about 3.2 million million milliseconds, which a 64-bit count
// holds easily.
RunOptions without_limit() {
  RunOptions options;
  // About a century: far beyond any unmount, and still clear of the clock's range.
  options.limit = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::hours(24 * 365 * 100));
  return options;
}

Result<void> unmount(std::string_view device, const std::string& mount_point, bool eject, const RunOptions& options) {
  const std::string node(device);

  if (device.find("://") != std::string_view::npos) return run("gio", {"mount", eject ? "-e" : "-u", node}, options);

  if (!device.starts_with("/dev/")) return run("umount", {mount_point}, options);

  // The first error is held in `unmounted` while the fallback runs, so that it can still be
  // returned if umount fails too.
  if (auto unmounted = run("udisksctl", {"unmount", "-b", node}, options); !unmounted) {
    if (!run("umount", {mount_point}, options)) return unmounted;
  }
  // Reached only when one of the two programs has unmounted the device, so power is never cut from
  // a mounted one by this path.
  if (!eject) return {};
  if (auto powered_off = run("udisksctl", {"power-off", "-b", node}, options); !powered_off) {
    if (!run("eject", {node}, options)) return powered_off;
  }
  return {};
}

}  // namespace tovrel::system

namespace tovrel::commands {

namespace usage {

std::expected<std::optional<vfs::Usage>, Failure> disk_usage(state::Backend& backend, state::PaneId pane,
                                                             const std::string& tab_id) {
  auto location = files::tab_location(backend, pane, tab_id);
  if (!location) return std::unexpected(Failure::from(location.error()));
  return backend.router->usage(*location, {});
}

Json to_json(const vfs::Usage& usage) {
  Json out = Json::object();
  out["total"] = usage.total;
  out["free"] = usage.free;
  return out;
}

std::expected<state::AppState, Failure> unmount(state::Backend& backend, const std::string& path, bool eject) {
  const auto volumes = backend.router->volumes({});
  // The match is on the exact text: "/mnt/usb/" does not find "/mnt/usb". The device passed on
  // later comes from this list and not from the call.
  auto volume = std::ranges::find(volumes, path, &vfs::Volume::path);
  if (volume == volumes.end()) return std::unexpected(Failure::from(path + " is not a mounted volume"));

  auto mount_point = files::local("Unmounting", volume->path);
  if (!mount_point) return std::unexpected(Failure::from(mount_point.error()));

  auto done = blocking([&] { return system::unmount(volume->device, *mount_point, eject); });
  if (!done) return std::unexpected(std::move(done).error());

  // The volume is already unmounted here, so an error from the refresh does not mean that it is
  // still mounted.
  auto refreshed = tovrel::navigation::refresh_all_tabs(backend);
  if (!refreshed) return std::unexpected(Failure::from(refreshed.error()));
  return std::move(*refreshed);
}

}  // namespace usage

void register_usage(Dispatcher& d) {
  d.add_async("disk_usage", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto pane = call.arg<state::PaneId>("paneId");
    auto tab_id = call.arg<std::string>("tabId");
    auto found = usage::disk_usage(*backend, pane, tab_id);
    if (!found) return std::unexpected(std::move(found).error());
    // Two layers are opened: a Failure means that the tab's location was not found, while a
    // missing usage is a normal answer, sent as null.
    if (!*found) return Json(nullptr);
    return usage::to_json(**found);
  });

  d.add_async("unmount", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto path = call.arg<std::string>("path");
    auto eject = call.arg<bool>("eject");
    auto state = usage::unmount(*backend, path, eject);
    if (!state) return std::unexpected(std::move(state).error());
    return state::json_text(*state);
  });
}

}  // namespace tovrel::commands
