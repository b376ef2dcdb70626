/*
 * Serves reconnect_device by turning the path argument into a device URI, restarting the mount
 * behind it and answering with the re-read window state. Each stage starts only when the one
 * before it succeeded. The system half works with a URI and reports a Result, while the command
 * half checks the path first and turns errors into Failures. pkill and gio are waited for, so the
 * handler blocks for as long as they run and is registered as a task.
 */
#include "commands/devices.hpp"

#include <unistd.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "core/stop.hpp"
#include "core/text.hpp"
#include "navigation/refresh.hpp"
#include "platform/host.hpp"
#include "platform/process.hpp"
#include "router/local_backend.hpp"
#include "router/location.hpp"
#include "state/app_state.hpp"
#include "state/backend.hpp"
#include "state/text.hpp"
#include "vfs/posix.hpp"

namespace tovrel::system {

namespace {

namespace process = platform::process;

// pkill's own waits are short; this only bounds a pkill that hangs.
constexpr std::chrono::seconds kSignalLimit{10};

// The arguments go after whatever words platform::host::argv yields for the program, so that
// prefix must stay in front.
std::vector<std::string> command(std::string_view program, std::initializer_list<std::string> arguments) {
  auto argv = platform::host::argv(program);
  argv.insert(argv.end(), arguments);
  return argv;
}

// Sends `signal` to this user's processes named exactly `daemon` and waits for pkill; its answer, or the
// error when it could not be started.
Result<process::Finished> signal_daemon(const std::string& daemon, const std::string& signal,
                                        const ReconnectOptions& options) {
  // Output is not captured because callers look only at whether pkill ran and how it exited.
  process::Options run_options;
  run_options.search_path = options.search_path;
  run_options.capture = false;
  // For "mtp" and TERM this runs pkill --signal TERM -x -u <uid> gvfsd-mtp. Without -x the name
  // would be a pattern that also matches longer process names containing it.
  return process::run(command("pkill", {"--signal", signal, "-x", "-u", std::to_string(::getuid()), daemon}),
                      std::chrono::duration_cast<std::chrono::milliseconds>(kSignalLimit), run_options);
}

}  // namespace

// A secure scheme shares the daemon of its plain counterpart, so reconnecting a "davs" location
// also ends the "dav" mounts served under that name.
std::string gvfs_daemon(std::string_view scheme) {
  if (scheme == "davs") return "gvfsd-dav";
  if (scheme == "ftps") return "gvfsd-ftp";
  return "gvfsd-" + std::string(scheme);
}

Result<void> reconnect(std::string_view location, const ReconnectOptions& options) {
  auto separator = location.find("://");
  if (separator == std::string_view::npos) return fail(Error("this is not a phone, camera or network share"));
  const std::string daemon = gvfs_daemon(location.substr(0, separator));

  // Only a pkill that cannot be started stops here. Its exit status is ignored, so a daemon that
  // is not running does not prevent the mount below.
  auto terminated = signal_daemon(daemon, "TERM", options);
  if (!terminated) return fail(Error("cannot run pkill: " + terminated.error().message, terminated.error().os_code));

  // With the default options the daemon gets three seconds, tested about every 100 ms. The steady
  // clock keeps changes of the system time out of the wait.
  const auto deadline = std::chrono::steady_clock::now() + options.daemon_limit;
  bool gone = false;
  for (;;) {
    // Signal 0 delivers nothing; pkill succeeds only while a matching process exists, so an
    // unsuccessful answer means the daemon has ended.
    auto still = signal_daemon(daemon, "0", options);
    if (!still || !still->success()) {
      gone = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    core::sleep_for(options.daemon_poll);
    // Tested again after the sleep so that no further pkill is started once the limit has passed.
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  // Whether the kill worked shows in the mount that follows.
  if (!gone) (void)signal_daemon(daemon, "KILL", options);

  // The output is captured this time because the text gio writes to its error stream goes into the
  // failure message.
  process::Options mount_options;
  mount_options.search_path = options.search_path;
  mount_options.capture = true;
  auto mounted = process::run(command("gio", {"mount", std::string(location)}), options.mount_limit, mount_options);
  if (!mounted) return fail(Error("cannot run gio: " + mounted.error().message, mounted.error().os_code));
  // Tested before success() so that a hanging mount gets its own sentence instead of the general
  // failure with gio's output.
  if (mounted->timed_out) return fail(Error(std::string(kStillNotResponding)));
  if (!mounted->success())
    return fail(Error("The device could not be opened again (" +
                      std::string(text::trim(text::lossy_utf8(mounted->err))) +
                      "). Unlock it, or unplug it and plug it back in."));
  return {};
}

}  // namespace tovrel::system

namespace tovrel::commands {

namespace {

// The local path of a location, or the failure that names the action.
std::expected<std::string, Failure> local(std::string_view location, std::string_view action) {
  auto path = router::Location(location).local_path();
  if (!path)
    return std::unexpected(
        Failure::from(std::string(action) + " is only possible for files on this computer, not on remote hosts yet"));
  return std::move(*path);
}

// The whole window state after every listed tab was read again; "state not initialized" before
// init_state.
Answer refresh_all_tabs(state::Backend& backend) {
  // The callback is only lent the state, so the JSON is written inside it and carried out through
  // this variable.
  Json written;
  auto done = tovrel::navigation::refresh_all_tabs(
      backend, [&written](const state::AppState& app) { written = state::json_text(app); });
  if (!done) return std::unexpected(Failure::from(done.error()));
  return written;
}

}  // namespace

void register_devices(Dispatcher& d) {
  d.add_async("reconnect_device", [](Call& call) -> Answer {
    // Fetched before anything else because state() throws when the backend is not registered, and
    // by then no daemon may have been ended.
    auto backend = call.state<state::Backend>("backend");
    auto location = call.arg<std::string>("path");
    auto path = local(location, "Reconnecting");
    if (!path) return std::unexpected(path.error());

    auto uri = router::device_uri(*path);
    if (!uri) return std::unexpected(Failure::from("Only phones, cameras and network shares can be reconnected"));

    // Default options apply here, so gio may take up to twenty seconds. The tabs are read again
    // only after the mount succeeded.
    auto reconnected = system::reconnect(*uri);
    if (!reconnected) return std::unexpected(Failure::from(reconnected.error().message));
    return refresh_all_tabs(*backend);
  });
}

}  // namespace tovrel::commands
