#pragma once
// Errors inside the core are user-facing sentences. Result<T> carries either the value or that sentence;
// it must not be dropped unread: a deliberate drop is written `(void)` with the reason beside it.
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/failure_kind.hpp"

namespace tovrel {

struct Error {
  std::string message;       // the user-facing sentence
  int os_code = 0;           // errno when the error came from the system, else 0
  bool interrupted = false;  // the one cancellation error ("cancelled")
  // Set where a server's reply is read: what the failure is, and the protocol's status that said so (an
  // FTP reply code, an HTTP status; 0 when none). Without a kind only the sentence tells.
  std::optional<FailureKind> kind;
  int status = 0;
  // Set by a guarded removal that left entries in place because they changed or appeared meanwhile:
  // those entries as the sentence names them, sorted. Empty for every other error.
  std::vector<std::string> kept;

  Error() = default;
  Error(std::string m) : message(std::move(m)) {}  // NOLINT: implicit from a sentence on purpose
  Error(const char* m) : message(m) {}             // NOLINT
  Error(std::string m, int code) : message(std::move(m)), os_code(code) {}
  Error(std::string m, std::optional<FailureKind> k, int reply_status = 0)
      : message(std::move(m)), kind(k), status(reply_status) {}

  static Error cancelled() {
    Error e("cancelled");
    e.interrupted = true;
    return e;
  }
  bool is_cancelled() const { return interrupted; }
};

// A std::expected<T, Error> that the compiler will not let a caller ignore.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using Base = std::expected<T, Error>;

 public:
  using Base::Base;
  using Base::operator=;
  Result() = default;
  Result(const Base& b) : Base(b) {}        // NOLINT: what the std::expected members answer
  Result(Base&& b) : Base(std::move(b)) {}  // NOLINT
};

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

namespace detail {
// Ends the process after saying which expression failed with which error.
[[noreturn]] void must_failed(const char* expression, const Error& error, const char* file, int line);
}  // namespace detail

}  // namespace tovrel

// TRY(expr): evaluates to the value of a Result (nothing for a Result<void>), or returns its error from
// the enclosing function.
#define TRY(expr)                                                                                            \
  ({                                                                                                         \
    auto&& tovrel_try_ = (expr);                                                                             \
    if (!tovrel_try_.has_value()) return ::std::unexpected<::tovrel::Error>(std::move(tovrel_try_).error()); \
    *std::move(tovrel_try_);                                                                                 \
  })

// MUST(expr): the value of a Result that cannot fail; when it fails all the same, the process ends with
// a message naming the expression and its error.
#define MUST(expr)                                                                                                 \
  ({                                                                                                               \
    auto&& tovrel_must_ = (expr);                                                                                  \
    if (!tovrel_must_.has_value()) ::tovrel::detail::must_failed(#expr, tovrel_must_.error(), __FILE__, __LINE__); \
    *std::move(tovrel_must_);                                                                                      \
  })
