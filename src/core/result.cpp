/*
 * Prints the failed expression, its place and its error to standard error, then aborts the
 * process.
 */
#include "core/result.hpp"

#include <cstdio>
#include <cstdlib>

namespace tovrel::detail {

void must_failed(const char* expression, const Error& error, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: %s failed: %s\n", file, line, expression, error.message.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace tovrel::detail
