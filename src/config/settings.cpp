/*
 * Holds the built-in default settings and the checks that a settings document must pass. Each
 * check is a yes-or-no predicate over one JSON value; a table built once maps keys to predicates,
 * and the whole-document check walks the members and looks each known key up there. The default
 * document decides which keys count as known and also supplies the boolean ones, so the defaults
 * and the table have to be changed together. The checks leave their input untouched, a partial
 * document is checked on a copy, and only the upgrade of old keys edits what it is given.
 */
#include "config/settings.hpp"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "config/classes.hpp"
#include "core/text.hpp"

namespace tovrel::config {

// A key left out here is treated as unknown and never checked, even if the table has a rule for
// it. A new key whose default is not a boolean also needs an entry in rules(), or every document
// containing it is refused.
const std::string_view DEFAULT_SETTINGS = R"({
  "schemaVersion": 1,
  "uiScale": 100,
  "viewMode": "grid",
  "zoom": 2,
  "paneViews": {},
  "showHidden": false,
  "sortKey": "name",
  "sortDesc": false,
  "foldersFirst": true,
  "sidebar": true,
  "sidebarWidth": 232,
  "millerWidth": 240,
  "sidebarPlacesHeight": 360,
  "servers": {"saved": [], "recent": []},
  "serverTabLabel": "tile",
  "serverReopen": "last",
  "workspaceSwitcher": "icon",
  "sidebarPlaces": {"order": [], "hidden": [], "folders": [], "names": {}},
  "split": false,
  "duplicatePaneToolbar": false,
  "tabDisplay": "scrollable",
  "searchSubfolders": true,
  "searchHostTools": true,
  "searchLayout": "grouped",
  "splitRatio": 0.5,
  "statusBar": true,
  "commandBar": "top",
  "terminalHeight": 260,
  "terminalListWidth": 180,
  "terminalPlacement": "pane",
  "terminalFollowFolder": false,
  "terminalGpu": true,
  "theme": "auto",
  "palette": "tovrel",
  "keyMode": "standard",
  "singleClick": false,
  "thumbnails": true,
  "confirmTrash": false,
  "openFolders": "tab",
  "checkUpdates": true,
  "skippedUpdate": "",
  "installId": "",
  "columns": ["size", "type", "modified"],
  "columnWidths": {},
  "paneSorts": {},
  "collapsed": [],
  "previewPanel": false,
  "previewPlace": "sidebar",
  "previewWidth": 320
}
)";

// Parsed on the first call and kept for the life of the program, so callers may hold the
// reference. Initialization of a local static runs once even when several threads arrive together.
const SortedJson& default_settings() {
  static const SortedJson doc = [] {
    try {
      return SortedJson::parse(DEFAULT_SETTINGS);
    } catch (const std::exception& e) {
      // The text is compiled in, so a parse error can only come from a bad edit of the literal;
      // the process ends here because nothing could be validated without the defaults.
      std::fprintf(stderr, "settings: the built-in default document is broken: %s\n", e.what());
      std::abort();
    }
  }();
  return doc;
}

namespace {

using Rule = std::function<bool(const SortedJson&)>;

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f); }

// Works on code points, not bytes: the UTF-8 form of U+00C0 is C3 80, and its second byte would
// look like a control character if tested alone. The loop ends because next_code_point moves pos
// forward.
bool has_control(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size())
    if (is_control(text::next_code_point(s, pos))) return true;
  return false;
}

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }
bool blank(std::string_view s) { return text::trim(s).empty(); }

// An integer without fraction, exponent or sign. The reader gives such numbers the unsigned kind; a
// document built in code may hold the same value with the signed kind.
std::optional<std::uint64_t> unsigned_value(const SortedJson& v) {
  // The unsigned kind has to be tested first, since is_number_integer is true for it too and a
  // value above the signed maximum would not survive being read as int64. A float gives none even
  // when whole, so 2.0 is not accepted where 2 is.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

bool uint_in(const SortedJson& v, std::uint64_t lo, std::uint64_t hi) {
  auto n = unsigned_value(v);
  return n && *n >= lo && *n <= hi;
}

bool number_in(const SortedJson& v, double lo, double hi) {
  if (!v.is_number()) return false;
  double d = v.get<double>();
  return d >= lo && d <= hi;
}

bool name_in(const SortedJson& v, std::initializer_list<std::string_view> names) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  for (auto n : names)
    if (s == n) return true;
  return false;
}

Rule one_of(std::initializer_list<std::string_view> names) {
  // The names are copied because the array behind an initializer_list ends with the calling
  // expression, while the returned rule lives on in the static table.
  std::vector<std::string> list(names.begin(), names.end());
  return [list](const SortedJson& v) {
    return v.is_string() && workspaces::contains(list, v.get_ref<const std::string&>());
  };
}

// A text that is present, not blank and free of NUL characters.
bool plain_text(const SortedJson& v) {
  return v.is_string() && !blank(v.get_ref<const std::string&>()) && !has_nul(v.get_ref<const std::string&>());
}

// A text that is not blank and has no control characters.
bool label_text(const SortedJson& v) {
  return v.is_string() && !blank(v.get_ref<const std::string&>()) && !has_control(v.get_ref<const std::string&>());
}

// Null means the key is absent; a key present with a JSON null gives a valid pointer, so callers
// that allow null test for it separately. The pointer refers into the object and lasts only while
// that object is unchanged. The argument must be an object.
const SortedJson* member(const SortedJson& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool view_mode(const SortedJson& v) { return name_in(v, {"grid", "list", "compact", "columns"}); }
bool sort_key(const SortedJson& v) { return name_in(v, {"name", "size", "type", "modified"}); }

// "paneViews", "paneSorts", "columnWidths": an object of "left" and "right" records.
Rule per_pane(std::function<bool(const SortedJson&)> record) {
  // Neither pane is required, so the default {} passes; any key besides the two pane names fails
  // the whole value.
  return [record](const SortedJson& v) {
    if (!v.is_object()) return false;
    for (const auto& [pane, value] : v.items())
      if ((pane != "left" && pane != "right") || !record(value)) return false;
    return true;
  };
}

// Both members are required together, and further members are ignored.
bool pane_view(const SortedJson& v) {
  if (!v.is_object()) return false;
  auto* mode = member(v, "viewMode");
  auto* zoom = member(v, "zoom");
  return mode && zoom && view_mode(*mode) && uint_in(*zoom, 0, 5);
}

bool pane_sort(const SortedJson& v) {
  if (!v.is_object()) return false;
  auto* key = member(v, "sortKey");
  auto* desc = member(v, "sortDesc");
  auto* first = member(v, "foldersFirst");
  return key && desc && first && sort_key(*key) && desc->is_boolean() && first->is_boolean();
}

bool column_widths(const SortedJson& v) {
  if (!v.is_object()) return false;
  for (const auto& [column, width] : v.items()) {
    // The column name is wrapped in a JSON value only so that name_in can test it. "name" may have
    // a width here although columns() does not accept it in the list of columns.
    if (!name_in(SortedJson(column), {"name", "size", "type", "modified", "permissions"})) return false;
    if (!uint_in(width, 80, 1600)) return false;
  }
  return true;
}

// Accepts the empty default or exactly three dot-separated runs of digits, at most 32 bytes.
// "1.20.3" ends with runs 3 and run 1 and passes; "1.2" ends with runs 2, "1..2" meets a dot while
// run is 0, and "1.2." ends with run 0, so these fail.
bool version_text(const SortedJson& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  if (s.empty()) return true;
  if (s.size() > 32) return false;
  int runs = 1;
  size_t run = 0;
  for (char c : s) {
    if (c == '.') {
      if (run == 0) return false;
      ++runs;
      run = 0;
    } else if (c >= '0' && c <= '9') {
      ++run;
    } else {
      return false;
    }
  }
  return runs == 3 && run > 0;
}

// Empty, or 36 characters in groups of 8-4-4-4-12 lower-case hex digits with hyphens between them.
// Upper-case digits are refused.
bool identifier_text(const SortedJson& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  if (s.empty()) return true;
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

bool hex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool server_target(const SortedJson& v) {
  if (!v.is_string()) return false;
  const auto& t = v.get_ref<const std::string&>();
  // A slash is refused because target_root places the target between "://" and "/", where another
  // slash would change where the path begins.
  if (t.empty() || t[0] == '-' || t.find('/') != std::string::npos) return false;
  size_t pos = 0;
  while (pos < t.size()) {
    char32_t cp = text::next_code_point(t, pos);
    if (is_control(cp) || text::is_white_space(cp)) return false;
  }
  std::string_view s(t);
  // These three prefixes must be followed by exactly 64 lower-case hex digits. Any other text,
  // including one beginning with "gdrive:", has passed once the general checks above are met.
  if (s.starts_with("ftp:")) return hex64(s.substr(4));
  if (s.starts_with("s3:")) return hex64(s.substr(3));
  if (s.starts_with("webdav:")) return hex64(s.substr(7));
  return true;
}

// Derives the kind from the prefix alone. A bare "gdrive:" with nothing after it falls through to
// "ssh", as does any text without a listed prefix.
std::string_view implied_kind(std::string_view t) {
  if (t.starts_with("ftp:")) return "ftp";
  if (t.starts_with("s3:")) return "s3";
  if (t.starts_with("gdrive:") && t.size() > 7) return "gdrive";
  if (t.starts_with("webdav:")) return "webdav";
  return "ssh";
}

// The location every recent path of a target begins with.
std::string target_root(std::string_view t) {
  auto kind = implied_kind(t);
  if (kind == "ftp") return "ftp://" + std::string(t.substr(4)) + "/";
  if (kind == "s3") return "s3://" + std::string(t.substr(3)) + "/";
  if (kind == "webdav") return "webdav://" + std::string(t.substr(7)) + "/";
  if (kind == "gdrive") return "gdrive://" + std::string(t.substr(7)) + "/";
  return "ssh://" + std::string(t) + "/";
}

// Checks one bookmark and records its target in the caller's set, which is how duplicates across
// the list are found. The target is recorded before the later checks run; that has no effect on
// the result, since a failing entry ends the whole check.
bool saved_server(const SortedJson& entry, std::set<std::string>& targets) {
  if (!entry.is_object()) return false;
  auto* target = member(entry, "target");
  if (!target || !server_target(*target)) return false;
  const auto& t = target->get_ref<const std::string&>();
  auto* name = member(entry, "name");
  if (!name || !label_text(*name)) return false;
  auto* kind = member(entry, "kind");
  if (!kind || !name_in(*kind, {"ssh", "ftp", "webdav", "s3", "gdrive"})) return false;
  // The stored kind is redundant with the target and must agree with it: a target starting with
  // "ftp:" needs kind "ftp".
  if (kind->get_ref<const std::string&>() != implied_kind(t)) return false;
  if (!targets.insert(t).second) return false;
  for (const char* optional : {"color", "icon"}) {
    auto* v = member(entry, optional);
    if (v && !v->is_null() && !label_text(*v)) return false;
  }
  auto* start = member(entry, "startPath");
  if (!start || !start->is_string()) return false;
  std::string_view path(start->get_ref<const std::string&>());
  if (has_control(path)) return false;
  if (path.empty() || path.starts_with("/")) return true;
  // The start path is required but may be empty or absolute for every kind. Only ssh and gdrive
  // also take a home path: "~" and "~/docs" pass, while "~bob" and "docs" are refused.
  bool home_allowed = implied_kind(t) == "ssh" || implied_kind(t) == "gdrive";
  return home_allowed && (path == "~" || path.starts_with("~/"));
}

bool servers(const SortedJson& v) {
  if (!v.is_object()) return false;
  auto* saved = member(v, "saved");
  auto* recent = member(v, "recent");
  if (!saved || !recent || !saved->is_array() || !recent->is_array()) return false;
  std::set<std::string> targets;
  for (const auto& entry : *saved)
    if (!saved_server(entry, targets)) return false;
  if (recent->size() > 20) return false;
  // A separate set from the saved one, so a target may be both saved and recent but not twice in
  // either list. A list of 21 recent entries fails as a whole; it is not shortened.
  std::set<std::string> recent_targets;
  for (const auto& entry : *recent) {
    if (!entry.is_object()) return false;
    auto* target = member(entry, "target");
    if (!target || !server_target(*target)) return false;
    auto* path = member(entry, "path");
    if (!path || !path->is_string() || has_nul(path->get_ref<const std::string&>())) return false;
    const auto& t = target->get_ref<const std::string&>();
    if (!recent_targets.insert(t).second) return false;
    if (!path->get_ref<const std::string&>().starts_with(target_root(t))) return false;
  }
  return true;
}

// Duplicates are compared by exact bytes, so "a" and "a " count as different entries.
bool distinct_texts(const SortedJson& v) {
  if (!v.is_array()) return false;
  std::set<std::string> seen;
  for (const auto& s : v) {
    if (!plain_text(s)) return false;
    if (!seen.insert(s.get<std::string>()).second) return false;
  }
  return true;
}

bool sidebar_places(const SortedJson& v) {
  if (!v.is_object()) return false;
  for (const char* list : {"order", "hidden"}) {
    auto* l = member(v, list);
    if (!l || !distinct_texts(*l)) return false;
  }
  auto* folders = member(v, "folders");
  if (!folders || !folders->is_array()) return false;
  std::set<std::string> paths;
  for (const auto& f : *folders) {
    if (!f.is_object()) return false;
    auto* path = member(f, "path");
    auto* name = member(f, "name");
    if (!path || !name || !plain_text(*path) || !plain_text(*name)) return false;
    // Folders are unique by path; two of them may share a name.
    if (!paths.insert(path->get<std::string>()).second) return false;
  }
  auto* names = member(v, "names");
  if (!names || !names->is_object()) return false;
  for (const auto& [key, value] : names->items())
    if (blank(key) || has_nul(key) || !plain_text(value)) return false;
  auto* styles = member(v, "styles");
  if (styles && !styles->is_null()) {
    if (!styles->is_object()) return false;
    const auto& c = workspaces::classes();
    for (const auto& [key, style] : styles->items()) {
      if (blank(key) || has_nul(key) || !style.is_object()) return false;
      for (const auto& [field, value] : style.items()) {
        // A field other than "icon" or "color" yields a null list and so fails. An empty style
        // object has no fields to test and passes.
        const std::vector<std::string>* allowed = field == "icon" ? &c.icons : field == "color" ? &c.colors : nullptr;
        if (!allowed || !value.is_string() || !workspaces::contains(*allowed, value.get_ref<const std::string&>()))
          return false;
      }
    }
  }
  return true;
}

// An empty list and repeated columns both pass; "name" does not.
bool columns(const SortedJson& v) {
  if (!v.is_array()) return false;
  for (const auto& c : v)
    if (!name_in(c, {"size", "type", "modified", "permissions"})) return false;
  return true;
}

bool collapsed(const SortedJson& v) {
  if (!v.is_array()) return false;
  for (const auto& c : v)
    if (!c.is_string()) return false;
  return true;
}

Rule number_from(double lo, double hi) {
  return [lo, hi](const SortedJson& v) { return number_in(v, lo, hi); };
}

const std::unordered_map<std::string, Rule>& rules() {
  static const std::unordered_map<std::string, Rule> table = [] {
    // In the uiScale rule the range test must come first: it proves that unsigned_value holds a
    // number before it is dereferenced. 90 passes, 85 is in range but not a multiple of ten, and
    // 90.0 is refused as a float.
    std::unordered_map<std::string, Rule> t{
        {"uiScale", [](const SortedJson& v) { return uint_in(v, 80, 200) && *unsigned_value(v) % 10 == 0; }},
        {"viewMode", view_mode},
        {"zoom", [](const SortedJson& v) { return uint_in(v, 0, 5); }},
        {"paneViews", per_pane(pane_view)},
        {"sortKey", sort_key},
        {"sidebarWidth", number_from(140, 600)},
        {"millerWidth", number_from(160, 480)},
        {"sidebarPlacesHeight", number_from(80, 4000)},
        {"servers", servers},
        {"serverTabLabel", one_of({"tile", "name"})},
        {"serverReopen", one_of({"last", "start"})},
        {"workspaceSwitcher", one_of({"icon", "name"})},
        {"sidebarPlaces", sidebar_places},
        {"tabDisplay", one_of({"scrollable", "compact"})},
        {"searchLayout", one_of({"tree", "grouped", "flat"})},
        {"splitRatio", number_from(0.1, 0.9)},
        {"commandBar", one_of({"top", "bottom", "hidden"})},
        {"terminalHeight", number_from(120, 4000)},
        {"terminalListWidth", number_from(120, 480)},
        {"terminalPlacement", one_of({"pane", "full"})},
        {"theme", one_of({"auto", "light", "dark"})},
        {"palette", one_of({"tovrel", "fjord", "midnight", "aurora", "moss", "dune", "ember", "blossom", "porcelain",
                            "lagoon", "solstice", "inkstone"})},
        {"keyMode", one_of({"standard", "vim"})},
        {"openFolders", one_of({"tab", "window"})},
        {"skippedUpdate", version_text},
        {"installId", identifier_text},
        {"columns", columns},
        {"columnWidths", per_pane(column_widths)},
        {"paneSorts", per_pane(pane_sort)},
        {"collapsed", collapsed},
        {"previewPlace", one_of({"sidebar", "panel"})},
        {"previewWidth", number_from(240, 640)},
    };
    // Every other key of the default is a boolean preference.
    for (const auto& [key, value] : default_settings().items())
      if (value.is_boolean() && !t.contains(key)) t.emplace(key, [](const SortedJson& v) { return v.is_boolean(); });
    // The loop above adds only keys that have no entry yet, so a hand-written rule for a boolean
    // key would win. "schemaVersion" gets no rule, which is why validate_settings skips it.
    return t;
  }();
  return table;
}

}  // namespace

Result<void> validate_version(const SortedJson& document) {
  if (document.is_object()) {
    auto it = document.find("schemaVersion");
    // An empty optional never equals 1, so "1", 1.0 and -1 all fall through to the error without a
    // separate type test.
    if (it != document.end() && unsigned_value(*it) == 1u) return {};
  }
  return fail(Error("configuration must be an object with schemaVersion: 1"));
}

Result<void> validate_settings(const SortedJson& document) {
  // Runs first because it also establishes that the document is an object before its members are
  // walked.
  TRY(validate_version(document));
  const auto& defaults = default_settings();
  const auto& table = rules();
  for (const auto& [key, value] : document.items()) {  // ascending byte order
    if (key == "schemaVersion" || !defaults.contains(key)) continue;
    auto rule = table.find(key);
    // A known key without a rule is reported as invalid too, whatever its value.
    if (rule == table.end() || !rule->second(value)) return fail(Error("settings.json: invalid value for " + key));
  }
  return {};
}

Result<void> validate_partial(const SortedJson& members) {
  // A value that is not an object is checked as an empty one and therefore passes, so callers that
  // need an object must test for it themselves.
  SortedJson copy = members.is_object() ? members : SortedJson::object();
  // Overwrites any version the members carry, so a partial document is never refused over its
  // version.
  copy["schemaVersion"] = 1u;
  return validate_settings(copy);
}

void upgrade_legacy(SortedJson& members) {
  if (!members.is_object()) return;
  auto grouped = members.find("searchGrouped");
  if (grouped != members.end()) {
    // The value is read before the erase, which invalidates the iterator. Only a literal false
    // leaves a trace: true or a non-boolean is just dropped, and an existing "searchLayout" is
    // kept. A second run changes nothing.
    bool was_false = grouped->is_boolean() && !grouped->get<bool>();
    members.erase(grouped);
    if (was_false && !members.contains("searchLayout")) members["searchLayout"] = "flat";
  }
  members.erase("sidebarView");
}

}  // namespace tovrel::config
