/*
 * Looks up a command by name, runs its handler on the calling thread or as a spawned task, and
 * delivers one Reply through the callback. Arguments are converted to the system's bytes before
 * the handler sees them, and replies, channel messages and events are converted to text form on
 * the way out. A Call ties the arguments to the Host's shared objects and channels while the
 * handler runs. For the checks in add() to apply, commands are declared first, the table is
 * sealed, and handlers are registered after that.
 */
#include "commands/dispatcher.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/json_text.hpp"
#include "core/runtime.hpp"

namespace tovrel::commands {

Json parse_message(const std::string& text) { return Json::parse(text); }

Reply Reply::success(Json v) { return Reply{true, std::move(v)}; }

Reply Reply::failure(const Failure& f) {
  try {
    // Should building the record throw, the exception's text becomes the error value, so the
    // caller still gets a reply.
    return Reply{false, to_json(f)};
  } catch (const std::exception& e) {
    return Reply{false, Json(e.what())};
  }
}

Reply Reply::shell_error(const std::string& text) { return Reply{false, Json(text)}; }

namespace {

// Puts the conversion to text form between a handler and the channel the host opened, and shares
// ownership of that channel. The message is taken by value, so converting it in place leaves the
// sender's data alone.
class TextFormChannel final : public Channel {
 public:
  explicit TextFormChannel(std::shared_ptr<Channel> inner) : inner_(std::move(inner)) {}
  void send(Json message) override {
    core::to_text_form(message);
    inner_->send(std::move(message));
  }
  // Written text is in the page's text form already: it goes on as it stands, never read back.
  void send_text(std::string text) override { inner_->send_text(std::move(text)); }
  void close() override { inner_->close(); }

 private:
  std::shared_ptr<Channel> inner_;
};

}  // namespace

void TextFormEvents::emit(std::string_view event, Json payload) {
  core::to_text_form(payload);
  inner_.emit(event, std::move(payload));
}

std::shared_ptr<Channel> Call::channel(std::string_view key) {
  auto ch = open_channel(key);
  // The call keeps its own reference, so the channel is closed at the end even if the handler has
  // dropped the one it was given.
  channels_.push_back(ch);
  return ch;
}

std::shared_ptr<Channel> Call::lasting_channel(std::string_view key) { return open_channel(key); }

std::shared_ptr<Channel> Call::open_channel(std::string_view key) {
  // Arguments that are not an object, an absent key and a null value all end in the same "missing
  // required key" error. The lambda returns a reference, which avoids copying the value.
  const Json& id = [&]() -> const Json& {
    auto it = args_.json().is_object() ? args_.json().find(key) : args_.json().end();
    if (it == args_.json().end() || it->is_null())
      throw ArgsError("command " + command() + " missing required key " + std::string(key));
    return *it;
  }();
  // A host without an opener is treated like an id nobody knows: for id 7 the error says "no
  // channel is open under 7".
  std::shared_ptr<Channel> ch = host_.open_channel ? host_.open_channel(id) : nullptr;
  if (!ch) throw args_.invalid(key, "no channel is open under " + id.dump());
  return std::make_shared<TextFormChannel>(std::move(ch));
}

Events& Call::app() const {
  struct Silent : Events {
    void emit(std::string_view, Json) override {}
  };
  // One shared instance is enough since it holds no state, and being static it outlives any call
  // that keeps the reference.
  static Silent silent;
  return host_.events ? *host_.events : silent;
}

void Call::close_channels() {
  for (auto& ch : channels_) ch->close();
  channels_.clear();
}

std::string Call::missing_state(std::string_view param) const {
  return "command " + command() + " needs the shared object `" + std::string(param) + "`, which is not registered";
}

// Before sealing, a later registration simply replaces an earlier one. After sealing, the name,
// the mode and the fallback mark are checked in that order, and a mismatch throws before the table
// changes.
void Dispatcher::add(std::string name, Handler handler, bool sync) {
  if (sealed_) {
    auto it = table_.find(name);
    if (it == table_.end()) throw std::logic_error("command " + name + " is not in the catalogue");
    // Indexed by the sync flag: false picks "asynchronous", true picks "synchronous".
    const char* mode[] = {"asynchronous", "synchronous"};
    if (it->second.sync != sync)
      throw std::logic_error("command " + name + " is registered as " + mode[sync] + " but the catalogue declares it " +
                             mode[it->second.sync]);
    if (!it->second.fallback) throw std::logic_error("command " + name + " has two handlers");
  }
  // Clearing the fallback mark is what lets a second registration after sealing be recognised as a
  // duplicate.
  table_[std::move(name)] = Entry{std::move(handler), sync, false};
}

void Dispatcher::declare(std::string name, bool sync, Handler fallback) {
  if (sealed_) throw std::logic_error("command " + name + " is declared after the table was sealed");
  table_[std::move(name)] = Entry{std::move(fallback), sync, true};
}

void Dispatcher::add_sync(std::string name, Handler handler) { add(std::move(name), std::move(handler), true); }

void Dispatcher::add_async(std::string name, Handler handler) { add(std::move(name), std::move(handler), false); }

bool Dispatcher::has(std::string_view name) const { return table_.contains(std::string(name)); }

bool Dispatcher::is_sync(std::string_view name) const {
  auto it = table_.find(std::string(name));
  return it != table_.end() && it->second.sync;
}

std::vector<std::string> Dispatcher::names() const {
  std::vector<std::string> out;
  for (const auto& [name, entry] : table_) out.push_back(name);
  // The hash table has no defined order, so sorting gives callers a stable list.
  std::sort(out.begin(), out.end());
  return out;
}

std::string unknown_command(std::string_view name) { return "command " + std::string(name) + " not found"; }

namespace {

// Turns every answer, and any std::exception, into a Reply. Argument errors keep their text as a
// plain string, while other exceptions are reduced to a fixed sentence. Channels are closed before
// the reply is returned, so the page's channels end before the answer is delivered.
Reply run(const Handler& handler, Call& call) {
  Reply reply;
  try {
    Answer a = handler(call);
    reply = a ? Reply::success(std::move(*a)) : Reply::failure(a.error());
  } catch (const ArgsError& e) {
    reply = Reply::shell_error(e.text());
  } catch (const std::exception& e) {
    reply = Reply::failure(Failure::from(std::string("background task failed")));
  }
  call.close_channels();
  core::to_text_form(reply.value);
  return reply;
}

}  // namespace

bool Dispatcher::dispatch(const std::string& name, Json args, Host& host, ReplyFn reply) const {
  json_read::Parsed<Json> text;
  // Only the value is filled in, so this path carries no record of names given twice.
  text.value = std::move(args);
  return dispatch(name, std::move(text), host, std::move(reply));
}

bool Dispatcher::dispatch(const std::string& name, json_read::Parsed<Json> text, Host& host, ReplyFn reply) const {
  auto it = table_.find(name);
  // The reply callback is not called in this case; the caller has to answer an unknown name
  // itself.
  if (it == table_.end()) return false;
  const Entry& entry = it->second;
  // Objects whose names are all plain keep their place, and with it the parser's memory of them.
  core::to_bytes_form(text.value);
  // The conversion above must come first, because the arguments are const and shared from here on.
  std::shared_ptr<const json_read::Parsed<Json>> args = std::make_shared<json_read::Parsed<Json>>(std::move(text));
  if (entry.sync) {
    Call call(name, std::move(args), host);
    reply(run(entry.handler, call));
    return true;
  }
  // The task owns copies of the handler and name but holds the host by reference, so the Host must
  // outlive every task spawned with it.
  core::spawn([handler = entry.handler, name, args = std::move(args), &host, reply = std::move(reply)]() mutable {
    Call call(name, std::move(args), host);
    reply(run(handler, call));
  });
  return true;
}

}  // namespace tovrel::commands
