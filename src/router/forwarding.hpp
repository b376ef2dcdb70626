/*
 * Turns a plain vfs::FileSystem into a session by inheriting the session interface and passing
 * file system calls on with their arguments and answers unchanged. Each forwarding method picks
 * its target through one of two virtual hooks, backend for calls that carry a stop token and
 * current for the rest, then calls its namesake there. The target is fetched anew for each call,
 * so a derived session can switch file systems between calls by overriding the hooks alone.
 * Whatever the session interface adds to vfs::FileSystem is left to the derived class.
 */
#pragma once
// A file system that hands every call to another one. The router's session interfaces (sessions.hpp)
// are implemented over the back ends with it: a back end below the router is a plain vfs::FileSystem
// with its own session calls, and the router wraps it as the session its pools hold.
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "vfs/file_system.hpp"

namespace tovrel::router {

// Base is a session interface over vfs::FileSystem, such as DriveSession or FtpSession, and must
// be default constructible. The forwarded methods are marked override, so a signature changed in
// vfs::FileSystem stops the build here. A new virtual method with a default body does not: until
// it is forwarded too, sessions answer with that default instead of asking their back end.
template <class Base>
class Forwarding : public Base {
 public:
  // The pointer must not be null, since the calls below dereference what the hooks return without
  // a check. Ownership is shared, and a derived class may keep a second, typed pointer to the same
  // object, as DriveSessionOf and FtpSessionOf do.
  explicit Forwarding(vfs::FileSystemPtr inner) : inner_(std::move(inner)) {}
  // The file system the next call goes to.
  vfs::FileSystemPtr inner() { return current(); }

  // Calls without a stop token could not give up a wait, which is why they use current. Both
  // overloads are declared because overriding just one would hide the other from callers that hold
  // this type.
  bool deferred_writer() override { return current()->deferred_writer(); }
  bool deferred_writer(const std::string& path) override { return current()->deferred_writer(path); }
  std::size_t copy_lanes() override { return current()->copy_lanes(); }
  vfs::Capabilities capabilities(const std::string& path) override { return current()->capabilities(path); }
  // The hook gets a copy of stop and the call gets the original. Moving it in the same expression
  // works because, since C++17, backend(stop) is evaluated before the arguments. The methods below
  // rely on the same order.
  Result<void> cleanup_created(const std::string& path, std::stop_token stop) override {
    return backend(stop)->cleanup_created(path, std::move(stop));
  }
  // The snapshot made here is the kind remove_moved takes. The two calls pick their file system
  // separately, so a session that switches in between hands the new one a snapshot made by the
  // old.
  Result<vfs::MoveSnapshot> prepare_move_removal(const std::string& path, std::stop_token stop) override {
    return backend(stop)->prepare_move_removal(path, std::move(stop));
  }
  Result<void> remove_moved(const std::string& path, bool recursive, const vfs::MoveSnapshot& snapshot,
                            std::stop_token stop) override {
    return backend(stop)->remove_moved(path, recursive, snapshot, std::move(stop));
  }
  bool exact_size(const std::string& path) override { return current()->exact_size(path); }
  Result<vfs::TrashReceipt> trash_recorded(const std::string& path, std::stop_token stop) override {
    return backend(stop)->trash_recorded(path, std::move(stop));
  }
  // The batch is passed on whole rather than looped over trash_recorded. The back end can then
  // group its work, and all paths go to one file system even if a replacement is opened meanwhile.
  std::pair<std::vector<vfs::TrashReceipt>, std::vector<Error>> trash_recorded_batch(
      const std::vector<std::string>& paths, std::stop_token stop) override {
    return backend(stop)->trash_recorded_batch(paths, std::move(stop));
  }
  Result<void> restore_receipt(const vfs::TrashReceipt& receipt, std::stop_token stop) override {
    return backend(stop)->restore_receipt(receipt, std::move(stop));
  }
  std::vector<Result<void>> restore_receipts(const std::vector<vfs::TrashReceipt>& receipts,
                                             std::stop_token stop) override {
    return backend(stop)->restore_receipts(receipts, std::move(stop));
  }
  // The pointer returned by backend lives until the end of the full expression, so the file system
  // stays alive for the whole call even if the session turns to another one meanwhile.
  Result<std::vector<vfs::FileMeta>> list_dir(const std::string& path, std::stop_token stop) override {
    return backend(stop)->list_dir(path, std::move(stop));
  }
  // The pointer held here covers only the making of the stream. Reading goes directly to the
  // stream afterwards, so a later switch of file system does not redirect one already handed out.
  Result<vfs::StreamPtr<vfs::DirectoryBatch>> stream_dir(const std::string& path, std::stop_token stop) override {
    return backend(stop)->stream_dir(path, std::move(stop));
  }
  Result<std::vector<vfs::FileMeta>> scan_dir(const std::string& path, std::stop_token stop) override {
    return backend(stop)->scan_dir(path, std::move(stop));
  }
  Result<std::vector<vfs::ScannedName>> scan_names(const std::string& path, std::stop_token stop) override {
    return backend(stop)->scan_names(path, std::move(stop));
  }
  Result<vfs::FileMeta> scanned_meta(const std::string& path, std::stop_token stop) override {
    return backend(stop)->scanned_meta(path, std::move(stop));
  }
  Result<vfs::DiskListing> disk_usage_dir(const std::string& path, std::stop_token stop) override {
    return backend(stop)->disk_usage_dir(path, std::move(stop));
  }
  // Describes the file system present at the time of asking, without waiting. A host_walk or
  // host_grep that follows goes through backend and may reach a replacement.
  vfs::SearchProfile search_profile(const std::string& path) override { return current()->search_profile(path); }
  bool skip_search(const std::string& path) override { return current()->skip_search(path); }
  vfs::StreamPtr<vfs::HostWalkEvent> host_walk(const std::string& root, const vfs::HostWalkRequest& request,
                                               std::stop_token stop) override {
    return backend(stop)->host_walk(root, request, std::move(stop));
  }
  vfs::StreamPtr<vfs::HostGrepHit> host_grep(const std::string& root, const vfs::HostGrepRequest& request,
                                             std::stop_token stop) override {
    return backend(stop)->host_grep(root, request, std::move(stop));
  }
  Result<std::string> home_dir(std::stop_token stop) override { return backend(stop)->home_dir(std::move(stop)); }
  Result<std::optional<std::string>> parent(const std::string& path, std::stop_token stop) override {
    return backend(stop)->parent(path, std::move(stop));
  }
  Result<std::string> canonicalize(const std::string& path, std::stop_token stop) override {
    return backend(stop)->canonicalize(path, std::move(stop));
  }
  // Path arithmetic is left to the back end as well, because how a folder and a name combine is
  // its own rule and not something a wrapper can assume.
  Result<std::string> join(const std::string& folder, const std::string& name) override {
    return current()->join(folder, name);
  }
  Result<std::string> file_name(const std::string& path) override { return current()->file_name(path); }
  std::string title(const std::string& path) override { return current()->title(path); }
  std::vector<vfs::Crumb> crumbs(const std::string& path) override { return current()->crumbs(path); }
  std::optional<std::string> entry_parent(const std::string& path) override { return current()->entry_parent(path); }
  bool is_within(const std::string& path, const std::string& root) override { return current()->is_within(path, root); }
  // Unlike join, this depends on what the folder holds, so it carries a stop token and goes
  // through backend.
  Result<std::string> free_name(const std::string& folder, const std::string& name, std::stop_token stop) override {
    return backend(stop)->free_name(folder, name, std::move(stop));
  }
  // A bare bool has no room for an error. Callers that must tell a failure from an absent item can
  // use entry, whose Result wraps an optional.
  bool exists(const std::string& path, std::stop_token stop) override {
    return backend(stop)->exists(path, std::move(stop));
  }
  Result<vfs::FileMeta> meta(const std::string& path, std::stop_token stop) override {
    return backend(stop)->meta(path, std::move(stop));
  }
  Result<std::optional<vfs::FileMeta>> entry(const std::string& path, std::stop_token stop) override {
    return backend(stop)->entry(path, std::move(stop));
  }
  Result<vfs::EntryStat> stat(const std::string& path, std::stop_token stop) override {
    return backend(stop)->stat(path, std::move(stop));
  }
  vfs::TreeSize tree_size(const std::string& path, std::stop_token stop) override {
    return backend(stop)->tree_size(path, std::move(stop));
  }
  Result<void> create_dir(const std::string& path, std::stop_token stop) override {
    return backend(stop)->create_dir(path, std::move(stop));
  }
  Result<void> create_private_dir(const std::string& path, std::stop_token stop) override {
    return backend(stop)->create_private_dir(path, std::move(stop));
  }
  // The template path goes down untranslated, so it has to be a path of this same back end.
  Result<void> create_file(const std::string& path, const std::optional<std::string>& template_path,
                           std::stop_token stop) override {
    return backend(stop)->create_file(path, template_path, std::move(stop));
  }
  std::string unsupported() override { return current()->unsupported(); }
  Result<void> symlink(const std::string& target, const std::string& link, std::stop_token stop) override {
    return backend(stop)->symlink(target, link, std::move(stop));
  }
  Result<void> delete_item(const std::string& path, bool recursive, std::stop_token stop) override {
    return backend(stop)->delete_item(path, recursive, std::move(stop));
  }
  Result<void> remove_empty_folder(const std::string& path, std::stop_token stop) override {
    return backend(stop)->remove_empty_folder(path, std::move(stop));
  }
  Result<void> rename(const std::string& from, const std::string& to, std::stop_token stop) override {
    return backend(stop)->rename(from, to, std::move(stop));
  }
  // Both paths go to one file system, so this copies within a session and cannot carry a file from
  // one session to another. The progress pointer is passed on as given, null included.
  Result<void> copy_file(const std::string& from, const std::string& to, const std::shared_ptr<vfs::Progress>& progress,
                         std::stop_token stop) override {
    return backend(stop)->copy_file(from, to, progress, std::move(stop));
  }
  Result<void> copy_file_with_options(const std::string& from, const std::string& to,
                                      const std::shared_ptr<vfs::Progress>& progress, bool replace,
                                      std::stop_token stop) override {
    return backend(stop)->copy_file_with_options(from, to, progress, replace, std::move(stop));
  }
  Result<void> move_item(const std::string& from, const std::string& to, const std::shared_ptr<vfs::Progress>& progress,
                         std::stop_token stop) override {
    return backend(stop)->move_item(from, to, progress, std::move(stop));
  }
  // The caller owns the reader and uses it without coming back through this class, so it stays
  // with the file system that opened it.
  Result<std::unique_ptr<vfs::Reader>> get_reader(const std::string& path, std::stop_token stop) override {
    return backend(stop)->get_reader(path, std::move(stop));
  }
  Result<vfs::Controlled<vfs::Reader>> get_controlled_reader(const std::string& path, std::stop_token stop) override {
    return backend(stop)->get_controlled_reader(path, std::move(stop));
  }
  Result<std::unique_ptr<vfs::Writer>> get_writer(const std::string& path, std::stop_token stop) override {
    return backend(stop)->get_writer(path, std::move(stop));
  }
  Result<vfs::Controlled<vfs::Writer>> get_controlled_writer(const std::string& path, std::stop_token stop) override {
    return backend(stop)->get_controlled_writer(path, std::move(stop));
  }
  // Kept apart from get_writer: sending it there would lose the back end's own treatment of
  // private files.
  Result<std::unique_ptr<vfs::Writer>> get_private_writer(const std::string& path, std::stop_token stop) override {
    return backend(stop)->get_private_writer(path, std::move(stop));
  }
  Result<std::uint64_t> get_file_size(const std::string& path, std::stop_token stop) override {
    return backend(stop)->get_file_size(path, std::move(stop));
  }
  Result<std::string> read_link(const std::string& path, std::stop_token stop) override {
    return backend(stop)->read_link(path, std::move(stop));
  }
  Result<bool> has_extended_attributes(const std::string& path, std::stop_token stop) override {
    return backend(stop)->has_extended_attributes(path, std::move(stop));
  }
  Result<void> set_mode(const std::string& path, std::uint32_t mode, std::stop_token stop) override {
    return backend(stop)->set_mode(path, mode, std::move(stop));
  }
  bool replaces_files(const std::string& path) override { return current()->replaces_files(path); }
  Result<void> replace_file(const std::string& staged, const std::string& target, std::stop_token stop) override {
    return backend(stop)->replace_file(staged, target, std::move(stop));
  }
  Result<void> trash(const std::vector<std::string>& paths, std::stop_token stop) override {
    return backend(stop)->trash(paths, std::move(stop));
  }
  Result<void> restore_entries(const std::vector<std::string>& paths, std::stop_token stop) override {
    return backend(stop)->restore_entries(paths, std::move(stop));
  }
  Result<void> empty_trash(std::stop_token stop) override { return backend(stop)->empty_trash(std::move(stop)); }
  std::vector<vfs::Place> places(std::stop_token stop) override { return backend(stop)->places(std::move(stop)); }
  std::vector<vfs::Volume> volumes(std::stop_token stop) override { return backend(stop)->volumes(std::move(stop)); }
  std::optional<vfs::Usage> usage(const std::string& path, std::stop_token stop) override {
    return backend(stop)->usage(path, std::move(stop));
  }
  // Nothing about watched folders is recorded in this class. A session that switches its file
  // system has to carry them over itself, or the new one knows nothing of them.
  void watch(const std::vector<std::string>& folders) override { return current()->watch(folders); }
  // No value and an empty list are different answers, and both reach the caller as they came.
  std::optional<std::vector<std::string>> take_changes(const std::string& folder) override {
    return current()->take_changes(folder);
  }
  void lose_changes(const std::string& folder) override { return current()->lose_changes(folder); }
  // The calls on listed entries hand down the whole FileMeta. Reducing it to a path and calling
  // delete_item could hit the wrong item where paths are not unique: Google Drive allows two files
  // of the same name in one folder.
  Result<void> delete_listed(const vfs::FileMeta& listed, bool recursive, std::stop_token stop) override {
    return backend(stop)->delete_listed(listed, recursive, std::move(stop));
  }
  std::pair<std::vector<vfs::TrashReceipt>, std::vector<Error>> trash_listed_batch(
      const std::vector<vfs::FileMeta>& listed, std::stop_token stop) override {
    return backend(stop)->trash_listed_batch(listed, std::move(stop));
  }
  Result<void> rename_listed(const vfs::FileMeta& listed, const std::string& to, std::stop_token stop) override {
    return backend(stop)->rename_listed(listed, to, std::move(stop));
  }
  Result<void> symlink_listed(const vfs::FileMeta& listed, const std::string& link, std::stop_token stop) override {
    return backend(stop)->symlink_listed(listed, link, std::move(stop));
  }
  Result<void> set_mode_listed(const vfs::FileMeta& listed, std::uint32_t mode, std::stop_token stop) override {
    return backend(stop)->set_mode_listed(listed, mode, std::move(stop));
  }
  // The first two arguments have the same type, so swapping them would still compile; keep the
  // order when changing this call.
  Result<void> copy_listed(const vfs::FileMeta& listed, const vfs::FileMeta& into, const std::string& to,
                           const std::shared_ptr<vfs::Progress>& progress, bool replace,
                           std::stop_token stop) override {
    return backend(stop)->copy_listed(listed, into, to, progress, replace, std::move(stop));
  }
  Result<void> move_listed(const vfs::FileMeta& listed, const vfs::FileMeta& into, const std::string& to,
                           const std::shared_ptr<vfs::Progress>& progress, std::stop_token stop) override {
    return backend(stop)->move_listed(listed, into, to, progress, std::move(stop));
  }

 protected:
  // The file system a call goes to: `inner_`, unless a session replaces its own. A call that may send
  // requests to its server takes it from `backend`, which may wait for a replacement being opened (a
  // stopped `stop` ends that wait); a call answered without one from `current`, which never waits.
  virtual vfs::FileSystemPtr backend(std::stop_token) { return inner_; }
  // Override this together with backend when a session replaces its file system, or calls with and
  // without a stop token would reach different ones. The result must not be null. The public
  // inner() answers from here too.
  virtual vfs::FileSystemPtr current() { return inner_; }

  // The default target of both hooks. No lock guards it here, so a session that assigns it while
  // other threads make calls must override both hooks and do its own locking.
  vfs::FileSystemPtr inner_;
};

}  // namespace tovrel::router
