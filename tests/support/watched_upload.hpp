#pragma once
// Test helper: an upload through a back end's writer on a thread of its own, which writes a body of a
// given size and shuts the writer down, counting what the writer says the destination took, as a copy
// counts its progress (`count_sent`; a writer that counts nothing takes what `write` took).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "core/result.hpp"
#include "support/gated_proxy.hpp"
#include "support/wait.hpp"
#include "vfs/stream.hpp"

namespace tovrel::testing {

class WatchedUpload {
 public:
  WatchedUpload(std::unique_ptr<vfs::Writer> writer, std::uint64_t size) : writer_(std::move(writer)) {
    counts_ = writer_->count_sent([this](std::uint64_t n) { counted_ += n; });
    thread_ = std::thread([this, size] {
      std::vector<std::byte> block(64 * 1024);
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::byte>(i * 13 + 1);
      for (std::uint64_t at = 0; at < size; at += block.size()) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - at));
        auto wrote = writer_->write(std::span<const std::byte>(block).first(n), {});
        if (!wrote) {
          outcome_ = wrote;
          return;
        }
        if (!counts_) counted_ += n;
      }
      outcome_ = writer_->shutdown({});
    });
  }
  ~WatchedUpload() {
    if (thread_.joinable()) thread_.join();
  }
  WatchedUpload(const WatchedUpload&) = delete;
  WatchedUpload& operator=(const WatchedUpload&) = delete;

  // The bytes counted as taken so far.
  std::uint64_t counted() const { return counted_.load(); }
  // Waits for the upload to end; its outcome.
  Result<void> outcome() {
    if (thread_.joinable()) thread_.join();
    return outcome_;
  }

 private:
  std::unique_ptr<vfs::Writer> writer_;
  bool counts_ = false;
  std::atomic<std::uint64_t> counted_{0};
  Result<void> outcome_;
  std::thread thread_;
};

// Uploads `size` bytes through the writer `make` answers, whose server is behind `proxy`, and holds the
// upload at the proxy's gate: while the server has taken no more than the gate, the count stays short
// of the whole and within `slack` of what the proxy passed (bytes of the request's head, the
// protocol's framing and the kernel's socket buffers). Then either the gate opens and the count reaches
// the whole once the upload has succeeded, or (`cut`) the connection ends and the failed upload's
// count stays short of the whole.
inline void expect_count_follows_the_server(GatedProxy& proxy, std::uint64_t gate,
                                            const std::function<Result<std::unique_ptr<vfs::Writer>>()>& make,
                                            std::uint64_t size, std::uint64_t slack, bool cut) {
  auto writer = make();
  ASSERT_TRUE(writer) << writer.error().message;
  WatchedUpload upload(std::move(*writer), size);
  ASSERT_TRUE(eventually([&] { return proxy.passed() >= gate; }, std::chrono::seconds(60))) << proxy.passed();
  // Time for the client to run as far ahead of the server as it ever would.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  const std::uint64_t counted = upload.counted(), passed = proxy.passed();
  EXPECT_LT(counted, size);
  EXPECT_LE(counted, passed + slack);
  if (cut) {
    proxy.cut();
    auto outcome = upload.outcome();
    EXPECT_FALSE(outcome);
    EXPECT_LT(upload.counted(), size);
    return;
  }
  proxy.open();
  auto outcome = upload.outcome();
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(upload.counted(), size);
}

}  // namespace tovrel::testing
