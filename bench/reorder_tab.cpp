// tovrel_bench_reorder_tab DIR: opens DIR in ten tabs of the left pane through the command dispatcher
// (init_state, new_tab ten times, close_tab of the first, pending tab), then moves a tab within the pane
// with reorder_tab, as the web view does, and prints the best of five runs of the time from the call to
// its answer serialized as the bridge sends it, in milliseconds, and the size of that answer in bytes:
// "MS BYTES".

#include <chrono>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "core/json_text.hpp"
#include "support.hpp"

using namespace tovrel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kTabs = 10;

bool check(const commands::Reply& r, const char* what) {
  if (r.ok) return true;
  std::cerr << "tovrel_bench_reorder_tab: " << what << ": " << r.value.dump().substr(0, 500) << "\n";
  return false;
}

int run(app::Headless& backend, const std::string& dir) {
  if (!check(bench::call(backend, "init_state", Json::object()), "init_state")) return 1;
  for (int i = 0; i < kTabs; ++i) {
    auto r = bench::call(backend, "new_tab", {{"paneId", "left"}, {"path", dir}});
    if (!check(r, "new_tab")) return 1;
  }
  auto closed = bench::call(backend, "close_tab", {{"paneId", "left"}, {"tabId", "tab-1"}});
  if (!check(closed, "close_tab")) return 1;
  core::materialize(closed.value);
  const Json tabs = closed.value["tabs"];
  if (tabs.size() != kTabs) {
    std::cerr << "tovrel_bench_reorder_tab: expected " << kTabs << " tabs, found " << tabs.size() << "\n";
    return 1;
  }

  double best = 1e300;
  std::size_t bytes = 0;
  for (int i = 0; i < 5; ++i) {
    // The first tab goes last, then back to the front, and so on.
    const std::string tab = tabs[i % 2 == 0 ? 0 : kTabs - 1]["id"];
    Json args = {{"paneId", "left"}, {"tabId", tab}, {"index", i % 2 == 0 ? kTabs : 0}};
    auto t0 = Clock::now();
    auto r = bench::call(backend, "reorder_tab", std::move(args));
    std::string text = core::to_text(r.value);
    auto t1 = Clock::now();
    if (!check(r, "reorder_tab")) return 1;
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
    bytes = text.size();
  }
  std::printf("%.1f %zu\n", best, bytes);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: tovrel_bench_reorder_tab DIR\n";
    return 2;
  }
  bench::Backend backend;
  return run(backend.app(), argv[1]);
}
