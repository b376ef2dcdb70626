#pragma once
// The one tree-copy algorithm of the transfer subsystem and the interface of the copy back ends it
// drives. It knows nothing about where bytes live: a copy back end examines, lists, creates and copies
// entries, and the coordinator walks the tree, honours pause and cancel, applies folder metadata last
// and cleans up after a failure.
//
// Back ends run it themselves with their own copy back ends (the local disk, SFTP), so this layer sits
// just above the file-system interface and below every back end; it reaches no files of its own.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "core/result.hpp"
#include "vfs/progress.hpp"
#include "vfs/stream.hpp"

namespace tovrel::transfer::coordinator {

enum class EntryKind { file, folder, link };

// What `inspect` tells of one source entry. A link is always of kind link, whatever it points to.
struct Inspected {
  std::string name;                   // shown as the progress's current item
  std::optional<std::uint32_t> mode;  // permission bits; absent when the back end reports none
  EntryKind kind = EntryKind::file;
};

// A child of a folder being copied: its source path and the destination path it is copied to.
using ChildPair = std::pair<std::string, std::string>;

// A copy back end. The coordinator calls one operation at a time, except that a back end with more
// than one file lane has up to that many `copy_file` calls running on threads of their own beside the
// walk's other calls. Each may block the calling thread and fails with a finished sentence
// (cancellation: the interrupted error "cancelled").
class CopyBackend {
 public:
  virtual ~CopyBackend() = default;
  // How many file copies may run at once. Default 1.
  virtual std::size_t file_lanes() { return 1; }
  virtual Result<Inspected> inspect(const std::string& source, std::stop_token stop) = 0;
  // The children of a source folder with their destination paths; an error item ends the copy.
  virtual Result<vfs::StreamPtr<ChildPair>> children(const std::string& source, const std::string& destination,
                                                     std::stop_token stop) = 0;
  virtual Result<void> create_directory(const std::string& destination, std::stop_token stop) = 0;
  // Sets `created` as soon as output of this copy may exist at the destination.
  virtual Result<void> copy_file(const std::string& source, const std::string& destination,
                                 const std::shared_ptr<vfs::Progress>& progress, bool& created,
                                 std::optional<std::uint32_t> mode, std::stop_token stop) = 0;
  virtual Result<void> copy_symlink(const std::string& source, const std::string& destination,
                                    std::stop_token stop) = 0;
  // Called for every created folder once the whole tree was copied, inner folders first.
  virtual Result<void> finish_directory(const std::string& source, const std::string& destination,
                                        std::optional<std::uint32_t> mode, std::stop_token stop) = 0;
  // Removes what a failed copy left at the destination root.
  virtual Result<void> cleanup(const std::string& destination, std::stop_token stop) = 0;
  // The destination as messages name it.
  virtual std::string describe(const std::string& destination) = 0;
};

// Walks the tree at `source` and copies it to `destination` through the back end, depth first; the
// children of a folder are handled last-listed first. A pause point comes before each entry, before
// each child is taken from a listing and before each folder is finished. With several file lanes the
// walk hands each file to the next free lane and goes on; folders are finished once every file copy
// has ended. `created` becomes true once anything may exist at the destination. The first failure ends
// the walk and stops the file copies still running (they end as cancelled); it is the answer.
Result<void> copy_tree(CopyBackend& backend, const std::string& source, const std::string& destination,
                       const std::shared_ptr<vfs::Progress>& progress, bool& created, std::stop_token stop = {});

// `copy_tree`, and after a failure that left output behind, the back end's `cleanup` of the destination
// root: the result is the first failure, or "{}; partial output may remain at {}: {}" when the clean-up
// failed too. Whether the destination exists is not checked here.
Result<void> copy(CopyBackend& backend, const std::string& source, const std::string& destination,
                  const std::shared_ptr<vfs::Progress>& progress, std::stop_token stop = {});

}  // namespace tovrel::transfer::coordinator
