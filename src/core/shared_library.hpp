#pragma once
// A system library opened at its first use instead of when the program starts. A process that never
// reaches an HTTP server, a password store or a video does not load those libraries and the many
// libraries they need in turn, which is most of what the dynamic loader spends before `main`.
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "core/result.hpp"

namespace tovrel::core {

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

// Ends the process with "tovrel: {the loader's text}" on standard error.
[[noreturn]] void missing_library(const Error& error);

// The function `name` of a library the program cannot work without, which it once linked (the
// cryptography, TLS and Unicode libraries): when the library cannot be opened or lacks the name, the
// process ends as it did when the loader could not start it.
template <class F>
F required_function(SharedLibrary& library, const char* name) {
  auto found = library.function<F>(name);
  if (!found) missing_library(found.error());
  return *found;
}

}  // namespace tovrel::core

// The body of a function that stands in for the library function of the same name (declared by the
// library's own header, so that the compiler checks the signature): takes the library's function at the
// first call and hands the arguments on. `name` may be a macro of the library's header that gives the
// exported name (ICU adds its version to every name).
#define TOVREL_NAME_TEXT_(x) #x
#define TOVREL_NAME_TEXT(x) TOVREL_NAME_TEXT_(x)
#define TOVREL_FORWARD(library, name, ...)                                                                            \
  ([] {                                                                                                               \
    static const auto function = ::tovrel::core::required_function<decltype(&name)>(library, TOVREL_NAME_TEXT(name)); \
    return function;                                                                                                  \
  }())(__VA_ARGS__)
