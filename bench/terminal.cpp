// tovrel_bench_terminal FILE: prints FILE with cat in a terminal through the command dispatcher, as the
// web view does (terminal_open, terminal_write, terminal_ack for every chunk as it arrives), and prints
// the milliseconds from the typed command to the terminal's end and the bytes that arrived: "MS BYTES".

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "core/text.hpp"
#include "support.hpp"

using namespace tovrel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kId = 1;

// The page's side of the terminal: counts the bytes, acknowledges each chunk at once, notes the end.
class Page : public commands::Channel {
 public:
  explicit Page(app::Headless& backend) : backend_(backend) {}
  void send(Json message) override {
    if (message.is_null()) {
      std::lock_guard lock(mu_);
      ended_ = true;
      cv_.notify_all();
      return;
    }
    std::size_t n = text::bytes_of_text(message.get<std::string>()).size();
    {
      std::lock_guard lock(mu_);
      bytes_ += n;
    }
    (void)bench::call(backend_, "terminal_ack", {{"id", kId}, {"bytes", n}});
  }
  std::size_t wait_end() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return ended_; });
    return bytes_;
  }

 private:
  app::Headless& backend_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t bytes_ = 0;
  bool ended_ = false;
};

int run(app::Headless& backend, const std::string& file) {
  auto page = std::make_shared<Page>(backend);
  backend.host().open_channel = [page](const Json&) -> std::shared_ptr<commands::Channel> { return page; };
  constexpr const char* kName = "tovrel_bench_terminal";
  auto opened = bench::call(backend, "terminal_open",
                            {{"id", kId}, {"path", "local:///"}, {"cols", 120}, {"rows", 40}, {"onOutput", 1}});
  if (!bench::check(opened, kName, "terminal_open")) return 1;
  std::string quoted = "'";
  for (char c : file) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  auto t0 = Clock::now();
  auto typed = bench::call(backend, "terminal_write", {{"id", kId}, {"data", "stty -echo; exec cat " + quoted + "\r"}});
  if (!bench::check(typed, kName, "terminal_write")) return 1;
  std::size_t bytes = page->wait_end();
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  (void)bench::call(backend, "terminal_close", {{"id", kId}});
  std::printf("%.1f %zu\n", ms, bytes);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: tovrel_bench_terminal FILE\n";
    return 2;
  }
  // A plain shell, the same on every machine.
  ::setenv("SHELL", "/bin/sh", 1);
  return bench::in_fresh_home([&](app::Headless& app) { return run(app, argv[1]); });
}
