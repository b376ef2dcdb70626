#include "vfs/walk.hpp"

#include <limits>
#include <variant>

#include "vfs/stream.hpp"

namespace tovrel::vfs::walk {

bool wait_for_cancel(const core::Flag& flag, std::stop_token stop) {
  if (!flag) return false;
  for (;;) {
    if (flag->load()) return true;
    if (!core::sleep_for(kStopPoll, stop)) return flag->load();
  }
}

SizeEntry SizeEntry::from_meta(const FileMeta& meta) {
  if (meta.is_dir && !meta.is_symlink) return dir(meta.path);
  return file(meta.size);
}

TreeSize measure_tree(const std::string& root, const core::Flag& cancel, SizeLister list,
                      std::stop_token stop) {
  TreeSize total;
  auto add_bytes = [&total](std::uint64_t size) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    total.bytes = kMax - total.bytes < size ? kMax : total.bytes + size;
  };
  auto lister = [list = std::move(list)](const std::string& folder, const std::monostate&,
                                         std::stop_token token) { return list(folder, std::move(token)); };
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
  auto end = walk_directories(std::move(starts), 1, cancel, std::move(lister), std::move(visit), std::move(stop));
  if (!end || *end == WalkEnd::stopped) total.partial = true;
  return total;
}

}  // namespace tovrel::vfs::walk

namespace tovrel::vfs {

namespace {

// Pulls the inner stream on the runtime, one item at a time, so that a request can stop waiting for an
// item that does not come.
class StallGuard final : public ListingStream {
 public:
  StallGuard(StreamPtr<DirectoryBatch> inner, std::chrono::steady_clock::duration limit)
      : state_(std::make_shared<State>()), limit_(limit) {
    state_->inner = std::move(inner);
  }

  ~StallGuard() override { abandon(); }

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

    std::unique_lock lock(state_->mu);
    if (!state_->pulling && !state_->slot) {
      state_->pulling = true;
      core::spawn([state = state_] {
        auto item = state->inner->next(state->stop.get_token());
        std::lock_guard guard(state->mu);
        state->pulling = false;
        if (state->abandoned) {
          state->inner.reset();
          return;
        }
        state->slot.emplace(std::move(item));
        state->cv.notify_all();
      });
    }
    auto ready = [&] { return state_->slot.has_value(); };
    bool arrived = deadline ? state_->cv.wait_until(lock, stop, *deadline, ready)
                            : state_->cv.wait(lock, stop, ready);
    if (arrived) {
      std::optional<ListingItem> item = std::move(*state_->slot);
      state_->slot.reset();
      if (!item) {
        over_ = true;
        state_->abandoned = true;
        state_->inner.reset();
      }
      return item;
    }
    if (stop.stop_requested()) return ListingItem(std::unexpect, Error::cancelled());
    lock.unlock();
    over_ = true;
    abandon();
    return ListingItem(std::unexpect, Error(kDeviceNotResponding));
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable_any cv;
    StreamPtr<DirectoryBatch> inner;  // used by the pulling task while `pulling`, else under `mu`
    bool pulling = false;
    bool abandoned = false;
    std::optional<std::optional<ListingItem>> slot;
    std::stop_source stop;
  };

  void abandon() {
    state_->stop.request_stop();
    std::lock_guard lock(state_->mu);
    state_->abandoned = true;
    state_->slot.reset();
    if (!state_->pulling) state_->inner.reset();
  }

  std::shared_ptr<State> state_;
  std::chrono::steady_clock::duration limit_;
  bool over_ = false;
};

}  // namespace

StreamPtr<DirectoryBatch> give_up_when_stalled(StreamPtr<DirectoryBatch> inner,
                                               std::chrono::steady_clock::duration limit) {
  return std::make_unique<StallGuard>(std::move(inner), limit);
}

}  // namespace tovrel::vfs
