/*
 * Adapts the string-based file-system interface to a router whose methods take Locations. Each
 * override wraps its location texts, calls the method of the same name on the derived router
 * through self(), and hands the answer back, with the stop token and other arguments passed along.
 * Wrapping cannot fail: a text that does not parse becomes a Location holding its error, and the
 * router decides how to answer it. The class keeps no state of its own, so locking, pooling and
 * routing are left to the router.
 */
#pragma once
// The file-system interface over location texts, for code that reaches the router as a plain
// `vfs::FileSystem` (search, archives, the helpers shared with back ends): each call makes its texts
// into Locations, parsing each once, and hands them to the router's own methods, which take Locations.
// The router's methods hide these by name, so a caller holding the router itself always reaches the
// Location forms (a text it passes becomes a Location on the way).
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "router/location.hpp"
#include "vfs/file_system.hpp"

namespace tovrel::router {

// Router must derive from LocationFileSystem<Router> and declare each method used here with
// Location parameters. If one is missing, the name finds the string override in this class, which
// a Location does not convert to, so the build fails instead of the call recursing. Router is
// still incomplete when this base is instantiated: method bodies may use its members, but
// signatures here may not name its nested types. The overrides are final, so the router can hide
// the string forms but not replace them.
template <class Router>
class LocationFileSystem : public vfs::FileSystem {
 public:
  // There is no Result to carry a parser error, so the router has to choose the capabilities of a
  // text that is no location.
  vfs::Capabilities capabilities(const std::string& path) final { return self().capabilities(Location(path)); }
  bool deferred_writer(const std::string& path) final { return self().deferred_writer(Location(path)); }
  Result<void> cleanup_created(const std::string& path, std::stop_token stop) final {
    return self().cleanup_created(Location(path), stop);
  }
  Result<vfs::MoveSnapshot> prepare_move_removal(const std::string& path, std::stop_token stop) final {
    return self().prepare_move_removal(Location(path), stop);
  }
  // The snapshot is of the type prepare_move_removal answers and is passed by reference,
  // untouched; only the path is parsed.
  Result<void> remove_moved(const std::string& path, bool recursive, const vfs::MoveSnapshot& snapshot,
                            std::stop_token stop) final {
    return self().remove_moved(Location(path), recursive, snapshot, stop);
  }
  bool exact_size(const std::string& path) final { return self().exact_size(Location(path)); }
  Result<vfs::TrashReceipt> trash_recorded(const std::string& path, std::stop_token stop) final {
    return self().trash_recorded(Location(path), stop);
  }
  Result<std::vector<vfs::FileMeta>> list_dir(const std::string& path, std::stop_token stop) final {
    return self().list_dir(Location(path), stop);
  }
  // The Location is a temporary that ends with this call, while the stream lives on: the router
  // must copy what the stream needs from it and not keep a reference. The same holds for the
  // walks, greps, readers and writers below.
  Result<vfs::StreamPtr<vfs::DirectoryBatch>> stream_dir(const std::string& path, std::stop_token stop) final {
    return self().stream_dir(Location(path), stop);
  }
  Result<std::vector<vfs::FileMeta>> scan_dir(const std::string& path, std::stop_token stop) final {
    return self().scan_dir(Location(path), stop);
  }
  Result<std::vector<vfs::ScannedName>> scan_names(const std::string& path, std::stop_token stop) final {
    return self().scan_names(Location(path), stop);
  }
  Result<vfs::FileMeta> scanned_meta(const std::string& path, std::stop_token stop) final {
    return self().scanned_meta(Location(path), stop);
  }
  Result<vfs::DiskListing> disk_usage_dir(const std::string& path, std::stop_token stop) final {
    return self().disk_usage_dir(Location(path), stop);
  }
  vfs::SearchProfile search_profile(const std::string& path) final { return self().search_profile(Location(path)); }
  bool skip_search(const std::string& path) final { return self().skip_search(Location(path)); }
  // The stream comes back bare, not in a Result, so a root that did not parse can only be reported
  // by what the router puts into the stream it returns.
  vfs::StreamPtr<vfs::HostWalkEvent> host_walk(const std::string& root, const vfs::HostWalkRequest& request,
                                               std::stop_token stop) final {
    return self().host_walk(Location(root), request, stop);
  }
  vfs::StreamPtr<vfs::HostGrepHit> host_grep(const std::string& root, const vfs::HostGrepRequest& request,
                                             std::stop_token stop) final {
    return self().host_grep(Location(root), request, stop);
  }
  Result<std::optional<std::string>> parent(const std::string& path, std::stop_token stop) final {
    return self().parent(Location(path), stop);
  }
  Result<std::string> canonicalize(const std::string& path, std::stop_token stop) final {
    return self().canonicalize(Location(path), stop);
  }
  // The router answers a Location here, and callers of this interface expect text: TRY passes a
  // failure on, and otherwise the location's text is copied out. The name is a plain entry name
  // and is not parsed, so a name that looks like a scheme is not taken for a location.
  Result<std::string> join(const std::string& folder, const std::string& name) final {
    return TRY(self().join(Location(folder), name)).text();
  }
  Result<std::string> file_name(const std::string& path) final { return self().file_name(Location(path)); }
  std::string title(const std::string& path) final { return self().title(Location(path)); }
  std::vector<vfs::Crumb> crumbs(const std::string& path) final { return self().crumbs(Location(path)); }
  bool is_within(const std::string& path, const std::string& root) final {
    return self().is_within(Location(path), Location(root));
  }
  // Only the folder is a location; the name goes through as written.
  Result<std::string> free_name(const std::string& folder, const std::string& name, std::stop_token stop) final {
    return self().free_name(Location(folder), name, stop);
  }
  // A bool has no room for the parser's error, so what a malformed text answers is up to the
  // router.
  bool exists(const std::string& path, std::stop_token stop) final { return self().exists(Location(path), stop); }
  Result<vfs::FileMeta> meta(const std::string& path, std::stop_token stop) final {
    return self().meta(Location(path), stop);
  }
  Result<std::optional<vfs::FileMeta>> entry(const std::string& path, std::stop_token stop) final {
    return self().entry(Location(path), stop);
  }
  Result<vfs::EntryStat> stat(const std::string& path, std::stop_token stop) final {
    return self().stat(Location(path), stop);
  }
  vfs::TreeSize tree_size(const std::string& path, std::stop_token stop) final {
    return self().tree_size(Location(path), stop);
  }
  Result<void> create_dir(const std::string& path, std::stop_token stop) final {
    return self().create_dir(Location(path), stop);
  }
  Result<void> create_private_dir(const std::string& path, std::stop_token stop) final {
    return self().create_private_dir(Location(path), stop);
  }
  // The template path is handed on as text, absent or not; it is the router's part to read it, and
  // a malformed one is not noticed here.
  Result<void> create_file(const std::string& path, const std::optional<std::string>& template_path,
                           std::stop_token stop) final {
    return self().create_file(Location(path), template_path, stop);
  }
  // The target is parsed like the link. A relative target such as "docs" becomes a local location
  // whose path is still "docs", so its spelling is not lost on the way.
  Result<void> symlink(const std::string& target, const std::string& link, std::stop_token stop) final {
    return self().symlink(Location(target), Location(link), stop);
  }
  Result<void> delete_item(const std::string& path, bool recursive, std::stop_token stop) final {
    return self().delete_item(Location(path), recursive, stop);
  }
  Result<void> remove_empty_folder(const std::string& path, std::stop_token stop) final {
    return self().remove_empty_folder(Location(path), stop);
  }
  // The two ends are parsed independently and may name different back ends; nothing here compares
  // them, so that case falls to the router.
  Result<void> rename(const std::string& from, const std::string& to, std::stop_token stop) final {
    return self().rename(Location(from), Location(to), stop);
  }
  // The progress object is shared with the caller and not copied, so what the router reports in it
  // is visible while the copy runs.
  Result<void> copy_file(const std::string& from, const std::string& to, const std::shared_ptr<vfs::Progress>& progress,
                         std::stop_token stop) final {
    return self().copy_file(Location(from), Location(to), progress, stop);
  }
  Result<void> copy_file_with_options(const std::string& from, const std::string& to,
                                      const std::shared_ptr<vfs::Progress>& progress, bool replace,
                                      std::stop_token stop) final {
    return self().copy_file_with_options(Location(from), Location(to), progress, replace, stop);
  }
  Result<void> move_item(const std::string& from, const std::string& to, const std::shared_ptr<vfs::Progress>& progress,
                         std::stop_token stop) final {
    return self().move_item(Location(from), Location(to), progress, stop);
  }
  // Ownership of the reader passes to the caller through the unique_ptr; this layer keeps no
  // handle to it.
  Result<std::unique_ptr<vfs::Reader>> get_reader(const std::string& path, std::stop_token stop) final {
    return self().get_reader(Location(path), stop);
  }
  Result<std::unique_ptr<vfs::Writer>> get_writer(const std::string& path, std::stop_token stop) final {
    return self().get_writer(Location(path), stop);
  }
  Result<std::unique_ptr<vfs::Writer>> get_private_writer(const std::string& path, std::stop_token stop) final {
    return self().get_private_writer(Location(path), stop);
  }
  Result<std::uint64_t> get_file_size(const std::string& path, std::stop_token stop) final {
    return self().get_file_size(Location(path), stop);
  }
  Result<std::string> read_link(const std::string& path, std::stop_token stop) final {
    return self().read_link(Location(path), stop);
  }
  Result<void> set_mode(const std::string& path, std::uint32_t mode, std::stop_token stop) final {
    return self().set_mode(Location(path), mode, stop);
  }
  bool replaces_files(const std::string& path) final { return self().replaces_files(Location(path)); }
  // Staged comes first and target second. Both become Locations, so swapping them would still
  // compile.
  Result<void> replace_file(const std::string& staged, const std::string& target, std::stop_token stop) final {
    return self().replace_file(Location(staged), Location(target), stop);
  }
  std::optional<vfs::Usage> usage(const std::string& path, std::stop_token stop) final {
    return self().usage(Location(path), stop);
  }
  std::optional<std::vector<std::string>> take_changes(const std::string& folder) final {
    return self().take_changes(Location(folder));
  }
  void lose_changes(const std::string& folder) final { return self().lose_changes(Location(folder)); }
  void watch(const std::vector<std::string>& folders) final {
    // The range constructor makes one Location from each text, which works although that
    // constructor is explicit. Order and duplicates are kept, a text that did not parse stays in
    // the list as a failed Location, and an empty list still reaches the router as an empty
    // vector.
    self().watch(std::vector<Location>(folders.begin(), folders.end()));
  }
  // The source is described by its listed metadata, which is passed whole; only the destination is
  // text and gets parsed. The other listed calls follow the same pattern.
  Result<void> rename_listed(const vfs::FileMeta& listed, const std::string& to, std::stop_token stop) final {
    return self().rename_listed(listed, Location(to), stop);
  }
  Result<void> symlink_listed(const vfs::FileMeta& listed, const std::string& link, std::stop_token stop) final {
    return self().symlink_listed(listed, Location(link), stop);
  }
  // Both metadata records are passed by reference and unread, so whatever paths they hold are not
  // parsed at this level.
  Result<void> copy_listed(const vfs::FileMeta& listed, const vfs::FileMeta& into, const std::string& to,
                           const std::shared_ptr<vfs::Progress>& progress, bool replace, std::stop_token stop) final {
    return self().copy_listed(listed, into, Location(to), progress, replace, stop);
  }
  // Takes no replace flag, unlike copy_listed, so a caller cannot state through this call whether
  // an existing target may be overwritten.
  Result<void> move_listed(const vfs::FileMeta& listed, const vfs::FileMeta& into, const std::string& to,
                           const std::shared_ptr<vfs::Progress>& progress, std::stop_token stop) final {
    return self().move_listed(listed, into, Location(to), progress, stop);
  }

 private:
  // A static downcast, with no check at run time: it is valid only when this object really is the
  // base of a Router, and only while that Router is alive. Calling an override from this class's
  // constructor or destructor would reach a Router that does not exist yet or any more.
  Router& self() { return static_cast<Router&>(*this); }
};

}  // namespace tovrel::router
