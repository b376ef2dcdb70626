#include "operations/stamps.hpp"

#include <algorithm>
#include <utility>

#include "core/large_pages.hpp"
#include "router/vfs_router.hpp"
#include "vfs/listed.hpp"
#include "vfs/move_stamp.hpp"
#include "vfs/walk.hpp"

namespace tovrel::operations {

namespace {

bool real_folder(const vfs::FileMeta& m) { return m.is_dir && !m.is_symlink; }

Error changed(const std::string& path) { return vfs::changed_entry(path); }

}  // namespace

template <class FileSystem, class Place>
Result<EntryStamp> EntryStamp::capture_in(FileSystem& fs, const Place& at, std::stop_token stop) {
  vfs::FileMeta meta = TRY(fs.meta(at, stop));
  if (!real_folder(meta)) return EntryStamp(std::move(meta), std::nullopt);
  auto below = TRY(descendants(fs, at, stop));
  return EntryStamp(std::move(meta), std::move(below));
}

template <class FileSystem, class Place>
Result<void> EntryStamp::check_in(FileSystem& fs, const Place& at, const std::string& path,
                                  std::stop_token stop) const {
  vfs::FileMeta now = TRY(fs.meta(at, stop));
  const bool folder = descendants_.has_value();
  if (!matches_with(meta_, now, folder)) return fail(changed(path));
  if (!folder) return {};
  auto below = TRY(descendants(fs, at, stop));
  if (below.size() != descendants_->size()) return fail(changed(path));
  for (std::size_t i = 0; i < below.size(); ++i) {
    const auto& then = (*descendants_)[i];
    if (then.path != below[i].path || !matches_with(then, below[i], true)) return fail(changed(path));
  }
  return {};
}

Result<EntryStamp> EntryStamp::capture(vfs::FileSystem& fs, const std::string& path, std::stop_token stop) {
  return capture_in(fs, path, stop);
}

Result<EntryStamp> EntryStamp::capture_at(router::VfsRouter& router, const router::Location& location,
                                          std::stop_token stop) {
  return capture_in(router, location, stop);
}

Result<void> EntryStamp::check(vfs::FileSystem& fs, const std::string& path, std::stop_token stop) const {
  return check_in(fs, path, path, stop);
}

Result<void> EntryStamp::check_at(router::VfsRouter& router, const router::Location& location,
                                  std::stop_token stop) const {
  return check_in(router, location, location.text(), stop);
}

bool EntryStamp::matches_with(const vfs::FileMeta& stamped, const vfs::FileMeta& current, bool ignore_folder_time) {
  return vfs::same_entry(stamped, current, ignore_folder_time);
}

namespace {

// Listings of one depth of a local tree that run side by side when a stamp takes a tree.
constexpr std::size_t kLocalListings = 4;

// Everything below `folder`, sorted by path byte by byte: `list` lists one folder given its place,
// `below` gives the place of a real folder of a listing. Up to `width` folders are listed at once (one
// at a time, breadth first, when it is 1); the first listing that fails ends the walk with its error.
template <class Place, class List, class Below>
Result<std::vector<vfs::FileMeta>> walk_below(std::string text, Place folder, std::size_t width, List list,
                                              Below below) {
  std::vector<vfs::FileMeta> out;
  std::vector<std::pair<std::string, Place>> start;
  start.emplace_back(std::move(text), std::move(folder));
  auto walked = vfs::walk::walk_directories<Place>(
      std::move(start), static_cast<std::int64_t>(width),
      [list](const std::string&, const Place& at, std::stop_token) { return list(at); },
      [&out, &below](const std::string&, Place& at, Result<std::vector<vfs::FileMeta>>&& listing,
                     vfs::walk::WalkQueue<Place>& queue) -> Result<void> {
        if (!listing) return fail(std::move(listing).error());
        core::grow_large(out, out.size() + listing->size());
        for (auto& entry : *listing) {
          if (real_folder(entry)) queue.push(entry.path, below(at, entry));
          out.push_back(std::move(entry));
        }
        return {};
      });
  if (!walked) return fail(std::move(walked).error());
  std::sort(out.begin(), out.end(), [](const vfs::FileMeta& a, const vfs::FileMeta& b) { return a.path < b.path; });
  return out;
}

}  // namespace

Result<std::vector<vfs::FileMeta>> EntryStamp::descendants(vfs::FileSystem& fs, const std::string& folder,
                                                           std::stop_token stop) {
  return walk_below(
      folder, folder, 1, [&fs, stop](const std::string& dir) { return fs.scan_dir(dir, stop); },
      [](const std::string&, const vfs::FileMeta& entry) { return entry.path.str(); });
}

Result<std::vector<vfs::FileMeta>> EntryStamp::descendants_at(router::VfsRouter& router, const router::Location& folder,
                                                              std::stop_token stop) {
  // The local disk lists folders side by side; other back ends one at a time, as they always have.
  const std::size_t width = folder.is_local() ? kLocalListings : 1;
  return walk_below(
      folder.text(), folder, width, [&router, stop](const router::Location& dir) { return router.scan_dir(dir, stop); },
      [&router](const router::Location& dir, const vfs::FileMeta& entry) {
        // The subfolder's location from its folder's and its name; its listed path when that fails.
        auto child = router.child(dir, entry.name);
        return child ? std::move(*child) : router::Location(entry.path);
      });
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
