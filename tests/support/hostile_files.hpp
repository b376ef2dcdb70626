#pragma once
// Files that a reader of the program's own files must refuse without waiting on them or reading them
// without end: a FIFO that nobody writes to, a link to /dev/zero, and a sparse file past the reader's
// limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace tovrel::testing {

struct HostileFile {
  std::string name;
  std::function<void(const std::filesystem::path&)> make;
  std::string reason;  // the end of the refusal's message
};

// The three cases; the sparse file has `large` bytes and its refusal ends with `large_reason`.
inline std::vector<HostileFile> hostile_files(std::uintmax_t large, std::string large_reason) {
  return {
      {"fifo", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
      {"device", [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); },
       "not a regular file"},
      {"large",
       [large](const std::filesystem::path& p) {
         int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(large)), 0);
         ::close(fd);
       },
       std::move(large_reason)},
  };
}

// What `read` answers, run on a thread of its own. A read that has not answered after a minute is
// waiting on the FIFO at `file`: it fails the test and is let go by opening the FIFO for writing.
template <class Read>
auto answer_of(const std::filesystem::path& file, Read read) {
  auto answer = std::async(std::launch::async, std::move(read));
  if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << file << ": the read did not answer";
    int unblock = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
    if (unblock >= 0) ::close(unblock);
  }
  return answer.get();
}

}  // namespace tovrel::testing
