// tovrel_bench_trash_undo DIR: moves every entry of DIR to the trash through the command dispatcher, as
// the web view does (init_state, change_dir, trash_items with all the names of the tab), then takes that
// back with undo, and prints both times in milliseconds: "TRASH UNDO". The trash is the one of a home
// folder made for the run (HOME and XDG_DATA_HOME point into it), removed with it.

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support.hpp"

using namespace tovrel;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

int run(app::Headless& backend, const std::string& dir) {
  backend.host().open_channel = [](const Json&) -> std::shared_ptr<commands::Channel> {
    return std::make_shared<bench::DroppedChannel>();
  };
  constexpr const char* kName = "tovrel_bench_trash_undo";
  if (!bench::check(bench::call(backend, "init_state", Json::object()), kName, "init_state")) return 1;
  auto opened = bench::call(backend, "change_dir",
                            {{"paneId", "left"}, {"tabId", "tab-1"}, {"newPath", dir}, {"onUpdate", "bench"}});
  if (!bench::check(opened, kName, "change_dir")) return 1;

  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());

  auto t0 = Clock::now();
  auto trashed = bench::call(backend, "trash_items", {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileNames", names}});
  double trash_ms = ms_since(t0);
  if (!bench::check(trashed, kName, "trash_items")) return 1;

  t0 = Clock::now();
  auto undone = bench::call(backend, "undo", Json::object());
  double undo_ms = ms_since(t0);
  if (!bench::check(undone, kName, "undo")) return 1;
  if (!undone.value["errors"].empty()) {
    std::cerr << "tovrel_bench_trash_undo: undo: " << undone.value["errors"].dump().substr(0, 500) << "\n";
    return 1;
  }
  std::size_t back = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++back;
  if (back != names.size()) {
    std::cerr << "tovrel_bench_trash_undo: " << back << " of " << names.size() << " entries came back\n";
    return 1;
  }
  std::printf("%.1f %.1f\n", trash_ms, undo_ms);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: tovrel_bench_trash_undo DIR\n";
    return 2;
  }
  return bench::in_fresh_home([&](app::Headless& app) { return run(app, argv[1]); });
}
