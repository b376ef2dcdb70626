#include "local/parallel_copy.hpp"

#include <algorithm>
#include <thread>

#include "local/paths.hpp"
#include "platform/host.hpp"

namespace tovrel::local {

namespace {

// Files handed to a worker at once.
constexpr std::size_t kBatch = 128;

}  // namespace

std::size_t copy_workers() {
  // The processors this process may run on: more workers than those only take turns on them.
  const std::size_t cores =
      platform::host::usable_processors().value_or(std::max(1u, std::thread::hardware_concurrency()));
  return std::clamp<std::size_t>(cores, 2, 4);
}

ParallelFiles::ParallelFiles(transfer::coordinator::CopyBackend& inner, std::size_t workers, Shared shared)
    : inner_(inner), workers_(std::max<std::size_t>(workers, 1)), shared_(std::move(shared)) {}

// The workers borrow the wrapped back end: they are waited for before it can go. Files not handed on
// belong to a copy that did not finish: they are dropped.
ParallelFiles::~ParallelFiles() {
  gathered_.clear();
  (void)settle();
}

Result<void> ParallelFiles::failed() {
  std::lock_guard lock(outcome_->mu);
  if (outcome_->failure) return fail(*outcome_->failure);
  return {};
}

Result<void> ParallelFiles::settle() {
  jobs_.reset();  // the workers end once the files handed on are done
  for (auto& worker : running_) (void)worker.wait();
  running_.clear();
  return failed();
}

Result<transfer::coordinator::Inspected> ParallelFiles::inspect(const std::string& source, std::stop_token stop) {
  TRY(failed());
  return inner_.inspect(source, stop);
}

Result<vfs::StreamPtr<transfer::coordinator::ChildPair>> ParallelFiles::children(const std::string& source,
                                                                                 const std::string& destination,
                                                                                 std::stop_token stop) {
  TRY(failed());
  return inner_.children(source, destination, stop);
}

Result<void> ParallelFiles::create_directory(const std::string& destination, std::stop_token stop) {
  TRY(failed());
  TRY(inner_.create_directory(destination, stop));
  made_.insert(destination);
  return {};
}

Result<void> ParallelFiles::copy_file(const std::string& source, const std::string& destination,
                                      const std::shared_ptr<vfs::Progress>& progress, bool& created,
                                      std::optional<std::uint32_t> mode, std::stop_token stop) {
  TRY(failed());
  auto parent = paths::parent(destination);
  // A file of its own (not inside a folder this copy made) is copied at once: no later step would
  // answer its outcome.
  if (workers_ < 2 || !parent || !made_.contains(*parent) || !shared_(source, destination))
    return inner_.copy_file(source, destination, progress, created, mode, stop);
  created = true;  // the folder it goes into is this copy's already
  // A batch holds the files of one folder: workers that each write into a folder of their own do not
  // wait for one another's changes of the same folder.
  if (!gathered_.empty() && gathered_in_ != *parent) TRY(hand_on(stop));
  if (gathered_.empty()) gathered_in_ = *parent;
  gathered_.push_back(Job{source, destination, progress, mode, stop});
  if (gathered_.size() < kBatch) return {};
  return hand_on(stop);
}

Result<void> ParallelFiles::hand_on(std::stop_token stop) {
  if (gathered_.empty()) return {};
  if (!jobs_) {
    auto [tx, rx] = core::channel<std::vector<Job>>(workers_ * 2);
    auto shared_rx = std::make_shared<core::Receiver<std::vector<Job>>>(std::move(rx));
    for (std::size_t i = 0; i < workers_; ++i)
      running_.push_back(core::start_blocking([rx = shared_rx, outcome = outcome_, &inner = inner_] {
        while (auto batch = rx->recv()) {
          for (auto& job : *batch) {
            {
              std::lock_guard lock(outcome->mu);
              if (outcome->failure) break;  // the copy has failed: what waits is dropped
            }
            bool made = false;
            auto copied = inner.copy_file(job.source, job.destination, job.progress, made, job.mode, job.stop);
            if (copied) continue;
            std::lock_guard lock(outcome->mu);
            if (!outcome->failure) outcome->failure = copied.error();
          }
        }
        return true;
      }));
    jobs_.emplace(std::move(tx));
  }
  std::vector<Job> batch;
  batch.reserve(kBatch);
  batch.swap(gathered_);
  if (!jobs_->send(std::move(batch), stop)) return fail(Error::cancelled());
  return {};
}

Result<void> ParallelFiles::copy_symlink(const std::string& source, const std::string& destination,
                                         std::stop_token stop) {
  TRY(failed());
  return inner_.copy_symlink(source, destination, stop);
}

Result<void> ParallelFiles::finish_directory(const std::string& source, const std::string& destination,
                                             std::optional<std::uint32_t> mode, std::stop_token stop) {
  auto handed = hand_on(stop);
  TRY(settle());
  TRY(std::move(handed));
  return inner_.finish_directory(source, destination, mode, stop);
}

Result<void> ParallelFiles::cleanup(const std::string& destination, std::stop_token stop) {
  gathered_.clear();  // the copy failed: files not handed on are not copied
  (void)settle();     // the failure is already known to the caller
  return inner_.cleanup(destination, stop);
}

}  // namespace tovrel::local
