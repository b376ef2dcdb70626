#include <algorithm>
#include <numeric>

#include "core/text.hpp"
#include "vfs/posix.hpp"

namespace tovrel::vfs {

void sort_entries(std::vector<FileMeta>& entries) {
  if (entries.size() < 2) return;

  // Keys are computed once per entry and the sort moves only positions; the exact name is read from
  // the entry itself.
  std::vector<std::string> lower;
  lower.reserve(entries.size());
  for (const auto& e : entries) lower.push_back(text::to_lower(e.name));
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});

  // std::string compares through char_traits<char>, which orders bytes as unsigned: code point order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (entries[a].is_dir != entries[b].is_dir) return entries[a].is_dir;
    if (int c = lower[a].compare(lower[b]); c != 0) return c < 0;
    return entries[a].name < entries[b].name;
  });

  std::vector<FileMeta> sorted;
  sorted.reserve(entries.size());
  for (auto i : order) sorted.push_back(std::move(entries[i]));
  entries = std::move(sorted);
}

}  // namespace tovrel::vfs
