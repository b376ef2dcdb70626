#pragma once
// Reconnecting a phone, camera or network share that the desktop mounts through GVfs and that stopped
// answering: the GVfs daemon serving that kind of mount is ended, the location is mounted again with
// `gio mount`, and every tab is read again.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "commands/dispatcher.hpp"
#include "core/result.hpp"

namespace tovrel::system {

// The sentence of a device that does not answer even after it was mounted again.
inline constexpr std::string_view kStillNotResponding =
    "The device still isn\xE2\x80\x99t responding. Unplug it and plug it back in.";

struct ReconnectOptions {
  // How long the daemon may take to end after the request to terminate, and how often that is tested.
  std::chrono::milliseconds daemon_limit{3000};
  std::chrono::milliseconds daemon_poll{100};
  // How long `gio mount` may take.
  std::chrono::milliseconds mount_limit{20000};
  // The folder list `pkill` and `gio` are looked up in; the process's PATH when absent.
  std::optional<std::string> search_path;
};

// The GVfs daemon serving a location's scheme: "gvfsd-" + scheme, "davs" served by "gvfsd-dav" and
// "ftps" by "gvfsd-ftp".
std::string gvfs_daemon(std::string_view scheme);

// Ends this user's GVfs daemon for the location's kind of mount (killed when it has not ended after
// the limit) and mounts the location again. Errors: "this is not a phone, camera or network share",
// "cannot run pkill: ...", "cannot run gio: ...", the still-not-responding sentence when `gio mount`
// outlasts its limit, and "The device could not be opened again (...). Unlock it, or unplug it and
// plug it back in." when it fails.
Result<void> reconnect(std::string_view location, const ReconnectOptions& options = {});

}  // namespace tovrel::system

namespace tovrel::commands {

// reconnect_device.
void register_devices(Dispatcher& d);

}  // namespace tovrel::commands
