#pragma once
// An s3:// location: the keys of one saved S3 connection shown as a tree of folders. Paths begin with
// "/" (the connection's key prefix); a folder is a common prefix of the listing or a zero-length marker
// object whose key ends with "/", and its canonical path ends with "/". Every request goes through the
// connection's client (`S3FS`); this class is the file-system interface over it.
//
// Nothing on the server is overwritten: uploads create their object only where none exists, deletions
// name the exact entity tag last seen, partial output is removed only where this connection created it,
// and copies run on the client (download, then create-only upload).
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "s3/s3fs.hpp"
#include "vfs/file_system.hpp"

namespace tovrel::s3 {

inline constexpr const char* kUnsupported = "S3 does not support this operation";
inline constexpr const char* kNoTrash =
    "S3 has no recoverable trash in Tovrel; bucket versioning remains provider-managed";
inline constexpr const char* kNotFound = "S3: HTTP 404: bucket or folder not found";

class BucketFS final : public vfs::FileSystem {
 public:
  explicit BucketFS(S3FS client) : client_(std::move(client)) {}

  // Loads nothing: builds the client of `credentials` and runs the connection test (one listing page at
  // the root); the test's failure is the answer.
  static Result<std::shared_ptr<BucketFS>> connect(auth::Credentials credentials, std::stop_token stop = {});

  const S3FS& client() const { return client_; }

  // The record of `path` with its entity tag (none for folders).
  Result<Tagged> tagged_meta(const std::string& path, std::stop_token stop);

  // ---- the file-system interface ----------------------------------------------------------------------
  bool deferred_writer() override { return true; }
  vfs::Capabilities capabilities(const std::string& path) override;
  Result<void> cleanup_created(const std::string& path, std::stop_token stop) override;
  Result<vfs::MoveSnapshot> prepare_move_removal(const std::string& path, std::stop_token stop) override;
  Result<void> remove_moved(const std::string& path, bool recursive, const vfs::MoveSnapshot& snapshot,
                            std::stop_token stop) override;
  Result<vfs::TrashReceipt> trash_recorded(const std::string& path, std::stop_token stop) override;
  Result<void> restore_receipt(const vfs::TrashReceipt& receipt, std::stop_token stop) override;
  Result<std::vector<vfs::FileMeta>> list_dir(const std::string& path, std::stop_token stop) override;
  Result<std::string> home_dir(std::stop_token stop) override;
  Result<std::optional<std::string>> parent(const std::string& path, std::stop_token stop) override;
  Result<std::string> canonicalize(const std::string& path, std::stop_token stop) override;
  Result<std::string> join(const std::string& folder, const std::string& name) override;
  Result<std::string> file_name(const std::string& path) override;
  std::vector<vfs::Crumb> crumbs(const std::string& path) override;
  bool is_within(const std::string& path, const std::string& root) override;
  Result<vfs::FileMeta> meta(const std::string& path, std::stop_token stop) override;
  Result<std::optional<vfs::FileMeta>> entry(const std::string& path, std::stop_token stop) override;
  Result<void> create_dir(const std::string& path, std::stop_token stop) override;
  Result<void> create_file(const std::string& path, const std::optional<std::string>& template_path,
                           std::stop_token stop) override;
  std::string unsupported() override;
  Result<void> delete_item(const std::string& path, bool recursive, std::stop_token stop) override;
  Result<void> rename(const std::string& from, const std::string& to, std::stop_token stop) override;
  Result<void> copy_file(const std::string& from, const std::string& to, const std::shared_ptr<vfs::Progress>& progress,
                         std::stop_token stop) override;
  Result<void> move_item(const std::string& from, const std::string& to, const std::shared_ptr<vfs::Progress>& progress,
                         std::stop_token stop) override;
  Result<std::unique_ptr<vfs::Reader>> get_reader(const std::string& path, std::stop_token stop) override;
  Result<std::unique_ptr<vfs::Writer>> get_writer(const std::string& path, std::stop_token stop) override;
  Result<std::uint64_t> get_file_size(const std::string& path, std::stop_token stop) override;
  Result<void> trash(const std::vector<std::string>& paths, std::stop_token stop) override;
  std::vector<vfs::Place> places(std::stop_token stop) override;

 private:
  // Fails when one key-order page under the folder path still holds anything.
  Result<void> nothing_left(const std::string& folder_path, const char* message, std::stop_token stop);

  S3FS client_;
};

// The entries of one delimited listing of the folder whose key is `listing_prefix`, as `list_dir`
// answers them (file names that clash with a folder's name are told apart, then sorted).
Result<std::vector<vfs::FileMeta>> folder_entries(const S3FS& client, const std::vector<Object>& objects,
                                                  const std::string& listing_prefix);

}  // namespace tovrel::s3
