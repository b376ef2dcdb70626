#pragma once
// Unpacking one archive on this computer into a hidden temporary folder inside the destination, with
// every hostile name refused, then moving what it holds into the destination in one short step under
// free names. Nothing outside the temporary folder is written before that step, and nothing existing is
// ever replaced.
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "vfs/file_system.hpp"
#include "vfs/progress.hpp"

namespace tovrel::archive {

inline constexpr std::uint64_t kExtractLimit = 100ull << 30;  // bytes read, and bytes written
inline constexpr std::string_view kExtractPrefix = ".tovrel-extract-";

// An archive unpacked and waiting in its temporary folder; dropping it removes the folder.
class Prepared {
 public:
  Prepared(std::string folder, std::string payload) : folder_(std::move(folder)), payload_(std::move(payload)) {}
  Prepared(Prepared&& o) noexcept : folder_(std::move(o.folder_)), payload_(std::move(o.payload_)) {
    o.folder_.clear();
  }
  Prepared& operator=(Prepared&&) = delete;
  ~Prepared();
  const std::string& folder() const { return folder_; }
  const std::string& payload() const { return payload_; }
  // Removes the temporary folder.
  Result<void> discard() &&;
  // Hands the folder's removal to the caller.
  std::string release() && { return std::exchange(folder_, {}); }

 private:
  std::string folder_;
  std::string payload_;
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

// Removes a temporary folder: "Temporary folder remains at {}: {}".
Result<void> cleanup(const std::string& folder);

}  // namespace tovrel::archive
