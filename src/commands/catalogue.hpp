#pragma once
// The catalogue of the web view's commands: each command once, with its mode (synchronous or not), its
// arguments in parameter order and the record its answer is. The dispatcher's table is made from it (a
// handler is registered against an entry by name), commands without a handler answer that they are not
// available in this build, and the page's typed module web/src/ipc/commands.gen.ts is printed from it by
// the tool `tovrel-catalogue`.
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatcher.hpp"

namespace tovrel::commands {

namespace catalogue {

// How an argument is read by the core and sent by the page.
enum class ArgType {
  text,     // s
  boolean,  // b
  texts,    // l: a list of texts
  u8,       // u8 … u64: unsigned integers of that width
  u16,
  u32,
  u64,
  map,              // a JSON object
  any,              // any JSON value
  pane,             // PaneId
  clipboard_op,     // clip: ClipboardOp
  transfer_policy,  // tpol: TransferPolicy
  conflict_policy,  // cpol: ConflictPolicy
  channel,          // ch: a per-call channel the page opened
  query,            // query: a search query (SearchQuery), read by the search
};

struct Param {
  std::string key;
  ArgType type;
  // May be absent or null.
  bool optional = false;
  // For a channel, the type of its messages: a record of records() (or a plain type).
  std::string message;
};

struct Entry {
  std::string name;
  bool sync = false;
  std::vector<Param> params;
  // The answer as a type of the page: a record of records() (or a list or union of them), a plain type
  // (string, boolean, number, null), never for a command that only fails on this system, or unknown for
  // bytes (the one answer that is not JSON text).
  std::string answer;
};

// A record of the page's module: `fields` is "key:Type key?:Type …" (an optional key ends in ?), or
// "=Type" for a type alias. Types are written without spaces; 'x' is a string literal.
struct Record {
  std::string name;
  std::string fields;
};

// Every command, in the catalogue's order, read from the table at the first call. A malformed entry fails
// the build.
const std::vector<Entry>& entries();
// The entry named exactly `name`, or null.
const Entry* find(std::string_view name);
// The records the answers and arguments use, in the order the page's module declares them.
const std::vector<Record>& records();

// A global event the core sends the page, and the type of its payload in the page's notation.
struct Event {
  std::string name;
  std::string payload;
};

// Every event, in the order the page's module declares them.
const std::vector<Event>& events();

// The token of a type in the catalogue's notation ("s", "pane", "ch" …).
std::string_view token(ArgType type);

}  // namespace catalogue

// Declares every command of the catalogue with the dispatcher, answering "not available in this build"
// until its handler is registered, and then fixes the table: registering a name outside the catalogue,
// in the other mode, or twice is a start-up error.
void declare_catalogue(Dispatcher& d);

// The message of a command that is not built yet.
std::string unavailable_message(std::string_view command);

// The names of every command of the web view, in the order of the catalogue.
std::vector<std::string> all_command_names();

}  // namespace tovrel::commands
