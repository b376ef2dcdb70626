#pragma once
// The one reader of command arguments. A required key that is missing ends the call with
// "command <command> missing required key <key>"; a value that cannot be read as its type with
// "invalid args `<key>` for command `<command>`: " and the reader's message. Optional arguments may be
// absent or null.
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/json_read.hpp"
#include "core/result.hpp"
#include "state/failure.hpp"

namespace tovrel::commands {

// Thrown by Args and caught by the dispatcher, which answers the call with the text (not a Failure).
// The text quotes the value it was given, capped as failure messages are.
class ArgsError : public std::exception {
 public:
  explicit ArgsError(std::string text) : text_(failure::cap_quoted(std::move(text))) {}
  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// How one argument type is read from JSON. Records and enums specialise this next to their reader.
template <class T>
struct ArgReader;

template <>
struct ArgReader<std::string> {
  static Result<std::string> read(const Json& v) { return json_read::string(v); }
};
template <>
struct ArgReader<bool> {
  static Result<bool> read(const Json& v) { return json_read::boolean(v); }
};
template <>
struct ArgReader<std::uint64_t> {
  static Result<std::uint64_t> read(const Json& v) { return json_read::unsigned_int(v, 64); }
};
template <>
struct ArgReader<std::uint32_t> {
  static Result<std::uint32_t> read(const Json& v) {
    auto n = TRY(json_read::unsigned_int(v, 32));
    return static_cast<std::uint32_t>(n);
  }
};
template <>
struct ArgReader<std::uint16_t> {
  static Result<std::uint16_t> read(const Json& v) {
    auto n = TRY(json_read::unsigned_int(v, 16));
    return static_cast<std::uint16_t>(n);
  }
};
template <>
struct ArgReader<std::uint8_t> {
  static Result<std::uint8_t> read(const Json& v) {
    auto n = TRY(json_read::unsigned_int(v, 8));
    return static_cast<std::uint8_t>(n);
  }
};
template <>
struct ArgReader<std::vector<std::string>> {
  static Result<std::vector<std::string>> read(const Json& v) { return json_read::strings(v); }
};
// Any JSON value, taken as it is.
template <>
struct ArgReader<Json> {
  static Result<Json> read(const Json& v) { return v; }
};

// A JSON object argument (a map); other values fail with the type message.
struct JsonObject {
  Json value;
};
template <>
struct ArgReader<JsonObject> {
  static Result<JsonObject> read(const Json& v) {
    if (!v.is_object()) return fail(json_read::invalid_type(v, "a map"));
    return JsonObject{v};
  }
};

// The arguments of one call. Read from the page's text, they keep the parser's memory of the member
// names that text gave twice (the value keeps the last of them): a reader whose record refuses a field
// given twice takes it as a second argument, `read(value, text)`; other readers never see it.
class Args {
 public:
  Args(std::string command, Json args);
  Args(std::string command, std::shared_ptr<const json_read::Parsed<Json>> text)
      : command_(std::move(command)), text_(std::move(text)) {}

  const std::string& command() const { return command_; }
  const Json& json() const { return text_->value; }

  template <class T>
  T get(std::string_view key) const {
    const Json* v = find(key);
    if (!v) throw ArgsError("command " + command_ + " missing required key " + std::string(key));
    return read<T>(key, *v);
  }

  template <class T>
  std::optional<T> optional(std::string_view key) const {
    const Json* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    return read<T>(key, *v);
  }

  bool has(std::string_view key) const { return find(key) != nullptr; }

  ArgsError invalid(std::string_view key, const std::string& message) const {
    return ArgsError("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + message);
  }

 private:
  const Json* find(std::string_view key) const;

  template <class T>
  T read(std::string_view key, const Json& v) const {
    auto r = [&] {
      if constexpr (requires { ArgReader<T>::read(v, *text_); })
        return ArgReader<T>::read(v, *text_);
      else
        return ArgReader<T>::read(v);
    }();
    if (!r) throw invalid(key, r.error().message);
    return std::move(*r);
  }

  std::string command_;
  std::shared_ptr<const json_read::Parsed<Json>> text_;
};

}  // namespace tovrel::commands
