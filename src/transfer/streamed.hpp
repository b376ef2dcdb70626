#pragma once
// Copies and moves between two back ends, and inside a back end that has no copy of its own, by
// streaming: the bytes of each file are read through the source back end and written through the
// destination back end; folders and links are made with the destination's own operations. The tree walk
// is the coordinator's; this is its copy back end over two `FileSystem`s.
//
// A streamed file copy proves its work: the source must not change while it is read (size, time and
// identity before and after), and the destination must hold every byte written. A move copies, proves
// the source unchanged since it began, and only then removes it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "transfer/coordinator.hpp"
#include "vfs/file_system.hpp"
#include "vfs/progress.hpp"

namespace tovrel::transfer {

// The buffer a streamed file copy reads into and writes from, once per chunk.
inline constexpr std::size_t kStreamChunk = 64 * 1024;

inline constexpr const char* kStreamsLost =
    "This file has extended attributes or ACLs that a streamed transfer cannot preserve; the original was kept";

// One side of a streamed copy: a borrowed back end and the prefix under which its paths are shown
// ("local://" for the local disk, a server's prefix, or empty inside one back end).
struct Side {
  vfs::FileSystem& fs;
  std::string prefix;

  // How messages name a path of this side.
  std::string label(const std::string& path) const { return prefix + path; }
};

// The copy back end between two back ends. A source entry whose back end says it carries extended
// attributes (the local disk's can) is refused, since the destination would lose them. A link inside the
// copied folder that the destination refuses as an operation it has not at all (FTP, WebDAV, S3 keep no
// links) is left out and named in `left_out`, and the rest of the folder is copied; the link that is the
// copy's own source fails the copy.
class StreamedCopy final : public coordinator::CopyBackend {
 public:
  StreamedCopy(const Side& from, const Side& to, std::string root = {})
      : from_(from), to_(to), root_(std::move(root)) {}

  // As many as both back ends allow.
  std::size_t file_lanes() override { return std::min(from_.fs.copy_lanes(), to_.fs.copy_lanes()); }
  Result<coordinator::Inspected> inspect(const std::string& source, std::stop_token stop) override;
  Result<vfs::StreamPtr<coordinator::ChildPair>> children(const std::string& source, const std::string& destination,
                                                          std::stop_token stop) override;
  Result<void> create_directory(const std::string& destination, std::stop_token stop) override;
  Result<void> copy_file(const std::string& source, const std::string& destination,
                         const std::shared_ptr<vfs::Progress>& progress, bool& created,
                         std::optional<std::uint32_t> mode, std::stop_token stop) override;
  Result<void> copy_symlink(const std::string& source, const std::string& destination, std::stop_token stop) override;
  // Permission bits are applied where the destination keeps them; a refusal is not a failure.
  Result<void> finish_directory(const std::string& source, const std::string& destination,
                                std::optional<std::uint32_t> mode, std::stop_token stop) override;
  Result<void> cleanup(const std::string& destination, std::stop_token stop) override;
  std::string describe(const std::string& destination) override { return to_.label(destination); }

  // One sentence per link left out, in the order met.
  const std::vector<std::string>& left_out() const { return left_out_; }

 private:
  const Side& from_;
  const Side& to_;
  std::string root_;
  std::vector<std::string> left_out_;
};

// The pause point of a streamed transfer: waits while paused; "cancelled" once cancelled.
Result<void> cancelled(const vfs::Progress& progress, std::stop_token stop = {});

// Streams one file from `source` to `destination` (which must not exist) in 64 KiB chunks, counting the
// bytes into `progress`. `created` becomes true once a destination file may exist: when the writer is
// opened, or for a back end that creates files only when their writer is closed, after that close. Errors:
// "cannot read {}: {}", "cannot write {}: {}" (also with "cancelled" when a read, write or close was
// abandoned), "{} changed while copying; original kept", "{} is incomplete: {} of {} bytes written", and
// the back ends' own texts.
Result<void> copy_file(const Side& from, const std::string& source, const Side& to, const std::string& destination,
                       const std::shared_ptr<vfs::Progress>& progress, bool& created, std::stop_token stop = {});
// The same, also giving the copy the permissions `mode` where its writer sets them as it closes the
// file; `mode` is then emptied, and otherwise left for the caller to set.
Result<void> copy_file(const Side& from, const std::string& source, const Side& to, const std::string& destination,
                       const std::shared_ptr<vfs::Progress>& progress, bool& created,
                       std::optional<std::uint32_t>& mode, std::stop_token stop = {});

// Streams the entry or tree at `source` to `destination`. An existing destination fails at once with
// "{} already exists" (the destination's label); a failed copy removes what it made, or says where
// partial output may remain. Links left out inside the tree are named through `progress->leave_out`.
Result<void> copy(const Side& from, const std::string& source, const Side& to, const std::string& destination,
                  const std::shared_ptr<vfs::Progress>& progress, std::stop_token stop = {});

// Moves the entry or tree at `source` to `destination` (which must not exist): copies it, checks that the
// source did not change meanwhile, then removes the source. Errors beside the copy's: "cancelled" after a
// complete copy (both stay), "Copied to {}, but original kept: {}" when the source changed, and "copied
// to {}, but the original could not be removed: {}". A link left out of the copy keeps the whole original:
// "Copied to {}, but original kept: {}" with the links' sentences.
Result<void> move_entry(const Side& from, const std::string& source, const Side& to, const std::string& destination,
                        const std::shared_ptr<vfs::Progress>& progress, std::stop_token stop = {});

// `copy` inside one back end, for back ends without a copy of their own; messages name bare paths.
Result<void> copy_within(vfs::FileSystem& fs, const std::string& source, const std::string& destination,
                         const std::shared_ptr<vfs::Progress>& progress, std::stop_token stop = {});

}  // namespace tovrel::transfer
