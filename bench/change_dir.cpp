// tovrel_bench_change_dir DIR: opens DIR in a tab through the command dispatcher, as the web view does
// (init_state, then change_dir with an onUpdate channel whose messages are serialized as the bridge
// sends them), and prints the best of three runs of the time to the first listing update and of the
// time to the command's answer, in milliseconds: "FIRST ANSWER".

#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "support.hpp"

using namespace tovrel;
using Clock = std::chrono::steady_clock;

namespace {

// The onUpdate channel: serializes every message and notes when the first one arrived.
class TimedChannel : public commands::Channel {
 public:
  void send(Json message) override {
    std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::lock_guard lock(mu_);
    if (!first_) first_ = Clock::now();
    bytes_ += text.size();
  }
  std::optional<Clock::time_point> first() {
    std::lock_guard lock(mu_);
    return first_;
  }

 private:
  std::mutex mu_;
  std::optional<Clock::time_point> first_;
  std::size_t bytes_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: tovrel_bench_change_dir DIR\n";
    return 2;
  }
  const std::string dir = argv[1];

  int status = 0;
  {
    bench::Backend owner;
    app::Headless& backend = owner.app();
    std::shared_ptr<TimedChannel> channel;
    backend.host().open_channel = [&channel](const Json&) -> std::shared_ptr<commands::Channel> { return channel; };
    if (auto r = bench::call(backend, "init_state", Json::object()); !r.ok) {
      std::cerr << "tovrel_bench_change_dir: " << r.value.dump() << "\n";
      status = 1;
    }
    double best_first = 1e300;
    double best_answer = 1e300;
    for (int i = 0; i < 3 && status == 0; ++i) {
      channel = std::make_shared<TimedChannel>();
      Json args = {{"paneId", "left"}, {"tabId", "tab-1"}, {"newPath", dir}, {"onUpdate", "bench"}};
      auto t0 = Clock::now();
      auto r = bench::call(backend, "change_dir", std::move(args));
      auto t1 = Clock::now();
      auto first = channel->first();
      if (!r.ok || !first) {
        std::cerr << "tovrel_bench_change_dir: " << r.value.dump().substr(0, 500) << "\n";
        status = 1;
        break;
      }
      best_first = std::min(best_first, std::chrono::duration<double, std::milli>(*first - t0).count());
      best_answer = std::min(best_answer, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    if (status == 0) std::printf("%.1f %.1f\n", best_first, best_answer);
  }
  return status;
}
