#pragma once
// The workspace store: the one object through which a window reads and writes the workspace files.
// It loads lazily: the first operation reads the shared index and definitions, chooses the workspace
// this window works in, locks it against other windows (an exclusive flock on its lock file, held for
// as long as the window works in it) and reads the window's live state. Later operations re-read the
// shared files, which other windows change; the window's own choice, lock and live state stay here.
//
// Every operation that touches the loaded state holds the store's mutex for its whole read, change and
// file writes. Operations block: run them on the runtime, never on the main thread.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "config/json_file.hpp"
#include "config/workspace_records.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tovrel::workspaces {

// An open lock file whose exclusive lock this process holds; closing it releases the lock.
using LockFile = config::LockFile;

// The store's state once loaded; one per window.
struct Loaded {
  Index index;
  std::vector<Definition> definitions;  // in the store's order
  std::vector<std::string> errors;      // one text per unusable file, in the order found
  // Workspaces whose file is there but cannot be used, by id, with the text `errors` holds for it. The
  // index keeps their place in the order and the defaults that name them, so that they come back as
  // they were once their files are mended.
  std::map<std::string, std::string, std::less<>> unusable;
  std::vector<std::string> unsaved;    // writes of the load that failed; browsing goes on without them
  std::optional<std::string> current;  // this window's workspace
  Live live;                           // this window's panes, tabs and layout view
  std::optional<LockFile> lock;        // the lock file of `current`, locked
  bool index_writable = true;
  bool index_due = false;  // the first run's index, not written yet (see write_first_index_after_start)

  // The definition with that id; the problem of its file when it cannot be used, else "This workspace
  // no longer exists".
  Result<const Definition*> def(std::string_view id) const;
};

// What the web view's workspace switcher shows.
struct Overview {
  std::vector<Definition> workspaces;
  std::optional<std::string> active;
  std::optional<std::string> machine_default;
  std::string machine;
  std::vector<std::string> errors;
  SortedJson view = SortedJson::object();
  std::vector<std::string> elsewhere;  // workspaces another window holds
};
// {"workspaces", "active", "machineDefault", "machine", "errors", "view", "elsewhere"}.
Json to_json(const Overview& o);

// The shared files as read: the normalised index, whether index.json may be written, the definitions.
struct Shared {
  Index index;
  bool index_writable = true;
  std::vector<Definition> definitions;
  std::map<std::string, std::string, std::less<>> unusable;  // as Loaded::unusable
};

struct Inner {
  std::filesystem::path dir;             // <configuration folder>/workspaces
  std::filesystem::path config_dir;      // session.json, settings.json, library.json
  std::string machine;                   // host name "/" login name
  std::optional<std::string> requested;  // --workspace
  std::mutex mutex;
  std::optional<Loaded> state;
  bool without_folder = true;      // the command line names no folder: only then does the window resume
  bool index_after_start = false;  // see write_first_index_after_start
};

class Workspaces {
 public:
  Workspaces(std::filesystem::path config_dir, std::string machine, std::optional<std::string> requested,
             bool without_folder);

  // The machine key: the host name ("localhost" when unreadable), "/", and the first non-empty of
  // $USER, $USERNAME, $LOGNAME ("user" when none is set).
  static std::string machine_name();

  const std::filesystem::path& dir() const { return inner_->dir; }
  const std::filesystem::path& config_dir() const { return inner_->config_dir; }
  const std::string& machine() const { return inner_->machine; }
  bool without_folder() const { return inner_->without_folder; }

  // Reads the shared files and chooses, locks and reads this window's workspace. Called with the
  // mutex held when nothing is loaded.
  Result<Loaded> load() const;
  // The index and definitions as the files are now; none when no workspace file exists yet. Problems
  // with single files are appended to `errors`.
  Result<std::optional<Shared>> read_shared(std::vector<std::string>& errors) const;
  // Re-reads the shared files into `loaded`, keeping this window's choice; unchanged on error.
  Result<void> refresh(Loaded& loaded) const;
  // The live state of a window that opens `definition` (none: a window without a workspace). `fresh`
  // starts from the definition's layout even when it resumes. Never fails.
  Live read_live(const Definition* definition, bool fresh) const;

  Result<void> write_index(const Loaded& loaded) const;
  static Result<void> write_definition(const std::filesystem::path& dir, const Definition& definition);
  Result<void> write_live(const Loaded& loaded) const;

  // Takes the exclusive lock of workspace `id` without waiting; none when another window holds it or
  // the lock file cannot be made.
  static std::optional<LockFile> try_lock(const std::filesystem::path& dir, std::string_view id);
  // Whether another window holds workspace `id`; never true for this window's own.
  bool open_elsewhere(const Loaded& loaded, std::string_view id) const;

  static std::filesystem::path lock_file(const std::filesystem::path& dir, std::string_view id);
  static std::filesystem::path def_file(const std::filesystem::path& dir, std::string_view id);
  // workspaces/state/<id>.json, or session.json without an id.
  std::filesystem::path live_file(const std::optional<std::string>& id) const;

  // Makes `layout` this window's saved panes and writes the live state.
  Result<void> save_tabs(SavedLayout layout) const;
  Result<Overview> overview() const;
  Overview overview_of(const Loaded& loaded) const;
  // This window's saved panes (for the initial state of the window).
  Result<std::optional<SavedLayout>> saved_layout() const;
  // From now on, when `saved_layout` loads the store on a first run, the index is written after its
  // answer, as pending work of the process (core/pending.hpp) that holds the mutex: every later
  // operation of the store writes after it, and its failure is kept and reported as the load's.
  void write_first_index_after_start() { inner_->index_after_start = true; }

  // The workspace commands. Each holds the mutex for its whole run, loads the store when needed and
  // first re-reads the shared files (save_view excepted), so that other windows' changes are seen.

  // A new workspace from `draft`, its panes replaced by `captured` when given; appended to the order.
  Result<Definition> create(const Draft& draft, std::optional<SavedLayout> captured) const;
  // Replaces whole members of a definition ("name", "icon", "color", "theme", "settings", "layout",
  // "startup"); any other key fails with "{key} cannot be changed" before anything changes.
  Result<Definition> update(std::string_view id, const SortedJson& patch) const;
  // Deletes a workspace no window holds: its lock is taken for the deletion, so that no window can
  // open it between the check and the removal of its files.
  Result<Overview> remove(std::string_view id) const;
  // The new display order, which must name every workspace once.
  Result<Overview> reorder(const std::vector<std::string>& order) const;
  // This machine's default workspace, or none.
  Result<Overview> set_default(const std::optional<std::string>& id) const;
  // Merges layout settings into this window's live view and writes the live state.
  Result<void> save_view(const SortedJson& patch) const;
  // Checks, for opening `id` in a new window, that it exists, is not held by another window and is
  // not this window's own.
  Result<void> check_new_window(std::string_view id) const;

  // That the workspace exists and no other window holds it.
  Result<void> ensure_here(const Loaded& loaded, std::string_view id) const;

  // A switch of this window to another workspace (or none) in two steps. `claim` checks the target,
  // takes its lock (so that no other window can take it meanwhile) and reads the session it opens
  // with, changing nothing in the store; `commit` then moves the window's hold to it and writes the
  // live state and the index, or, when a write fails, puts the store back as it was.
  struct Claim {
    std::optional<std::string> id;
    Live live;
    std::optional<LockFile> lock;  // the target's lock, when the window does not hold it already
  };
  Result<Claim> claim(const std::optional<std::string>& id, bool reset) const;
  Result<Overview> commit(Claim claim) const;

  // Runs `work(Loaded&)` with the mutex held, loading the store first when needed; `work` returns a
  // Result. For the workspace commands, which refresh and change the loaded state.
  template <class F>
  auto with_loaded(F&& work, bool index_later = false) const -> std::invoke_result_t<F, Loaded&> {
    std::lock_guard guard(inner_->mutex);
    if (!inner_->state) {
      auto loaded = load();
      if (!loaded) return fail(std::move(loaded).error());
      inner_->state = std::move(*loaded);
      settle_index(index_later);
    }
    return std::forward<F>(work)(*inner_->state);
  }

 private:
  Result<Loaded> first_run() const;
  // Writes the first run's index now, or with `later` as pending work; with the mutex held.
  void settle_index(bool later) const;

  std::shared_ptr<Inner> inner_;
};

}  // namespace tovrel::workspaces
