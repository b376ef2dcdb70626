#include "app/setup.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>

#include "analysis/compare.hpp"
#include "app/context.hpp"
#include "batch/journal.hpp"
#include "commands/all.hpp"
#include "config/config.hpp"
#include "config/json_file.hpp"
#include "config/session.hpp"
#include "config/workspace_store.hpp"
#include "core/blocking.hpp"
#include "core/pending.hpp"
#include "desktop/clipboard.hpp"
#include "desktop/command_line.hpp"
#include "desktop/text_clipboard.hpp"
#include "jumps/jumps.hpp"
#include "local/local_fs.hpp"
#include "navigation/tabs.hpp"
#include "operations/stamps.hpp"
#include "platform/leftovers.hpp"
#include "platform/os_error.hpp"
#include "platform/read_file.hpp"
#include "preview/thumbnails.hpp"
#include "router/location.hpp"
#include "router/vfs_router.hpp"
#include "search/index.hpp"
#include "search/library.hpp"
#include "state/backend.hpp"
#include "tags/tags.hpp"
#include "terminal/session.hpp"

namespace tovrel::app {

namespace fs = std::filesystem;

void register_shared_objects(commands::Registry& registry, const SharedObjectsInput& input) {
  // Moves across devices prove their sources unchanged with entry stamps before deleting them.
  static std::once_flag stamps;
  std::call_once(stamps, [] { operations::install_move_stamps(); });
  // 1. The backend state, over the router and the local back end. In a window the local back end runs
  // the folder watcher, whose batches go to the page as "fs-changed" (location texts).
  vfs::FileSystemPtr local;
  if (input.events && input.watch_folders) {
    commands::Events* events = input.events;
    local = local::LocalFS::with_watcher([events](std::vector<std::string> paths) {
      Json locations = Json::array();
      for (const auto& p : paths) locations.push_back(router::Location(p).stored());
      events->emit("fs-changed", std::move(locations));
    });
  }
  auto vfs_router = router::VfsRouter::create(local);
  auto backend = std::make_shared<state::Backend>(vfs_router);
  backend->operations.journals = batch::JournalFolder{input.config_dir / kRenameJournals};
  recover_rename_journals(input.config_dir, *vfs_router);
  sweep_work_leftovers(input.config_dir);
  registry.put(std::move(backend));
  registry.put(vfs_router);  // also on its own, for commands that need only the router
  // 2. The jump list, in jumps.json of the configuration folder. 3. The sessions object.
  registry.put(std::make_shared<jumps::Jumps>(input.config_dir / "jumps.json"));
  registry.put(std::make_shared<session::Sessions>());
  // The folder comparisons kept for applying.
  registry.put(std::make_shared<analysis::Comparisons>());
  // 4. The workspace store; the setup step loads it.
  auto store = std::make_shared<workspaces::Workspaces>(input.config_dir, workspaces::Workspaces::machine_name(),
                                                        input.requested_workspace, input.without_folder);
  // A first start answers the page's initial state without waiting for the disk to take the new index.
  store->write_first_index_after_start();
  registry.put(std::move(store));
  // 5. saved searches and collections: registered here once its module exists.
  // 6. The tag store, in tags.json of the configuration folder.
  registry.put(std::make_shared<tags::Tags>(input.config_dir / "tags.json"));
  // 7. previews: registered here once their module exists.
  // 5. saved searches and collections, 6. tags: registered here once their modules exist.
  // 7. Previews: the thumbnail cache (created by its first thumbnail) and its permits.
  registry.put(std::make_shared<preview::Previews>(input.config_dir));
  // 5. Saved searches and collections, in library.json of the configuration folder.
  registry.put(std::make_shared<search::library::Store>(input.config_dir / "library.json"));
  // 6. tags, 7. previews: registered here once their modules exist.
  // 8. The system clipboard.
  desktop::Connector connect = input.clipboard;
  if (!connect) {
    auto stand_in = std::make_shared<desktop::MemorySelection>();
    registry.put(stand_in);
    connect = [stand_in]() -> Result<std::shared_ptr<desktop::Selection>> { return stand_in; };
  }
  registry.put(std::make_shared<desktop::Clipboard>(std::move(connect)));
  // Text on the clipboard, connected by its first use.
  registry.put(std::make_shared<desktop::TextClipboard>());
  // 9. The open terminals, none at start. 10. snapshot indexes: registered here once their module exists.
  registry.put(std::make_shared<terminal::Terminals>());
  // 9. terminals: registered here once its module exists. 10. Snapshot indexes.
  registry.put(std::make_shared<search::index::Indexes>(search::index::Indexes::at(input.config_dir)));
  // 11. The hand-off inbox.
  registry.put(std::make_shared<handoff::Inbox>());
  // 12. The configuration paths.
  registry.put(std::make_shared<config::Config>(config::Config::at(input.config_dir)));
}

void register_commands(commands::Dispatcher& d) {
  commands::register_all(d);
  // Drains the hand-off inbox: the folders handed over before the page listened for "open-folder".
  d.add_async("take_opened_folders", [](commands::Call& c) -> commands::Answer {
    Json out = Json::array();
    for (const auto& folder : c.state<handoff::Inbox>("inbox")->take()) out.push_back(handoff::to_json(folder));
    return out;
  });
}

namespace {

// How long a hand-off may take to resolve the folder it names.
constexpr std::chrono::seconds kHandoffResolveLimit{5};

Result<fs::path> home() {
  if (const char* h = std::getenv("HOME"); h && h[0] == '/') return fs::path(h);
  if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') return fs::path(pw->pw_dir);
  return fail(Error("unable to determine the home folder"));
}

Result<fs::path> xdg_folder(const char* variable, const char* fallback) {
  if (const char* v = std::getenv(variable); v && v[0] == '/') return fs::path(v);
  return TRY(home()) / fallback;
}

// True when the path exists; the system's error text when that cannot be told.
Result<bool> path_exists(const fs::path& p) {
  std::error_code ec;
  bool there = fs::exists(p, ec);
  if (ec) return fail(Error(platform::os_error_text(ec.value()), ec.value()));
  return there;
}

// The whole file; errors carry the system's error number.
Result<std::string> read_whole(const fs::path& p) { return platform::read_whole_file(p.string()); }

}  // namespace

void tidy_config_folder(const fs::path& config_dir) {
  for (const fs::path& folder : {config_dir, config_dir / "workspaces", config_dir / "workspaces" / "state"})
    config::remove_stray_temporaries(folder);
}

void recover_rename_journals(const fs::path& config_dir, vfs::FileSystem& files) {
  // Only local locations: start-up connects to no server.
  auto recovery = batch::recover(config_dir / kRenameJournals, files,
                                 [](std::string_view path) { return router::Location(path).local_path().has_value(); });
  for (const auto& line : recovery.errors) std::fprintf(stderr, "tovrel: unfinished rename kept: %s\n", line.c_str());
}

void sweep_work_leftovers(const fs::path& config_dir) {
  auto swept = platform::leftovers::sweep_recorded(config_dir / kWorkFolders);
  for (const auto& line : swept.errors) std::fprintf(stderr, "tovrel: work folder list kept: %s\n", line.c_str());
  platform::leftovers::record_in(config_dir / kWorkFolders);
}

void finish_pending_writes() {
  if (std::size_t left = core::drain_pending(core::kPendingLimit); left > 0)
    std::fprintf(stderr, "tovrel: %zu unfinished writes cut off at exit\n", left);
}

Result<fs::path> xdg_config_home() { return xdg_folder("XDG_CONFIG_HOME", ".config"); }
Result<fs::path> xdg_data_home() { return xdg_folder("XDG_DATA_HOME", ".local/share"); }

Result<void> copy_legacy_files(const fs::path& config_dir, const fs::path& xdg_config, const fs::path& xdg_data) {
  const fs::path legacy_config = xdg_config / kIdentifier;
  const fs::path legacy_data = xdg_data / kIdentifier;
  struct Row {
    const char* name;
    const fs::path& folder;
  };
  const Row rows[] = {{"bookmarks.json", legacy_config}, {"jumps.json", legacy_data}, {"db.zo", legacy_data}};
  for (const auto& row : rows) {
    if (std::string_view(row.name) == "bookmarks.json" && TRY(path_exists(config_dir / "bookmarks.json.migrated")))
      continue;
    fs::path source = row.folder / row.name;
    fs::path target = config_dir / row.name;
    if (source == target) continue;
    if (TRY(path_exists(target))) continue;
    auto bytes = read_whole(source);
    if (!bytes) {
      if (bytes.error().os_code == ENOENT) continue;
      // An unreadable legacy file does not keep the window from opening.
      std::fprintf(stderr, "cannot migrate %s: %s\n", source.c_str(), bytes.error().message.c_str());
      continue;
    }
    TRY(config::atomic_write(target, *bytes, false));
  }
  return {};
}

Result<void> setup_step(commands::Registry& registry, const WindowHooks& window) {
  auto config = config::Config::from_environment();
  if (!config) return fail(config.error());
  const fs::path config_dir = config->folder();
  tidy_config_folder(config_dir);

  auto args = desktop::process_arguments();
  SharedObjectsInput input;
  input.config_dir = config_dir;
  input.events = window.events;
  input.watch_folders = true;
  input.without_folder = !desktop::requested_directory().has_value();
  input.requested_workspace = desktop::requested_workspace(args);
  input.clipboard = window.clipboard;
  register_shared_objects(registry, input);
  // The configuration paths keep the GTK bookmarks file found from the environment.
  registry.put(std::make_shared<config::Config>(*config));

  const fs::path xdg_config = TRY(xdg_config_home());
  const fs::path xdg_data = TRY(xdg_data_home());
  // A configuration folder that cannot take the copies (read-only, full) does not keep the window from
  // opening: the copying is tried again at the next start.
  if (auto copied = copy_legacy_files(config_dir, xdg_config, xdg_data); !copied)
    std::fprintf(stderr, "tovrel: %s\n", copied.error().message.c_str());

  // Loading the store now chooses and locks this window's workspace before the page asks for it; a
  // failure is answered again when the page asks, so it is not kept here.
  if (auto store = registry.get<workspaces::Workspaces>()) (void)store->overview();

  auto server = std::make_shared<handoff::Server>();
  server->inbox = registry.get<handoff::Inbox>();
  server->has_window = window.has_window;
  server->raise = window.raise;
  commands::Events* events = window.events;
  server->emit_open_folder = [events](const Json& folder) {
    if (!events) return false;
    events->emit("open-folder", folder);
    return true;
  };
  // The folder a hand-off names: the folder itself, or the folder that holds a handed-over file.
  if (auto backend = registry.get<state::Backend>(); backend && backend->router) {
    std::shared_ptr<router::VfsRouter> locations = backend->router;
    // A location that does not answer within the limit (a dead mount, an unreachable server) is
    // delivered as sent rather than keeping the launching program waiting.
    server->resolve = [locations](const std::string& path) -> std::optional<std::string> {
      auto folder = core::run_blocking([locations, path] { return navigation::start_folder(*locations, path); }, {},
                                       core::Deadline::after(kHandoffResolveLimit));
      if (!folder) return std::nullopt;
      return *folder;
    };
  }
  handoff::socket::try_listen(server, config_dir);
  return {};
}

}  // namespace tovrel::app
