#pragma once
// A move that copies and then removes its source, built from two calls every back end offers: the
// record of an entry (`prepare_move_removal`, the back end's own stamp of each entry below it) and the
// removal of what is still as recorded (`remove_moved`). Around them the move proves, with the entry
// stamps the operations layer installs (`vfs::move_stamper`), that the source did not change while it
// was copied.
#include <functional>
#include <stop_token>
#include <string>

#include "core/result.hpp"
#include "vfs/file_system.hpp"

namespace tovrel::transfer {

// What a move answers when it ends short, each written before the reason's own text.
struct MoveTexts {
  std::string refused;      // no entry stamps are installed: before `vfs::kNoMoveStamps`
  std::string kept;         // the source changed during the copy: "Copied to {}, but original kept: "
  std::string not_removed;  // the removal failed: "copied to {}, but the original could not be removed: "
  // Whether a removal that kept changed or new entries answers as `kept`, naming the first of them,
  // instead of as `not_removed`.
  bool kept_on_removal = false;
};

// Moves the entry `path` of `fs` by running `copy`: the source is stamped and recorded first, proved
// unchanged once the copy is whole, and then removed as recorded (deepest first, keeping what changed
// or appeared). A failure of `copy` (a cancel included) passes through unchanged and the source stays.
Result<void> move_by_copy(vfs::FileSystem& fs, const std::string& path, bool recursive,
                          const std::function<Result<void>()>& copy, const MoveTexts& texts, std::stop_token stop);

}  // namespace tovrel::transfer
