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

  lower = {};

  // The entries move into their places in the list itself, one cycle of the order at a time, so that a
  // large listing is not held twice. Position k receives the entry at order[k]; a placed position is
  // marked by order[k] == k.
  for (std::size_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    FileMeta held = std::move(entries[start]);
    std::size_t k = start;
    for (;;) {
      const std::size_t from = order[k];
      order[k] = k;
      if (from == start) {
        entries[k] = std::move(held);
        break;
      }
      entries[k] = std::move(entries[from]);
      k = from;
    }
  }
}

}  // namespace tovrel::vfs
