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

// Puts every item in its place: place k receives the item at from(k), a reference that is set to k once
// the place is done. The items move one cycle of places at a time within the list itself, so that a
// large list is not held twice.
template <class T, class From>
void place(std::vector<T>& items, From from) {
  for (std::size_t start = 0; start < items.size(); ++start) {
    if (from(start) == start) continue;
    T held = std::move(items[start]);
    std::size_t k = start;
    for (;;) {
      const std::size_t next = from(k);
      from(k) = k;
      if (next == start) {
        items[k] = std::move(held);
        break;
      }
      items[k] = std::move(items[next]);
      k = next;
    }
  }
}

// The order of `names` by their lower case (`lower`, in the same places), then their exact bytes, then
// their places; `is_dir` of place i, when given, puts folders first. Sorts small keys: the rest of the
// lower-case text, then the exact name, are read only where the heads are equal.
// std::string compares through char_traits<char>, which orders bytes as unsigned: code point order.
// The head holds the same bytes as unsigned digits, so where heads differ the texts differ alike (a
// shorter text whose bytes all match comes first either way).
template <class Name, class IsDir>
std::vector<SortKey> order_of(const std::vector<std::string>& lower, Name name, IsDir is_dir) {
  std::vector<SortKey> keys(lower.size());
  for (std::size_t i = 0; i < lower.size(); ++i) keys[i] = SortKey{head_of(lower[i]), i, is_dir(i)};
  std::sort(keys.begin(), keys.end(), [&](const SortKey& a, const SortKey& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    if (a.head != b.head) return a.head < b.head;
    if (int c = lower[a.index].compare(lower[b.index]); c != 0) return c < 0;
    if (int c = name(a.index).compare(name(b.index)); c != 0) return c < 0;
    return a.index < b.index;
  });
  return keys;
}

}  // namespace

void sort_names(std::vector<std::string>& names) {
  if (names.size() < 2) return;
  std::vector<std::string> lower;
  lower.reserve(names.size());
  for (const auto& n : names) lower.push_back(text::to_lower(n));
  auto keys = order_of(
      lower, [&](std::size_t i) -> const std::string& { return names[i]; }, [](std::size_t) { return false; });
  lower = {};
  place(names, [&](std::size_t k) -> std::size_t& { return keys[k].index; });
}

void folders_first(std::vector<FileMeta>& entries) {
  std::size_t folders = 0;
  for (const auto& e : entries) folders += e.is_dir ? 1 : 0;
  if (folders == 0 || folders == entries.size()) return;
  // Each part keeps its order, so the cycles read and write the list in a few regular streams rather
  // than at random places.
  std::vector<std::size_t> from(entries.size());
  std::size_t dir_at = 0, file_at = folders;
  for (std::size_t i = 0; i < entries.size(); ++i) from[entries[i].is_dir ? dir_at++ : file_at++] = i;
  place(entries, [&](std::size_t k) -> std::size_t& { return from[k]; });
}

void sort_entries(std::vector<FileMeta>& entries) {
  if (entries.size() < 2) return;

  std::vector<std::string> lower;
  lower.reserve(entries.size());
  for (const auto& e : entries) lower.push_back(text::to_lower(e.name));
  auto keys = order_of(
      lower, [&](std::size_t i) -> const std::string& { return entries[i].name; },
      [&](std::size_t i) { return entries[i].is_dir; });
  lower = {};
  place(entries, [&](std::size_t k) -> std::size_t& { return keys[k].index; });
}

}  // namespace tovrel::vfs
