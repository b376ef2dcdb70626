#pragma once
// A system library opened at its first use instead of when the program starts. A process that never
// reaches an HTTP server, a password store or a video does not load those libraries and the many
// libraries they need in turn, which is most of what the dynamic loader spends before `main`.
#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <string>

#include "core/result.hpp"

namespace tovrel::platform {

class SharedLibrary {
 public:
  // `soname` is the name the library is linked under (for example "libcurl.so.4").
  explicit SharedLibrary(std::string soname) : soname_(std::move(soname)) {}
  ~SharedLibrary() = default;  // a loaded library stays for the life of the process
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Opens the library once; every later call answers the same. Fails with "{soname} cannot be loaded:
  // {reason}".
  Result<void> open();
  // Whether `open` has succeeded, without opening the library.
  bool is_open() const;

  // The function `name` of the opened library (or of the libraries it needs), as a pointer of type F.
  // Fails when the library cannot be opened or lacks the name: "{soname} has no {name}".
  template <class F>
  Result<F> function(const char* name) {
    void* address = TRY(symbol(name));
    return reinterpret_cast<F>(address);
  }

 private:
  Result<void*> symbol(const char* name);

  std::string soname_;
  std::once_flag once_;
  std::atomic<void*> handle_ = nullptr;
  std::string failure_;
};

}  // namespace tovrel::platform
