#pragma once
// What the file operations of the local back end share with other modules: the rename that never
// replaces, and the stamps a move across devices proves its source unchanged with.
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "core/result.hpp"

namespace tovrel::vfs {
class FileSystem;
}  // namespace tovrel::vfs

namespace tovrel::local {

// Renames without ever replacing an existing `to` (platform::rename, on the runtime). The error is the
// system's own (its os_code tells the kind, e.g. EXDEV across file systems), not yet a sentence; a
// failed runtime task gives "background task failed".
Result<void> rename_without_replacing(const std::string& from, const std::string& to, std::stop_token stop = {});

// What a move across devices records about its source before copying it and checks before deleting it:
// an entry stamp of the operations layer.
class MoveStamp {
 public:
  virtual ~MoveStamp() = default;
  // Nothing when the entry at `path` is still the one stamped; else the sentence that says it changed
  // (or why it cannot be examined).
  virtual Result<void> check(vfs::FileSystem& fs, const std::string& path, std::stop_token stop) = 0;
};

// Takes the stamp of the entry at `path` on `fs`; the error sentence when it cannot be examined.
using MoveStamper =
    std::function<Result<std::unique_ptr<MoveStamp>>(vfs::FileSystem& fs, const std::string& path, std::stop_token stop)>;

// Installs the stamps moves across devices use, once at start-up (before any move runs). Until then
// such a move refuses to start, since it could not prove that deleting its source loses nothing.
void install_move_stamper(MoveStamper stamper);

// The text of a move across devices while no stamps are installed (after "cannot move {} to {}: ").
inline constexpr const char* kNoMoveStamps = "entry stamps are not available";

}  // namespace tovrel::local
