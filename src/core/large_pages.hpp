#pragma once
// Buffers of many megabytes (the text of a pane of a million entries, the records of a large listing)
// are filled once from end to end right after they are reserved. Every first touch of a 4 KiB page is
// a page fault, and on a virtual machine those faults are most of what filling such a buffer costs;
// backed by 2 MiB pages it takes one fault where it took 512.
#include <cstddef>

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

}  // namespace tovrel::core
