#pragma once
// Uploads that start only once the whole file is known: the writer handed to the caller passes the
// bytes through a 256 KiB in-memory pipe into an unnamed temporary file, and its shutdown runs the back
// end's upload step on the complete file and answers its outcome. A writer dropped before its shutdown
// uploads nothing.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "core/blocking.hpp"
#include "core/channel.hpp"
#include "core/result.hpp"
#include "remote/http.hpp"
#include "vfs/stream.hpp"

namespace tovrel::remote {

// Unread bytes the pipe holds at most.
inline constexpr std::size_t kSpoolPipeBytes = 256 * 1024;

// The most a back end accepts, and what it says about more.
struct UploadLimit {
  std::uint64_t bytes;
  std::string message;
};

// How far the server has taken an upload's spooled file: the furthest position reported, and whom to
// tell of each advance. A step that starts again from the beginning (a retried request) counts nothing
// until it passes the furthest position again. Reports may come from the thread of a request's client.
struct SentCount {
  std::mutex mu;
  std::uint64_t furthest = 0;
  std::function<void(std::uint64_t)> counter;  // set before the upload step runs

  void reach(std::uint64_t position);
};

// The spooled file as the upload step gets it: complete, positioned at its start. It owns the file,
// which is gone once closed. Reading it counts nothing (a pass that hashes it sends nothing); the step
// says how far the server has taken the file, with `took` as it sends from `fd()` or reads and sends,
// or through `taken` (for a request body whose client reports what went out). The last byte counts
// only once the step has succeeded, so a failed upload never reads as complete.
class SpoolFile {
 public:
  explicit SpoolFile(int fd, std::shared_ptr<SentCount> sent = std::make_shared<SentCount>())
      : fd_(fd), sent_(std::move(sent)) {}
  ~SpoolFile();
  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;

  int fd() const { return fd_; }
  // Records how many bytes were spooled.
  void set_size(std::uint64_t size) { size_ = size; }
  std::uint64_t size() const { return size_; }
  // Reads from the current position; 0 at the end.
  Result<std::size_t> read(std::span<std::byte> into);
  // Records that the server took `bytes` more, following those it took before.
  void took(std::uint64_t bytes);
  // Tells of the server having taken the file from its start to `position` (from any thread).
  std::function<void(std::uint64_t)> taken() const;
  // The step succeeded: the server has the whole file.
  void completed() const;
  Result<void> rewind();
  // A request body streaming the whole file from its start (independent of the current position).
  BodyStream body() const;

 private:
  int fd_;
  std::uint64_t size_ = 0;
  std::uint64_t position_ = 0;
  std::shared_ptr<SentCount> sent_;
};

// The back end's upload: the file and the writer's cancelled flag (stopped once the writer is gone).
using UploadStep = std::move_only_function<Result<void>(SpoolFile& file, std::stop_token cancelled)>;

class UploadWriter final : public vfs::Writer {
 public:
  using Piece = std::vector<std::byte>;

  UploadWriter(core::Sender<Piece> pipe, core::Receiver<Piece> spent, std::shared_ptr<std::atomic<bool>> finished,
               std::stop_source cancelled, core::Background<Result<void>> task, std::shared_ptr<SentCount> sent);
  ~UploadWriter() override;
  UploadWriter(const UploadWriter&) = delete;
  UploadWriter& operator=(const UploadWriter&) = delete;

  // Waits while the pipe is full. Once the upload task has ended, fails with its message (or "broken
  // pipe" when it ended without one).
  Result<void> write(std::span<const std::byte> data, std::stop_token stop) override;
  Result<void> flush() { return {}; }
  // Ends the data and waits for the upload; a repeated shutdown answers the same outcome again.
  Result<void> shutdown(std::stop_token stop) override;
  bool stops_promptly() const override { return true; }
  // Counts the bytes the upload step has sent, which happens only in `shutdown`.
  bool count_sent(std::function<void(std::uint64_t)> counter) override;

  // The upload's error message once known.
  const std::optional<std::string>& message() const { return message_; }

 private:
  Result<void> outcome(std::stop_token stop);
  // Sends the gathered piece into the pipe.
  Result<void> hand_over(std::stop_token stop);

  std::optional<std::string> message_;
  core::Sender<Piece> pipe_;
  core::Receiver<Piece> spent_;  // pieces the task has written to the file, to be filled again
  Piece gathered_;               // written bytes not yet in the pipe, less than a piece
  std::shared_ptr<std::atomic<bool>> finished_;
  std::stop_source cancelled_;
  std::optional<core::Background<Result<void>>> task_;
  std::shared_ptr<SentCount> sent_;
  bool done_ = false;
  std::optional<Result<void>> result_;
};

// Starts the upload task and answers its writer at once.
std::unique_ptr<UploadWriter> spooled_upload(std::optional<UploadLimit> limit, UploadStep step);

}  // namespace tovrel::remote
