#include <algorithm>
#include <cstdint>

#include "core/text.hpp"
#include "vfs/posix.hpp"

namespace tovrel::vfs {

namespace {

// An entry's place in the sort: folders first, then the first eight bytes of its lower-case name read as
// one number (most significant first, missing bytes as zero), which orders most names without looking
// any further.
struct SortKey {
  std::uint64_t head;
  std::size_t index;
  bool is_dir;
};

std::uint64_t head_of(std::string_view lower) {
  std::uint64_t head = 0;
  for (std::size_t i = 0; i < 8; ++i)
    head = (head << 8) | (i < lower.size() ? static_cast<unsigned char>(lower[i]) : 0u);
  return head;
}

}  // namespace

void sort_entries(std::vector<FileMeta>& entries) {
  if (entries.size() < 2) return;

  // Keys are computed once per entry and the sort moves only small keys; the rest of the lower-case
  // name, and then the exact name, are read only where the heads are equal.
  std::vector<std::string> lower;
  lower.reserve(entries.size());
  for (const auto& e : entries) lower.push_back(text::to_lower(e.name));
  std::vector<SortKey> keys(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) keys[i] = SortKey{head_of(lower[i]), i, entries[i].is_dir};

  // std::string compares through char_traits<char>, which orders bytes as unsigned: code point order.
  // The head holds the same bytes as unsigned digits, so where heads differ the texts differ alike (a
  // shorter text whose bytes all match comes first either way). Equal names keep their order, as in a
  // stable sort.
  std::sort(keys.begin(), keys.end(), [&](const SortKey& a, const SortKey& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    if (a.head != b.head) return a.head < b.head;
    if (int c = lower[a.index].compare(lower[b.index]); c != 0) return c < 0;
    if (int c = entries[a.index].name.compare(entries[b.index].name); c != 0) return c < 0;
    return a.index < b.index;
  });
  lower = {};

  // The entries move into their places in the list itself, one cycle of the order at a time, so that a
  // large listing is not held twice. Position k receives the entry at keys[k].index; a placed position
  // is marked by keys[k].index == k.
  for (std::size_t start = 0; start < keys.size(); ++start) {
    if (keys[start].index == start) continue;
    FileMeta held = std::move(entries[start]);
    std::size_t k = start;
    for (;;) {
      const std::size_t from = keys[k].index;
      keys[k].index = k;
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
