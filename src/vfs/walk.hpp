#pragma once
// The folder walker every tree walk is built on, and its tree-size form.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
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

// The walk's workers are tasks on the runtime, started as folders come (never more than the limit), each
// taking folders from one queue for as long as there are any. A worker that finishes a listing leaves it
// with the others waiting for their visit and visits them all unless another worker is visiting already,
// which then visits it too: visits never run at once, yet no listing waits for a thread to take it over
// and a folder costs no wake-up while there is work. A worker sleeps only when no folder is left; the
// caller sleeps until the walk ends or its token is stopped.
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
        list_(std::move(list)),
        visit_(std::move(visit)) {}

  ~Walker() {
    if (shared_) shared_->abandon.request_stop();
  }
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;

  Outcome run(std::vector<std::pair<std::string, V>> starts) {
    // Without a token that can stop, one listing at a time can run on this very thread.
    if (limit_ == 1 && !token_.stop_possible()) {
      std::deque<std::pair<std::string, V>> queue(std::make_move_iterator(starts.begin()),
                                                  std::make_move_iterator(starts.end()));
      WalkQueue<V> found;
      while (!queue.empty()) {
        auto [folder, value] = std::move(queue.front());
        queue.pop_front();
        L result = list_(folder, value, std::stop_token());
        auto r = visit_(folder, value, std::move(result), found);
        if (!r) return Outcome(std::unexpect, std::move(r).error());
        for (auto& item : found.items_) queue.push_back(std::move(item));
        found.items_.clear();
      }
      return WalkEnd::complete;
    }
    if (starts.empty()) return WalkEnd::complete;
    if (token_.stop_requested()) return WalkEnd::stopped;
    shared_ = std::make_shared<Shared>(limit_, token_, std::make_shared<List>(std::move(list_)), &visit_);
    std::size_t first = 0;
    {
      std::lock_guard lock(shared_->mu);
      for (auto& s : starts) shared_->queue.push_back(std::move(s));
      first = std::min(limit_, shared_->queue.size());
      shared_->workers = first;
    }
    for (std::size_t i = 0; i < first; ++i) spawn_worker(shared_);

    auto& s = *shared_;
    std::unique_lock lock(s.mu);
    s.end_cv.wait(lock, token_, [&] { return s.state != State::running; });
    if (s.state == State::running) {
      // Stopped: the workers leave as they come back, a listing still running is abandoned (by the
      // destructor), and a visit under way is waited for, since it uses the caller's state.
      s.state = State::abandoned;
      s.work_cv.notify_all();
      s.end_cv.wait(lock, [&] { return !s.visiting; });
      return WalkEnd::stopped;
    }
    s.end_cv.wait(lock, [&] { return !s.visiting; });
    // Taken out of the shared state: the exception belongs to this thread from now on.
    if (s.thrown) std::rethrow_exception(std::exchange(s.thrown, nullptr));
    if (s.error) return Outcome(std::unexpect, std::move(*s.error));
    return WalkEnd::complete;
  }

 private:
  enum class State { running, complete, failed, abandoned };
  using Item = std::pair<std::string, V>;
  struct Finished {
    std::string folder;
    V value;
    L result;
  };
  // Everything the workers share, kept alive by listings that may outlive an abandoned walk. The visitor
  // is the caller's, used only while the walk runs and only by the worker that set `visiting`.
  struct Shared {
    Shared(std::size_t lim, std::stop_token token, std::shared_ptr<List> l, Visit* v)
        : limit(lim), stop(std::move(token)), list(std::move(l)), visit(v) {}

    const std::size_t limit;
    const std::stop_token stop;
    const std::shared_ptr<List> list;
    Visit* const visit;
    std::stop_source abandon;

    std::mutex mu;
    std::condition_variable work_cv;     // workers without a folder to list
    std::condition_variable_any end_cv;  // the caller
    std::deque<Item> queue;              // folders not listed yet
    std::vector<Finished> finished;      // listings waiting for their visit
    std::size_t listing = 0;             // listings running
    std::size_t workers = 0;             // workers started
    std::size_t sleepers = 0;            // workers waiting on work_cv
    bool visiting = false;
    State state = State::running;
    std::optional<E> error;
    std::exception_ptr thrown;

    // As many listings run or wait for their visit as the limit allows, so that a visit that waits (a
    // pause) holds the walk back after at most that many more listings.
    bool may_list() const { return !queue.empty() && listing + finished.size() < limit; }

    void end(State how) {
      state = how;
      work_cv.notify_all();
      end_cv.notify_all();
    }

    // Wakes sleeping workers for `ready` folders that may be listed now; answers how many workers to start.
    std::size_t wake(std::size_t ready) {
      const std::size_t woken = std::min(ready, sleepers);
      if (woken > 0 && woken == sleepers)
        work_cv.notify_all();
      else
        for (std::size_t i = 0; i < woken; ++i) work_cv.notify_one();
      const std::size_t start = std::min(ready - woken, limit - workers);
      workers += start;
      return start;
    }
  };

  // The walk's lock is held for a few queue operations at a time: a worker that finds it taken spins a
  // little before it sleeps, which costs far less than a sleep and a wake-up.
  static void acquire(std::unique_lock<std::mutex>& lock) {
    for (int i = 0; i < 200; ++i) {
      if (lock.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#elif defined(__aarch64__)
      asm volatile("yield");
#endif
    }
    lock.lock();
  }

  static void spawn_worker(const std::shared_ptr<Shared>& shared) {
    core::spawn([shared] { work(*shared, shared); });
  }

  static void start_workers(const std::shared_ptr<Shared>& shared, std::size_t n, std::unique_lock<std::mutex>& lock) {
    if (n == 0) return;
    lock.unlock();
    for (std::size_t i = 0; i < n; ++i) spawn_worker(shared);
    acquire(lock);
  }

  static void work(Shared& s, const std::shared_ptr<Shared>& shared) {
    const auto token = s.abandon.get_token();
    std::unique_lock lock(s.mu, std::defer_lock);
    acquire(lock);
    for (;;) {
      if (s.state != State::running || s.stop.stop_requested()) return;
      if (!s.finished.empty() && !s.visiting) {
        visit_round(s, shared, lock);
        continue;
      }
      if (s.may_list()) {
        Item item = std::move(s.queue.front());
        s.queue.pop_front();
        ++s.listing;
        lock.unlock();
        std::optional<L> result;
        std::exception_ptr thrown;
        try {
          result.emplace((*s.list)(item.first, item.second, token));
        } catch (...) {
          thrown = std::current_exception();
        }
        acquire(lock);
        --s.listing;
        if (s.state != State::running) {
          lock.unlock();
          return;  // the listing goes with this frame, outside the lock
        }
        if (thrown) {
          s.thrown = std::move(thrown);
          s.end(State::failed);
          return;
        }
        s.finished.push_back(Finished{std::move(item.first), std::move(item.second), std::move(*result)});
        continue;
      }
      if (s.queue.empty() && s.listing == 0 && s.finished.empty() && !s.visiting) {
        s.end(State::complete);
        return;
      }
      ++s.sleepers;
      s.work_cv.wait(lock);
      --s.sleepers;
    }
  }

  // Visits every listing waiting for its visit, then queues the folders they found.
  static void visit_round(Shared& s, const std::shared_ptr<Shared>& shared, std::unique_lock<std::mutex>& lock) {
    s.visiting = true;
    std::vector<Finished> batch;
    batch.swap(s.finished);
    // Their places in the limit are free again.
    start_workers(shared, s.wake(std::min(s.queue.size(), batch.size())), lock);
    lock.unlock();
    WalkQueue<V> found;
    std::optional<E> error;
    std::exception_ptr thrown;
    for (auto& f : batch) {
      if (s.stop.stop_requested()) break;
      try {
        auto r = (*s.visit)(f.folder, f.value, std::move(f.result), found);
        if (!r) {
          error.emplace(std::move(r).error());
          break;
        }
      } catch (...) {
        thrown = std::current_exception();
        break;
      }
    }
    batch.clear();
    acquire(lock);
    s.visiting = false;
    if (s.state != State::running) {
      s.end_cv.notify_all();  // the caller waits for the visit to end
      return;
    }
    if (thrown || error) {
      s.thrown = std::move(thrown);
      s.error = std::move(error);
      s.end(State::failed);
      return;
    }
    const std::size_t n = found.items_.size();
    for (auto& item : found.items_) s.queue.push_back(std::move(item));
    // This worker lists one of them itself, unless more listings wait for their visit.
    if (n > 1 || !s.finished.empty()) start_workers(shared, s.wake(s.finished.empty() ? n - 1 : n), lock);
  }

  std::size_t limit_;
  std::stop_token token_;
  List list_;
  Visit visit_;
  std::shared_ptr<Shared> shared_;
};

// The folder walker. `starts` are the starting folders, each with the value attached to it; `limit`
// listings run at once (below 1 counts as 1), on the runtime when more than one may run or when the walk
// can be stopped; a stopped `token` ends the walk at once, abandoning the listings still running (a visit
// under way is waited for). `list(folder, value, token)` lists one folder and answers the caller's listing
// type; it runs on several threads at once, its token is stopped when the walk abandons it, and
// everything it uses must outlive it (the walk keeps its own copy of `list` alive for it): work that
// needs no other folder's listing is best done here. `visit(folder, value, listing, queue)` receives
// each finished listing, never two at once, in the order listings finish (on the walk's threads); it may
// append folders to `queue` and ends the walk by answering an error (std::expected<void, E>). An
// exception from either ends the walk and leaves it on the caller's thread.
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
