#include "operations/stamps.hpp"

#include <algorithm>
#include <utility>

#include "vfs/listed.hpp"
#include "vfs/move_stamp.hpp"
#include "vfs/walk.hpp"

namespace tovrel::operations {

namespace {

bool real_folder(const vfs::FileMeta& m) { return m.is_dir && !m.is_symlink; }

Error changed(const std::string& path) { return vfs::changed_entry(path); }

}  // namespace

Result<EntryStamp> EntryStamp::capture(vfs::FileSystem& fs, const std::string& path, std::stop_token stop) {
  vfs::FileMeta meta = TRY(fs.meta(path, stop));
  if (!real_folder(meta)) return EntryStamp(std::move(meta), std::nullopt);
  auto below = TRY(descendants(fs, path, stop));
  return EntryStamp(std::move(meta), std::move(below));
}

Result<void> EntryStamp::check(vfs::FileSystem& fs, const std::string& path, std::stop_token stop) const {
  vfs::FileMeta now = TRY(fs.meta(path, stop));
  const bool folder = descendants_.has_value();
  if (!matches_with(meta_, now, folder)) return fail(changed(path));
  if (!folder) return {};
  auto below = TRY(descendants(fs, path, stop));
  if (below.size() != descendants_->size()) return fail(changed(path));
  for (std::size_t i = 0; i < below.size(); ++i) {
    const auto& then = (*descendants_)[i];
    if (then.path != below[i].path || !matches_with(then, below[i], true)) return fail(changed(path));
  }
  return {};
}

bool EntryStamp::matches_with(const vfs::FileMeta& stamped, const vfs::FileMeta& current, bool ignore_folder_time) {
  return vfs::same_entry(stamped, current, ignore_folder_time);
}

Result<std::vector<vfs::FileMeta>> EntryStamp::descendants(vfs::FileSystem& fs, const std::string& folder,
                                                           std::stop_token stop) {
  std::vector<vfs::FileMeta> out;
  // One listing at a time and no token of its own: the walk lists on this thread, breadth first.
  auto walked = vfs::walk::walk_directories<char>(
      {{folder, 0}}, 1,
      [&fs, stop](const std::string& dir, const char&, std::stop_token) { return fs.scan_dir(dir, stop); },
      [&out](const std::string&, char&, Result<std::vector<vfs::FileMeta>>&& listing,
             vfs::walk::WalkQueue<char>& queue) -> Result<void> {
        if (!listing) return fail(std::move(listing).error());
        for (auto& entry : *listing) {
          if (real_folder(entry)) queue.push(entry.path, 0);
          out.push_back(std::move(entry));
        }
        return {};
      });
  if (!walked) return fail(std::move(walked).error());
  std::sort(out.begin(), out.end(), [](const vfs::FileMeta& a, const vfs::FileMeta& b) { return a.path < b.path; });
  return out;
}

namespace {

class MoveEntryStamp final : public vfs::MoveStamp {
 public:
  explicit MoveEntryStamp(EntryStamp stamp) : stamp_(std::move(stamp)) {}
  Result<void> check(vfs::FileSystem& fs, const std::string& path, std::stop_token stop) override {
    return stamp_.check(fs, path, stop);
  }

 private:
  EntryStamp stamp_;
};

}  // namespace

void install_move_stamps() {
  vfs::install_move_stamper([](vfs::FileSystem& fs, const std::string& path,
                               std::stop_token stop) -> Result<std::unique_ptr<vfs::MoveStamp>> {
    auto stamp = TRY(EntryStamp::capture(fs, path, stop));
    return std::unique_ptr<vfs::MoveStamp>(std::make_unique<MoveEntryStamp>(std::move(stamp)));
  });
}

}  // namespace tovrel::operations
