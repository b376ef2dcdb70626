/*
 * Low-level helpers that platform code shares for system calls. A failed call's errno becomes an
 * Error through system_error, and error_kind later sorts that Error by the number it carries.
 * write_all and random_suffix retry interrupted calls themselves, so their callers see no EINTR.
 */
#include "platform/native_path.hpp"

#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include "platform/os_error.hpp"

namespace tovrel::platform {

Error system_error(int code) { return Error(os_error_text(code), code); }

// The interrupted flag is tested before os_code. portable_metadata_result drops
// "permission-denied" and "unsupported", so a number moved into those cases would also be ignored
// there.
std::string_view error_kind(const Error& error) {
  if (error.interrupted) return "interrupted";
  switch (error.os_code) {
    case EEXIST: return "already-exists";
    case ENOENT: return "not-found";
    case EPERM:
    case EACCES: return "permission-denied";
    case EOPNOTSUPP:
    case ENOSYS: return "unsupported";
    case EINTR: return "interrupted";
    default: return "other";
  }
}

Result<void> write_all(int fd, std::span<const std::byte> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error(errno));
    }
    // Without this a write that makes no progress would loop forever.
    if (n == 0) return fail(Error("failed to write whole buffer"));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::string random_suffix() {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static constexpr std::size_t kLength = 6;
  // The kernel's randomness is drawn for many names at once: a copy of many small files names one
  // work file each. Each thread draws its own, and a child made by fork draws afresh.
  struct Pool {
    unsigned char bytes[kLength * 32] = {};
    // Starts as used up, so a thread's first call fills the pool. The 192 bytes then serve 32
    // names.
    std::size_t used = sizeof bytes;
    unsigned generation = 0;
  };
  // Starts at 1 because generation 0 means the fork handler could not be registered; then each
  // call draws afresh. A forked child counts to 2 while its copied pool still says 1, so it does
  // not repeat its parent's names.
  static std::atomic<unsigned> forks{1};
  static const bool counted = ::pthread_atfork(nullptr, nullptr, [] { forks.fetch_add(1); }) == 0;
  thread_local Pool pool;
  const unsigned generation = counted ? forks.load(std::memory_order_relaxed) : 0;
  if (pool.used + kLength > sizeof pool.bytes || pool.generation != generation || generation == 0) {
    std::size_t got = 0;
    while (got < sizeof pool.bytes) {
      ssize_t n = ::getrandom(pool.bytes + got, sizeof pool.bytes - got, GRND_NONBLOCK);
      if (n > 0) {
        got += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // No kernel randomness yet: the clock still makes the name unlikely to be taken.
      auto t = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
      for (std::size_t i = got; i < sizeof pool.bytes; ++i)
        pool.bytes[i] = static_cast<unsigned char>(t >> (8 * (i % 8)));
      break;
    }
    pool.used = 0;
    pool.generation = generation;
  }
  std::string out;
  for (std::size_t i = 0; i < kLength; ++i) out += kAlphabet[pool.bytes[pool.used + i] % kAlphabet.size()];
  pool.used += kLength;
  return out;
}

}  // namespace tovrel::platform

namespace tovrel::platform::posix {

Result<const char*> native_path(const std::string& path) {
  // c_str() would end at the NUL and name a different file: "a\0b" would become "a", so it fails
  // with position 1.
  auto nul = path.find('\0');
  if (nul != std::string::npos) return fail(Error("path contains a NUL byte at position " + std::to_string(nul)));
  return path.c_str();
}

}  // namespace tovrel::platform::posix
