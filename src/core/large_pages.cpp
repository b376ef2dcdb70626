#include "core/large_pages.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace tovrel::core {

namespace {

constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
// Below this a buffer need not hold one whole large page, and the small pages cost little anyway.
constexpr std::size_t kWorthIt = std::size_t{4} << 20;

}  // namespace

void prefer_large_pages(const void* data, std::size_t bytes) {
  if (data == nullptr || bytes < kWorthIt) return;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t end = (start + bytes) & ~(kLargePage - 1);
  if (end <= first) return;
  // Only advice: without large pages (switched off, or not in this kernel) the buffer is as before.
  (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace tovrel::core
