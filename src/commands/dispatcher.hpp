#pragma once
// The command dispatcher: a table from command name to handler that knows which commands run
// synchronously on the delivering thread and which run as tasks on the runtime.
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "commands/args.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "state/failure.hpp"

namespace tovrel::commands {

// What a handler answers: a JSON value (null for "no value") or the Failure record.
using Answer = std::expected<Json, Failure>;

// The reply that reaches the web view: success with a value, or an error value, which is the
// Failure record for failures of commands and a plain JSON string for errors of the shell (unknown
// command, unreadable argument, shared object not registered).
struct Reply {
  bool ok = true;
  Json value;
  static Reply success(Json v);
  static Reply failure(const Failure& f);
  static Reply shell_error(const std::string& text);
};

// The value of a message's JSON text.
Json parse_message(const std::string& text);

// A per-call channel the web view opened (onUpdate, onProgress, onOutput). Messages arrive in order.
class Channel {
 public:
  virtual ~Channel() = default;
  virtual void send(Json message) = 0;
  // A message already written as JSON text (one well-formed JSON value). Channels that pass text on
  // take it as it stands; by default it is read back and sent as a value.
  virtual void send_text(std::string text) { send(parse_message(text)); }
  // Called once the handler has ended; nothing is sent afterwards.
  virtual void close() {}
};

// Global events to the web view ("fs-changed", "operation-progress", ...): the application handle.
class Events {
 public:
  virtual ~Events() = default;
  virtual void emit(std::string_view event, Json payload) = 0;
};

// Events in the page's text form (core::to_text_form) handed on to `inner`: a host that reaches the
// page puts this in front of its own events.
class TextFormEvents final : public Events {
 public:
  explicit TextFormEvents(Events& inner) : inner_(inner) {}
  void emit(std::string_view event, Json payload) override;

 private:
  Events& inner_;
};

// The shared objects registered by the setup step, found by type.
class Registry {
 public:
  template <class T>
  void put(std::shared_ptr<T> object) {
    std::lock_guard lock(mu_);
    objects_[std::type_index(typeid(T))] = std::move(object);
  }
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mu_);
    auto it = objects_.find(std::type_index(typeid(T)));
    return it == objects_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

// What the window shell (or a headless host) provides to every call.
struct Host {
  Registry* registry = nullptr;
  Events* events = nullptr;
  // Resolves the value a channel argument carries to the channel the web view opened.
  std::function<std::shared_ptr<Channel>(const Json& id)> open_channel;
};

// One call being handled: its arguments, shared objects, channels and the application handle.
class Call {
 public:
  Call(std::string command, Json args, Host& host) : args_(command, std::move(args)), host_(host) {}
  Call(std::string command, std::shared_ptr<const json_read::Parsed<Json>> args, Host& host)
      : args_(command, std::move(args)), host_(host) {}

  const std::string& command() const { return args_.command(); }
  const Args& args() const { return args_; }
  template <class T>
  T arg(std::string_view key) const {
    return args_.get<T>(key);
  }
  template <class T>
  std::optional<T> opt(std::string_view key) const {
    return args_.optional<T>(key);
  }

  // A shared object; `param` names it in the error when it is not registered.
  template <class T>
  std::shared_ptr<T> state(std::string_view param) const {
    auto object = host_.registry ? host_.registry->get<T>() : nullptr;
    if (!object) throw ArgsError(missing_state(param));
    return object;
  }

  // The channel named by argument `key`; what is sent on it reaches the page in text form.
  std::shared_ptr<Channel> channel(std::string_view key);
  // The same, left open when the handler ends: whoever keeps it closes it (a terminal's output).
  std::shared_ptr<Channel> lasting_channel(std::string_view key);
  Events& app() const;

  // Closes every channel this call opened (the dispatcher does this when the handler ends).
  void close_channels();

 private:
  std::string missing_state(std::string_view param) const;
  std::shared_ptr<Channel> open_channel(std::string_view key);

  Args args_;
  Host& host_;
  std::vector<std::shared_ptr<Channel>> channels_;
};

using Handler = std::function<Answer(Call&)>;
using ReplyFn = std::function<void(Reply)>;

class Dispatcher {
 public:
  // Registers the handler of a command. Once the table is sealed, the name must be a declared command
  // of that mode that has no handler yet; anything else throws std::logic_error (a start-up error).
  void add_sync(std::string name, Handler handler);
  void add_async(std::string name, Handler handler);

  // A command the table knows before its handler is registered, answered by `fallback` until then.
  void declare(std::string name, bool sync, Handler fallback);
  // Fixes the set of commands to those declared.
  void seal() { sealed_ = true; }

  bool has(std::string_view name) const;
  bool is_sync(std::string_view name) const;
  std::vector<std::string> names() const;

  // Handles one call: false (and nothing runs) when the name is not exactly one of the commands.
  // A synchronous command is answered before this returns; an asynchronous one later, by its task.
  // Names and paths in the arguments come in their text form and reach the handler as the system's
  // bytes; the reply leaves in text form (core/json_text.hpp).
  bool dispatch(const std::string& name, Json args, Host& host, ReplyFn reply) const;
  // The same for arguments read from the page's text, with the parser's memory of names given twice.
  bool dispatch(const std::string& name, json_read::Parsed<Json> args, Host& host, ReplyFn reply) const;

 private:
  struct Entry {
    Handler handler;
    bool sync = false;
    // Declared, its handler not registered yet.
    bool fallback = false;
  };
  void add(std::string name, Handler handler, bool sync);
  std::unordered_map<std::string, Entry> table_;
  bool sealed_ = false;
};

// The shell's error for a name no command has.
std::string unknown_command(std::string_view name);

// Turns a result of the core into an answer: the value as JSON, or the error as a Failure.
template <class T, class ToJson>
Answer answer(Result<T> r, ToJson to_json) {
  if (!r) return std::unexpected(Failure::from(r.error().message));
  return to_json(*r);
}
inline Answer answer(Result<void> r) {
  if (!r) return std::unexpected(Failure::from(r.error().message));
  return Json(nullptr);
}

// A core error as the answer's failure.
inline Answer refused(const Error& e) { return std::unexpected(Failure::from(e)); }

// Runs blocking work of a handler (file-system or system calls). An error text becomes a Failure;
// a failed task (an escaped exception) becomes "background task failed".
template <class F>
auto blocking(F&& work) -> std::expected<typename std::invoke_result_t<F>::value_type, Failure> {
  using R = std::invoke_result_t<F>;
  try {
    R r = std::forward<F>(work)();
    if (!r) return std::unexpected(Failure::from(r.error().message));
    if constexpr (std::is_void_v<typename R::value_type>) {
      return {};
    } else {
      return std::move(*r);
    }
  } catch (...) {
    return std::unexpected(Failure::from(std::string("background task failed")));
  }
}

}  // namespace tovrel::commands
