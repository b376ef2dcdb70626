#pragma once
// Buffers of many megabytes (the text of a pane of a million entries, the records of a large listing)
// are filled once from end to end right after they are reserved. Every first touch of a 4 KiB page is
// a page fault, and on a virtual machine those faults are most of what filling such a buffer costs;
// backed by 2 MiB pages it takes one fault where it took 512.
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <new>
#include <vector>

namespace tovrel::core {

// Asks the system to back the whole 2 MiB pages inside [data, data + bytes) with large pages when they
// are first touched. Does nothing below a few megabytes, or where the system does not offer it.
void prefer_large_pages(const void* data, std::size_t bytes);

// Reserves room for `n` elements in `c` (a std::string or std::vector), in large pages when it is big.
template <class Container>
void reserve_large(Container& c, std::size_t n) {
  c.reserve(n);
  prefer_large_pages(c.data(), c.capacity() * sizeof(typename Container::value_type));
}

// Makes room for `needed` elements in `v`, growing to at least twice its room at a time into a vector
// reserved empty (room not yet written takes no memory), so that each element moves about once however
// long the vector grows, and a large one is first touched in large pages.
template <class T>
void grow_large(std::vector<T>& v, std::size_t needed) {
  if (v.capacity() >= needed) return;
  std::vector<T> grown;
  reserve_large(grown, std::max(needed, v.capacity() * 2));
  grown.insert(grown.end(), std::make_move_iterator(v.begin()), std::make_move_iterator(v.end()));
  v = std::move(grown);
}

// Gives each allocation of a few megabytes or more room of whole 2 MiB pages, from a 2 MiB boundary
// on, asked to be backed by large pages as a whole: a block filled once from end to end then takes one
// fault per 2 MiB from its first byte to its last, where `reserve_large` leaves the parts before the
// first and after the last whole large page inside it to small pages. A block whose size is a multiple
// of 2 MiB wastes nothing. Smaller allocations are ordinary ones.
template <class T>
struct LargePageAllocator {
  using value_type = T;
  static constexpr std::size_t kPage = std::size_t{2} << 20;

  LargePageAllocator() = default;
  template <class U>
  LargePageAllocator(const LargePageAllocator<U>&) noexcept {}

  static std::size_t room(std::size_t n) { return (n * sizeof(T) + kPage - 1) & ~(kPage - 1); }
  static bool large(std::size_t n) { return n * sizeof(T) >= 2 * kPage; }
  T* allocate(std::size_t n) {
    if (!large(n)) return std::allocator<T>().allocate(n);
    void* p = ::operator new (room(n), std::align_val_t{kPage});
    prefer_large_pages(p, room(n));
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (!large(n)) return std::allocator<T>().deallocate(p, n);
    ::operator delete (p, room(n), std::align_val_t{kPage});
  }
  template <class U>
  bool operator==(const LargePageAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace tovrel::core
