#pragma once
// The folder walker every tree walk is built on, and its tree-size form.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "core/stop.hpp"
#include "vfs/records.hpp"

namespace tovrel::vfs::walk {

enum class WalkEnd { complete, stopped };

// The queue of folders still to be listed, as `visit` sees it: it may append folders with their values.
template <class V>
class WalkQueue {
 public:
  void push(std::string folder, V value) { items_.emplace_back(std::move(folder), std::move(value)); }
  bool empty() const { return items_.empty(); }
  std::size_t size() const { return items_.size(); }

 private:
  template <class, class, class>
  friend class Walker;
  std::deque<std::pair<std::string, V>> items_;
};

namespace detail {
template <class V, class List>
using listing_t = std::remove_cvref_t<std::invoke_result_t<List&, const std::string&, const V&, std::stop_token>>;
}  // namespace detail

template <class V, class List, class Visit>
class Walker {
 public:
  using L = detail::listing_t<V, List>;
  using VisitResult = std::remove_cvref_t<std::invoke_result_t<Visit&, const std::string&, V&, L&&, WalkQueue<V>&>>;
  using E = typename VisitResult::error_type;
  using Outcome = std::expected<WalkEnd, E>;

  Walker(std::int64_t limit, std::stop_token token, List list, Visit visit)
      : limit_(limit < 1 ? 1 : static_cast<std::size_t>(limit)),
        token_(std::move(token)),
        list_(std::make_shared<List>(std::move(list))),
        visit_(std::move(visit)),
        shared_(std::make_shared<Shared>()) {}

  ~Walker() { shared_->abandon.request_stop(); }

  Outcome run(std::vector<std::pair<std::string, V>> starts) {
    for (auto& s : starts) queue_.items_.push_back(std::move(s));
    // Without a token that can stop, one listing at a time can run on this very thread.
    const bool inline_listing = limit_ == 1 && !token_.stop_possible();
    std::size_t running = 0;
    for (;;) {
      if (inline_listing) {
        if (queue_.items_.empty()) return WalkEnd::complete;
        auto [folder, value] = std::move(queue_.items_.front());
        queue_.items_.pop_front();
        L result = (*list_)(folder, value, shared_->abandon.get_token());
        auto r = visit_(folder, value, std::move(result), queue_);
        if (!r) return Outcome(std::unexpect, std::move(r).error());
        continue;
      }
      while (running < limit_ && !queue_.items_.empty()) {
        start(std::move(queue_.items_.front()));
        queue_.items_.pop_front();
        ++running;
      }
      if (running == 0) return WalkEnd::complete;
      std::optional<Finished> finished;
      {
        std::unique_lock lock(shared_->mu);
        for (;;) {
          if (stopped()) return WalkEnd::stopped;  // the destructor abandons the running listings
          if (!shared_->finished.empty()) break;
          shared_->cv.wait(lock, token_, [&] { return !shared_->finished.empty(); });
        }
        finished.emplace(std::move(shared_->finished.front()));
        shared_->finished.pop_front();
      }
      --running;
      if (stopped()) return WalkEnd::stopped;
      auto r = visit_(finished->folder, finished->value, std::move(finished->result), queue_);
      if (!r) return Outcome(std::unexpect, std::move(r).error());
    }
  }

 private:
  struct Finished {
    std::string folder;
    V value;
    L result;
  };
  struct Shared {
    std::mutex mu;
    std::condition_variable_any cv;
    std::deque<Finished> finished;
    std::stop_source abandon;
  };

  bool stopped() const { return token_.stop_requested(); }

  void start(std::pair<std::string, V> item) {
    core::spawn([shared = shared_, list = list_, item = std::move(item)]() mutable {
      auto token = shared->abandon.get_token();
      if (token.stop_requested()) return;
      L result = (*list)(item.first, item.second, token);
      std::lock_guard lock(shared->mu);
      shared->finished.push_back(Finished{std::move(item.first), std::move(item.second), std::move(result)});
      shared->cv.notify_all();
    });
  }

  std::size_t limit_;
  std::stop_token token_;
  std::shared_ptr<List> list_;  // shared with listings that may outlive an abandoned walk
  Visit visit_;
  std::shared_ptr<Shared> shared_;
  WalkQueue<V> queue_;
};

// The folder walker. `starts` are the starting folders, each with the value attached to it; `limit`
// listings run at once (below 1 counts as 1), on the runtime when more than one may run or when the walk
// can be stopped; a stopped `token` ends the walk at once, abandoning the listings still running. `list(folder, value,
// token)` lists one folder and answers the caller's listing type; its token is stopped when the walk abandons it, and
// everything it uses must outlive it (the walk keeps its own copy of `list` alive for it). `visit(folder, value,
// listing, queue)` receives each finished listing, never two at once, in the order listings finish; it may append
// folders to `queue` and ends the walk by answering an error (std::expected<void, E>).
// With limit 1 the folders are listed one at a time, breadth first.
template <class V, class List, class Visit>
auto walk_directories(std::vector<std::pair<std::string, V>> starts, std::int64_t limit, List list, Visit visit,
                      std::stop_token token = {}) {
  Walker<V, List, Visit> walker(limit, std::move(token), std::move(list), std::move(visit));
  return walker.run(std::move(starts));
}

// One entry seen by a tree-size walk: a folder to descend into, or a file of some size.
struct SizeEntry {
  bool folder = false;
  std::string path;        // the folder's path
  std::uint64_t size = 0;  // the file's size in bytes

  static SizeEntry dir(std::string path) { return SizeEntry{true, std::move(path), 0}; }
  static SizeEntry file(std::uint64_t size) { return SizeEntry{false, {}, size}; }
  // A folder exactly when the record is a folder and not a link (a link to a folder counts as a file of
  // the link's reported size).
  static SizeEntry from_meta(const FileMeta& meta);

  bool operator==(const SizeEntry&) const = default;
};

// Lists one folder for a tree-size walk: each item an entry or the error of an unreadable entry.
using SizeListing = Result<std::vector<Result<SizeEntry>>>;
using SizeLister = std::function<SizeListing(const std::string& folder, std::stop_token stop)>;

// Counts the tree below `root`, one folder at a time, breadth first. A failed listing, an unreadable
// entry or a stop (the token stopped) makes the result partial; the root itself is not
// counted in `dirs`, and the byte sum stays at the largest value instead of overflowing.
TreeSize measure_tree(const std::string& root, SizeLister list, std::stop_token stop = {});

}  // namespace tovrel::vfs::walk
