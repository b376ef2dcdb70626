// tovrel_bench_transfer copy|cut SOURCE DEST: copies (or moves) the entry SOURCE into the folder DEST
// through the command dispatcher, as the web view does (init_state, change_dir to SOURCE's folder,
// transfer_items with the entry's name), and prints the time of the whole transfer job in milliseconds:
// its registration, stamps, measuring, the copy, the job record and the undo step. The trash and the
// configuration are those of a home folder made for the run, removed with it.

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "support.hpp"

using namespace tovrel;
using Clock = std::chrono::steady_clock;

namespace {

int run(app::Headless& backend, const std::string& operation, const std::filesystem::path& source,
        const std::string& dest) {
  backend.host().open_channel = [](const Json&) -> std::shared_ptr<commands::Channel> {
    return std::make_shared<bench::DroppedChannel>();
  };
  if (!bench::check(bench::call(backend, "init_state", Json::object()), "tovrel_bench_transfer", "init_state"))
    return 1;
  auto opened = bench::call(
      backend, "change_dir",
      {{"paneId", "left"}, {"tabId", "tab-1"}, {"newPath", source.parent_path().string()}, {"onUpdate", "bench"}});
  if (!bench::check(opened, "tovrel_bench_transfer", "change_dir")) return 1;

  auto t0 = Clock::now();
  auto done = bench::call(backend, "transfer_items",
                          {{"paneId", "left"},
                           {"tabId", "tab-1"},
                           {"fileNames", {source.filename().string()}},
                           {"destPath", dest},
                           {"operation", operation},
                           {"policy", "error"},
                           {"opId", "bench"}});
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (!bench::check(done, "tovrel_bench_transfer", "transfer_items")) return 1;
  if (!done.value["errors"].empty()) {
    std::cerr << "tovrel_bench_transfer: " << done.value["errors"].dump().substr(0, 500) << "\n";
    return 1;
  }
  std::printf("%.1f\n", ms);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::string(argv[1]) != "copy" && std::string(argv[1]) != "cut")) {
    std::cerr << "usage: tovrel_bench_transfer copy|cut SOURCE DEST\n";
    return 2;
  }
  return bench::in_fresh_home([&](app::Headless& app) {
    return run(app, argv[1], std::filesystem::absolute(argv[2]), std::filesystem::absolute(argv[3]));
  });
}
