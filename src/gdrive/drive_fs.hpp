#pragma once
// The back end of "gdrive://" locations: one signed-in Google account seen as a file system. The
// account's root shows three places (My Drive, Shared drives, Shared with me); below them every folder
// is listed from the Drive API into the listing cache, and paths are resolved through the cached
// listings. Changes act on Drive by id and never overwrite an item; they keep the cache in step. Reading
// downloads (or exports a Google document); writing streams into a resumable upload of a new file.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "gdrive/api.hpp"
#include "gdrive/node.hpp"
#include "vfs/file_system.hpp"

namespace tovrel::gdrive {

// The host the user is sent to for what this program leaves to the Drive web site.
inline constexpr std::string_view kDriveWebHost = "drive.google.com";

class GoogleDriveFS : public vfs::FileSystem {
 public:
  explicit GoogleDriveFS(std::shared_ptr<api::DriveApi> api);

  // The account's user and storage quota, as one request.
  Result<api::About> account(std::stop_token stop);
  // The effect of a Drive error on this back end (a vanished item forgets every listing, an expired
  // sign-in clears the flag) and the error as the rest of the program carries it.
  Error fail(const api::DriveError& error);
  bool signed_in() const { return signed_in_.load(); }
  Cache& cache() { return cache_; }

  // Makes sure the cache holds a listing of `folder` (fresh from Drive when `force`).
  Result<void> load(const Node& folder, bool force, std::stop_token stop);
  Result<void> fetch(const Node& folder, std::stop_token stop);
  Result<std::optional<Node>> child(const Node& parent, const std::string& name, std::stop_token stop);
  Result<Node> resolve(const std::string& path, std::stop_token stop);
  // The parent and the existing item that a change of `path` acts on.
  Result<std::pair<Node, Node>> entry_of(const std::string& path, std::stop_token stop);
  // The parent and the name under which a new item can be made at `path`.
  Result<std::pair<Node, std::string>> slot(const std::string& path, std::stop_token stop);

  bool deferred_writer() override { return true; }
  bool exact_size(const std::string& path) override;
  Result<std::vector<vfs::FileMeta>> list_dir(const std::string& path, std::stop_token stop) override;
  Result<std::string> home_dir(std::stop_token stop) override;
  Result<std::optional<std::string>> parent(const std::string& path, std::stop_token stop) override;
  Result<std::string> canonicalize(const std::string& path, std::stop_token stop) override;
  bool exists(const std::string& path, std::stop_token stop) override;
  Result<vfs::FileMeta> meta(const std::string& path, std::stop_token stop) override;
  Result<vfs::EntryStat> stat(const std::string& path, std::stop_token stop) override;
  vfs::TreeSize tree_size(const std::string& path, std::stop_token stop) override;
  Result<void> create_dir(const std::string& path, std::stop_token stop) override;
  Result<void> create_file(const std::string& path, const std::optional<std::string>& template_path,
                           std::stop_token stop) override;
  Result<void> symlink(const std::string& target, const std::string& link, std::stop_token stop) override;
  Result<void> delete_item(const std::string& path, bool recursive, std::stop_token stop) override;
  // A moved source goes to the trash item by item from a record taken before its copy, deepest first,
  // never as one folder with whatever it holds then: an item only while its folder, listed afresh
  // during the removal, still shows it as recorded (the same id, kind, size and time), a folder only
  // once a listing made just before shows it empty. What changed or appeared meanwhile stays, and the answer names it.
  Result<vfs::MoveSnapshot> prepare_move_removal(const std::string& path, std::stop_token stop) override;
  Result<void> remove_moved(const std::string& path, bool recursive, const vfs::MoveSnapshot& snapshot,
                            std::stop_token stop) override;
  Result<void> rename(const std::string& from, const std::string& to, std::stop_token stop) override;
  Result<void> copy_file(const std::string& from, const std::string& to, const std::shared_ptr<vfs::Progress>& progress,
                         std::stop_token stop) override;
  Result<void> move_item(const std::string& from, const std::string& to, const std::shared_ptr<vfs::Progress>& progress,
                         std::stop_token stop) override;
  Result<std::unique_ptr<vfs::Reader>> get_reader(const std::string& path, std::stop_token stop) override;
  Result<std::unique_ptr<vfs::Writer>> get_writer(const std::string& path, std::stop_token stop) override;
  Result<std::uint64_t> get_file_size(const std::string& path, std::stop_token stop) override;
  Result<std::string> read_link(const std::string& path, std::stop_token stop) override;
  // Drive is written, previewed and has a trash of its own; nothing else (no permissions, links or terminals).
  vfs::Capabilities capabilities(const std::string& path) override;
  Result<void> set_mode(const std::string& path, std::uint32_t mode, std::stop_token stop) override;
  Result<void> trash(const std::vector<std::string>& paths, std::stop_token stop) override;
  Result<void> restore_entries(const std::vector<std::string>& paths, std::stop_token stop) override;
  Result<void> empty_trash(std::stop_token stop) override;
  std::vector<vfs::Place> places(std::stop_token stop) override;
  std::optional<vfs::Usage> usage(const std::string& path, std::stop_token stop) override;

  Result<void> trash_one(const std::string& path, std::stop_token stop);
  // Moves `item`, listed in `parent`, to the trash and out of the cached listing.
  Result<void> trash_node(const Node& parent, const Node& item, std::stop_token stop);
  Result<void> relocate(const std::string& from, const std::string& to, std::stop_token stop);
  Result<Node> copy_node(const Node& source, const Node& parent, const std::string& name,
                         const std::shared_ptr<vfs::Progress>& progress, std::stop_token stop);

 private:
  using Clock = std::chrono::steady_clock;

  std::shared_ptr<api::DriveApi> api_;
  Cache cache_;
  std::mutex quota_mu_;
  std::optional<std::pair<Clock::time_point, std::optional<vfs::Usage>>> quota_;  // guarded by quota_mu_
  std::atomic<bool> signed_in_{true};
};

// The title Drive keeps for a listed name: every U+FF0F FULLWIDTH SOLIDUS back to "/".
std::string drive_title(std::string_view name);

}  // namespace tovrel::gdrive
