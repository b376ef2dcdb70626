#pragma once
// The location router: the one file system through which the rest of the program reaches files. Every
// operation takes locations parsed once (router::Location), routes each to the back end that serves it
// (the local disk, a live remote session, an opened archive) with the back end's own path, and puts the
// location's prefix back on every path the back end answers.
//
// The router holds the local back end, one pool of live sessions per remote kind, the lock that
// serializes connects and a cache of the most recently used archives. Routing never connects:
// `ensure_connected` does, and only it puts sessions into the pools.
//
// Locks: `connect_lock_` is the only lock held while waiting (for a connect). Each pool's mutex and the
// archive cache's mutex are held for one lookup, insertion, removal or snapshot and never two at once;
// they may be taken while `connect_lock_` is held, never the other way round.
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/fifo_lock.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "router/kinds.hpp"
#include "router/location.hpp"
#include "router/location_fs.hpp"
#include "router/pool.hpp"
#include "router/sessions.hpp"
#include "transfer/move_removal.hpp"
#include "vfs/file_system.hpp"

namespace tovrel::router {

// One location routed to its back end.
struct Routed {
  vfs::FileSystemPtr backend;
  std::string inner;   // the path the back end understands
  std::string prefix;  // put in front of a path the back end answers, it gives a location again

  // The location of a path the back end answered.
  std::string located(std::string_view path) const { return prefixed(prefix, path); }
  // The entry with its path turned into a location.
  vfs::FileMeta meta(vfs::FileMeta entry) const;
  // The entries' paths turned into locations; entries that shared a folder text share its location.
  void locate(std::vector<vfs::FileMeta>& entries) const;
  // The same for one path; `memo` remembers the folder text last located and its location.
  void locate(vfs::EntryPath& path, std::pair<vfs::EntryPath::Folder, vfs::EntryPath::Folder>& memo) const;
};

// One computer or server shown in the sidebar.
struct Device {
  std::string kind;  // the name of its row of the kinds table: "local", "ssh", "gdrive", "s3", "webdav", "ftp"
  std::string id;    // "local" or the server key
  std::string name;
  bool connected = false;
  std::vector<vfs::Place> roots;
  bool operator==(const Device&) const = default;
};
Json to_json(const Device& d);

// One candidate of path completion.
struct PathCompletion {
  std::string path;   // the folder's location
  std::string value;  // the text for the path bar, ending in "/"
  bool operator==(const PathCompletion&) const = default;
};
Json to_json(const PathCompletion& c);

// Copies and moves between two different back ends, supplied by the transfer engine. Unset means such
// copies are not part of this build.
struct Transfers {
  using Run = std::function<Result<void>(const Routed& from, const Routed& to,
                                         const std::shared_ptr<vfs::Progress>& progress, std::stop_token stop)>;
  Run copy;        // streams a file, link or folder tree; the destination rules are its own
  Run move_entry;  // copies, checks the source is unchanged, then deletes it
};

// The streamed copies and moves of the transfer engine, between any two back ends.
Transfers streamed_transfers();

// Opens the back end of the archive file at a local path (no I/O: its index is read on first use).
// Unset means archives are not part of this build.
using ArchiveOpener = std::function<Result<vfs::FileSystemPtr>(const std::string& archive_path)>;

// What a router is built from.
struct Services {
  vfs::FileSystemPtr local;  // the local back end; required
  Connectors connectors;
  ArchiveOpener open_archive;
  Transfers transfers;
  // The computer's name for the sidebar; unset uses the system's host name.
  std::function<std::optional<std::string>()> host_name;
};

// The remote service a location belongs to, for classifying its errors (router/kinds.hpp).
using RemoteService = Service;
struct RemoteState {
  RemoteService service;
  bool connected;  // whether the router holds a live session for the location's server
};

inline constexpr std::size_t kArchiveCacheSize = 8;

class VfsRouter final : public LocationFileSystem<VfsRouter> {
 public:
  explicit VfsRouter(Services services);
  // The router of the program: over the local back end `local` (the default one when null), with the
  // remote back ends, archives and transfers this build has.
  static std::shared_ptr<VfsRouter> create(vfs::FileSystemPtr local = nullptr);

  struct Pools {
    Pool<SshSession> ssh;                                                       // by host
    Pool<DriveSession> drive;                                                   // by account
    Pool<S3Session> s3{std::string(kind_of(SavedKind::S3).label)};              // by server id
    Pool<WebDavSession> webdav{std::string(kind_of(SavedKind::WebDav).label)};  // by server id
    Pool<FtpSession> ftp{std::string(kind_of(SavedKind::Ftp).label)};           // by server id
  };
  Pools pools;

  const vfs::FileSystemPtr& local() const { return local_; }

  // ---- routing -----------------------------------------------------------------------------------
  Result<Routed> route(const Location& location);
  // Two locations on one back end: the first's routing and the second's inner path; otherwise
  // "<first> and <second> are on different computers: only copying and moving work between them".
  Result<std::pair<Routed, std::string>> route_pair(const Location& first, const Location& second);
  // The live SSH session of a host, or why there is none.
  Result<std::shared_ptr<SshSession>> session(std::string_view host);
  // The live Drive session of an account, or why there is none.
  Result<std::shared_ptr<DriveSession>> drive(std::string_view account);
  // The cached or newly opened back end of an archive file (its path text is the cache key).
  Result<vfs::FileSystemPtr> archive(const std::string& archive_path);
  // The cached archive paths, least recently used first.
  std::vector<std::string> cached_archives() const;
  // Drops the live session of a server key ("s3:"/"webdav:"/"ftp:" + id, "gdrive:" + account, or an
  // SSH host). An SSH session is closed, even while operations use it: their waits end with the lost
  // connection.
  Result<void> disconnect(std::string_view server_key, std::stop_token stop = {});
  // The remote service of a location and whether its server has a live session; absent for local and
  // archive locations and for text that does not parse.
  std::optional<RemoteState> remote_state(const Location& location);
  // Whether a session's flag (alive, signed in, healthy) is set.
  static bool connected(const SshSession& s) { return s.alive(); }
  static bool connected(const DriveSession& s) { return s.signed_in(); }
  static bool connected(const SavedSession& s) { return s.healthy(); }

  // ---- connecting ----------------------------------------------------------------------------------
  // Makes sure the location's server has a live session, opening one when needed. Local and archive
  // locations pass at once. A stopped token ends the wait at once: the lock is released and nothing
  // enters a pool.
  Result<void> ensure_connected(const Location& location, std::stop_token stop = {});
  // `ensure_connected` for every location a command reads from or writes to, in order; each server
  // connects once. On failure: the location whose server could not be connected, with the error.
  struct ConnectFailure {
    Location location;
    Error error;
  };
  std::optional<ConnectFailure> connect_all(const std::vector<std::string>& locations, std::stop_token stop = {});
  std::optional<ConnectFailure> connect_all(const std::vector<Location>& locations, std::stop_token stop = {});
  Result<void> connect(const std::string& host, std::stop_token stop);
  // Opens an SSH session for the profile and closes it again at once; the pools are not touched.
  Result<void> test_connection(const SshProfile& profile, std::stop_token stop);
  Result<void> connect_drive(const std::string& account, std::stop_token stop);
  Result<void> connect_saved(SavedKind kind, const std::string& id, std::stop_token stop);

  // ---- path questions ------------------------------------------------------------------------------
  // The display name of a saved server's root.
  std::string saved_label(SavedKind kind, std::string_view id);

  // ---- sidebar and completion ----------------------------------------------------------------------
  // The computers and servers of the sidebar, from the places and volumes already read.
  std::vector<Device> devices(const std::vector<vfs::Place>& places, const std::vector<vfs::Volume>& volumes,
                              std::stop_token stop);
  // Up to `limit` subfolders matching what was typed in the path bar.
  Result<std::vector<PathCompletion>> complete_path(const std::string& base, const std::string& query, bool show_hidden,
                                                    std::size_t limit, std::stop_token stop);

  // ---- the file-system interface over locations --------------------------------------------------
  // Each takes its locations parsed (through `vfs::FileSystem` the same calls take texts:
  // router/location_fs.hpp). A place the caller goes on to use comes back as a Location built from its
  // parts (`join`, `canonical`, `parent_location`, `entry_parent_location`); the paths of listings and
  // records, and `canonicalize` and `parent`, are texts.
  // The refusal of a trash request in the words of the location's kind, where it has its own.
  std::optional<std::string_view> trash_refusal(const Location& path);
  // Whether the writers of the back end that serves `path` finish only when shut down; the router's
  // own answer without a path stays false.
  bool deferred_writer() override { return vfs::FileSystem::deferred_writer(); }
  vfs::Capabilities capabilities(const Location& path);
  bool deferred_writer(const Location& path);
  Result<void> cleanup_created(const Location& path, std::stop_token stop);
  Result<vfs::MoveSnapshot> prepare_move_removal(const Location& path, std::stop_token stop);
  Result<void> remove_moved(const Location& path, bool recursive, const vfs::MoveSnapshot& snapshot,
                            std::stop_token stop);
  bool exact_size(const Location& path);
  Result<vfs::TrashReceipt> trash_recorded(const Location& path, std::stop_token stop);
  Result<std::vector<vfs::FileMeta>> list_dir(const Location& path, std::stop_token stop);
  Result<vfs::StreamPtr<vfs::DirectoryBatch>> stream_dir(const Location& path, std::stop_token stop);
  Result<std::vector<vfs::FileMeta>> scan_dir(const Location& path, std::stop_token stop);
  Result<std::vector<vfs::ScannedName>> scan_names(const Location& path, std::stop_token stop);
  Result<vfs::FileMeta> scanned_meta(const Location& path, std::stop_token stop);
  Result<vfs::DiskListing> disk_usage_dir(const Location& path, std::stop_token stop);
  vfs::SearchProfile search_profile(const Location& path);
  bool skip_search(const Location& path);
  vfs::StreamPtr<vfs::HostWalkEvent> host_walk(const Location& root, const vfs::HostWalkRequest& request,
                                               std::stop_token stop);
  vfs::StreamPtr<vfs::HostGrepHit> host_grep(const Location& root, const vfs::HostGrepRequest& request,
                                             std::stop_token stop);
  Result<std::optional<std::string>> parent(const Location& path, std::stop_token stop);
  Result<std::string> canonicalize(const Location& path, std::stop_token stop);
  // A child of a folder: the folder's location with `name` joined to its path, built from its parts.
  Result<Location> join(const Location& folder, const std::string& name);
  Result<std::string> file_name(const Location& path);
  std::string title(const Location& path);
  std::vector<vfs::Crumb> crumbs(const Location& path);
  bool is_within(const Location& path, const Location& root);
  Result<std::string> free_name(const Location& folder, const std::string& name, std::stop_token stop);
  bool exists(const Location& path, std::stop_token stop);
  Result<vfs::FileMeta> meta(const Location& path, std::stop_token stop);
  Result<std::optional<vfs::FileMeta>> entry(const Location& path, std::stop_token stop);
  Result<vfs::EntryStat> stat(const Location& path, std::stop_token stop);
  vfs::TreeSize tree_size(const Location& path, std::stop_token stop);
  Result<void> create_dir(const Location& path, std::stop_token stop);
  Result<void> create_private_dir(const Location& path, std::stop_token stop);
  Result<void> create_file(const Location& path, const std::optional<std::string>& template_path, std::stop_token stop);
  Result<void> symlink(const Location& target, const Location& link, std::stop_token stop);
  Result<void> delete_item(const Location& path, bool recursive, std::stop_token stop);
  Result<void> remove_empty_folder(const Location& path, std::stop_token stop);
  Result<void> rename(const Location& from, const Location& to, std::stop_token stop);
  Result<void> copy_file(const Location& from, const Location& to, const std::shared_ptr<vfs::Progress>& progress,
                         std::stop_token stop);
  Result<void> copy_file_with_options(const Location& from, const Location& to,
                                      const std::shared_ptr<vfs::Progress>& progress, bool replace,
                                      std::stop_token stop);
  Result<void> move_item(const Location& from, const Location& to, const std::shared_ptr<vfs::Progress>& progress,
                         std::stop_token stop);
  Result<std::unique_ptr<vfs::Reader>> get_reader(const Location& path, std::stop_token stop);
  Result<std::unique_ptr<vfs::Writer>> get_writer(const Location& path, std::stop_token stop);
  Result<std::unique_ptr<vfs::Writer>> get_private_writer(const Location& path, std::stop_token stop);
  Result<std::uint64_t> get_file_size(const Location& path, std::stop_token stop);
  Result<std::string> read_link(const Location& path, std::stop_token stop);
  Result<void> set_mode(const Location& path, std::uint32_t mode, std::stop_token stop);
  bool replaces_files(const Location& path);
  Result<void> replace_file(const Location& staged, const Location& target, std::stop_token stop);
  std::optional<vfs::Usage> usage(const Location& path, std::stop_token stop);
  std::optional<std::vector<std::string>> take_changes(const Location& folder);
  void lose_changes(const Location& folder);
  Result<void> rename_listed(const vfs::FileMeta& listed, const Location& to, std::stop_token stop);
  Result<void> symlink_listed(const vfs::FileMeta& listed, const Location& link, std::stop_token stop);
  Result<void> copy_listed(const vfs::FileMeta& listed, const vfs::FileMeta& into, const Location& to,
                           const std::shared_ptr<vfs::Progress>& progress, bool replace, std::stop_token stop);
  Result<void> move_listed(const vfs::FileMeta& listed, const vfs::FileMeta& into, const Location& to,
                           const std::shared_ptr<vfs::Progress>& progress, std::stop_token stop);
  // The same with the locations of the entry and of the folder already parsed (`entry` names `listed`,
  // `into_at` names `into`).
  Result<void> copy_listed(const vfs::FileMeta& listed, const Location& entry, const vfs::FileMeta& into,
                           const Location& into_at, const Location& to, const std::shared_ptr<vfs::Progress>& progress,
                           bool replace, std::stop_token stop);
  Result<void> move_listed(const vfs::FileMeta& listed, const Location& entry, const vfs::FileMeta& into,
                           const Location& into_at, const Location& to, const std::shared_ptr<vfs::Progress>& progress,
                           std::stop_token stop);
  // A move of the listed entry (`entry` names it) that copies it with `copy` and then removes it as
  // `transfer::move_by_copy` does: stamped and recorded first, proved unchanged once the copy is whole,
  // and removed only as recorded, through the back end's own record and guarded removal. A local entry is
  // reached in the folder it was listed in, held open and checked against its record each time it is
  // reached (local/held_folder.hpp), so nothing a folder swapped on the way leads to is removed; any
  // other entry through its location.
  Result<void> move_listed_by_copy(const vfs::FileMeta& listed, const Location& entry, bool recursive,
                                   const std::function<Result<void>()>& copy, const transfer::MoveTexts& texts,
                                   std::stop_token stop);
  // The canonical form and the parent of a location, as Locations built from their parts (`canonicalize`
  // and `parent` answer their texts).
  Result<Location> canonical(const Location& path, std::stop_token stop);
  Result<std::optional<Location>> parent_location(const Location& path, std::stop_token stop);
  // The same as `join`.
  Result<Location> child(const Location& folder, const std::string& name) { return join(folder, name); }
  // The folder that holds the entry itself (the crumb before its own, no link followed), built from
  // its parts; absent for a root and a location that does not parse. An archive's root is held by the
  // archive file's folder.
  std::optional<Location> entry_parent_location(const Location& path);

  Result<std::string> home_dir(std::stop_token stop) override;
  std::pair<std::vector<vfs::TrashReceipt>, std::vector<Error>> trash_recorded_batch(
      const std::vector<std::string>& paths, std::stop_token stop) override;
  Result<void> restore_receipt(const vfs::TrashReceipt& receipt, std::stop_token stop) override;
  std::vector<Result<void>> restore_receipts(const std::vector<vfs::TrashReceipt>& receipts,
                                             std::stop_token stop) override;
  Result<void> trash(const std::vector<std::string>& paths, std::stop_token stop) override;
  // The same with the locations parsed. Only a vector of Locations chooses these forms (a braced list
  // keeps to the ones over texts).
  template <std::same_as<Location> L>
  Result<void> trash(const std::vector<L>& paths, std::stop_token stop) {
    return trash_parsed(paths, stop);
  }
  template <std::same_as<Location> L>
  std::pair<std::vector<vfs::TrashReceipt>, std::vector<Error>> trash_recorded_batch(const std::vector<L>& paths,
                                                                                     std::stop_token stop) {
    return trash_recorded_parsed(paths, stop);
  }
  Result<void> restore_entries(const std::vector<std::string>& paths, std::stop_token stop) override;
  Result<void> empty_trash(std::stop_token stop) override;
  std::vector<vfs::Place> places(std::stop_token stop) override;
  // The local location of the user's templates folder as the user's folder settings name it; none when
  // they name none. Blocks while it reads the settings.
  std::optional<Location> templates_folder();
  std::vector<vfs::Volume> volumes(std::stop_token stop) override;
  // Watches exactly the local folders among `folders`.
  void watch(const std::vector<Location>& folders);
  Result<void> delete_listed(const vfs::FileMeta& listed, bool recursive, std::stop_token stop) override;
  // Local entries only, as `trash_recorded_batch`.
  std::pair<std::vector<vfs::TrashReceipt>, std::vector<Error>> trash_listed_batch(
      const std::vector<vfs::FileMeta>& listed, std::stop_token stop) override;
  Result<void> set_mode_listed(const vfs::FileMeta& listed, std::uint32_t mode, std::stop_token stop) override;
  // copy_listed and move_listed: the local back end's own when the entry, the folder and `to` are all
  // local; between the local disk and another back end the streamed copy or move with the local end held
  // open (the source's folder, or the destination folder, reached and checked as their records say:
  // local/held_folder.hpp); otherwise the plain copy or move of the entry's location.

 private:
  Result<void> trash_parsed(const std::vector<Location>& paths, std::stop_token stop);
  std::pair<std::vector<vfs::TrashReceipt>, std::vector<Error>> trash_recorded_parsed(
      const std::vector<Location>& paths, std::stop_token stop);
  // Calls `f` with the pool and the connector of a saved-server kind: the one place that maps the kinds
  // of the table to their pools.
  template <class F>
  decltype(auto) with_saved(SavedKind kind, F&& f) {
    switch (kind) {
      case SavedKind::S3: return f(pools.s3, connectors_.s3);
      case SavedKind::WebDav: return f(pools.webdav, connectors_.webdav);
      case SavedKind::Ftp: return f(pools.ftp, connectors_.ftp);
    }
    std::unreachable();
  }
  // The two ends of a listed copy or move between the local disk and another back end, the local one
  // held open.
  Result<std::pair<Routed, Routed>> held_ends(const vfs::FileMeta& listed, const Location& from,
                                              const vfs::FileMeta& into, const Location& into_at, const Location& to,
                                              std::stop_token stop);
  // The S3 refusal of a copy or move of a prefix into itself, before and after routing.
  Result<void> refuse_s3_into_itself(const Location& from, const Location& to, const char* message);
  Result<void> refuse_s3_into_entry(const Location& from, const Routed& routed, const Location& to, const char* message,
                                    std::stop_token stop);
  template <class T>
  Result<void> connect_pooled(
      Pool<T>& pool, SavedKind kind, const std::string& id,
      const std::function<Result<std::shared_ptr<T>>(const std::string&, std::stop_token)>& open, std::stop_token stop);

  vfs::FileSystemPtr local_;
  Connectors connectors_;
  ArchiveOpener open_archive_;
  Transfers transfers_;
  std::function<std::optional<std::string>()> host_name_;

  core::FifoLock connect_lock_;
  mutable std::mutex archives_mu_;
  std::vector<std::pair<std::string, vfs::FileSystemPtr>> archives_;  // least recently used first
};

// A back end's places with `prefix` in front of every path.
std::vector<vfs::Place> prefixed_places(vfs::FileSystem& backend, std::string_view prefix, std::stop_token stop);

// The location the text typed into the path bar stands for, relative to `base` when it is relative.
Result<std::string> completion_input(std::string_view base, std::string_view query);

// Whether two locations lie on the same volume; every doubt answers false.
bool same_volume(std::string_view a, std::string_view b);
// Whether two local paths lie on the same device (links followed); GVfs paths and unreadable paths give false.
bool same_local_volume(const std::string& a, const std::string& b);

// The sentence of a location whose back end this build does not have.
std::string not_in_this_build(std::string_view what);

}  // namespace tovrel::router
