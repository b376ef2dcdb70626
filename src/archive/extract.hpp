#pragma once
// Unpacking one archive on this computer into a hidden temporary folder inside the destination, with
// every hostile name refused, then moving what it holds into the destination in one short step under
// free names. Nothing outside the temporary folder is written before that step, and nothing existing is
// ever replaced.
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "platform/fd.hpp"
#include "platform/leftovers.hpp"
#include "vfs/file_system.hpp"
#include "vfs/progress.hpp"

namespace tovrel::archive {

inline constexpr std::uint64_t kExtractLimit = 100ull << 30;  // bytes read, and bytes written

// An archive unpacked and waiting in its temporary folder; dropping it removes the folder. It holds the
// destination folder, the temporary folder and its payload open from their creation to the final move:
// a name in the destination that someone renames or replaces meanwhile redirects nothing.
class Prepared {
 public:
  Prepared(Prepared&& o) noexcept;
  Prepared& operator=(Prepared&&) = delete;
  ~Prepared();
  // The temporary folder's path as it was made, for messages.
  const std::string& folder() const { return folder_; }
  // Removes the temporary folder.
  Result<void> discard() &&;

 private:
  friend Result<Prepared> prepare(const std::string&, const std::string&, const std::shared_ptr<vfs::Progress>&);
  friend struct Committing;
  Prepared(platform::Fd destination, platform::leftovers::WorkFolder work)
      : destination_(std::move(destination)), folder_(work.path()), work_(std::move(work)) {}
  Result<void> remove();

  platform::Fd destination_;                             // the destination folder
  std::string folder_;                                   // the temporary folder's path
  std::optional<platform::leftovers::WorkFolder> work_;  // the temporary folder
  int payload_ = -1;                                     // its "payload" folder
};

// Unpacks `archive` (a local path) into a new temporary folder inside `destination` (a local folder);
// the temporary folder is gone again on every failure.
Result<Prepared> prepare(const std::string& archive, const std::string& destination,
                         const std::shared_ptr<vfs::Progress>& progress);

struct Committed {
  std::vector<std::string> created;  // locations, in the order moved
  std::vector<std::string> errors;   // at most two
};

// Moves the unpacked items into `destination` (a location of `fs`) under free names: the payload as one
// folder named `folder` when given, else each of its entries on its own. Removes the temporary folder.
Committed commit(Prepared prepared, vfs::FileSystem& fs, const std::string& destination,
                 const std::shared_ptr<vfs::Progress>& progress, const std::optional<std::string>& folder);

}  // namespace tovrel::archive
