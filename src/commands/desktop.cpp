/*
 * Opens files, folders, terminals and the download page with the programs of this desktop, and
 * moves text to and from its clipboard. The commands on a tab's entries first turn names into
 * local paths, and one entry that is not on this computer refuses the whole command before
 * anything is launched. Launches and clipboard calls run off the handler through blocking or
 * start_blocking, and their errors become the answer. Commands that belong to macOS or Windows
 * still read their arguments, then give a fixed answer.
 */
#include "commands/desktop.hpp"

#include <sys/utsname.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "commands/operations.hpp"
#include "core/blocking.hpp"
#include "desktop/apps.hpp"
#include "desktop/launch.hpp"
#include "desktop/text_clipboard.hpp"
#include "files/targets.hpp"
#include "platform/host.hpp"
#include "platform/process.hpp"
#include "state/backend.hpp"

namespace tovrel::commands {

namespace {

constexpr std::string_view kOpening = "Opening";
constexpr std::string_view kOpenWith = "Open With";
constexpr std::string_view kTerminal = "Opening a terminal";
constexpr const char* kDownloadPage = "https://tovrel.org/download";

// Keeps only the message of the error, so the page gets a plain failure without a server's service
// or kind.
Failure failure(const Error& e) { return Failure::from(e.message); }

// The processor of this machine by the names the update check knows ("x86_64", "aarch64"); other
// processors keep the kernel's name, and a machine that cannot say answers an empty text.
std::string machine_architecture() {
  utsname names{};
  // An empty text is still a successful answer of cpu_arch, so a caller has to treat it as
  // unknown.
  if (::uname(&names) != 0) return "";
  std::string machine = names.machine;
  // Both spellings of a processor end in one name: "arm64" gives "aarch64" and "amd64" gives
  // "x86_64", while "riscv64" passes through unchanged.
  if (machine == "arm64") return "aarch64";
  if (machine == "amd64") return "x86_64";
  return machine;
}

// The named entries of a tab with their local paths, refused as a whole when one is not on this computer.
struct LocalEntries {
  std::string folder;  // the tab's folder as a local path, when asked for
  std::vector<desktop::LaunchFile> files;
};

// Shared by open_items, open_with_apps and open_with. The action text goes to files::local with
// each path. The files keep the order in which files::entries returns them.
std::expected<LocalEntries, Failure> local_entries(state::Backend& backend, state::PaneId pane,
                                                   const std::string& tab_id, const std::vector<std::string>& names,
                                                   std::string_view action, bool with_folder) {
  auto targets = files::entries(backend, pane, tab_id, names);
  if (!targets) return std::unexpected(failure(targets.error()));
  LocalEntries out;
  // The folder is converted only on request, as open_with alone needs it; when it is not local the
  // entries are not looked at.
  if (with_folder) {
    auto folder = files::local(action, targets->location);
    if (!folder) return std::unexpected(failure(folder.error()));
    out.folder = std::move(*folder);
  }
  // Returning at the first path that is not local drops the files gathered so far, so callers
  // never see a partial list.
  for (const auto& entry : targets->entries) {
    auto path = files::local(action, entry.path.str());
    if (!path) return std::unexpected(failure(path.error()));
    out.files.push_back(desktop::LaunchFile{std::move(*path), entry.name, entry.is_dir});
  }
  return out;
}

Answer open_items(Call& call) {
  auto backend = call.state<state::Backend>("backend");
  auto pane = call.arg<state::PaneId>("paneId");
  auto tab_id = call.arg<std::string>("tabId");
  auto names = call.arg<std::vector<std::string>>("fileNames");
  auto items = local_entries(*backend, pane, tab_id, names, kOpening, false);
  if (!items) return std::unexpected(std::move(items).error());
  // Every item starts at once; the answer names the first failure in the order of the names, and the
  // launches after it go on by themselves.
  std::vector<core::Background<Result<void>>> launches;
  for (const auto& file : items->files) {
    // The file is captured by value because a launch can outlive this handler: after an early
    // return below, the list it came from is gone.
    launches.push_back(core::start_blocking([file]() -> Result<void> {
      auto opened = desktop::open_default(file.local_path);
      if (!opened) return fail(Error("cannot open " + file.name + ": " + opened.error().message));
      return opened;
    }));
  }
  for (auto& launch : launches) {
    // Waiting goes in list order, not in order of completion. If the third launch fails at once
    // and the first fails later, the answer still names the first.
    auto result = launch.wait();
    // An empty outer result means the task itself broke down, so there is no launch error to quote
    // and the general text is used. The inner result is the launch's own.
    if (!result) return std::unexpected(Failure::from(std::string(core::kTaskFailed)));
    if (!*result) return std::unexpected(failure(result->error()));
  }
  return Json(nullptr);
}

Answer open_path(Call& call) {
  auto backend = call.state<state::Backend>("backend");
  auto location = call.arg<std::string>("path");
  // The location comes as text and not from a tab, so it is made canonical first; the local check
  // and the launch then use the canonical form, and so does the error message.
  auto canonical = backend->router->canonical(router::Location(location), {});
  if (!canonical) return std::unexpected(failure(canonical.error()));
  auto path = files::local(kOpening, *canonical);
  if (!path) return std::unexpected(failure(path.error()));
  // Both references stay valid because blocking hands back the result before the handler returns.
  auto opened = blocking([&]() -> Result<void> {
    auto r = desktop::open_default(*path);
    if (!r) return fail(Error("cannot open " + *path + ": " + r.error().message));
    return r;
  });
  if (!opened) return std::unexpected(std::move(opened).error());
  return Json(nullptr);
}

Answer open_with_apps(Call& call) {
  auto backend = call.state<state::Backend>("backend");
  auto pane = call.arg<state::PaneId>("paneId");
  auto tab_id = call.arg<std::string>("tabId");
  auto names = call.arg<std::vector<std::string>>("fileNames");
  auto items = local_entries(*backend, pane, tab_id, names, kOpenWith, false);
  if (!items) return std::unexpected(std::move(items).error());
  std::vector<desktop::apps::Item> lookup;
  // Carries over path, name and folder flag for the lookup, which has an item type of its own.
  // Nothing is launched by this command.
  for (const auto& f : items->files) lookup.push_back(desktop::apps::Item{f.local_path, f.name, f.is_dir});
  return desktop::apps::to_json(desktop::apps::apps_for(lookup));
}

Answer open_with(Call& call) {
  auto backend = call.state<state::Backend>("backend");
  auto pane = call.arg<state::PaneId>("paneId");
  auto tab_id = call.arg<std::string>("tabId");
  auto names = call.arg<std::vector<std::string>>("fileNames");
  desktop::OpenWith request;
  request.app_id = call.arg<std::string>("appId");
  request.make_default = call.arg<bool>("makeDefault");
  request.remember = call.arg<bool>("remember");
  // Asks for the tab's folder too, since the request carries it beside the files.
  auto items = local_entries(*backend, pane, tab_id, names, kOpenWith, true);
  if (!items) return std::unexpected(std::move(items).error());
  // Folder and files are moved out of the items, which must not be read after this.
  request.folder = std::move(items->folder);
  request.files = std::move(items->files);
  auto done = blocking([&] { return desktop::open_with(request); });
  if (!done) return std::unexpected(std::move(done).error());
  return Json(nullptr);
}

Answer open_terminal(Call& call) {
  auto backend = call.state<state::Backend>("backend");
  auto pane = call.arg<state::PaneId>("paneId");
  auto tab_id = call.arg<std::string>("tabId");
  auto name = call.opt<std::string>("fileName");
  // A lambda called on the spot: TRY returns from it and not from the handler, so all three ways
  // to fail meet in the one check below.
  auto path = [&]() -> Result<std::string> {
    // Without a file name the terminal is opened for the tab's own folder.
    if (!name) return files::local(kTerminal, TRY(files::tab_location(*backend, pane, tab_id)));
    auto targets = TRY(files::entries(*backend, pane, tab_id, {*name}));
    // One name was asked for, so the first entry is the one meant.
    return files::local(kTerminal, targets.entries.front().path.str());
  }();
  if (!path) return std::unexpected(failure(path.error()));
  auto started = blocking([&]() -> Result<void> {
    // Looked up at each call, so a missing terminal is reported as a failure of this command and
    // not at start-up.
    auto terminal = system::terminal_command();
    if (!terminal) return fail(Error("no terminal emulator found: set $TERMINAL"));
    return system::spawn_detached(*terminal, *path);
  });
  if (!started) return std::unexpected(std::move(started).error());
  return Json(nullptr);
}

// The address is fixed and the page passes no argument, so this command opens nothing else.
Answer open_download_page(Call&) {
  auto opened = blocking([]() -> Result<void> {
    const Error failed("Could not open the download page in your browser");
    // In a sandbox the command line comes from the host helper, and there is no second launcher: a
    // run that does not start and one that ends badly give the same failure.
    if (::tovrel::platform::host::sandboxed()) {
      auto argv = ::tovrel::platform::host::argv("xdg-open", false, {});
      argv.emplace_back(kDownloadPage);
      auto run = ::tovrel::platform::process::run(argv, system::kRunLimit);
      if (!run || !run->success()) return fail(failed);
      return {};
    }
    // Tried in order. With xdg-open not installed, gio gets its turn; with xdg-open started but
    // ending in an error, the command fails at once and gio is not tried.
    for (const auto& launcher :
         std::vector<std::vector<std::string>>{{"xdg-open", kDownloadPage}, {"gio", "open", kDownloadPage}}) {
      auto run = ::tovrel::platform::process::run(launcher, system::kRunLimit);
      if (!run) continue;  // not started: the next launcher is tried
      if (run->success()) return {};
      return fail(failed);
    }
    // Reached only when neither launcher could be started.
    return fail(failed);
  });
  if (!opened) return std::unexpected(std::move(opened).error());
  return Json(nullptr);
}

// A command of another desktop system: its arguments are read and the fixed answer given.
Answer elsewhere(const char* message) { return std::unexpected(Failure::from(std::string(message))); }

}  // namespace

void register_desktop(Dispatcher& d) {
  d.add_async("open_items", open_items);
  d.add_async("open_path", open_path);
  d.add_async("open_with_apps", open_with_apps);
  d.add_async("open_with", open_with);
  d.add_async("open_terminal", open_terminal);
  d.add_async("open_download_page", open_download_page);

  d.add_async("write_clipboard_text", [](Call& call) -> Answer {
    auto text = call.arg<std::string>("text");
    // The text clipboard is registered under the state name "app", not "clipboard", which is the
    // file clipboard's name.
    auto clipboard = call.state<desktop::TextClipboard>("app");
    auto written = blocking([&] { return clipboard->write_text(text); });
    if (!written) return std::unexpected(std::move(written).error());
    return Json(nullptr);
  });
  d.add_async("read_clipboard_text", [](Call& call) -> Answer {
    auto clipboard = call.state<desktop::TextClipboard>("app");
    auto text = blocking([&] { return clipboard->read_text(); });
    if (!text) return std::unexpected(std::move(text).error());
    // The text is moved into a JSON string, so an empty clipboard text answers "" and not null.
    return Json(std::move(*text));
  });

  d.add_async("directory_shortcut", [](Call& call) -> Answer {
    (void)call.arg<std::string>("path");  // nothing to do with it on this system
    // Answers null as a success, so the page needs no special case for this system.
    return Json(nullptr);
  });
  d.add_async("cpu_arch", [](Call&) -> Answer { return Json(machine_architecture()); });

  d.add_async("mac_file_viewer", [](Call& call) -> Answer {
    (void)call.arg<std::string>("action");
    return elsewhere("The file viewer setting is available on macOS");
  });
  d.add_async("windows_integration", [](Call& call) -> Answer {
    auto action = call.arg<std::string>("action");
    // The action is still checked: "menu-on" is answered with the Windows-only message, "menu-up"
    // with the unknown action one. A new action must be added to this list to get the first.
    for (const char* known : {"status", "menu-on", "menu-off", "folders-on", "restore"})
      if (action == known) return elsewhere("Windows integration is available on Windows");
    return elsewhere("Unknown Windows integration action");
  });
  d.add_async("windows_connect_network", [](Call& call) -> Answer {
    (void)call.arg<std::string>("address");
    (void)call.opt<std::string>("drive");
    return elsewhere("Windows network connections are available on Windows");
  });
  d.add_async("windows_file_info", [](Call& call) -> Answer {
    (void)call.arg<std::string>("path");
    (void)call.opt<std::uint32_t>("iconSize");
    // Not a refusal: both keys are present and null, so the page can read the record as usual and
    // finds no icon and no cloud state.
    Json out = Json::object();
    out["icon"] = nullptr;
    out["cloud"] = nullptr;
    return out;
  });
  d.add_async("native_drag", [](Call& call) -> Answer {
    (void)call.state<state::Backend>("backend");
    (void)call.arg<state::PaneId>("paneId");
    (void)call.arg<std::string>("tabId");
    (void)call.arg<std::vector<std::string>>("fileNames");
    // The reads above come first, so a call with missing or malformed arguments is not answered
    // with this message.
    return elsewhere("Native file drag is available on Windows");
  });
  d.add_async("windows_shell", [](Call& call) -> Answer {
    (void)call.state<state::Backend>("backend");
    (void)call.arg<state::PaneId>("paneId");
    (void)call.arg<std::string>("tabId");
    (void)call.arg<std::vector<std::string>>("fileNames");
    (void)call.arg<std::string>("action");
    (void)call.opt<std::string>("destination");
    // The action is read as text but not compared with a list, unlike in windows_integration, so
    // each value gets this same answer.
    return elsewhere("Windows actions are available on Windows");
  });
}

}  // namespace tovrel::commands
