// A program that prints without pause, read by a page that draws slowly: the terminal holds back what
// is not acknowledged, so memory stays bounded, and every byte arrives.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "terminal/session.hpp"
#include "terminal_support.hpp"

namespace tovrel::testing {
namespace {

// This process's resident memory in bytes.
std::uint64_t resident() {
  // The first two fields of statm are the total and the resident size, both in pages; the first is
  // read only to get past it.
  std::ifstream in("/proc/self/statm");
  std::uint64_t size = 0, pages = 0;
  in >> size >> pages;
  return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

TEST_F(TerminalTest, FloodIsHeldBackUntilAcknowledgedAndLosesNothing) {
  constexpr std::uint64_t kFlood = 200ull << 20;
  // `stty -opost` keeps the terminal from turning "\n" into "\r\n", which would break both the
  // marker search and the byte count. `yes` gives "y\n" pairs and `head` cuts them at exactly
  // kFlood bytes, so the first other byte is the F of the end marker.
  write(folder / "flood.sh", "stty -opost\nprintf 'FLOOD-''BEGIN\\n'\nyes | head -c " + std::to_string(kFlood) +
                                 "\nprintf 'FLOOD-''END\\n'\nstty opost\n");
  struct Page {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::string> undrawn;  // what the page holds until it has drawn it
    std::uint64_t sent = 0, acknowledged = 0, most_outstanding = 0;
  } page;
  // The callback is installed before the terminal opens, so the shell's first bytes reach the page
  // and get acknowledged too.
  auto out = output(5);
  out->on_chunk([&](std::string bytes) {
    std::lock_guard lock(page.mu);
    page.sent += bytes.size();
    page.most_outstanding = std::max(page.most_outstanding, page.sent - page.acknowledged);
    page.undrawn.push_back(std::move(bytes));
    page.cv.notify_all();
  });
  open(5, local_uri(folder));
  std::uint64_t baseline = resident();
  // Only the sampler writes the peak, so its separate compare and store lose no update.
  std::atomic<std::uint64_t> peak{baseline};
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    while (!done) {
      std::uint64_t now = resident();
      if (now > peak) peak = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  // The page: finds the start marker, then counts the flood's bytes; it stops drawing for a while
  // every 8 MiB.
  std::string head;
  bool counting = false, finished = false;
  std::uint64_t counted = 0, since_stall = 0;
  type(5, "sh flood.sh");
  auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(4);
  while (!finished && std::chrono::steady_clock::now() < limit) {
    std::string chunk;
    {
      std::unique_lock lock(page.mu);
      // Waking after a second without output lets the outer loop check its time limit.
      if (!page.cv.wait_for(lock, std::chrono::seconds(1), [&] { return !page.undrawn.empty(); })) continue;
      chunk = std::move(page.undrawn.front());
      page.undrawn.pop_front();
    }
    std::string_view rest = chunk;
    if (!counting) {
      head += chunk;
      auto at = head.find("FLOOD-BEGIN\n");
      if (at != std::string::npos) {
        counting = true;
        // `used` is what `head` held before this chunk, so the flood's offset in the chunk is the
        // marker's end less `used`: with 100 bytes held and the marker at 95, it starts at 95 + 12
        // - 100 = 7.
        std::size_t used = head.size() - chunk.size();
        rest = std::string_view(chunk).substr(at + 12 - std::min(at + 12, used));
      } else {
        rest = {};
      }
    }
    if (counting) {
      for (char c : rest) {
        if (c != 'y' && c != '\n') {
          finished = true;
          break;
        }
        ++counted;
      }
    }
    since_stall += chunk.size();
    if (since_stall >= (8u << 20)) {
      since_stall = 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    {
      // Counted before `terminal_ack` goes out, or the chunks it releases could arrive first and
      // overstate what is outstanding.
      std::lock_guard lock(page.mu);
      page.acknowledged += chunk.size();
    }
    ok("terminal_ack", {{"id", 5}, {"bytes", chunk.size()}});
  }
  done = true;
  sampler.join();
  EXPECT_TRUE(finished);
  EXPECT_EQ(counted, kFlood);
  EXPECT_LE(page.most_outstanding, terminal::kUnacknowledgedLimit + terminal::kReadSize);
  EXPECT_LT(peak - baseline, 48ull << 20) << "resident memory grew by " << (peak - baseline) / 1024 << " KiB";
  ok("terminal_close", {{"id", 5}});
}

}  // namespace
}  // namespace tovrel::testing
