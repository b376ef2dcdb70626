// tovrel_bench_archive list ARCHIVE: lists every folder of the archive through the router, as browsing
// it does, and prints the time in milliseconds (a fresh process: the archive is indexed once).
// tovrel_bench_archive extract ARCHIVE DEST: extracts the archive into the folder DEST through the
// command dispatcher (extract_archives, each item on its own) and prints the time of the whole job.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "router/vfs_router.hpp"
#include "state/backend.hpp"
#include "support.hpp"

using namespace tovrel;
using Clock = std::chrono::steady_clock;

namespace {

int list(const std::filesystem::path& archive) {
  auto router = router::VfsRouter::create();
  auto t0 = Clock::now();
  std::string prefix = "zip://" + archive.string() + "::";
  std::vector<std::string> stack{prefix + "/"};
  std::size_t entries = 0;
  while (!stack.empty()) {
    auto at = std::move(stack.back());
    stack.pop_back();
    auto listed = router->list_dir(router::Location(at), {});
    if (!listed) {
      std::cerr << "tovrel_bench_archive: " << listed.error().message << "\n";
      return 1;
    }
    for (const auto& e : *listed) {
      ++entries;
      if (e.is_dir) stack.push_back(e.path);
    }
  }
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (entries == 0) return 1;
  std::printf("%.1f\n", ms);
  return 0;
}

int extract(app::Headless& backend, const std::filesystem::path& archive, const std::string& dest) {
  backend.host().open_channel = [](const Json&) -> std::shared_ptr<commands::Channel> {
    return std::make_shared<bench::DroppedChannel>();
  };
  if (!bench::check(bench::call(backend, "init_state", Json::object()), "tovrel_bench_archive", "init_state")) return 1;
  auto opened = bench::call(
      backend, "change_dir",
      {{"paneId", "left"}, {"tabId", "tab-1"}, {"newPath", archive.parent_path().string()}, {"onUpdate", "bench"}});
  if (!bench::check(opened, "tovrel_bench_archive", "change_dir")) return 1;
  auto t0 = Clock::now();
  auto done = bench::call(backend, "extract_archives",
                          {{"paneId", "left"},
                           {"tabId", "tab-1"},
                           {"fileNames", {archive.filename().string()}},
                           {"mode", "here"},
                           {"destination", dest},
                           {"opId", "bench"}});
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (!bench::check(done, "tovrel_bench_archive", "extract_archives")) return 1;
  if (!done.value["errors"].empty()) {
    std::cerr << "tovrel_bench_archive: " << done.value["errors"].dump().substr(0, 500) << "\n";
    return 1;
  }
  std::printf("%.1f\n", ms);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string what = argc > 1 ? argv[1] : "";
  if (what == "list" && argc == 3) return list(std::filesystem::absolute(argv[2]));
  if (what == "extract" && argc == 4)
    return bench::in_fresh_home([&](app::Headless& app) {
      return extract(app, std::filesystem::absolute(argv[2]), std::filesystem::absolute(argv[3]).string());
    });
  std::cerr << "usage: tovrel_bench_archive list ARCHIVE | extract ARCHIVE DEST\n";
  return 2;
}
