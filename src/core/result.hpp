#pragma once
// Errors inside the core are user-facing sentences. Result<T> carries either the value or that sentence.
#include <expected>
#include <string>
#include <utility>

namespace tovrel {

struct Error {
  std::string message;     // the user-facing sentence
  int os_code = 0;         // errno when the error came from the system, else 0
  bool interrupted = false;  // the one cancellation error ("cancelled")

  Error() = default;
  Error(std::string m) : message(std::move(m)) {}  // NOLINT: implicit from a sentence on purpose
  Error(const char* m) : message(m) {}             // NOLINT
  Error(std::string m, int code) : message(std::move(m)), os_code(code) {}

  static Error cancelled() {
    Error e("cancelled");
    e.interrupted = true;
    return e;
  }
  bool is_cancelled() const { return interrupted; }
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace tovrel

// TRY(expr): evaluates to the value of a Result, or returns its error from the enclosing function.
#define TRY(expr)                                                      \
  ({                                                                   \
    auto&& tovrel_try_ = (expr);                                       \
    if (!tovrel_try_.has_value())                                      \
      return ::std::unexpected<::tovrel::Error>(std::move(tovrel_try_).error()); \
    std::move(tovrel_try_).value();                                    \
  })

// TRY_VOID(expr): the same for Result<void>.
#define TRY_VOID(expr)                                                 \
  do {                                                                 \
    auto&& tovrel_try_ = (expr);                                       \
    if (!tovrel_try_.has_value())                                      \
      return ::std::unexpected<::tovrel::Error>(std::move(tovrel_try_).error()); \
  } while (0)
