#include <algorithm>

#include "core/text.hpp"
#include "vfs/posix.hpp"

namespace tovrel::vfs {

void sort_entries(std::vector<FileMeta>& entries) {
  if (entries.size() < 2) return;

  // Keys are computed once per entry; the exact name is read from the entry itself.
  struct Key {
    bool not_dir;
    std::string lower;
    std::size_t index;
  };
  std::vector<Key> keys;
  keys.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i)
    keys.push_back(Key{!entries[i].is_dir, text::to_lower(entries[i].name), i});

  // std::string compares through char_traits<char>, which orders bytes as unsigned: code point order.
  std::stable_sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
    if (a.not_dir != b.not_dir) return b.not_dir;
    if (int c = a.lower.compare(b.lower); c != 0) return c < 0;
    return entries[a.index].name < entries[b.index].name;
  });

  std::vector<FileMeta> sorted;
  sorted.reserve(entries.size());
  for (const auto& k : keys) sorted.push_back(std::move(entries[k.index]));
  entries = std::move(sorted);
}

}  // namespace tovrel::vfs
