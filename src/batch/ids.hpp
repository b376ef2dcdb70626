#pragma once
// The process-wide counter that numbers batch-rename plans and the temporary names of relocations, so
// that no two of them drawn in one process ever share a number; the process id in the texts built from
// it tells processes apart.
#include <cstdint>
#include <string>

namespace tovrel::batch {

// The next number of the counter: 1 on the first draw, one more on each later draw, from any thread.
std::uint64_t draw_number();

// ".tovrel-rename-<pid>-<n>" with a freshly drawn number: hidden by its leading dot.
std::string temporary_name();

}  // namespace tovrel::batch
