#pragma once
// The configuration folder of the process and the three operations through which the web view reads
// and changes its preferences: loading (with the one-time imports of older preferences), saving a
// settings patch and saving a keymaps patch.
//
// Every operation holds the configuration lock from its first read to its last write, so operations
// of this process apply one after the other; around each file it also holds that file's lock for
// updates (config::lock_for_update), so that windows of other processes patching the same file do not
// undo each other's changes. They block: run them on the runtime.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tovrel::config {

class Config {
 public:
  // The folder `tovrel` of the XDG configuration folder ($XDG_CONFIG_HOME when it is absolute, else
  // ~/.config) and the GTK bookmarks file beside it. Touches no file. Fails with "cannot locate user
  // configuration directory".
  static Result<Config> from_environment();
  // A configuration folder given directly; the GTK bookmarks file is `gtk-3.0/bookmarks` in the folder
  // that holds it, as under the XDG configuration folder.
  static Config at(std::filesystem::path folder);

  const std::filesystem::path& folder() const { return folder_; }
  const std::optional<std::filesystem::path>& gtk_bookmarks() const { return gtk_bookmarks_; }
  // Guards settings.json and keymaps.json; shared by every copy of the record.
  std::mutex& lock() const { return *lock_; }

  std::filesystem::path settings_file() const { return folder_ / "settings.json"; }
  std::filesystem::path keymaps_file() const { return folder_ / "keymaps.json"; }

 private:
  std::filesystem::path folder_;
  std::optional<std::filesystem::path> gtk_bookmarks_;
  std::shared_ptr<std::mutex> lock_ = std::make_shared<std::mutex>();
};

// {"directory", "settings", "keymaps"}: the folder, the settings document (created on first use,
// upgraded, with bookmarks imported) and the keymaps document as stored. `legacy` holds the web view's
// older preferences; they count only while settings.json does not exist.
Result<Json> load_config(const Config& config, const Json& legacy);

// Replaces whole top-level settings by the patch's values, checks the result and stores it.
Result<void> save_settings(const Config& config, const Json& patch);

// Applies a patch of groups of actions (null drops the stored entry), checks and stores the result, and
// answers the effective keymaps (the defaults with the stored entries over them).
Result<Json> save_keymaps(const Config& config, const Json& patch);

}  // namespace tovrel::config
