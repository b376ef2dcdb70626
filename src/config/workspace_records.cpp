/*
 * Turns parsed JSON into the workspace records and back, and checks a definition's values. A
 * reader first has record() check the object, then takes each member through required() or
 * optional() and a typed converter, and TRY hands the first failure to the caller. Reading settles
 * only shape and type: ids, names, icons, colours and setting values are judged later by
 * validate(), so a record that was read may still be refused. Apart from the counter in new_id(),
 * the functions here keep no state of their own.
 */
#include "config/workspace_records.hpp"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "config/classes.hpp"
#include "config/session.hpp"
#include "config/settings.hpp"
#include "core/json_read.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"

namespace tovrel::workspaces {

namespace {

// Counted in code points, not bytes; the error text in name() is built from it.
constexpr std::size_t NAME_LIMIT = 60;

Error type_error(const SortedJson& v, std::string_view expected) { return json_read::invalid_type(Json(v), expected); }

Result<std::string> text_of(const SortedJson& v) {
  if (!v.is_string()) return fail(type_error(v, "a string"));
  return v.get<std::string>();
}

// Only the kind of value is checked here, with "u32" or "u64" as the expected type; the number
// itself is left to json_read. The casts to 32 bits in the readers rely on passing 32 here.
Result<std::uint64_t> unsigned_of(const SortedJson& v, int bits) {
  if (!v.is_number()) return fail(type_error(v, "u" + std::to_string(bits)));
  return json_read::unsigned_int(Json(v), bits);
}

Result<SortedJson> map_of(const SortedJson& v) {
  if (!v.is_object()) return fail(type_error(v, "a map"));
  return v;
}

// A record's object: the value must be a map with no member given twice.
Result<void> record(const SortedJson& v, const config::Document& doc, std::string_view name) {
  if (!v.is_object()) return fail(type_error(v, "struct " + std::string(name)));
  // A parsed object holds one value per key, so a repeated member has to be asked of the document.
  if (auto twice = doc.twice(v)) return fail(json_read::duplicate_field(*twice));
  return {};
}

// The pointer leads into `object`, which must outlive it. A member that is null counts as present
// and is left for the converter to refuse.
Result<const SortedJson*> required(const SortedJson& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return fail(json_read::missing_field(key));
  return &*it;
}

// A null pointer means absent, not JSON null: a caller that accepts null must test is_null() as
// well.
const SortedJson* optional(const SortedJson& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The id becomes part of file names (definition, live state, lock), so '/' and '.' are refused, as
// are capitals.
bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-')) return false;
  return true;
}

// Takes digits from the low end and puts each in front: 120 gives "0", "20", "120". Zero needs its
// own case, since the loop would leave the text empty.
std::string decimal(unsigned __int128 n) {
  if (n == 0) return "0";
  std::string out;
  while (n > 0) {
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(n % 10)));
    n /= 10;
  }
  return out;
}

}  // namespace

Result<SavedLayout> read_saved_layout(const SortedJson& value, const config::Document& doc) {
  // Read whole as the window layout it is, so that a file whose layout would not restore is refused
  // here (left out, skipped or replaced by the definition's layout, as its reader decides); it is kept
  // in its written form, with its members in the records' order whichever command writes it next.
  return session::to_json(TRY(session::read_workspace(value, doc)));
}

// These names must stay the ones read_startup accepts, or a written definition could not be read
// again.
std::string_view startup_name(Startup s) { return s == Startup::layout ? "layout" : "resume"; }

Result<Theme> read_theme(const SortedJson& v, const config::Document& doc) {
  TRY(record(v, doc, "Theme"));
  Theme t;
  t.palette = TRY(text_of(*TRY(required(v, "palette"))));
  t.style = TRY(text_of(*TRY(required(v, "style"))));
  return t;
}

Result<Layout> read_layout(const SortedJson& v, const config::Document& doc) {
  TRY(record(v, doc, "Layout"));
  Layout l;
  // Null panes mean no saved layout, the form to_json writes; a null view is an error, because
  // map_of wants an object.
  if (auto* panes = optional(v, "panes"); panes && !panes->is_null()) l.panes = TRY(read_saved_layout(*panes, doc));
  if (auto* view = optional(v, "view")) l.view = TRY(map_of(*view));
  return l;
}

Result<Startup> read_startup(const SortedJson& v) {
  std::string name = TRY(json_read::variant_name(Json(v)));
  if (name == "resume") return Startup::resume;
  if (name == "layout") return Startup::layout;
  return fail(json_read::unknown_variant(name, {"resume", "layout"}));
}

namespace {

// The members a definition and a draft share, in their order.
template <class Record>
Result<void> read_members(const SortedJson& v, const config::Document& doc, Record& d) {
  d.name = TRY(text_of(*TRY(required(v, "name"))));
  d.icon = TRY(text_of(*TRY(required(v, "icon"))));
  d.color = TRY(text_of(*TRY(required(v, "color"))));
  d.theme = TRY(read_theme(*TRY(required(v, "theme")), doc));
  // Settings and layout may be missing and then keep the record's empty defaults.
  if (auto* s = optional(v, "settings")) d.settings = TRY(map_of(*s));
  if (auto* l = optional(v, "layout")) d.layout = TRY(read_layout(*l, doc));
  d.startup = TRY(read_startup(*TRY(required(v, "startup"))));
  return {};
}

}  // namespace

Result<Definition> read_definition(const SortedJson& v, const config::Document& doc) {
  TRY(record(v, doc, "Definition"));
  Definition d;
  d.schema_version = static_cast<std::uint32_t>(TRY(unsigned_of(*TRY(required(v, "schemaVersion")), 32)));
  d.id = TRY(text_of(*TRY(required(v, "id"))));
  TRY(read_members(v, doc, d));
  if (auto* c = optional(v, "created")) d.created = TRY(unsigned_of(*c, 64));
  if (auto* u = optional(v, "updated")) d.updated = TRY(unsigned_of(*u, 64));
  // Must name every member read above. One left out would also land in `extra`, which to_json
  // writes last: without "updated" here, the old time would replace the new one at each write.
  static const char* known[] = {"schemaVersion", "id",     "name",    "icon",    "color",  "theme",
                                "settings",      "layout", "startup", "created", "updated"};
  for (const auto& [key, value] : v.items()) {
    bool is_known = false;
    for (const char* k : known) is_known = is_known || key == k;
    if (!is_known) d.extra[key] = value;
  }
  return d;
}

// Unknown members are dropped without an error, so an "id" given in a draft has no effect.
Result<Draft> read_draft(const SortedJson& v, const config::Document& doc) {
  TRY(record(v, doc, "Draft"));
  Draft d;
  TRY(read_members(v, doc, d));
  return d;
}

Result<Index> read_index(const SortedJson& v, const config::Document& doc) {
  TRY(record(v, doc, "Index"));
  Index i;
  i.schema_version = static_cast<std::uint32_t>(TRY(unsigned_of(*TRY(required(v, "schemaVersion")), 32)));
  const SortedJson& order = *TRY(required(v, "order"));
  if (!order.is_array()) return fail(type_error(order, "a sequence"));
  // One entry that is not a string fails the whole index. Repeated ids are kept here;
  // Workspaces::read_shared drops them.
  for (const auto& id : order) i.order.push_back(TRY(text_of(id)));
  if (auto* a = optional(v, "active"); a && !a->is_null()) i.active = TRY(text_of(*a));
  if (auto* d = optional(v, "defaults")) {
    if (!d->is_object()) return fail(type_error(*d, "a map"));
    for (const auto& [machine, id] : d->items()) i.defaults[machine] = TRY(text_of(id));
  }
  for (const auto& [key, value] : v.items())
    if (key != "schemaVersion" && key != "order" && key != "active" && key != "defaults") i.extra[key] = value;
  return i;
}

Result<Live> read_live_state(const SortedJson& v, const config::Document& doc) {
  TRY(record(v, doc, "Live"));
  Live l;
  // Any 32-bit version is taken; read_live_file has already refused those other than 1.
  l.version = static_cast<std::uint32_t>(TRY(unsigned_of(*TRY(required(v, "version")), 32)));
  if (auto* w = optional(v, "workspace"); w && !w->is_null()) l.workspace = TRY(read_saved_layout(*w, doc));
  if (auto* view = optional(v, "view")) l.view = TRY(map_of(*view));
  return l;
}

Json to_json(const Theme& t) {
  Json j = Json::object();
  j["palette"] = t.palette;
  j["style"] = t.style;
  return j;
}

Json to_json(const Layout& l) {
  Json j = Json::object();
  j["panes"] = l.panes ? *l.panes : Json(nullptr);
  j["view"] = Json(l.view);
  return j;
}

Json to_json(const Definition& d) {
  Json j = Json::object();
  j["schemaVersion"] = d.schema_version;
  j["id"] = d.id;
  j["name"] = d.name;
  j["icon"] = d.icon;
  j["color"] = d.color;
  j["theme"] = to_json(d.theme);
  j["settings"] = Json(d.settings);
  j["layout"] = to_json(d.layout);
  j["startup"] = std::string(startup_name(d.startup));
  j["created"] = d.created;
  j["updated"] = d.updated;
  // Comes after the known members, so an equal key in `extra` would overwrite one; read_definition
  // keeps the two apart.
  for (const auto& [key, value] : d.extra.items()) j[key] = Json(value);
  return j;
}

Json to_json(const Index& i) {
  Json j = Json::object();
  j["schemaVersion"] = i.schema_version;
  j["order"] = i.order;
  j["active"] = i.active ? Json(*i.active) : Json(nullptr);
  Json defaults = Json::object();
  for (const auto& [machine, id] : i.defaults) defaults[machine] = id;
  j["defaults"] = std::move(defaults);
  for (const auto& [key, value] : i.extra.items()) j[key] = Json(value);
  return j;
}

Json to_json(const Live& l) {
  Json j = Json::object();
  j["version"] = l.version;
  j["workspace"] = l.workspace ? *l.workspace : Json(nullptr);
  j["view"] = Json(l.view);
  return j;
}

// Hashes "time:pid:counter" and keeps the first 32 digits. The pid separates processes, and the
// counter separates calls of one process that see the same time. Existing ids are not consulted.
std::string new_id() {
  static std::atomic<std::uint64_t> counter{0};
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  // Stays 0 for a clock before 1970, leaving pid and counter to tell ids apart. Otherwise 2 s and
  // 5 ns give 2000000005.
  unsigned __int128 nanos = 0;
  if (ts.tv_sec >= 0)
    nanos = static_cast<unsigned __int128>(ts.tv_sec) * 1000000000u + static_cast<unsigned __int128>(ts.tv_nsec);
  std::string seed = decimal(nanos) + ":" + std::to_string(::getpid()) + ":" + std::to_string(counter.fetch_add(1));
  return core::sha256_hex(seed).substr(0, 32);
}

std::uint64_t now() {
  time_t t = ::time(nullptr);
  // A failed time() returns -1 and so also gives 0.
  return t < 0 ? 0 : static_cast<std::uint64_t>(t);
}

Result<std::string> name(std::string_view text_in) {
  std::string_view trimmed = text::trim(text_in);
  std::size_t count = 0;
  std::size_t pos = 0;
  // Ends only because next_code_point moves `pos` on. Sixty two-byte letters count as 60, not 120.
  while (pos < trimmed.size()) {
    text::next_code_point(trimmed, pos);
    ++count;
  }
  if (count == 0 || count > NAME_LIMIT)
    return fail(Error("Use a name of 1 to " + std::to_string(NAME_LIMIT) + " characters"));
  return std::string(trimmed);
}

// Keys are checked before values, so an unlisted key is reported even when another value is bad.
Result<void> only(const SortedJson& map, const std::vector<std::string>& allowed, std::string_view kind) {
  for (const auto& [key, value] : map.items())  // ascending order
    if (!contains(allowed, key)) return fail(Error(key + " is not a " + std::string(kind) + " setting"));
  return config::validate_partial(map);
}

Result<void> validate(const Definition& d) {
  if (!valid_id(d.id)) return fail(Error("invalid workspace id"));
  // Only the check is used: the trimmed text is discarded, and a name with outer spaces stays as
  // stored.
  TRY(name(d.name));
  if (d.schema_version != 1) return fail(Error("unsupported workspace version"));
  const Classes& c = classes();
  if (!contains(c.icons, d.icon)) return fail(Error("unknown icon " + d.icon));
  if (!contains(c.colors, d.color)) return fail(Error("unknown colour " + d.color));
  // The theme is checked as ordinary settings, whose key for the style is "theme", not "style".
  SortedJson theme = SortedJson::object();
  theme["palette"] = d.theme.palette;
  theme["theme"] = d.theme.style;
  TRY(config::validate_partial(theme));
  TRY(only(d.settings, c.overridable, "workspace"));
  // The panes are not checked here; read_saved_layout did that on reading.
  TRY(only(d.layout.view, c.layout, "layout"));
  return {};
}

}  // namespace tovrel::workspaces
