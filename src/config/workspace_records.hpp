#pragma once
// The records of the workspace files: the index (workspaces/index.json), the definitions
// (workspaces/<id>.json), the live state of a window (workspaces/state/<id>.json, also the form of
// session.json), and the checks of a definition.
//
// Records are read from parsed documents with the reader's messages ("missing field `x`",
// "duplicate field `x`", "invalid type: ..., expected ..."): a member given twice in a file is refused.
// They are written with their members in the order of their files; maps keep ascending key order.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/json_file.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tovrel::workspaces {

// The saved pane layout of a window (its left pane, right pane and active pane, with their tabs), as
// kept in a definition's "layout"."panes", a live state's "workspace" and the legacy library. Held as
// its JSON value; read_saved_layout is the one place that reads it from a file, so the session
// records can take over here.
using SavedLayout = Json;
Result<SavedLayout> read_saved_layout(const SortedJson& value, const config::Document& doc);

enum class Startup : std::uint8_t { resume, layout };
std::string_view startup_name(Startup s);

struct Theme {
  std::string palette;
  std::string style;
};

struct Layout {
  std::optional<SavedLayout> panes;
  SortedJson view = SortedJson::object();
};

struct Definition {
  std::uint32_t schema_version = 1;
  std::string id;
  std::string name;
  std::string icon;
  std::string color;
  Theme theme;
  SortedJson settings = SortedJson::object();
  Layout layout;
  Startup startup = Startup::resume;
  std::uint64_t created = 0;
  std::uint64_t updated = 0;
  SortedJson extra = SortedJson::object();  // members this version does not know, kept as they are
};

// What a new workspace is made from: the store adds its id, version and times.
struct Draft {
  std::string name;
  std::string icon;
  std::string color;
  Theme theme;
  SortedJson settings = SortedJson::object();
  Layout layout;
  Startup startup = Startup::resume;
};

struct Index {
  std::uint32_t schema_version = 1;
  std::vector<std::string> order;
  std::optional<std::string> active;
  std::map<std::string, std::string> defaults;  // machine key -> workspace id
  SortedJson extra = SortedJson::object();
};

struct Live {
  std::uint32_t version = 1;
  std::optional<SavedLayout> workspace;
  SortedJson view = SortedJson::object();
};

// Readers: `value` is a node of `doc`.
Result<Theme> read_theme(const SortedJson& value, const config::Document& doc);
Result<Layout> read_layout(const SortedJson& value, const config::Document& doc);
Result<Startup> read_startup(const SortedJson& value);
Result<Definition> read_definition(const SortedJson& value, const config::Document& doc);
Result<Draft> read_draft(const SortedJson& value, const config::Document& doc);
Result<Index> read_index(const SortedJson& value, const config::Document& doc);
Result<Live> read_live_state(const SortedJson& value, const config::Document& doc);

Json to_json(const Theme& t);
Json to_json(const Layout& l);
Json to_json(const Definition& d);
Json to_json(const Index& i);
// {"version", "workspace", "view"}.
Json to_json(const Live& l);

// A new workspace id: 32 lowercase hexadecimal digits.
std::string new_id();
// Seconds since the Unix epoch; 0 when the clock is before 1970.
std::uint64_t now();
// The name without white space at its ends, or "Use a name of 1 to 60 characters".
Result<std::string> name(std::string_view text);
// Every key of `map` in `allowed` ("{key} is not a {kind} setting"), then the values as settings.
Result<void> only(const SortedJson& map, const std::vector<std::string>& allowed, std::string_view kind);
// The checks of a definition, in order; the first failure is the result.
Result<void> validate(const Definition& d);

}  // namespace tovrel::workspaces
