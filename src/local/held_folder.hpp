#pragma once
// One end of a copy or move between the local disk and another back end, held open. The streamed copy
// between two back ends names its entries by path; on the local side those paths are reached here from
// one folder opened when the copy starts (the source's folder, reached and checked as open_listed does,
// or the recorded destination folder, as open_recorded_folder does), one component at a time without
// following a link at any step. A folder on the way that someone swaps for a link, or for another folder
// above the held one, cannot redirect the copy onto other files: a link met on the way fails with the
// stamp check's message. When the source is held, its own entry is compared with its record (identity
// and kind) each time it is reached, so an entry swapped after the listing, for a link or anything else,
// is refused too.
//
// Only what a streamed copy or move uses is offered: metadata, listings, reading, links, and on a
// destination making folders, files and links, modes and the clean-up; everything else is refused.
// The system calls run on the runtime (run_blocking), each keeping the object alive while it runs; the
// only lock is the one of the moved sources' records, held briefly.
#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "local/listed.hpp"
#include "vfs/file_system.hpp"

namespace tovrel::local {

class HeldFolder final : public vfs::FileSystem {
 public:
  // The folder `listed` lies in, with `listed` checked against its record there.
  static Result<std::shared_ptr<HeldFolder>> of_listed(const vfs::FileMeta& listed, std::stop_token stop);
  // The folder `record` describes (a destination folder's own record), checked against it.
  static Result<std::shared_ptr<HeldFolder>> of_folder(const vfs::FileMeta& record, std::stop_token stop);

  HeldFolder(OpenFolder folder, std::string path, std::optional<vfs::FileMeta> entry);

  Result<vfs::FileMeta> meta(const std::string& path, std::stop_token stop) override;
  Result<std::vector<vfs::FileMeta>> list_dir(const std::string& path, std::stop_token stop) override;
  Result<std::unique_ptr<vfs::Reader>> get_reader(const std::string& path, std::stop_token stop) override;
  Result<std::string> read_link(const std::string& path, std::stop_token stop) override;
  Result<std::uint64_t> get_file_size(const std::string& path, std::stop_token stop) override;
  Result<bool> has_extended_attributes(const std::string& path, std::stop_token stop) override;

  Result<void> create_dir(const std::string& path, std::stop_token stop) override;
  // Files take their name only once complete (see get_writer).
  using vfs::FileSystem::deferred_writer;
  bool deferred_writer() override { return true; }
  Result<std::unique_ptr<vfs::Writer>> get_writer(const std::string& path, std::stop_token stop) override;
  Result<void> symlink(const std::string& target, const std::string& link, std::stop_token stop) override;
  Result<void> set_mode(const std::string& path, std::uint32_t mode, std::stop_token stop) override;
  Result<void> cleanup_created(const std::string& path, std::stop_token stop) override;

  // A moved source is removed entry by entry, each compared right before it goes with its status when
  // the move began (TreeRecord).
  Result<vfs::MoveSnapshot> prepare_move_removal(const std::string& path, std::stop_token stop) override;
  Result<void> remove_moved(const std::string& path, bool recursive, const vfs::MoveSnapshot& snapshot,
                            std::stop_token stop) override;

  // Refused: a held folder serves one copy only.
  Result<std::string> home_dir(std::stop_token stop) override;
  Result<std::optional<std::string>> parent(const std::string& path, std::stop_token stop) override;
  Result<std::string> canonicalize(const std::string& path, std::stop_token stop) override;
  Result<void> delete_item(const std::string& path, bool recursive, std::stop_token stop) override;
  Result<void> rename(const std::string& from, const std::string& to, std::stop_token stop) override;
  Result<void> create_file(const std::string& path, const std::optional<std::string>& template_path,
                           std::stop_token stop) override;
  Result<void> copy_file(const std::string& from, const std::string& to, const std::shared_ptr<vfs::Progress>& progress,
                         std::stop_token stop) override;
  Result<void> move_item(const std::string& from, const std::string& to, const std::shared_ptr<vfs::Progress>& progress,
                         std::stop_token stop) override;
  std::vector<vfs::Place> places(std::stop_token stop) override;

 private:
  // The open folder that holds the last component of `path` and that component's name, reached from
  // the held folder without following a link.
  struct Found {
    std::optional<OpenFolder> opened;  // absent when the held folder itself holds it
    int folder;
    std::string name;
    bool top;  // the component is the held entry itself
  };
  Result<Found> find(const std::string& path) const;
  // Fails with the stamp check's message when `status` (of the component `found` names) is not the held
  // entry's.
  Result<void> check_top(const Found& found, const struct ::stat& status, const std::string& path) const;

  OpenFolder folder_;
  std::string path_;                    // the held folder's path
  std::optional<vfs::FileMeta> entry_;  // the held entry's record, when the source is held
  std::mutex records_mu_;
  std::map<std::string, TreeRecord> records_;  // taken by prepare_move_removal, by path
};

}  // namespace tovrel::local
