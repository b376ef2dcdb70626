/*
 * Turns a saved workspace from JSON into records, builds live panes and tabs from them, and goes
 * the other way for saving. Reader checks the structure; restore then makes new tabs and applies
 * the limits on tabs and history. Terminals travel apart from the tabs: terminal_lists takes them
 * out by position and terminals_by_id joins them to the new tab ids, so the lists and the restored
 * state must come from the same workspace. Sessions keeps two maps of terminals, one handed out
 * once and one that is replaced as a whole.
 */
#include "config/session.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "core/json_read.hpp"
#include "router/location.hpp"

namespace tovrel::session {

namespace {

// Reads the five records from either JSON type. Over a parsed file (SortedJson with its Document) a key
// given twice is refused; a plain value has no memory of duplicates.
template <class J>
class Reader {
 public:
  explicit Reader(const config::Document* doc = nullptr) : doc_(doc) {}

  // The members of a record in field order (null where absent), from an object or an array. `required`
  // marks the fields without a default.
  Result<std::vector<const J*>> members(const J& v, std::string_view record,
                                        const std::vector<std::pair<std::string_view, bool>>& fields) const {
    // One slot per field, in the order of `fields`; callers index it by position and may
    // dereference the required slots unchecked. The pointers lead into v, which must outlive them.
    std::vector<const J*> out(fields.size(), nullptr);
    if (v.is_object()) {
      if constexpr (std::is_same_v<J, SortedJson>) {
        if (doc_) {
          std::vector<std::string_view> names;
          for (const auto& f : fields) names.push_back(f.first);
          // Only the record's own fields are tested for repeats; unknown members are ignored,
          // repeated or not.
          if (auto twice = doc_->twice_among(v, names)) return fail(json_read::duplicate_field(*twice));
        }
      }
      for (std::size_t i = 0; i < fields.size(); ++i) {
        auto it = v.find(fields[i].first);
        if (it != v.end()) out[i] = &*it;
      }
      for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].second && !out[i]) return fail(json_read::missing_field(fields[i].first));
      return out;
    }
    if (v.is_array()) {
      // In array form the position stands for the name, so the order of `fields` is part of the
      // format. For SavedPane, with two required fields, [[]] has length 1 and fails with "invalid
      // length 1, expected struct SavedPane with 2 elements".
      const std::string expected =
          "struct " + std::string(record) + " with " + std::to_string(fields.size()) + " elements";
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i < v.size()) {
          out[i] = &v[i];
        } else if (fields[i].second) {
          return fail(Error("invalid length " + std::to_string(v.size()) + ", expected " + expected));
        }
      }
      // Surplus elements are refused, whereas an object's unknown members are passed over.
      if (v.size() > fields.size())
        return fail(Error("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array"));
      return out;
    }
    return fail(json_read::invalid_type(Json(v), "struct " + std::string(record)));
  }

  Result<SavedTerminal> terminal(const J& v) const {
    auto m =
        TRY(members(v, "SavedTerminal", {{"name", true}, {"named", false}, {"folder", true}, {"scrollback", false}}));
    SavedTerminal t;
    t.name = TRY(json_read::string(Json(*m[0])));
    if (m[1]) t.named = TRY(json_read::boolean(Json(*m[1])));
    t.folder = TRY(json_read::string(Json(*m[2])));
    if (m[3] && !m[3]->is_null()) t.scrollback = TRY(json_read::string(Json(*m[3])));
    return t;
  }

  Result<SavedTerminals> terminals(const J& v) const {
    auto m = TRY(members(v, "SavedTerminals",
                         {{"terminals", true}, {"active", false}, {"shown", false}, {"next_number", false}}));
    SavedTerminals t;
    if (!m[0]->is_array()) return fail(json_read::invalid_type(Json(*m[0]), "a sequence"));
    // The first bad terminal ends the loop with its error, so one bad entry refuses the whole
    // record and, through the callers, the whole workspace.
    for (const auto& item : *m[0]) t.terminals.push_back(TRY(terminal(item)));
    if (m[1]) t.active = TRY(json_read::unsigned_int(Json(*m[1]), 64));
    if (m[2]) t.shown = TRY(json_read::boolean(Json(*m[2])));
    if (m[3]) t.next_number = static_cast<std::uint32_t>(TRY(json_read::unsigned_int(Json(*m[3]), 32)));
    return t;
  }

  Result<SavedTab> tab(const J& v) const {
    auto m = TRY(members(v, "SavedTab", {{"path", true}, {"back", false}, {"forward", false}, {"terminals", false}}));
    SavedTab t;
    t.path = TRY(json_read::string(Json(*m[0])));
    if (m[1]) t.back = TRY(json_read::strings(Json(*m[1])));
    if (m[2]) t.forward = TRY(json_read::strings(Json(*m[2])));
    // As with scrollback above, null means the same as a missing field.
    if (m[3] && !m[3]->is_null()) t.terminals = TRY(terminals(*m[3]));
    return t;
  }

  Result<SavedPane> pane(const J& v) const {
    auto m = TRY(members(v, "SavedPane", {{"tabs", true}, {"active", true}}));
    SavedPane p;
    if (!m[0]->is_array()) return fail(json_read::invalid_type(Json(*m[0]), "a sequence"));
    for (const auto& item : *m[0]) p.tabs.push_back(TRY(tab(item)));
    // Not compared with the number of tabs here; restore_pane limits it. An empty list of tabs is
    // accepted as well and gets a home tab there.
    p.active = TRY(json_read::unsigned_int(Json(*m[1]), 64));
    return p;
  }

  Result<Workspace> workspace(const J& v) const {
    auto m = TRY(members(v, "Workspace", {{"left", true}, {"right", true}, {"active", true}}));
    Workspace w;
    w.left = TRY(pane(*m[0]));
    w.right = TRY(pane(*m[1]));
    auto name = TRY(json_read::variant_name(Json(*m[2])));
    if (name == "left") {
      w.active = state::PaneId::left;
    } else if (name == "right") {
      w.active = state::PaneId::right;
    } else {
      return fail(json_read::unknown_variant(name, {"left", "right"}));
    }
    return w;
  }

 private:
  const config::Document* doc_;
};

// The scrollback kept for a restored terminal.
constexpr std::size_t kScrollbackLimit = 262144;
// Terminals kept per restored tab.
constexpr std::size_t kTerminalsPerTab = 16;

// Keeps the end of the text. With 262150 bytes the cut falls at 6; if bytes 6 and 7 continue a
// character, it moves to 8. What is left of the line cut in two is then dropped, while a text
// without a newline keeps it.
std::string cut_scrollback(const std::string& text) {
  if (text.size() <= kScrollbackLimit) return text;
  std::size_t start = text.size() - kScrollbackLimit;
  // Move forward past continuation bytes so that the kept text starts on a character.
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  std::string kept = text.substr(start);
  if (auto nl = kept.find('\n'); nl != std::string::npos) kept.erase(0, nl + 1);
  return kept;
}

std::optional<SavedTerminals> cleaned(std::optional<SavedTerminals> saved) {
  if (!saved) return std::nullopt;
  SavedTerminals t = std::move(*saved);
  // The limit is applied before entries without a folder are removed, so those count towards the
  // 16.
  if (t.terminals.size() > kTerminalsPerTab) t.terminals.resize(kTerminalsPerTab);
  std::erase_if(t.terminals, [](const SavedTerminal& term) { return term.folder.empty(); });
  // Nothing left means no record at all; this also keeps size() - 1 below from wrapping round.
  if (t.terminals.empty()) return std::nullopt;
  for (auto& term : t.terminals)
    if (term.scrollback) term.scrollback = cut_scrollback(*term.scrollback);
  // An index past the end becomes the last terminal: 5 with three left gives 2.
  t.active = std::min<std::uint64_t>(t.active, t.terminals.size() - 1);
  return t;
}

TerminalList take_lists(SavedPane& pane) {
  TerminalList out;
  for (std::size_t i = 0; i < pane.tabs.size(); ++i) {
    auto terminals = std::exchange(pane.tabs[i].terminals, std::nullopt);
    // A tab without terminals still adds an empty entry, because terminals_by_id matches by index.
    // restore_pane stops at the same limit, so the two stay in step.
    if (i < kPaneTabs) out.push_back(cleaned(std::move(terminals)));
  }
  return out;
}

std::vector<std::string> last(const std::vector<std::string>& list, std::size_t n) {
  if (list.size() <= n) return list;
  return std::vector<std::string>(list.end() - static_cast<std::ptrdiff_t>(n), list.end());
}

Result<state::PaneState> restore_pane(const SavedPane& saved, state::PaneId id, state::Backend& backend) {
  state::PaneState pane;
  pane.id = id;
  pane.revision = 1;
  for (std::size_t i = 0; i < saved.tabs.size() && i < kPaneTabs; ++i)
    pane.tabs.push_back(prepare_tab(backend, saved.tabs[i]));
  // A pane needs a tab: with none saved it opens the home folder, and only this lookup can make
  // the function return an error.
  if (pane.tabs.empty()) {
    auto home = TRY(backend.router->home_dir({}));
    pane.tabs.push_back(prepare_tab(backend, SavedTab{home, {}, {}, std::nullopt}));
  }
  // The minimum is taken in 64 bits before narrowing, so a huge saved number also ends at the last
  // tab: 9 with three tabs gives 2.
  std::size_t active = static_cast<std::size_t>(std::min<std::uint64_t>(saved.active, pane.tabs.size() - 1));
  pane.active_tab_id = pane.tabs[active].id;
  return pane;
}

}  // namespace

SavedTab SavedTab::from(const state::TabState& tab) {
  return SavedTab{tab.current_path.text(), tab.back, tab.forward, std::nullopt};
}

namespace {

SavedPane saved_pane(const state::PaneState& pane, const TerminalMap* terminals) {
  SavedPane out;
  out.tabs.reserve(pane.tabs.size());
  for (std::size_t i = 0; i < pane.tabs.size(); ++i) {
    const auto& tab = pane.tabs[i];
    out.tabs.push_back(SavedTab::from(tab));
    // The active tab is saved as an index, because SavedTab carries no id.
    if (tab.id == pane.active_tab_id) out.active = i;
    if (terminals) {
      if (auto it = terminals->find(tab.id); it != terminals->end()) out.tabs.back().terminals = it->second;
    }
  }
  return out;
}

}  // namespace

Workspace Workspace::from(const state::AppState& app) {
  return Workspace{saved_pane(app.left_pane, nullptr), saved_pane(app.right_pane, nullptr), app.active_pane};
}

Workspace Workspace::with_terminals(const state::AppState& app, const TerminalMap& terminals) {
  return Workspace{saved_pane(app.left_pane, &terminals), saved_pane(app.right_pane, &terminals), app.active_pane};
}

// Empties the terminals of both panes, so a workspace written after this call carries none.
std::pair<TerminalList, TerminalList> Workspace::terminal_lists() {
  auto left_lists = take_lists(left);
  auto right_lists = take_lists(right);
  return {std::move(left_lists), std::move(right_lists)};
}

Result<Workspace> read_workspace(const Json& value) { return Reader<Json>().workspace(value); }

// `doc` has to be the document `value` belongs to, since repeated names are looked up there.
Result<Workspace> read_workspace(const SortedJson& value, const config::Document& doc) {
  return Reader<SortedJson>(&doc).workspace(value);
}

Result<SavedTab> read_tab(const Json& value) { return Reader<Json>().tab(value); }

Result<SavedTerminals> read_terminals(const Json& value) { return Reader<Json>().terminals(value); }

// The keys here and in the records below must stay the names Reader asks for, or a saved workspace
// would not read back.
Json to_json(const SavedTerminal& t) {
  Json out = Json::object();
  out["name"] = t.name;
  out["named"] = t.named;
  out["folder"] = t.folder;
  if (t.scrollback) out["scrollback"] = *t.scrollback;
  return out;
}

Json to_json(const SavedTerminals& t) {
  Json list = Json::array();
  for (const auto& term : t.terminals) list.push_back(to_json(term));
  Json out = Json::object();
  out["terminals"] = std::move(list);
  out["active"] = t.active;
  out["shown"] = t.shown;
  out["next_number"] = t.next_number;
  return out;
}

Json to_json(const SavedTab& t) {
  Json out = Json::object();
  out["path"] = t.path;
  out["back"] = t.back;
  out["forward"] = t.forward;
  if (t.terminals) out["terminals"] = to_json(*t.terminals);
  return out;
}

Json to_json(const SavedPane& p) {
  Json tabs = Json::array();
  for (const auto& t : p.tabs) tabs.push_back(to_json(t));
  Json out = Json::object();
  out["tabs"] = std::move(tabs);
  out["active"] = p.active;
  return out;
}

Json to_json(const Workspace& w) {
  Json out = Json::object();
  out["left"] = to_json(w.left);
  out["right"] = to_json(w.right);
  // The name must be "left" or "right", the only two the reader accepts.
  out["active"] = state::wire_name(w.active);
  return out;
}

Json to_json(const TerminalMap& m) {
  Json out = Json::object();
  for (const auto& [id, terminals] : m) out[id] = to_json(terminals);
  return out;
}

state::TabState pending_tab(state::Backend& backend, std::string_view path) {
  // Parsed once, in its stored form: a local location as "local://" + its path.
  router::Location location{std::string(path)};
  if (location.ok() && location.is_local()) location = router::Location::local(location.path());
  auto tab = backend.make_tab(location, {});
  tab.needs_listing = true;
  return tab;
}

state::TabState prepare_tab(state::Backend& backend, const SavedTab& saved) {
  auto tab = pending_tab(backend, saved.path);
  // A location with a server key starts with the not-connected failure set; the tab is kept rather
  // than dropped.
  if (tab.current_path.server_key()) tab.unavailable = Failure::from(kNotConnected);
  tab.back = last(saved.back, kRestoredHistory);
  tab.forward = last(saved.forward, kRestoredHistory);
  return tab;
}

Result<state::AppState> restore(const Workspace& workspace, state::Backend& backend) {
  state::AppState app;
  app.revision = 1;
  app.left_pane = TRY(restore_pane(workspace.left, state::PaneId::left, backend));
  app.right_pane = TRY(restore_pane(workspace.right, state::PaneId::right, backend));
  app.active_pane = workspace.active;
  return app;
}

TerminalMap terminals_by_id(const state::AppState& restored, const std::pair<TerminalList, TerminalList>& lists) {
  TerminalMap out;
  auto pair = [&out](const state::PaneState& pane, const TerminalList& list) {
    // Both bounds matter: a pane saved without tabs now has one home tab but an empty list.
    for (std::size_t i = 0; i < pane.tabs.size() && i < list.size(); ++i)
      if (list[i]) out[pane.tabs[i].id] = *list[i];
  };
  pair(restored.left_pane, lists.first);
  pair(restored.right_pane, lists.second);
  return out;
}

void Sessions::install_terminals(TerminalMap map) {
  {
    std::lock_guard lock(restored_mu_);
    // Copied here because the move into live_ below empties the map. The two locks are held one
    // after the other, never together, so no lock order arises.
    restored_ = map;
  }
  std::lock_guard lock(live_mu_);
  live_ = std::move(map);
}

TerminalMap Sessions::take_restored_terminals() {
  std::lock_guard lock(restored_mu_);
  // The first call gets the map and leaves an empty one, so a second call does not hand out the
  // same terminals again.
  return std::exchange(restored_, {});
}

TerminalMap Sessions::live_terminals() {
  std::lock_guard lock(live_mu_);
  // The copy is made under the lock, so the caller can read it without holding one.
  return live_;
}

void Sessions::set_live_terminals(TerminalMap map) {
  std::lock_guard lock(live_mu_);
  live_ = std::move(map);
}

}  // namespace tovrel::session
