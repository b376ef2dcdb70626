#pragma once
// A multi-producer channel: senders are counted, and the receiver sees the end once every sender is
// gone and the queue is empty. Bounded channels make senders wait for room.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace tovrel::core {

namespace detail {
template <class T>
struct ChannelState {
  std::mutex mu;
  std::condition_variable_any cv;
  std::deque<T> queue;
  std::size_t capacity;
  std::size_t senders = 0;
  bool receiver_gone = false;
};
}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) { attach(); }
  Sender(const Sender& o) : s_(o.s_) { attach(); }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) {
    detach();
    s_ = std::move(o.s_);
    return *this;
  }
  ~Sender() { detach(); }

  // False when the receiver is gone or the token was stopped while waiting for room.
  bool send(T value, std::stop_token stop = {}) {
    if (!s_) return false;
    std::unique_lock lock(s_->mu);
    if (!s_->cv.wait(lock, stop, [&] { return s_->receiver_gone || s_->queue.size() < s_->capacity; })) return false;
    if (s_->receiver_gone) return false;
    s_->queue.push_back(std::move(value));
    s_->cv.notify_all();
    return true;
  }

  bool receiver_gone() const {
    if (!s_) return true;
    std::lock_guard lock(s_->mu);
    return s_->receiver_gone;
  }

  void close() { detach(); }

 private:
  void attach() {
    if (!s_) return;
    std::lock_guard lock(s_->mu);
    ++s_->senders;
  }
  void detach() {
    if (!s_) return;
    {
      std::lock_guard lock(s_->mu);
      --s_->senders;
      s_->cv.notify_all();
    }
    s_.reset();
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    release();
    s_ = std::move(o.s_);
    return *this;
  }
  ~Receiver() { release(); }

  // The next message; absent when every sender is gone and nothing is left, or when stopped.
  std::optional<T> recv(std::stop_token stop = {}) {
    std::unique_lock lock(s_->mu);
    s_->cv.wait(lock, stop, [&] { return !s_->queue.empty() || s_->senders == 0; });
    return take();
  }

  // As recv, giving up after `timeout` (absent then too; timed_out() tells the cases apart).
  std::optional<T> recv_for(std::chrono::nanoseconds timeout, std::stop_token stop = {}) {
    std::unique_lock lock(s_->mu);
    timed_out_ = !s_->cv.wait_for(lock, stop, timeout, [&] { return !s_->queue.empty() || s_->senders == 0; });
    if (stop.stop_requested()) timed_out_ = false;
    return take();
  }
  bool timed_out() const { return timed_out_; }

  std::optional<T> try_recv() {
    std::lock_guard lock(s_->mu);
    return take();
  }

 private:
  std::optional<T> take() {
    if (s_->queue.empty()) return std::nullopt;
    T v = std::move(s_->queue.front());
    s_->queue.pop_front();
    s_->cv.notify_all();
    return v;
  }
  void release() {
    if (!s_) return;
    std::lock_guard lock(s_->mu);
    s_->receiver_gone = true;
    s_->queue.clear();
    s_->cv.notify_all();
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
  bool timed_out_ = false;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity = std::numeric_limits<std::size_t>::max()) {
  auto s = std::make_shared<detail::ChannelState<T>>();
  s->capacity = capacity < 1 ? 1 : capacity;
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace tovrel::core
