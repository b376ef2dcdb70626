// tovrel_bench NAME INPUT [once]: runs one benchmark of ours on INPUT and prints the best time of three
// runs in milliseconds; with "once" it runs once, so that scripts/bench.sh can time the whole process
// against the peer tool's on the same input (a copy then leaves SRC.copy for the script to remove).
//   sort INPUT     sorts the names of a file (one per line) in the listing order: the sort's own time
//   listing DIR    lists a folder (records with child counts, sorted) and writes it as FileMeta JSON
//   copy-big SRC   copies one file with the local back end to SRC.copy (removed and synced between runs)
//   copy-tree SRC  copies a folder tree the same way
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "local/local_fs.hpp"
#include "vfs/posix.hpp"
#include "vfs/records.hpp"

using namespace tovrel;

namespace {

int runs = 3;

double best_of_three(const std::function<void()>& work) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    work();
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (ms < best) best = ms;
  }
  return best;
}

// Sorts the names of a file, one per line, in the listing order (folders first, Unicode lower case). The
// records are made and copied before each run: only the sort is timed.
int bench_sort(const std::string& input) {
  std::ifstream in(input);
  if (!in) return 2;
  std::vector<vfs::FileMeta> entries;
  std::string line;
  while (std::getline(in, line)) {
    vfs::FileMeta m;
    m.name = line;
    m.path = "/" + line;
    entries.push_back(std::move(m));
  }
  if (entries.empty()) return 2;
  std::size_t sink = 0;
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto copy = entries;
    auto t0 = std::chrono::steady_clock::now();
    vfs::sort_entries(copy);
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    sink += copy.front().name.size();
  }
  std::printf("%.1f\n", best + static_cast<double>(sink % 1));
  return 0;
}

// Lists a folder as the web view gets it: every record, sorted, written as one JSON array.
int bench_listing(const std::string& dir) {
  auto fs = std::make_shared<local::LocalFS>();
  std::size_t sink = 0;
  bool failed = false;
  double ms = best_of_three([&] {
    auto entries = fs->list_dir(dir, {});
    if (!entries) {
      std::cerr << "tovrel_bench: " << entries.error().message << "\n";
      failed = true;
      return;
    }
    std::string out;
    out.reserve(entries->size() * 160);
    out += '[';
    for (std::size_t i = 0; i < entries->size(); ++i) {
      if (i) out += ',';
      vfs::append_json(out, (*entries)[i]);
    }
    out += ']';
    sink += out.size();
  });
  if (failed) return 1;
  std::printf("%.1f\n", ms + static_cast<double>(sink % 1));
  return 0;
}

// Copies SRC to SRC.copy with the local back end, as a paste does; the copy is removed and the disk
// synced before each run, outside the time measured.
int bench_copy(const std::string& source) {
  auto fs = std::make_shared<local::LocalFS>();
  std::string destination = source + ".copy";
  bool failed = false;
  double best = 1e300;
  for (int i = 0; i < runs && !failed; ++i) {
    if (runs > 1) {
      if (fs->exists(destination, {}) && !fs->delete_item(destination, true, {})) failed = true;
      ::sync();
    }
    auto t0 = std::chrono::steady_clock::now();
    auto copied = fs->copy_file(source, destination, vfs::Progress::make(), {});
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!copied) {
      std::cerr << "tovrel_bench: " << copied.error().message << "\n";
      failed = true;
    }
    best = std::min(best, ms);
  }
  if (runs > 1 && fs->exists(destination, {})) (void)fs->delete_item(destination, true, {});
  if (failed) return 1;
  std::printf("%.1f\n", best);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "once")) {
    std::cerr << "usage: tovrel_bench NAME INPUT [once]\n";
    return 2;
  }
  if (argc == 4) runs = 1;
  std::string name = argv[1];
  if (name == "sort") return bench_sort(argv[2]);
  if (name == "listing") return bench_listing(argv[2]);
  if (name == "copy-big" || name == "copy-tree") return bench_copy(argv[2]);
  std::cerr << "tovrel_bench: unknown benchmark " << name << "\n";
  return 2;
}
