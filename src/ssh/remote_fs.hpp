#pragma once
// One live SFTP session of an ssh host alias, as a file system: the user's own ssh client started with
// the SFTP subsystem, its watcher, and the SFTP version 3 client over its pipes. Paths are the server's
// bytes and pass unchanged; only `canonicalize` (and `parent`) understand the home forms "~" and "~/...".
//
// Nothing on the server is overwritten by accident: new names are made by requests the server refuses
// for an existing name (an exclusive OPEN, MKDIR, SYMLINK), renames and moves use the plain RENAME
// (refused for an existing target), and only `replace_file` replaces, atomically where the server can.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "ssh/host_search.hpp"
#include "ssh/sftp_client.hpp"
#include "ssh/ssh_config.hpp"
#include "ssh/ssh_process.hpp"
#include "vfs/file_system.hpp"

namespace tovrel::ssh {

// The sentence of a failed SFTP request. A failure of the connection itself clears `alive`.
Error describe(const std::string& host, std::atomic<bool>& alive, std::string_view verb, const std::string& path,
               const SftpError& error);

// The sentence of a failed connect from ssh's error output (or the attempt's own text when ssh said
// nothing).
std::string connect_failure(const ssh_config::SshProfile& profile, const std::string& detail);

// Starts ssh to run one shell line on the server of `destination`; its standard input stays open for the
// caller. `host` names the server in the failure's sentence.
Result<platform::PipedChild> start_script(const std::string& host, const std::string& destination,
                                          const std::string& script);

// The permissions work files and work folders are made with: only their owner may read them.
inline constexpr std::uint32_t kWorkFileMode = 0600;
inline constexpr std::uint32_t kWorkFolderMode = 0700;

class RemoteSSHFS final : public vfs::FileSystem {
 public:
  // Starts ssh for the profile's alias and opens the SFTP session (20 seconds at most).
  static Result<std::shared_ptr<RemoteSSHFS>> connect(const ssh_config::SshProfile& profile, std::stop_token stop);

  RemoteSSHFS(std::string host, std::shared_ptr<SftpClient> sftp, std::unique_ptr<SshProcess> process, std::string home,
              std::shared_ptr<std::atomic<bool>> alive, std::string destination);
  ~RemoteSSHFS() override;

  const std::string& host() const { return host_; }
  const std::string& destination() const { return destination_; }
  bool alive() const { return alive_->load(); }
  // Ends the session: every request still waiting is answered with the lost connection at once, the
  // SFTP session is closed (5 seconds at most, and not at all when requests were waiting: the server may
  // be stuck on one of them), then ssh is ended and its watcher waited for. A server process left
  // waiting in the OPEN of a FIFO is let go on afterwards (`SftpClient::unanswered_open`): ending ssh
  // does not end it. Dropping the last holder of a session that was not closed does the same.
  void close(std::stop_token stop = {});

  // Shared with the copy and the search.
  SftpClient& sftp() { return *sftp_; }
  Error describe(std::string_view verb, const std::string& path, const SftpError& error) const;
  Result<Attrs> lstat(const std::string& path, std::stop_token stop);
  // Refuses to open for reading what `attrs` (the path's, links followed) say is not a regular file:
  // the server's OPEN of a FIFO waits for a writer, and the server answers nothing else meanwhile.
  Result<void> check_regular(const std::string& path, const Attrs& attrs) const;
  Result<std::vector<NameEntry>> read_dir(const std::string& path, std::stop_token stop);
  Result<void> ensure_absent(const std::string& path, std::stop_token stop);
  // The same from the answer of an LSTAT of `path` sent earlier.
  Result<void> absent_from(const std::string& path, const SftpResult<Attrs>& found);
  Result<void> check_destination(const std::string& from, const std::string& to, std::stop_token stop);
  // The folder `path` names, made absolute from the login folder (tree_removal.cpp).
  Result<std::string> folder_of(const std::string& path) const;
  // Fails (the sentence names `verb` and `path`) unless `real`, the server's REALPATH of `folder`, is
  // `folder` itself: paths this back end is given are resolved, so a difference is a folder on the way
  // swapped for a link since.
  Result<void> folder_resolves(std::string_view verb, const std::string& path, const std::string& folder,
                               const SftpResult<std::string>& real) const;
  // `folder_resolves` for the folder of `path`, asked now.
  Result<void> check_folder(std::string_view verb, const std::string& path, std::stop_token stop);
  // `check_folder` and `ensure_absent` of a new entry, in one round trip.
  Result<void> check_new_entry(const std::string& path, std::stop_token stop);
  // The permissions the server gives a new file (its commands' umask, else 022, off 0666).
  std::uint32_t new_file_mode();
  Result<std::string> create_new(const std::string& path, std::stop_token stop);
  void copy_attributes(const Attrs& source, const std::string& destination, std::stop_token stop);
  // A new hidden work name beside `path`, for a file that takes `path` once complete
  // (`platform::leftovers::stamped_work_name`).
  Result<std::string> work_path_for(const std::string& path);
  // Records the work file just made at `work`, open as `handle`, so that a later connection of this
  // configuration removes it if this process ends before it takes its name (platform/leftovers.hpp).
  void made_work_file(const std::string& work, const std::string& handle, std::stop_token stop);
  // Removes the work files that ended processes of this configuration recorded on this server and left,
  // each only while it is still the regular file they made (owner, type, time), never a folder.
  void sweep_recorded_work(std::stop_token stop);
  // The server and login as the records of work files name them.
  std::string work_key() const;
  // Gives a complete work file its name `path` with the plain RENAME, which never replaces.
  Result<void> place_work_file(const std::string& work, const std::string& path, std::stop_token stop);
  // Closes the work file's handle (when open) and removes the file, in the background past 3 seconds.
  void discard_work_file(std::string handle, std::string work);
  // The entry record of a listed name; links are followed with one STAT.
  vfs::FileMeta build_meta(std::string name, std::string path, const Attrs& own, std::stop_token stop);
  host_search::HostTools tools();

  // ---- the file-system interface ----------------------------------------------------------------------
  vfs::Capabilities capabilities(const std::string& path) override;
  Result<std::vector<vfs::FileMeta>> list_dir(const std::string& path, std::stop_token stop) override;
  Result<vfs::FileMeta> meta(const std::string& path, std::stop_token stop) override;
  bool exists(const std::string& path, std::stop_token stop) override;
  Result<vfs::EntryStat> stat(const std::string& path, std::stop_token stop) override;
  Result<std::uint64_t> get_file_size(const std::string& path, std::stop_token stop) override;
  Result<std::string> read_link(const std::string& path, std::stop_token stop) override;
  Result<std::string> canonicalize(const std::string& path, std::stop_token stop) override;
  Result<std::optional<std::string>> parent(const std::string& path, std::stop_token stop) override;
  Result<std::string> home_dir(std::stop_token stop) override;
  std::vector<vfs::Place> places(std::stop_token stop) override;
  std::optional<vfs::Usage> usage(const std::string& path, std::stop_token stop) override;
  vfs::TreeSize tree_size(const std::string& path, std::stop_token stop) override;
  Result<std::unique_ptr<vfs::Reader>> get_reader(const std::string& path, std::stop_token stop) override;

  Result<void> create_dir(const std::string& path, std::stop_token stop) override;
  // MKDIR with kWorkFolderMode.
  Result<void> create_private_dir(const std::string& path, std::stop_token stop) override;
  Result<void> create_file(const std::string& path, const std::optional<std::string>& template_path,
                           std::stop_token stop) override;
  Result<void> symlink(const std::string& target, const std::string& link, std::stop_token stop) override;
  Result<void> delete_item(const std::string& path, bool recursive, std::stop_token stop) override;
  Result<void> remove_empty_folder(const std::string& path, std::stop_token stop) override;
  // A moved source is removed entry by entry from a record taken before its copy, never by one
  // recursive delete: a file or link only while it looks as recorded, a folder only once it is empty.
  // What changed or appeared meanwhile stays, and the answer names it.
  Result<vfs::MoveSnapshot> prepare_move_removal(const std::string& path, std::stop_token stop) override;
  Result<void> remove_moved(const std::string& path, bool recursive, const vfs::MoveSnapshot& snapshot,
                            std::stop_token stop) override;
  Result<void> rename(const std::string& from, const std::string& to, std::stop_token stop) override;
  Result<void> move_item(const std::string& from, const std::string& to, const std::shared_ptr<vfs::Progress>& progress,
                         std::stop_token stop) override;
  Result<void> copy_file(const std::string& from, const std::string& to, const std::shared_ptr<vfs::Progress>& progress,
                         std::stop_token stop) override;
  Result<std::unique_ptr<vfs::Writer>> get_writer(const std::string& path, std::stop_token stop) override;
  // The writer of a streamed copy: the file is written under a hidden work name beside `path` and takes
  // its name only once complete.
  Result<vfs::Controlled<vfs::Writer>> get_controlled_writer(const std::string& path, std::stop_token stop) override;
  using vfs::FileSystem::deferred_writer;
  bool deferred_writer() override { return true; }
  // Requests of several files share the one connection: a file's round trips overlap another's.
  std::size_t copy_lanes() override { return 8; }
  Result<void> set_mode(const std::string& path, std::uint32_t mode, std::stop_token stop) override;
  bool replaces_files(const std::string& path) override;
  Result<void> replace_file(const std::string& staged, const std::string& target, std::stop_token stop) override;
  Result<void> trash(const std::vector<std::string>& paths, std::stop_token stop) override;
  Result<void> restore_entries(const std::vector<std::string>& paths, std::stop_token stop) override;
  Result<void> empty_trash(std::stop_token stop) override;
  // `walk_on_host` and `grep_on_host` below, for the search.
  vfs::StreamPtr<vfs::HostWalkEvent> host_walk(const std::string& root, const vfs::HostWalkRequest& request,
                                               std::stop_token stop) override;
  // A `vfs::FedGrep`: it searches the files it is sent.
  vfs::StreamPtr<vfs::HostGrepHit> host_grep(const std::string& root, const vfs::HostGrepRequest& request,
                                             std::stop_token stop) override;

  // Search on the server (a further ssh process per call); absent when the server lacks the tools.
  std::optional<vfs::StreamPtr<host_search::WalkItem>> walk_on_host(const std::string& root,
                                                                    const host_search::WalkOptions& options);
  std::optional<host_search::Grep> grep_on_host(const std::string& pattern);
  // Starts ssh to run one shell line on the server; its standard input stays open for the caller.
  Result<platform::PipedChild> run_script(const std::string& script);

 private:
  struct ScriptEnd {
    int status = 0;      // the wait status of ssh, which ends with the command's own
    std::string errors;  // the start of its error output
  };
  // Runs one shell line on the server to its end; a stopped `stop` ends ssh.
  Result<ScriptEnd> run_to_end(const std::string& script, std::stop_token stop);
  // Whether the host runs a POSIX shell with rm that sees this session's files.
  bool removes_on_host();
  // The one removal of an entry or a tree (`delete_item` and every clean-up go through it): never reads or
  // removes through a link, and stops at a folder that no longer resolves where the removal expects it,
  // naming it (tree_removal.cpp).
  Result<void> remove_entry(const std::string& path, bool recursive, std::stop_token stop);
  // rm on the server, from inside the checked `folder`; an error with an empty sentence when ssh did
  // not run it.
  Result<void> remove_on_host(const std::string& root, const std::string& folder, const std::string& name,
                              std::stop_token stop);
  Result<void> remove_walking(const std::string& root, const std::string& real_root, std::stop_token stop);
  Result<void> rename_plain(std::string_view verb, const std::string& from, const std::string& to,
                            std::stop_token stop);

  std::string host_;
  std::shared_ptr<SftpClient> sftp_;
  std::unique_ptr<SshProcess> process_;
  std::string home_;
  std::shared_ptr<std::atomic<bool>> alive_;
  std::string destination_;
  std::mutex tools_mu_;  // held for the one probe; later callers read the kept answer
  std::optional<host_search::HostTools> tools_;
};

}  // namespace tovrel::ssh
