/*
 * Brackets a caller's copy with a stamp and a removal record of the source, and reaches the
 * removal only after the copy and the stamp check have both succeeded.
 */
#include "transfer/move_removal.hpp"

#include "vfs/listed.hpp"
#include "vfs/move_stamp.hpp"

namespace tovrel::transfer {

Result<void> move_by_copy(vfs::FileSystem& fs, const std::string& path, bool recursive,
                          const std::function<Result<void>()>& copy, const MoveTexts& texts, std::stop_token stop) {
  auto stamper = vfs::move_stamper();
  if (!stamper || !*stamper) return fail(Error(texts.refused + vfs::kNoMoveStamps));
  auto stamp = TRY((*stamper)(fs, path, stop));
  // Recorded before the copy starts, so that an entry altered or added meanwhile differs from the
  // record the removal goes by.
  auto snapshot = TRY(fs.prepare_move_removal(path, stop));
  TRY(copy());
  if (auto unchanged = stamp->check(fs, path, stop); !unchanged)
    return fail(Error(texts.kept + unchanged.error().message));
  auto removed = fs.remove_moved(path, recursive, snapshot, stop);
  if (removed) return {};
  if (texts.kept_on_removal)
    if (auto first = vfs::first_kept(removed.error())) return fail(Error(texts.kept + first->message));
  return fail(Error(texts.not_removed + removed.error().message));
}

}  // namespace tovrel::transfer
