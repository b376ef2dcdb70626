// tovrel_bench NAME INPUT: runs one benchmark of ours on INPUT and prints the best time of three runs
// in milliseconds. scripts/bench.sh times the peer tool on the same input.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "vfs/posix.hpp"
#include "vfs/records.hpp"

using namespace tovrel;

namespace {

double best_of_three(const std::function<void()>& work) {
  double best = 1e300;
  for (int i = 0; i < 3; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    work();
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (ms < best) best = ms;
  }
  return best;
}

// Sorts the names of a file, one per line, in the listing order (folders first, Unicode lower case).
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
  std::size_t sink = 0;
  double ms = best_of_three([&] {
    auto copy = entries;
    vfs::sort_entries(copy);
    sink += copy.front().name.size();
  });
  std::printf("%.1f\n", ms + static_cast<double>(sink % 1) );
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: tovrel_bench NAME INPUT\n";
    return 2;
  }
  std::string name = argv[1];
  if (name == "sort") return bench_sort(argv[2]);
  std::cerr << "tovrel_bench: unknown benchmark " << name << "\n";
  return 2;
}
