/*
 * Changes the tabs and panes of the window model and writes the model as JSON: as a tree of Json
 * values, as text appended to a string, or as such text wrapped in a Json value. Tree and text
 * writers name the same members in the same order, apart from the shortened tabs of append_answer,
 * so a new member goes into both, and into the threaded branch of json_text when a pane or the
 * whole state gains it. No lock is taken here, so callers must keep the model unchanged while it
 * is written.
 */
#include "state/app_state.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/bounded.hpp"
#include "core/json_read.hpp"
#include "core/json_text.hpp"
#include "router/vfs_router.hpp"
#include "state/text.hpp"
#include "vfs/records_text.hpp"

namespace tovrel::state {

// Only `left` is tested, so an enumerator added later would come out as "right" until this
// function and read_pane_id both learn it.
std::string_view wire_name(PaneId id) { return id == PaneId::left ? "left" : "right"; }

std::string_view wire_name(ClipboardOp op) { return op == ClipboardOp::copy ? "copy" : "cut"; }

Result<PaneId> read_pane_id(const Json& v) {
  auto name = TRY(json_read::string(v));
  if (name == "left") return PaneId::left;
  if (name == "right") return PaneId::right;
  return fail(json_read::unknown_variant(name, {"left", "right"}));
}

Result<ClipboardOp> read_clipboard_op(const Json& v) {
  auto name = TRY(json_read::string(v));
  if (name == "copy") return ClipboardOp::copy;
  if (name == "cut") return ClipboardOp::cut;
  return fail(json_read::unknown_variant(name, {"copy", "cut"}));
}

void TabState::set_listing(router::VfsRouter& router, const router::Location& path,
                           std::vector<vfs::FileMeta> entries) {
  // All three answers come from the `path` that becomes `current_path`, so the title, crumbs and
  // capabilities shown cannot belong to the previous folder.
  title = router.title(path);
  crumbs = router.crumbs(path);
  capabilities = router.capabilities(path);
  current_path = path;
  files = std::move(entries);
  unavailable.reset();
  loading = false;
  needs_listing = false;
  prepared = false;
}

void TabState::push_history() {
  back.push_back(current_path.text());
  // With 50 entries held, the append makes 51 and the range from begin to end - 50 covers just the
  // oldest one. The length check comes first because end - 50 would lie before the start of a
  // shorter list.
  if (back.size() > kBackHistory) back.erase(back.begin(), back.end() - kBackHistory);
  forward.clear();
}

TabState TabState::without_files() {
  // The entries are moved out and back, which is why this method is not const: the tab is briefly
  // without files, so nobody else may read it meanwhile.
  std::vector<vfs::FileMeta> kept = std::move(files);
  files = {};
  TabState copy = *this;
  files = std::move(kept);
  return copy;
}

TabState::Navigation TabState::begin_navigation() {
  // The stop has to come before the assignment, which drops the tab's handle on the old stop
  // state; afterwards the earlier navigation could no longer be cancelled from here.
  cancel.request_stop();
  cancel = std::stop_source();
  ++generation;
  connect_request.reset();
  activity = make_activity(true);
  // The guard shares the flag and the stop state with the tab. Dropping the answer at once would
  // clear the flag and cancel the new token, so the caller has to keep it for as long as the
  // navigation runs.
  return Navigation{generation, NavigationActivity(activity, cancel)};
}

// The pointer goes into `tabs`, so inserting or removing a tab can leave it dangling; look the tab
// up again after insert_active or remove.
Result<TabState*> PaneState::tab(std::string_view tab_id) {
  auto index = TRY(index_of(tab_id));
  return &tabs[index];
}

Result<const TabState*> PaneState::tab(std::string_view tab_id) const {
  auto index = TRY(index_of(tab_id));
  return &tabs[index];
}

Result<std::size_t> PaneState::index_of(std::string_view tab_id) const {
  for (std::size_t i = 0; i < tabs.size(); ++i)
    if (tabs[i].id == tab_id) return i;
  return fail(Error("no tab " + std::string(tab_id)));
}

void PaneState::insert_active(std::size_t index, TabState tab, std::uint64_t new_revision) {
  tab.revision = new_revision;
  active_tab_id = tab.id;
  // Clamping keeps the iterator within the vector: index 9 in a pane of 3 tabs becomes 3, which
  // appends.
  index = std::min(index, tabs.size());
  tabs.insert(tabs.begin() + static_cast<std::ptrdiff_t>(index), std::move(tab));
  revision = new_revision;
}

std::optional<TabState> PaneState::remove(std::size_t index, std::uint64_t new_revision) {
  if (index >= tabs.size() || tabs.size() < 2) return std::nullopt;
  TabState removed = std::move(tabs[index]);
  tabs.erase(tabs.begin() + static_cast<std::ptrdiff_t>(index));
  // The size is already the reduced one. Removing active B from A, B, C gives min(1, 1) and
  // activates C; removing active C gives min(2, 1) and activates B. The check for two tabs above
  // keeps size() - 1 from wrapping around.
  if (removed.id == active_tab_id) active_tab_id = tabs[std::min(index, tabs.size() - 1)].id;
  revision = new_revision;
  return removed;
}

Result<PaneId> AppState::tab_pane(std::string_view tab_id) const {
  if (left_pane.index_of(tab_id)) return PaneId::left;
  if (right_pane.index_of(tab_id)) return PaneId::right;
  return fail(Error("tab " + std::string(tab_id) + " not found"));
}

Result<AppState*> initialized(std::optional<AppState>& slot) {
  if (!slot) return fail(Error(std::string(kStateNotInitialized)));
  return &*slot;
}

namespace {

template <class T>
Json list(const std::vector<T>& items) {
  // Starting from an array makes an empty vector come out as [] where a default Json would be
  // null.
  Json out = Json::array();
  for (const auto& item : items) out.push_back(vfs::to_json(item));
  return out;
}

Json optional_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

Json to_json(const ClipboardContent& c) {
  Json out = Json::object();
  out["operation"] = wire_name(c.operation);
  out["paths"] = c.paths;
  return out;
}

namespace {

Json tab_json(const TabState& t, bool with_files) {
  Json out = Json::object();
  out["id"] = t.id;
  out["revision"] = t.revision;
  out["loading"] = t.loading;
  out["needs_listing"] = t.needs_listing;
  out["current_path"] = t.current_path.text();
  out["unavailable"] = t.unavailable ? to_json(*t.unavailable) : Json(nullptr);
  out["title"] = t.title;
  out["crumbs"] = list(t.crumbs);
  out["capabilities"] = vfs::to_json(t.capabilities);
  out["files"] = with_files ? list(t.files) : Json::array();
  out["back"] = t.back;
  out["forward"] = t.forward;
  return out;
}

}  // namespace

Json to_json(const TabState& t) { return tab_json(t, true); }

Json to_json_without_files(const TabState& t) { return tab_json(t, false); }

Json to_json(const PaneState& p) {
  Json out = Json::object();
  out["id"] = wire_name(p.id);
  out["revision"] = p.revision;
  Json tabs = Json::array();
  for (const auto& t : p.tabs) tabs.push_back(to_json(t));
  out["tabs"] = std::move(tabs);
  out["active_tab_id"] = p.active_tab_id;
  return out;
}

Json to_json(const AppState& s) {
  Json out = Json::object();
  out["revision"] = s.revision;
  out["left_pane"] = to_json(s.left_pane);
  out["right_pane"] = to_json(s.right_pane);
  out["active_pane"] = wire_name(s.active_pane);
  out["clipboard"] = s.clipboard ? to_json(*s.clipboard) : Json(nullptr);
  out["undo_label"] = optional_text(s.undo_label);
  return out;
}

namespace {

void append_bool(std::string& out, bool b) { out += b ? "true" : "false"; }

// A JSON array of `items`, each written by `write(out, item)`.
template <class T, class Write>
void append_each(std::string& out, const std::vector<T>& items, Write write) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    write(out, items[i]);
  }
  out += ']';
}

void append_texts(std::string& out, const std::vector<std::string>& list) {
  append_each(out, list, [](std::string& o, const std::string& s) { vfs::append_json_string(o, s); });
}

// A small value written through its tree (records of a few fields).
void append_small(std::string& out, const Json& v) { out += v.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The entries of the pane's tabs, or only of those stamped at the pane's revision.
std::size_t files_of(const PaneState& p, bool stamped_only = false) {
  std::size_t n = 0;
  for (const auto& t : p.tabs)
    if (!stamped_only || t.revision >= p.revision) n += t.files.size();
  return n;
}

// With `by_reference`, a tab whose revision is below the pane's shrinks to its id, revision and
// the "held" mark. In a pane at revision 12, a tab at 12 goes out whole and one at 9 as a
// reference. PaneState::remove stamps the pane alone, so the tabs left, if stamped earlier, go out
// as references.
void append_pane(std::string& out, const PaneState& p, bool by_reference) {
  out += "{\"id\":";
  vfs::append_json_string(out, wire_name(p.id));
  out += ",\"revision\":";
  out += std::to_string(p.revision);
  out += ",\"tabs\":";
  append_each(out, p.tabs, [&p, by_reference](std::string& o, const TabState& t) {
    if (!by_reference || t.revision >= p.revision) return append_json(o, t);
    o += "{\"id\":";
    vfs::append_json_string(o, t.id);
    o += ",\"revision\":";
    o += std::to_string(t.revision);
    o += ",\"listing\":\"held\"}";
  });
  out += ",\"active_tab_id\":";
  vfs::append_json_string(out, p.active_tab_id);
  out += '}';
}

}  // namespace

std::size_t text_room(std::size_t entries) { return 4096 + entries * 192; }

void append_json(std::string& out, const ClipboardContent& c) {
  out += "{\"operation\":";
  vfs::append_json_string(out, wire_name(c.operation));
  out += ",\"paths\":";
  append_texts(out, c.paths);
  out += '}';
}

// The keys are literals, so only values need the string writer. Each later key brings its own
// leading comma, so a member moved to the front must lose it.
void append_json(std::string& out, const TabState& t, bool with_files) {
  out += "{\"id\":";
  vfs::append_json_string(out, t.id);
  out += ",\"revision\":";
  out += std::to_string(t.revision);
  out += ",\"loading\":";
  append_bool(out, t.loading);
  out += ",\"needs_listing\":";
  append_bool(out, t.needs_listing);
  out += ",\"current_path\":";
  vfs::append_json_string(out, t.current_path.text());
  out += ",\"unavailable\":";
  if (t.unavailable)
    append_small(out, to_json(*t.unavailable));
  else
    out += "null";
  out += ",\"title\":";
  vfs::append_json_string(out, t.title);
  out += ",\"crumbs\":";
  append_each(out, t.crumbs, [](std::string& o, const vfs::Crumb& c) {
    o += "{\"name\":";
    vfs::append_json_string(o, c.name);
    o += ",\"path\":";
    vfs::append_json_string(o, c.path);
    o += '}';
  });
  out += ",\"capabilities\":";
  append_small(out, vfs::to_json(t.capabilities));
  out += ",\"files\":";
  if (with_files)
    vfs::append_json(out, t.files);
  else
    out += "[]";
  out += ",\"back\":";
  append_texts(out, t.back);
  out += ",\"forward\":";
  append_texts(out, t.forward);
  out += '}';
}

void append_json(std::string& out, const PaneState& p) { append_pane(out, p, false); }

void append_answer(std::string& out, const PaneState& p) { append_pane(out, p, true); }

void append_json(std::string& out, const AppState& s) {
  out += "{\"revision\":";
  out += std::to_string(s.revision);
  out += ",\"left_pane\":";
  append_json(out, s.left_pane);
  out += ",\"right_pane\":";
  append_json(out, s.right_pane);
  out += ",\"active_pane\":";
  vfs::append_json_string(out, wire_name(s.active_pane));
  append_marks(out, s.clipboard, s.undo_label);
  out += '}';
}

// The text starts with a comma and closes nothing, so it can only follow at least one member of an
// object that is still open, and the caller adds the closing brace.
void append_marks(std::string& out, const std::optional<ClipboardContent>& clipboard,
                  const std::optional<std::string>& undo_label) {
  out += ",\"clipboard\":";
  if (clipboard)
    append_json(out, *clipboard);
  else
    out += "null";
  out += ",\"undo_label\":";
  if (undo_label)
    vfs::append_json_string(out, *undo_label);
  else
    out += "null";
}

Json json_text(const TabState& t) {
  core::WrittenText out(text_room(t.files.size()));
  append_json(out.text(), t);
  return out.finish();
}

Json json_text(const PaneState& p) {
  core::WrittenText out(text_room(files_of(p)));
  append_json(out.text(), p);
  return out.finish();
}

Json answer_text(const PaneState& p) {
  // files_of counts with the same revision test that append_pane uses to write a tab whole, so
  // held tabs add no room; change one test and the other must follow.
  core::WrittenText out(text_room(files_of(p, true)));
  append_answer(out.text(), p);
  return out.finish();
}

namespace {

// States with fewer entries than this in all their tabs are written on one thread.
constexpr std::size_t kSideBySide = 20'000;

// A small written part: the text `write` appends.
template <class Write>
Json part(Write write) {
  std::string text;
  write(text);
  return core::raw_json(std::move(text));
}

// An empty object with room for `n` members: its members are kept in a vector whose growth copies
// them (their names are constant), written parts of many megabytes included.
Json object_for(std::size_t n) {
  Json o = Json::object();
  o.get_ref<Json::object_t&>().reserve(n);
  return o;
}

}  // namespace

// A state with many entries is written one tab a thread, each tab a written part of its own held
// together by a small tree that the writer puts out as the same text: the keys, numbers and brackets of
// the tree, every other value a part as `append_json` writes it.
Json json_text(const AppState& s) {
  const std::size_t entries = files_of(s.left_pane) + files_of(s.right_pane);
  const std::size_t count = s.left_pane.tabs.size() + s.right_pane.tabs.size();
  // 20,000 entries in two tabs go to threads; 19,999 do not, and neither does a single tab, as the
  // work is split by tab only.
  if (entries < kSideBySide || count < 2) {
    core::WrittenText out(text_room(entries));
    append_json(out.text(), s);
    return out.finish();
  }
  std::vector<const TabState*> tabs;
  // Left tabs come before right ones here, and `next` below hands the written parts out in that
  // order, so the left pane must also be built first. With 2 left and 3 right tabs, the left pane
  // takes parts 0 and 1 and the right pane 2 to 4.
  for (const auto* pane : {&s.left_pane, &s.right_pane})
    for (const auto& t : pane->tabs) tabs.push_back(&t);
  // Sized in full beforehand, so each call fills its own element and the vector never reallocates
  // under a running one.
  std::vector<Json> written(tabs.size());
  core::for_each_bounded(tabs.size(), tabs.size(), [&](std::size_t i) {
    core::WrittenText out(text_room(tabs[i]->files.size()));
    append_json(out.text(), *tabs[i]);
    written[i] = out.finish();
  });

  std::size_t next = 0;
  auto pane = [&](const PaneState& p) {
    Json tree = object_for(4);
    tree["id"] = part([&](std::string& o) { vfs::append_json_string(o, wire_name(p.id)); });
    tree["revision"] = p.revision;
    tree["tabs"] = Json::array();
    for (std::size_t k = 0; k < p.tabs.size(); ++k) tree["tabs"].push_back(std::move(written[next++]));
    tree["active_tab_id"] = part([&](std::string& o) { vfs::append_json_string(o, p.active_tab_id); });
    return tree;
  };
  Json tree = object_for(6);
  tree["revision"] = s.revision;
  tree["left_pane"] = pane(s.left_pane);
  tree["right_pane"] = pane(s.right_pane);
  tree["active_pane"] = part([&](std::string& o) { vfs::append_json_string(o, wire_name(s.active_pane)); });
  // The part holds finished JSON text, so an absent clipboard has to be spelled null here.
  tree["clipboard"] = part([&](std::string& o) {
    if (s.clipboard)
      append_json(o, *s.clipboard);
    else
      o += "null";
  });
  tree["undo_label"] = part([&](std::string& o) {
    if (s.undo_label)
      vfs::append_json_string(o, *s.undo_label);
    else
      o += "null";
  });
  return tree;
}

}  // namespace tovrel::state
