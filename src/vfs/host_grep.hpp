#pragma once
// A content search that a location's host runs over the files it is sent, one by one, rather than over
// a whole folder of its own choosing.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "core/channel.hpp"
#include "core/result.hpp"
#include "vfs/records.hpp"
#include "vfs/stream.hpp"

namespace tovrel::vfs {

// The stream `FileSystem::host_grep` answers from a back end that searches only the files it is sent.
// The caller sends each candidate file's path on `files` and drops it once every candidate is sent; the
// hits end once the host has been through the last file; `searched` counts the files the host has been
// through so far, and `skipped` those of them it did not search for not being regular files (a FIFO,
// socket or device is never opened).
class FedGrep final : public Stream<HostGrepHit> {
 public:
  FedGrep(core::Sender<std::string> files_in, StreamPtr<HostGrepHit> hits_in,
          std::shared_ptr<std::atomic<std::uint64_t>> searched_in,
          std::shared_ptr<std::atomic<std::uint64_t>> skipped_in)
      : files(std::move(files_in)),
        hits(std::move(hits_in)),
        searched(std::move(searched_in)),
        skipped(std::move(skipped_in)) {}
  std::optional<Result<HostGrepHit>> next(std::stop_token stop) override { return hits->next(std::move(stop)); }

  core::Sender<std::string> files;
  StreamPtr<HostGrepHit> hits;
  std::shared_ptr<std::atomic<std::uint64_t>> searched;
  std::shared_ptr<std::atomic<std::uint64_t>> skipped;
};

}  // namespace tovrel::vfs
