#pragma once
// The copy back end of the local disk and the file copies beneath it.
//
// A local copy never overwrites anything: every file, folder and link it makes is created new, and
// what it made is removed again when the step fails (unless something else has taken its place).
// Copies are private while they are made (files 0600, folders 0700) and get the source's permissions
// with the rest of its metadata once complete.
//
// The steps of an ordinary local copy run on the thread of the operation that asked for them; pause
// and cancel reach a file copy at its checkpoints, before every 1 MiB chunk. Steps on a GVfs mount,
// whose device may stop answering, run on the runtime so that cancelling ends the wait at once.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/file_copy.hpp"
#include "transfer/coordinator.hpp"
#include "vfs/progress.hpp"

namespace tovrel::local {

class Directory;

// The children of the open folder `dir`, the copy's source folder `source`, read as they are asked for,
// each with its path below `destination`.
vfs::StreamPtr<transfer::coordinator::ChildPair> child_pairs(Directory dir, std::string source,
                                                             std::string destination);

class LocalCopy final : public transfer::coordinator::CopyBackend {
 public:
  using GvfsTest = std::function<bool(std::string_view path)>;

  // `is_gvfs` tells the paths whose file copies take the GVfs way; by default those of vfs::is_gvfs.
  // A failure of an entry below `root` (the source of the whole copy) names that entry.
  explicit LocalCopy(GvfsTest is_gvfs = {}, std::string root = {});

  Result<transfer::coordinator::Inspected> inspect(const std::string& source, std::stop_token stop) override;
  Result<vfs::StreamPtr<transfer::coordinator::ChildPair>> children(const std::string& source,
                                                                    const std::string& destination,
                                                                    std::stop_token stop) override;
  Result<void> create_directory(const std::string& destination, std::stop_token stop) override;
  Result<void> copy_file(const std::string& source, const std::string& destination,
                         const std::shared_ptr<vfs::Progress>& progress, bool& created,
                         std::optional<std::uint32_t> mode, std::stop_token stop) override;
  Result<void> copy_symlink(const std::string& source, const std::string& destination, std::stop_token stop) override;
  Result<void> finish_directory(const std::string& source, const std::string& destination,
                                std::optional<std::uint32_t> mode, std::stop_token stop) override;
  Result<void> cleanup(const std::string& destination, std::stop_token stop) override;
  std::string describe(const std::string& destination) override;

 private:
  // The result of the step on `source`, its failure naming the entry when it lies below the root.
  Result<void> named(const std::string& source, Result<void> result) const;

  GvfsTest is_gvfs_;
  std::string root_;
};

// A hidden work name for the file `destination` in its folder, which is noted for the sweeps of work
// names; an entry already at `destination` fails with EEXIST.
Result<std::string> work_file_for(const std::string& destination);

// Gives the complete work file `work` its final name `destination`, never over an existing entry (a
// hard link where the file system has no rename that refuses to replace). A work file that cannot take
// its place is removed.
Result<void> place_work_file(const std::string& work, const std::string& destination);
// The same inside the open folder `folder` (AT_FDCWD: the working folder), by names in it.
Result<void> place_work_file_at(int folder, const std::string& work, const std::string& name);

// How long the clean-up of a failed copy may take.
inline constexpr std::chrono::seconds kCleanupLimit{10};
inline constexpr const char* kCleanupTimedOut = "removing partial copy timed out";
// How long removing a partial GVfs file copy may take.
inline constexpr std::chrono::seconds kGvfsCleanupLimit{3};

// The copy of one local regular file (see copy_file_blocking) for an operation with this progress:
// a pause point first, then the copy, which passes its byte count on to the progress's `done` and
// waits at the progress's pause gate and stops on its cancel (or the token) at each of its checkpoints.
Result<void> copy_file_with(const std::string& source, const std::string& destination,
                            const std::shared_ptr<vfs::Progress>& progress, const platform::posix::CopyFunction& copy,
                            std::stop_token stop = {});

// The same with `copy` doing the copy under the control it is given.
Result<void> copy_file_under(const std::shared_ptr<vfs::Progress>& progress, std::stop_token stop,
                             const std::function<Result<void>(platform::posix::CopyControl& control)>& copy);

// The copy of one regular file: the GVfs way when either path lies on a GVfs mount, else the local way
// with `copy_data`.
Result<void> copy_file(const std::string& source, const std::string& destination,
                       const std::shared_ptr<vfs::Progress>& progress, std::stop_token stop = {});

// The copy of one file to or from a GVfs mount: every open, read and write gives up as soon as the
// operation is cancelled; a failed copy removes its partial output within 3 seconds or says where it
// may remain.
Result<void> copy_gvfs(const std::string& source, const std::string& destination,
                       const std::shared_ptr<vfs::Progress>& progress, std::stop_token stop = {});

}  // namespace tovrel::local
