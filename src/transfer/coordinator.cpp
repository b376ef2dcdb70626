#include "transfer/coordinator.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "core/runtime.hpp"
#include "core/stop.hpp"

namespace tovrel::transfer::coordinator {

namespace {

struct Folder {
  std::string source;
  std::string destination;
  std::optional<std::uint32_t> mode;
};

struct FileJob {
  std::string source;
  std::string destination;
  std::optional<std::uint32_t> mode;
};

// The file copies of one tree copy running side by side: a queue of at most `width` files waiting, fed
// by the walk and emptied by up to `width` tasks on the runtime. When no task could be started the walk
// copies the files itself. The first failure stops every copy still running (through the token they
// were given) and drops the queue.
class Lanes {
 public:
  Lanes(CopyBackend& backend, const std::shared_ptr<vfs::Progress>& progress, std::size_t width, std::stop_token stop)
      : backend_(backend), progress_(progress), width_(width), either_(std::move(stop), halt_.get_token()) {}
  ~Lanes() { (void)finish(true); }
  Lanes(const Lanes&) = delete;
  Lanes& operator=(const Lanes&) = delete;

  // Hands one file copy over, waiting while the queue is full; answers the first failure of any copy so
  // far. Without a task to run it, the file is copied on this thread.
  Result<void> run(FileJob job) {
    std::unique_lock lock(mu_);
    if (failure_) return fail(*failure_);
    if (tasks_ < width_ && queue_.size() >= idle_) start_task();
    if (tasks_ == 0) {
      lock.unlock();
      copy(job);
      lock.lock();
    } else {
      cv_.wait(lock, [&] { return queue_.size() < width_ || failure_; });
      if (!failure_) {
        queue_.push_back(std::move(job));
        cv_.notify_all();
      }
    }
    if (failure_) return fail(*failure_);
    return {};
  }

  // Waits until every file handed over has been copied, or, with `halt`, stops the copies still
  // running and drops those waiting. Answers the first failure of a copy that was not halted.
  Result<void> finish(bool halt) {
    if (halt) stop_all();
    std::unique_lock lock(mu_);
    closing_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return tasks_ == 0; });
    if (failure_) return fail(*failure_);
    return {};
  }

  // Whether any copy may have left output at the destination.
  bool created() const {
    std::lock_guard lock(mu_);
    return created_;
  }

 private:
  // Called with the lock held.
  void start_task() {
    try {
      core::spawn([this] { serve(); });
      ++tasks_;
    } catch (...) {
      // No thread to spare: the tasks already going take the files, or else the walk itself.
    }
  }

  void serve() {
    std::unique_lock lock(mu_);
    for (;;) {
      ++idle_;
      cv_.wait(lock, [&] { return !queue_.empty() || closing_; });
      --idle_;
      if (queue_.empty()) break;
      FileJob job = std::move(queue_.front());
      queue_.pop_front();
      cv_.notify_all();  // room for the walk's next file
      lock.unlock();
      copy(job);
      lock.lock();
    }
    --tasks_;
    cv_.notify_all();
  }

  void copy(FileJob& job) {
    bool made = false;
    auto copied = backend_.copy_file(job.source, job.destination, progress_, made, job.mode, either_.token());
    bool first = false;
    {
      std::lock_guard lock(mu_);
      if (made) created_ = true;
      if (!copied && !failure_ && !halted_) {
        failure_ = std::move(copied.error());
        first = true;
      }
    }
    if (first) stop_all();
  }

  void stop_all() {
    {
      std::lock_guard lock(mu_);
      halted_ = true;
      queue_.clear();
      cv_.notify_all();  // a walk waiting for room sees the failure
    }
    // Outside the lock: the stop runs the callbacks of every wait of the copies still running.
    halt_.request_stop();
  }

  CopyBackend& backend_;
  std::shared_ptr<vfs::Progress> progress_;
  const std::size_t width_;
  std::stop_source halt_;
  core::EitherStop either_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<FileJob> queue_;
  std::size_t tasks_ = 0;  // tasks started and not yet ended
  std::size_t idle_ = 0;   // tasks waiting for a file
  bool closing_ = false;
  bool halted_ = false;
  bool created_ = false;
  std::optional<Error> failure_;
};

Result<void> walk(CopyBackend& backend, const std::string& source, const std::string& destination,
                  const std::shared_ptr<vfs::Progress>& progress, bool& created, std::optional<Lanes>& lanes,
                  std::vector<Folder>& folders, std::stop_token stop) {
  std::vector<ChildPair> work;
  work.reserve(1);
  work.emplace_back(source, destination);

  while (!work.empty()) {
    auto [from, to] = std::move(work.back());
    work.pop_back();
    TRY(progress->checkpoint(stop));
    auto entry = TRY(backend.inspect(from, stop));
    progress->set_current(entry.name);
    switch (entry.kind) {
      case EntryKind::folder: {
        TRY(backend.create_directory(to, stop));
        created = true;
        if (!lanes && backend.file_lanes() > 1) lanes.emplace(backend, progress, backend.file_lanes(), stop);
        auto children = TRY(backend.children(from, to, stop));
        for (;;) {
          TRY(progress->checkpoint(stop));
          auto item = children->next(stop);
          if (!item) break;
          if (!*item) return fail(std::move(item->error()));
          work.push_back(std::move(**item));
        }
        folders.push_back(Folder{std::move(from), std::move(to), entry.mode});
        break;
      }
      case EntryKind::file:
        if (lanes)
          TRY(lanes->run(FileJob{std::move(from), std::move(to), entry.mode}));
        else
          TRY(backend.copy_file(from, to, progress, created, entry.mode, stop));
        break;
      case EntryKind::link:
        TRY(backend.copy_symlink(from, to, stop));
        created = true;
        break;
    }
  }
  return {};
}

}  // namespace

Result<void> copy_tree(CopyBackend& backend, const std::string& source, const std::string& destination,
                       const std::shared_ptr<vfs::Progress>& progress, bool& created, std::stop_token stop) {
  std::vector<Folder> folders;
  std::optional<Lanes> lanes;
  auto walked = walk(backend, source, destination, progress, created, lanes, folders, stop);
  if (lanes) {
    // A failure of the walk stops the file copies; one of theirs came first and is the answer.
    auto copied = lanes->finish(!walked);
    if (lanes->created()) created = true;
    TRY(copied);
  }
  TRY(walked);

  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    TRY(progress->checkpoint(stop));
    TRY(backend.finish_directory(it->source, it->destination, it->mode, stop));
  }
  return {};
}

Result<void> copy(CopyBackend& backend, const std::string& source, const std::string& destination,
                  const std::shared_ptr<vfs::Progress>& progress, std::stop_token stop) {
  bool created = false;
  auto result = copy_tree(backend, source, destination, progress, created, stop);
  if (result || !created) return result;
  // The clean-up runs even when the copy was stopped: what it made must not stay behind half done.
  auto cleaned = backend.cleanup(destination, {});
  if (cleaned) return result;
  return fail(Error(result.error().message + "; partial output may remain at " + backend.describe(destination) + ": " +
                    cleaned.error().message));
}

}  // namespace tovrel::transfer::coordinator
