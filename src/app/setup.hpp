#pragma once
// The setup step: builds the world of one window before it handles any command. It starts the folder
// watcher, registers the shared objects that commands receive, copies files of an older layout into
// the configuration folder once, loads the workspace store and binds the hand-off socket.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "commands/dispatcher.hpp"
#include "core/result.hpp"
#include "desktop/clipboard.hpp"
#include "desktop/handoff.hpp"
#include "vfs/file_system.hpp"

namespace tovrel::app {

// What the setup step registers objects from.
struct SharedObjectsInput {
  std::filesystem::path config_dir;
  // The application handle: "fs-changed" goes here when the folder watcher runs.
  commands::Events* events = nullptr;
  bool watch_folders = false;
  // Whether the command line names a folder (the workspace store resumes only without one).
  bool without_folder = true;
  std::optional<std::string> requested_workspace;
  // The connection to the system clipboard; without one, an in-process stand-in (registered as well,
  // so that tests can play another application).
  desktop::Connector clipboard;
};

// Registers the shared objects in the order commands expect them. Used by the window's setup step and
// by the headless backend of tests and tools.
void register_shared_objects(commands::Registry& registry, const SharedObjectsInput& input);

// Registers every command: the catalogue first, then the window's own.
void register_commands(commands::Dispatcher& d);

// Start-up tidying of the configuration folder: the temporary files that writes of a run that died
// left in it and in the workspace folders (config::remove_stray_temporaries).
void tidy_config_folder(const std::filesystem::path& config_dir);

// The folder of the configuration where batch renames keep their journals.
inline constexpr const char* kRenameJournals = "rename-journals";

// Finishes or rolls back the batch renames that a process which ended left unfinished (their journals
// in the configuration folder, batch/journal.hpp), through `files`; journals of running renames and of
// locations other than local folders are left alone. What could not be settled is told on standard
// error and kept for the next start.
void recover_rename_journals(const std::filesystem::path& config_dir, vfs::FileSystem& files);

// The folder of the configuration where each running process lists the folders it makes hidden work
// names in (copies under way, staging folders, archives being unpacked).
inline constexpr const char* kWorkFolders = "work-folders";

// Removes the work names that processes which ended left in the folders their lists name (and those
// lists), then starts this process's own list. What could not be removed is told on standard error and
// kept for the next start.
void sweep_work_leftovers(const std::filesystem::path& config_dir);

// The end of a window or a headless host: waits (for a bounded time) for the writes that commands
// started and did not wait for; a line on standard error tells of any that did not end in time.
void finish_pending_writes();

// The legacy files: bookmarks.json from the XDG configuration folder, jumps.json and db.zo from the XDG
// data folder, each in the folder named by the application identifier, copied into the configuration
// folder when the target is missing (bookmarks.json only while bookmarks.json.migrated is absent).
// A source that cannot be read is reported on standard error and skipped; any other error ends the
// copying with its text.
Result<void> copy_legacy_files(const std::filesystem::path& config_dir, const std::filesystem::path& xdg_config,
                               const std::filesystem::path& xdg_data);

// The XDG configuration and data folders ($XDG_CONFIG_HOME / $XDG_DATA_HOME when absolute, else under
// the home folder).
Result<std::filesystem::path> xdg_config_home();
Result<std::filesystem::path> xdg_data_home();

// What the window gives the setup step.
struct WindowHooks {
  commands::Events* events = nullptr;
  std::function<bool()> has_window;
  std::function<void(const std::optional<std::string>& activation)> raise;
  // The window's connection to the system clipboard.
  desktop::Connector clipboard;
};

// The whole setup step of a window. An error ends the start-up.
Result<void> setup_step(commands::Registry& registry, const WindowHooks& window);

}  // namespace tovrel::app
