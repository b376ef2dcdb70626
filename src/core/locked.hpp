#pragma once
// A value behind a plain mutex: the only way to reach it is through a lock held by the returned
// reference, so nothing behind it is read without its lock.
#include <mutex>
#include <utility>

namespace tovrel::core {

template <class T>
class Locked {
 public:
  // The value while the lock is held; the lock ends with this reference.
  class Ref {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class Locked;
    Ref(std::mutex& mu, T& value) : lock_(mu), value_(&value) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  Ref lock() { return Ref(mu_, value_); }

 private:
  std::mutex mu_;
  T value_{};
};

}  // namespace tovrel::core
