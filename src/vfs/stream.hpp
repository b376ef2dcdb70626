#pragma once
// Pull-based streams of items, byte readers and writers, and the adapters of listing streams.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <utility>
#include <vector>

#include "core/channel.hpp"
#include "core/result.hpp"
#include "vfs/records.hpp"

namespace tovrel::vfs {

// A stream of items, each a value or an error. The caller owns it (through a unique_ptr) and asks for
// items until `next` answers absent, which means the stream has ended. `next` may block; it is called
// from one thread at a time.
template <class T>
class Stream {
 public:
  virtual ~Stream() = default;
  virtual std::optional<Result<T>> next(std::stop_token stop) = 0;
};

template <class T>
using StreamPtr = std::unique_ptr<Stream<T>>;

// An asynchronous byte source: `read` fills the front of `into` and answers how many bytes it wrote;
// 0 means the end of the data.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual Result<std::size_t> read(std::span<std::byte> into, std::stop_token stop) = 0;
  // True when `read` returns promptly (cancelled) once its token is stopped, however long the data
  // takes: a caller may then call it on its own thread instead of waiting for it through
  // core::run_blocking.
  virtual bool stops_promptly() const { return false; }
};

// An asynchronous byte sink. The data is complete only after `shutdown` has succeeded.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual Result<void> write(std::span<const std::byte> data, std::stop_token stop) = 0;
  virtual Result<void> shutdown(std::stop_token stop) = 0;
  // True when `write` and `shutdown` return promptly once their token is stopped (as Reader's).
  virtual bool stops_promptly() const { return false; }
  // A writer whose bytes reach their destination only after `write` took them (an upload that gathers
  // the whole file first and sends it at `shutdown`) keeps `counter` and answers true: the counter is
  // then called, from any thread, with each further amount the destination has taken, each byte once.
  // Any other writer answers false, and what `write` took is where it goes.
  virtual bool count_sent(std::function<void(std::uint64_t)> counter) {
    (void)counter;
    return false;
  }
  // A writer that can give the finished file its permissions as part of `shutdown` takes `mode` and
  // answers true; its failure to set them is not an error, as the file stands without them. Any other
  // writer answers false, and the caller sets them afterwards.
  virtual bool take_mode(std::uint32_t mode) {
    (void)mode;
    return false;
  }
  // After a successful `shutdown`: the size the finished file held as the destination last described it
  // (after the last byte written), when the writer asked for it on its way, so that the caller need not
  // ask the destination again.
  virtual std::optional<std::uint64_t> size_held() const { return std::nullopt; }
};

// A listing stream: batches of entries or error items.
using ListingItem = Result<DirectoryBatch>;
using ListingStream = Stream<DirectoryBatch>;

namespace detail {

template <class T>
class VectorStream final : public Stream<T> {
 public:
  explicit VectorStream(std::vector<Result<T>> items) : items_(std::move(items)) {}
  std::optional<Result<T>> next(std::stop_token) override {
    if (at_ >= items_.size()) return std::nullopt;
    return std::move(items_[at_++]);
  }

 private:
  std::vector<Result<T>> items_;
  std::size_t at_ = 0;
};

template <class T>
class ChannelStream final : public Stream<T> {
 public:
  explicit ChannelStream(core::Receiver<Result<T>> rx) : rx_(std::move(rx)) {}
  std::optional<Result<T>> next(std::stop_token stop) override {
    if (ended_) return std::nullopt;
    auto item = rx_.recv(stop);
    if (item) return std::move(*item);
    // The receiver answers absent both when every sender is gone and when the wait was stopped.
    if (stop.stop_requested()) return Result<T>(std::unexpect, Error::cancelled());
    ended_ = true;
    return std::nullopt;
  }

 private:
  core::Receiver<Result<T>> rx_;
  bool ended_ = false;
};

}  // namespace detail

// A stream that yields the given items in order, then ends.
template <class T>
StreamPtr<T> stream_of(std::vector<Result<T>> items) {
  return std::make_unique<detail::VectorStream<T>>(std::move(items));
}

template <class T>
StreamPtr<T> stream_of(std::vector<T> values) {
  std::vector<Result<T>> items;
  items.reserve(values.size());
  for (auto& v : values) items.emplace_back(std::move(v));
  return stream_of<T>(std::move(items));
}

// The stream over the receiving end of a channel: each request waits for the next message and yields
// it unchanged; once every sender is gone and the channel is empty the stream ends. A request whose
// token is stopped while waiting yields the cancellation error.
template <class T>
StreamPtr<T> stream_from_channel(core::Receiver<Result<T>> rx) {
  return std::make_unique<detail::ChannelStream<T>>(std::move(rx));
}

// The error item of a listing that stopped answering.
inline constexpr const char* kDeviceNotResponding =
    "The device isn\u2019t responding. Unlock it if it is a phone, then choose Reconnect.";

// Wraps a listing stream into one that gives up when the next item takes longer than `limit` from the
// moment it was asked for: it then yields one error item with the device sentence, drops the inner
// stream and ends at the next request. A limit that reaches beyond the clock's range means no limit.
StreamPtr<DirectoryBatch> give_up_when_stalled(StreamPtr<DirectoryBatch> inner,
                                               std::chrono::steady_clock::duration limit);

}  // namespace tovrel::vfs
