// The answers written straight to text say exactly what the JSON values of the same records say: the
// same keys in the same order and the same values, for names that need escaping or are not UTF-8.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json_text.hpp"
#include "fake_router.hpp"
#include "state/backend.hpp"
#include "state/text.hpp"
#include "state/updates.hpp"

using namespace tovrel;
using namespace tovrel::state;

namespace {

// Names a listing may hold: quotes, backslashes, control characters, separators that end lines in
// scripts, characters beyond the basic plane, a byte order mark and ill-formed UTF-8.
const std::vector<std::string> kOddNames = {
    "plain.txt",
    "with \"quotes\" and \\back\\slashes",
    std::string("nul\x01"
                "ctl\x1f"
                "tab\t"
                "nl\n"
                "cr\r"
                "bs\b"
                "ff\f",
                27),
    "caf\xc3\xa9 \xe2\x80\xa8line\xe2\x80\xa9para",
    "emoji \xf0\x9f\x93\x81 and \xef\xbb\xbf"
    "bom",
    "del\x7f",
    "half \xc3 of a letter",
    "\xff\xfe stray bytes \xed\xa0\x80 surrogate",
    "",
};

// Half the entries keep their paths as a listing does (the folder's shared text and the name), half
// whole.
std::vector<vfs::FileMeta> odd_files(const std::string& folder) {
  std::vector<vfs::FileMeta> out;
  const vfs::FolderText shared(folder + "/");
  for (std::size_t i = 0; i < kOddNames.size(); ++i) {
    vfs::FileMeta m;
    m.name = kOddNames[i];
    if (i % 2 == 0)
      m.path = vfs::EntryPath(shared, kOddNames[i]);
    else
      m.path = folder + "/" + kOddNames[i];
    m.is_dir = i % 3 == 0;
    m.is_symlink = i % 4 == 1;
    m.hidden = i == 2;
    m.size = i == 5 ? std::numeric_limits<std::uint64_t>::max() : 1000 * i;
    if (i % 2) m.modified = i == 3 ? std::numeric_limits<std::int64_t>::min() : -5 + static_cast<std::int64_t>(i);
    if (i % 3) m.mode = 0100644;
    if (m.is_dir) m.child_count = static_cast<std::uint32_t>(i);
    m.identity = vfs::Identity{i % 2 ? std::numeric_limits<std::uint64_t>::max() : 1, static_cast<std::uint64_t>(i)};
    out.push_back(m);
  }
  return out;
}

TabState odd_tab(Backend& backend, int n) {
  auto tab = backend.make_tab(router::Location("local:///srv/d" + std::to_string(n) + "/\"odd\" \xe2\x80\xa8"),
                              odd_files("local:///s\"rv \xc3"));
  tab.revision = 40 + n;
  tab.loading = n == 1;
  tab.needs_listing = n == 2;
  tab.title = "t\xc3\xaftle \\ " + std::to_string(n);
  tab.crumbs = {vfs::Crumb{"/", "local:///"}, vfs::Crumb{"s\"rv", "local:///s\"rv"}};
  if (n == 1) tab.unavailable = Failure::from("cannot read \"/srv/d1\": Permission denied (os error 13)");
  if (n == 2) tab.capabilities.rename = false;
  tab.back = {"local:///a", "local:///b\n"};
  tab.forward = {"local:///\xc3\xa9"};
  return tab;
}

// The tree as the page gets it: names and paths in their reversible text form, then dumped.
std::string tree_text(Json v) {
  core::to_text_form(v);
  return v.dump();
}

}  // namespace

TEST(JsonText, WritesWhatTheJsonValuesSay) {
  Backend backend{tovrel::testing::fake_router()};
  AppState app;
  app.revision = 77;
  app.left_pane.revision = 3;
  app.right_pane.id = PaneId::right;
  for (int n = 0; n < 3; ++n) app.left_pane.tabs.push_back(odd_tab(backend, n));
  app.left_pane.active_tab_id = app.left_pane.tabs[1].id;
  app.right_pane.tabs.push_back(odd_tab(backend, 3));
  app.right_pane.tabs[0].files.clear();
  app.right_pane.active_tab_id = app.right_pane.tabs[0].id;
  app.active_pane = PaneId::right;
  app.clipboard = ClipboardContent{ClipboardOp::cut, {"local:///a \"b\"", "local:///\xff"}};
  app.undo_label = "Rename \xe2\x80\x9c\x01\xe2\x80\x9d";

  TabDelta delta{app.left_pane.tabs[0], 12, odd_files("local:///d"), {"local:///gone \"x\"", "local:///\xc3"}};
  AppUpdate update = AppUpdate::with_deltas(app, {app.left_pane.tabs[2]}, {delta});
  AppUpdate empty{5, {}, {}, std::nullopt, std::nullopt};
  // A tab long enough that its text is written in several pieces.
  TabState long_tab = odd_tab(backend, 4);
  const auto odd = long_tab.files;
  while (long_tab.files.size() < 6000) long_tab.files.insert(long_tab.files.end(), odd.begin(), odd.end());
  AppUpdate long_update = AppUpdate::with_deltas(app, {long_tab}, {delta});
  // A state with tens of thousands of entries, whose tabs are written side by side.
  AppState big_app = app;
  big_app.left_pane.tabs[2] = long_tab;
  big_app.right_pane.tabs[0].files = long_tab.files;
  while (big_app.right_pane.tabs[0].files.size() < 20'000)
    big_app.right_pane.tabs[0].files.insert(big_app.right_pane.tabs[0].files.end(), odd.begin(), odd.end());

  const std::vector<std::pair<std::string, std::pair<Json, Json>>> cases = {
      {"tab", {json_text(app.left_pane.tabs[0]), to_json(app.left_pane.tabs[0])}},
      {"failed tab", {json_text(app.left_pane.tabs[1]), to_json(app.left_pane.tabs[1])}},
      {"pane", {json_text(app.left_pane), to_json(app.left_pane)}},
      {"pane of an empty tab", {json_text(app.right_pane), to_json(app.right_pane)}},
      {"app state", {json_text(app), to_json(app)}},
      {"app update", {json_text(update), to_json(update)}},
      {"empty app update", {json_text(empty), to_json(empty)}},
      {"long tab", {json_text(long_tab), to_json(long_tab)}},
      {"app update with a long tab", {json_text(long_update), to_json(long_update)}},
      {"app state of many entries", {json_text(big_app), to_json(big_app)}},
  };
  for (const auto& [what, forms] : cases) {
    const auto& [written, tree] = forms;
    const std::string text = core::to_text(written);
    EXPECT_EQ(text, tree_text(tree)) << what;
    // the conversion every answer goes through on its way to the page leaves the text as it is
    Json converted = written;
    core::to_text_form(converted);
    EXPECT_EQ(core::to_text(converted), text) << what;
    // and the text is JSON that reads back as the tree
    Json back = Json::parse(text);
    EXPECT_EQ(back, Json::parse(tree_text(tree))) << what;
  }
}
