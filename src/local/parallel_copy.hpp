#pragma once
// A copy back end that copies the files of a tree on a few threads at once: it wraps another one (the
// local disk's) and hands each file that lands in a folder this copy made to one of up to `workers`
// tasks on the runtime, answering the coordinator at once; every other step runs in order on the
// caller's thread. Small files cost the disk little and the system calls around them much, so a few
// copies side by side shorten a tree of many of them.
//
// The coordinator's promises hold: a folder gets its metadata, and a failed copy is cleaned up, only
// once every file handed on has ended (`finish_directory` and `cleanup` wait for them), and the first
// file that fails is answered by the next step the coordinator asks for (files still waiting are then
// skipped). Each file copy keeps its own safety (a hidden work name, renamed into place).
//
// Files go to the workers in batches, so that a tree of small files wakes a worker once for many of
// them; a batch holds files of one folder only, so that workers mostly write into different folders
// (changes of one folder wait for one another in the kernel). The last, partial batch goes when the
// coordinator finishes the folders.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/blocking.hpp"
#include "core/channel.hpp"
#include "transfer/coordinator.hpp"

namespace tovrel::local {

// Threads a tree copy uses for its files at most.
std::size_t copy_workers();

class ParallelFiles final : public transfer::coordinator::CopyBackend {
 public:
  // `shared` tells the files that may go to the workers (by their source and destination paths).
  using Shared = std::function<bool(const std::string& source, const std::string& destination)>;

  ParallelFiles(transfer::coordinator::CopyBackend& inner, std::size_t workers, Shared shared);
  ~ParallelFiles() override;
  ParallelFiles(const ParallelFiles&) = delete;
  ParallelFiles& operator=(const ParallelFiles&) = delete;

  Result<transfer::coordinator::Inspected> inspect(const std::string& source, std::stop_token stop) override;
  Result<vfs::StreamPtr<transfer::coordinator::ChildPair>> children(const std::string& source,
                                                                    const std::string& destination,
                                                                    std::stop_token stop) override;
  Result<void> create_directory(const std::string& destination, std::stop_token stop) override;
  Result<void> copy_file(const std::string& source, const std::string& destination,
                         const std::shared_ptr<vfs::Progress>& progress, bool& created,
                         std::optional<std::uint32_t> mode, std::stop_token stop) override;
  Result<void> copy_symlink(const std::string& source, const std::string& destination, std::stop_token stop) override;
  Result<void> finish_directory(const std::string& source, const std::string& destination,
                                std::optional<std::uint32_t> mode, std::stop_token stop) override;
  Result<void> cleanup(const std::string& destination, std::stop_token stop) override;
  std::string describe(const std::string& destination) override { return inner_.describe(destination); }

 private:
  struct Job {
    std::string source;
    std::string destination;
    std::shared_ptr<vfs::Progress> progress;
    std::optional<std::uint32_t> mode;
    std::stop_token stop;
  };
  // What the workers share with this object: the first failure.
  struct Outcome {
    std::mutex mu;
    std::optional<Error> failure;
  };

  // Hands the files gathered so far on to the workers (starting them the first time).
  Result<void> hand_on(std::stop_token stop);
  // The first failure of a file handed on, if any.
  Result<void> failed();
  // Waits until every file handed on has ended; then the first failure, if any.
  Result<void> settle();

  transfer::coordinator::CopyBackend& inner_;
  std::size_t workers_;
  Shared shared_;
  std::set<std::string> made_;  // folders this copy made
  std::shared_ptr<Outcome> outcome_ = std::make_shared<Outcome>();
  std::vector<Job> gathered_;  // files not yet handed on
  std::string gathered_in_;    // the folder they go into
  std::optional<core::Sender<std::vector<Job>>> jobs_;
  std::vector<core::Background<bool>> running_;
};

}  // namespace tovrel::local
