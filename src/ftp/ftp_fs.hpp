#pragma once
// An ftp:// location: one saved FTP or FTPS server as a file system. The back end reuses no connection
// between operations: each operation has its own control connection (signed in, in the login directory
// learned when the back end was made), does its work and drops it. Only the connection of the check
// that follows a transfer is signed in ahead, while the transfer runs. Location paths are relative to
// that login directory.
//
// A failure that means the connection is lost takes the location offline for good: the shared `live`
// flag is cleared, every later operation fails at once, and the router connects afresh on the next use.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/blocking.hpp"
#include "core/result.hpp"
#include "ftp/auth.hpp"
#include "ftp/protocol.hpp"
#include "vfs/file_system.hpp"

namespace tovrel::ftp {

// Whether a failure means a lost connection: by the beginning of its text before the first "; " (what
// an operation adds after it never counts), or by a refused code 421, 425, 426, 530 or 532 at its end.
bool is_connection_failure(std::string_view message);

// The server path a STOU reply names after "FILE:" (any letter case), for an upload that asked for the
// server path `wanted`: an absolute name as it stands, a bare name inside the folder of `wanted`.
Result<std::string> unique_path(const std::vector<std::string>& lines, std::string_view wanted);

// What a move records of a source entry and compares before removing it: the compact JSON array
// [is_dir,is_symlink,size,modified or null,identity or null]. Stamps are compared as texts.
std::string stamp(const vfs::FileMeta& meta);

class FtpFS;

// Bytes of the spooled file an upload sends at a time, between looks at its cancellation.
inline constexpr std::size_t kUploadPiece = 1024 * 1024;

// A control connection signed in ahead of the operation that takes it, so that the sign-in overlaps
// other work. The taker gets it only while it is fresh and the location is live; a connection that
// failed, or that waited so long that the server may have dropped it, is dropped, and the taker signs in
// as it would without it. Its failure alone never takes the location offline.
class EarlySignIn {
 public:
  // Starts signing in to `fs`'s server unless a connection is already being made or waiting.
  void start(std::shared_ptr<FtpFS> fs);
  // The connection when one was started and is fresh; waits for one still signing in.
  std::optional<protocol::Session> take(const FtpFS& fs, std::stop_token stop);

 private:
  struct Ready {
    protocol::Session session;
    core::Clock::time_point at;
  };
  // Well within the idle limit of common servers (a few minutes at least).
  static constexpr auto kFreshFor = std::chrono::seconds(20);

  std::mutex mu_;
  std::optional<core::Background<Result<Ready>>> task_;
};

class FtpFS final : public vfs::FileSystem {
 public:
  // Signs in (entering the saved root) and lists the login directory, which proves that data
  // connections work; the first failure is returned as it is.
  static Result<std::shared_ptr<FtpFS>> create(auth::Credentials credentials,
                                               std::shared_ptr<protocol::Connector> connector,
                                               std::stop_token stop = {}, protocol::Limits limits = {});

  FtpFS(auth::Credentials credentials, std::string home, std::shared_ptr<protocol::Connector> connector,
        protocol::Limits limits);

  const auth::Credentials& credentials() const { return credentials_; }
  const std::string& home() const { return home_; }
  bool live() const { return live_->load(); }
  // The key of this server, login and login directory in the records of uploads being made.
  std::string work_key() const;
  // Files that uploads of ended processes left and that changed since: kept, and told on standard
  // error when the connection was made. Their location paths.
  const std::vector<std::string>& kept_uploads() const { return kept_uploads_; }

  // The control connection of one operation; refused at once when the location is offline. It is the
  // one signed in ahead (`sign_in_next`) when that is ready and fresh, else a new one.
  Result<protocol::Session> session(std::stop_token stop);
  // Starts signing in the connection of the next operation, for a transfer that has begun: the check
  // of the file that follows it then finds its connection ready.
  void sign_in_next();
  // The same, made whatever the live flag says and without taking the location offline when it fails:
  // for a connection made ahead of its use, whose failure counts only if the connection is needed.
  Result<protocol::Session> sign_in(std::stop_token stop);
  // The result unchanged; a connection-type failure takes the location offline.
  template <class T>
  Result<T> track(Result<T> result) {
    if (!result && is_connection_failure(result.error().message)) live_->store(false);
    return result;
  }

  // The cleaned path of an entry to create or change; the connection root is refused.
  Result<std::string> writable(const std::string& path);
  // Nothing when no entry of the parent folder has exactly this path.
  Result<void> absent(const std::string& path, std::stop_token stop);
  // The same, listing the parent folder on a connection the caller holds.
  Result<void> absent(protocol::Session& session, const std::string& path, std::stop_token stop);
  // One command on the server path of `path` on a connection of its own, accepted with one of `codes`.
  Result<void> mutate(std::string_view verb, const std::string& path, std::initializer_list<std::uint16_t> codes,
                      std::stop_token stop);
  // (path, stamp) of the entry and everything below a real folder, each folder before its entries.
  Result<vfs::MoveSnapshot> snapshot(const std::string& path, std::stop_token stop);

  // ---- the file-system interface ----------------------------------------------------------------------
  bool deferred_writer() override { return true; }
  vfs::Capabilities capabilities(const std::string& path) override;
  Result<std::vector<vfs::FileMeta>> list_dir(const std::string& path, std::stop_token stop) override;
  Result<std::string> home_dir(std::stop_token stop) override;
  Result<std::optional<std::string>> parent(const std::string& path, std::stop_token stop) override;
  Result<std::string> canonicalize(const std::string& path, std::stop_token stop) override;
  Result<std::string> join(const std::string& folder, const std::string& name) override;
  std::string title(const std::string& path) override;
  Result<vfs::FileMeta> meta(const std::string& path, std::stop_token stop) override;
  std::string unsupported() override;
  Result<std::string> read_link(const std::string& path, std::stop_token stop) override;
  std::vector<vfs::Place> places(std::stop_token stop) override;
  Result<void> rename(const std::string& from, const std::string& to, std::stop_token stop) override;

  // Files are uploaded through STOU with the exact name and never over an existing entry; copies and
  // moves inside the server download and upload again, and a moved source is removed only when it is
  // still what was recorded before the copy.
  Result<void> cleanup_created(const std::string& path, std::stop_token stop) override;
  Result<vfs::MoveSnapshot> prepare_move_removal(const std::string& path, std::stop_token stop) override;
  Result<void> remove_moved(const std::string& path, bool recursive, const vfs::MoveSnapshot& snapshot,
                            std::stop_token stop) override;
  Result<void> create_dir(const std::string& path, std::stop_token stop) override;
  Result<void> create_file(const std::string& path, const std::optional<std::string>& template_path,
                           std::stop_token stop) override;
  Result<void> delete_item(const std::string& path, bool recursive, std::stop_token stop) override;
  Result<void> copy_file(const std::string& from, const std::string& to, const std::shared_ptr<vfs::Progress>& progress,
                         std::stop_token stop) override;
  Result<void> move_item(const std::string& from, const std::string& to, const std::shared_ptr<vfs::Progress>& progress,
                         std::stop_token stop) override;
  Result<std::unique_ptr<vfs::Reader>> get_reader(const std::string& path, std::stop_token stop) override;
  Result<std::unique_ptr<vfs::Writer>> get_writer(const std::string& path, std::stop_token stop) override;
  Result<std::uint64_t> get_file_size(const std::string& path, std::stop_token stop) override;

 private:
  // A back end on the same server sharing this one's live flag, for work that outlives the call.
  std::shared_ptr<FtpFS> clone() const;
  // Removes each file that an upload of an ended process left on this server while it is still what
  // that upload left: a plain file no larger than the upload's last record and less than one piece
  // smaller, hence smaller than its whole source. One that changed since is kept and named. One that
  // cannot be looked at stays recorded for a later connection.
  void sweep_cut_uploads(protocol::Session& session, std::stop_token stop);

  auth::Credentials credentials_;
  std::string home_;
  std::shared_ptr<protocol::Connector> connector_;
  std::shared_ptr<std::atomic<bool>> live_;
  std::shared_ptr<EarlySignIn> next_;
  protocol::Limits limits_;
  std::vector<std::string> kept_uploads_;
};

}  // namespace tovrel::ftp
