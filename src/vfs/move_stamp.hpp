#pragma once
// The stamps a move across devices proves its source unchanged with: the operations layer makes them,
// a back end that moves by copying and deleting takes them before the copy and checks them before the
// delete.
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "core/result.hpp"

namespace tovrel::vfs {

class FileSystem;

// What a move across devices records about its source before copying it and checks before deleting it:
// an entry stamp of the operations layer.
class MoveStamp {
 public:
  virtual ~MoveStamp() = default;
  // Nothing when the entry at `path` is still the one stamped; else the sentence that says it changed
  // (or why it cannot be examined).
  virtual Result<void> check(FileSystem& fs, const std::string& path, std::stop_token stop) = 0;
};

// Takes the stamp of the entry at `path` on `fs`; the error sentence when it cannot be examined.
using MoveStamper =
    std::function<Result<std::unique_ptr<MoveStamp>>(FileSystem& fs, const std::string& path, std::stop_token stop)>;

// Installs the stamps moves across devices use, once at start-up (before any move runs). Until then
// such a move refuses to start, since it could not prove that deleting its source loses nothing.
void install_move_stamper(MoveStamper stamper);

// The stamper installed last; null (or empty) when none is.
std::shared_ptr<const MoveStamper> move_stamper();

// The text of a move across devices while no stamps are installed (after "cannot move {} to {}: ").
inline constexpr const char* kNoMoveStamps = "entry stamps are not available";

}  // namespace tovrel::vfs
