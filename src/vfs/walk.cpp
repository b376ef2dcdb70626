#include "vfs/walk.hpp"

#include <limits>
#include <variant>

#include "core/blocking.hpp"
#include "vfs/stream.hpp"

namespace tovrel::vfs::walk {

SizeEntry SizeEntry::from_meta(const FileMeta& meta) {
  if (meta.is_dir && !meta.is_symlink) return dir(meta.path);
  return file(meta.size);
}

TreeSize measure_tree(const std::string& root, SizeLister list, std::stop_token stop) {
  TreeSize total;
  auto add_bytes = [&total](std::uint64_t size) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    total.bytes = kMax - total.bytes < size ? kMax : total.bytes + size;
  };
  auto lister = [list = std::move(list)](const std::string& folder, const std::monostate&, std::stop_token token) {
    return list(folder, std::move(token));
  };
  auto visit = [&](const std::string&, std::monostate&, SizeListing&& listing,
                   WalkQueue<std::monostate>& queue) -> Result<void> {
    if (!listing) {
      total.partial = true;
      return {};
    }
    for (auto& item : *listing) {
      if (!item) {
        total.partial = true;
      } else if (item->folder) {
        ++total.dirs;
        queue.push(std::move(item->path), {});
      } else {
        ++total.files;
        add_bytes(item->size);
      }
    }
    return {};
  };
  std::vector<std::pair<std::string, std::monostate>> starts;
  starts.emplace_back(root, std::monostate{});
  auto end = walk_directories(std::move(starts), 1, std::move(lister), std::move(visit), std::move(stop));
  if (!end || *end == WalkEnd::stopped) total.partial = true;
  return total;
}

}  // namespace tovrel::vfs::walk

namespace tovrel::vfs {

namespace {

// Pulls the inner stream on the runtime, one item at a time, so that a request can stop waiting for an
// item that does not come. A request stopped by its token leaves the pull running for the next request.
class StallGuard final : public ListingStream {
 public:
  StallGuard(StreamPtr<DirectoryBatch> inner, std::chrono::steady_clock::duration limit)
      : inner_(std::move(inner)), limit_(limit) {}

  std::optional<ListingItem> next(std::stop_token stop) override {
    if (over_) return std::nullopt;
    using Clock = std::chrono::steady_clock;
    const auto now = Clock::now();
    std::optional<Clock::time_point> deadline;
    if (limit_ <= Clock::duration::zero()) {
      deadline = now;
    } else if (limit_ <= Clock::time_point::max() - now) {
      deadline = now + limit_;
    }

    if (!pulling_)
      pulling_.emplace(core::start_blocking([inner = inner_](std::stop_token token) { return inner->next(token); }));
    auto item = pulling_->wait(stop, deadline);
    if (item) {
      pulling_.reset();
      if (!*item) end();
      return std::move(*item);
    }
    if (item.error() == core::Unanswered::stopped) return ListingItem(std::unexpect, Error::cancelled());
    end();
    if (item.error() == core::Unanswered::failed) return ListingItem(std::unexpect, Error(core::kTaskFailed));
    return ListingItem(std::unexpect, Error(kDeviceNotResponding));
  }

 private:
  // No more pulls: a pull still running is abandoned and the inner stream goes with its last holder.
  void end() {
    over_ = true;
    pulling_.reset();
    inner_.reset();
  }

  std::shared_ptr<ListingStream> inner_;  // shared with the pull running on the runtime, if any
  std::optional<core::Background<std::optional<ListingItem>>> pulling_;
  std::chrono::steady_clock::duration limit_;
  bool over_ = false;
};

}  // namespace

StreamPtr<DirectoryBatch> give_up_when_stalled(StreamPtr<DirectoryBatch> inner,
                                               std::chrono::steady_clock::duration limit) {
  return std::make_unique<StallGuard>(std::move(inner), limit);
}

}  // namespace tovrel::vfs
