/*
 * Opens a library at most once and looks up names in it. The first open() leaves either a handle
 * or a failure sentence, and later calls answer from these without trying again; symbol() goes
 * through open() first.
 */
#include "core/shared_library.hpp"

#include <cstdlib>

namespace tovrel::core {

Result<void> SharedLibrary::open() {
  // Concurrent callers wait here for the first attempt, so failure_ is complete before it is read
  // below.
  std::call_once(once_, [this] {
    // An empty name would open the program itself.
    if (soname_.empty()) {
      failure_ = "a library without a name cannot be loaded";
      return;
    }
    if (void* handle = ::dlopen(soname_.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      handle_.store(handle);
      return;
    }
    const char* reason = ::dlerror();
    failure_ = soname_ + " cannot be loaded: " + (reason ? reason : "unknown reason");
  });
  if (!handle_.load()) return fail(Error(failure_));
  return {};
}

bool SharedLibrary::is_open() const { return handle_.load() != nullptr; }

Result<void*> SharedLibrary::symbol(const char* name) {
  TRY(open());
  void* address = ::dlsym(handle_.load(), name);
  if (!address) return fail(Error(soname_ + " has no " + name));
  return address;
}

void missing_library(const Error& error) {
  std::fprintf(stderr, "tovrel: %s\n", error.message.c_str());
  std::_Exit(127);  // the loader's status when a needed library is missing
}

}  // namespace tovrel::core
