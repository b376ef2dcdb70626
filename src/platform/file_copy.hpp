#pragma once
// The copy of one regular file on local disks: the data in chunks (keeping holes), then the metadata,
// then a check that neither side changed meanwhile. Everything here blocks the calling thread.
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

#include "core/pause.hpp"
#include "core/result.hpp"

namespace tovrel::platform::posix {

// What a running file copy and the operation around it share: the bytes copied so far and the
// operation's stop token and pause gate.
struct CopyControl {
  std::atomic<std::uint64_t> copied{0};    // bytes written; the source's size once the copy is verified
  std::stop_token stop;                    // stopped when the copy is to end
  const core::PauseGate* pause = nullptr;  // the operation's pause gate, if it can be paused
  // When set, called at every checkpoint to pass `copied` on.
  std::function<void(CopyControl&)> refresh;
  // The source's status as the whole copy opened it, for the data copy (which otherwise reads it).
  const struct ::stat* source_status = nullptr;
  // When set, the new destination is a work file at this local path, recorded as one once made
  // (leftovers::made_open), so that a later sweep removes it if this process ends before it does.
  std::string work_path;

  // The pause and cancel point of a copy: waits while paused unless stopped, then fails with the
  // cancellation error when stopped.
  Result<void> checkpoint();
};

// Copies the data of an open source file into an open new destination file and then the metadata of
// `source_path` onto `destination_path`.
using CopyFunction = std::function<Result<void>(int source_fd, int destination_fd, const std::string& source_path,
                                                const std::string& destination_path, CopyControl& control)>;

// The whole copy of one regular file: opens the source (a link as last component fails), creates the
// destination new and private (0600; an existing entry, even a dangling link, fails and is left
// alone), runs `copy` and verifies the result. A failed copy removes its destination again when it is
// still the file this copy created; when that removal fails, the error says where output remains.
Result<void> copy_file_blocking(const std::string& source, const std::string& destination, CopyControl& control,
                                const CopyFunction& copy);

// Checks the status of the opened source before anything is created; its failure ends the copy.
using SourceCheck = std::function<Result<void>(const struct ::stat& opened)>;

// The same between open folders: the entry `source_name` of the folder `source_dir` is copied to the
// new entry `destination_name` of the folder `destination_dir` (either folder may be AT_FDCWD). The
// paths the copy function is given, and that messages name, are `source` and `destination`.
Result<void> copy_file_blocking_at(int source_dir, const std::string& source_name, int destination_dir,
                                   const std::string& destination_name, const std::string& source,
                                   const std::string& destination, CopyControl& control, const CopyFunction& copy,
                                   const SourceCheck& check = {});

}  // namespace tovrel::platform::posix

namespace tovrel::platform::filesystem {

// The size of the chunks data is copied in.
inline constexpr std::size_t kCopyChunk = 1024 * 1024;

// The data copy used by every local file copy: chunks of at most 1 MiB until the end of the source, a
// checkpoint before each; ranges the source keeps as holes stay holes in the destination. The kernel
// copies the bytes where it can, else they pass through one buffer. Ends with the metadata copy,
// made through the open files.
Result<void> copy_data(int source_fd, int destination_fd, const std::string& source_path,
                       const std::string& destination_path, posix::CopyControl& control);

}  // namespace tovrel::platform::filesystem
