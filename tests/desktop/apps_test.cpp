// The applications for a selection, the defaults and associations, checked against the desktop's own
// tools (xdg-mime, gio mime) reading the same private folders.
#include <gtest/gtest.h>

#include "desktop/apps.hpp"
#include "desktop/mime_tables.hpp"
#include "desktop/mimeapps_list.hpp"
#include "desktop_fixture.hpp"

namespace tovrel::testing {
namespace {

using Strings = std::vector<std::string>;
namespace platform = desktop::apps::platform;

class Apps : public DesktopTest {
 protected:
  void prepare() override {
    DesktopTest::prepare();
    app("editor.desktop", "Editor", stub.string() + " %F", "text/plain;");
    app("csv.desktop", "Sheet", stub.string() + " %f", "text/csv;");
    app("viewer.desktop", "Viewer", stub.string() + " %U", "image/*;");
    app("paint.desktop", "paint", stub.string() + " %f", "image/png;");
    app("photos.desktop", "Photos", stub.string() + " %f", "image/jpeg;");
    app("hidden.desktop", "Hidden", stub.string(), "text/plain;", "NoDisplay=true\n");
    app("other.desktop", "Other", stub.string(), "application/x-other;");
    app("twin-a.desktop", "Twin", stub.string(), "");
    app("twin-b.desktop", "Twin", stub.string(), "");
    write(folder / "a.txt", "a");
    write(folder / "b.JPG", "b");
    write(folder / "c.jpg", "c");
    write(folder / "d.png", "d");
    write(folder / "e.csv", "e");
    std::filesystem::create_directories(folder / "sub");
  }

  Json apps(const Strings& names) { return ok("open_with_apps", tab_args(names)); }
  static Strings ids(const Json& answer) {
    Strings out;
    for (const auto& a : answer["apps"]) out.push_back(a["id"]);
    return out;
  }
  static Strings flagged(const Json& answer, const char* flag) {
    Strings out;
    for (const auto& a : answer["apps"])
      if (a[flag] == true) out.push_back(a["id"]);
    return out;
  }
  std::string tool(const std::string& cmd) {
    int status = -1;
    std::string out = capture(tool_env() + cmd + " 2>&1", &status);
    EXPECT_EQ(status, 0) << cmd << ": " << out;
    return out;
  }
  std::string mimeapps() const {
    std::ifstream in(config_home / "mimeapps.list");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
};

TEST_F(Apps, ListsDefaultThenRecommendedThenTheOthersByName) {
  show(folder);
  Json answer = apps({"a.txt"});
  EXPECT_EQ(keys(answer), (Strings{"apps", "can_set_default"}));
  EXPECT_EQ(keys(answer["apps"][0]), (Strings{"id", "name", "icon", "recommended", "default"}));
  EXPECT_EQ(answer["can_set_default"], true);
  // Editor and the hidden editor are recommended (sorted by name), the hidden one only because it is
  // associated; the rest follow by lower-cased name, twins told apart by their ids.
  EXPECT_EQ(ids(answer),
            (Strings{"editor.desktop", "hidden.desktop", "other.desktop", "paint.desktop", "photos.desktop",
                     "csv.desktop", "twin-a.desktop", "twin-b.desktop", "viewer.desktop"}));
  EXPECT_EQ(flagged(answer, "default"), (Strings{"editor.desktop"}));
  EXPECT_EQ(flagged(answer, "recommended"), (Strings{"editor.desktop", "hidden.desktop"}));
  EXPECT_EQ(answer["apps"][7]["name"], "Twin (twin-b)");

  // Both spellings of one extension are one kind; a JPEG and a PNG together keep only what both share.
  EXPECT_EQ(apps({"b.JPG", "c.jpg"}), apps({"b.JPG"}));
  Json mixed = apps({"c.jpg", "d.png"});
  EXPECT_EQ(flagged(mixed, "default"), Strings{});
  EXPECT_EQ(flagged(mixed, "recommended"), (Strings{"viewer.desktop"}));
  EXPECT_EQ(ids(apps({})), Strings{});
}

TEST_F(Apps, DefaultSetHereIsWhatTheDesktopToolsAnswer) {
  show(folder);
  Json args = tab_args({"c.jpg"});
  args["appId"] = "viewer.desktop";
  args["makeDefault"] = true;
  args["remember"] = true;
  ok("open_with", args);
  EXPECT_EQ(mimeapps(),
            "[Default Applications]\nimage/jpeg=viewer.desktop;\n\n[Added Associations]\nimage/jpeg=viewer.desktop;\n");
  EXPECT_EQ(tool("xdg-mime query default image/jpeg"), "viewer.desktop\n");
  EXPECT_NE(tool("gio mime image/jpeg").find("Default application for “image/jpeg”: viewer.desktop"),
            std::string::npos);
  EXPECT_EQ(runs(1).front().args, (Strings{(folder / "c.jpg").string()}));

  // And the other way: a default set by the desktop's tool comes first here.
  tool("xdg-mime default paint.desktop image/jpeg");
  Json answer = apps({"c.jpg"});
  EXPECT_EQ(answer["apps"][0]["id"], "paint.desktop");
  EXPECT_EQ(answer["apps"][0]["default"], true);
  tool("gio mime image/png photos.desktop");
  EXPECT_EQ(apps({"d.png"})["apps"][0]["id"], "photos.desktop");
}

TEST_F(Apps, AliasesAndSubclassesResolveAsGioDoes) {
  // text/x-csv is an alias of text/csv, text/x-python a kind of text/plain (the shared MIME database).
  auto types = platform::type_list("text/x-csv", platform::mime_tables());
  ASSERT_GE(types.size(), 2u);
  EXPECT_EQ(types[0], "text/csv");
  EXPECT_EQ(types[1], "text/x-csv");
  auto python = platform::type_list("text/x-python", platform::mime_tables());
  EXPECT_NE(std::ranges::find(python, "text/plain"), python.end());

  // The desktop's tools know MimeType lines through the index the desktop's installers keep.
  tool("update-desktop-database " + quoted((data_home / "applications").string()));
  for (const std::string type : {"text/x-csv", "text/x-python", "text/csv"}) {
    const std::string gio = tool("gio mime " + type);
    auto ours = platform::default_app(type);
    ASSERT_TRUE(ours) << type;
    EXPECT_NE(gio.find("Default application for “" + type + "”: " + *ours), std::string::npos) << gio;
    for (const auto& a : platform::apps_for_type(type))
      if (a.recommended && !a.default_app && a.id != "hidden.desktop") {
        EXPECT_NE(gio.find("\t" + a.id + "\n"), std::string::npos) << type << " " << a.id << "\n" << gio;
      }
  }
}

TEST_F(Apps, RemovalsAndDefaultsFollowTheFilesInOrder) {
  write(config_home / "mimeapps.list",
        "[Added Associations]\ntext/plain=paint.desktop;\n[Removed Associations]\ntext/plain=paint.desktop;"
        "editor.desktop;\n[Default Applications]\ntext/plain=missing.desktop;hidden.desktop;\n");
  write(work / "etc/mimeapps.list", "[Added Associations]\ntext/plain=editor.desktop;photos.desktop;\n");
  show(folder);
  Json answer = apps({"a.txt"});
  // The user's removal of editor keeps out the system file's addition and editor's own MimeType, but not
  // the user's own addition of paint in the same file; the first installed default wins, hidden or not.
  EXPECT_EQ(flagged(answer, "default"), (Strings{"hidden.desktop"}));
  EXPECT_EQ(flagged(answer, "recommended"), (Strings{"hidden.desktop", "paint.desktop", "photos.desktop"}));
  EXPECT_EQ(std::ranges::count(ids(answer), "editor.desktop"), 1);
}

TEST_F(Apps, ChoosingAnApplicationRewritesOnlyItsLine) {
  show(folder);
  write(config_home / "real/mimeapps.list",
        "# kept\r\n[Default Applications]\r\nimage/png=paint.desktop\r\n\r\n  [Added Associations]  \r\n"
        "text/plain = hidden.desktop ; ;editor.desktop\r\nText/Plain=x.desktop;\r\n\r\n[Other]\r\nk=v\r\n");
  ::chmod((config_home / "real/mimeapps.list").c_str(), 0640);
  std::filesystem::create_symlink("real/mimeapps.list", config_home / "mimeapps.list");
  Json args = tab_args({"a.txt", "c.jpg"});
  args["appId"] = "editor.desktop";
  args["makeDefault"] = false;
  args["remember"] = true;
  ok("open_with", args);
  EXPECT_TRUE(std::filesystem::is_symlink(config_home / "mimeapps.list"));
  EXPECT_EQ(mimeapps(),
            "# kept\n[Default Applications]\nimage/png=paint.desktop\n\n  [Added Associations]  \n"
            "text/plain=editor.desktop;hidden.desktop;\nText/Plain=x.desktop;\n\n[Other]\nk=v\n");
  struct stat st {};
  ::stat((config_home / "real/mimeapps.list").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(capture("ls -A " + quoted((config_home / "real").string())), "mimeapps.list\n");
  // One process for both files (%F), in the tab's folder.
  EXPECT_EQ(runs(1).front(), (Run{folder.string(), {(folder / "a.txt").string(), (folder / "c.jpg").string()}}));
}

TEST_F(Apps, UnknownOrUnsafeApplicationIdsWriteNothing) {
  show(folder);
  for (const std::string id : {"missing.desktop", "x.desktop;\n[Default Applications]\ntext/plain=evil.desktop",
                               "a=b.desktop", "[x].desktop", "tab\t.desktop"}) {
    Json args = tab_args({"a.txt"});
    args["appId"] = id;
    args["makeDefault"] = true;
    args["remember"] = true;
    EXPECT_EQ(failure("open_with", args), "no application " + id);
  }
  EXPECT_FALSE(std::filesystem::exists(config_home / "mimeapps.list"));
  // Nothing selected: nothing recorded or started.
  Json none = tab_args({});
  none["appId"] = "missing.desktop";
  none["makeDefault"] = true;
  none["remember"] = false;
  EXPECT_EQ(ok("open_with", none), nullptr);
  EXPECT_FALSE(std::filesystem::exists(config_home / "mimeapps.list"));
}

TEST_F(Apps, ConcurrentChoicesAreAllKept) {
  show(folder);
  // Eight writers at once, each for a type of its own: every line survives.
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i)
    writers.emplace_back(
        [i] { (void)platform::put_first("Added Associations", "x-test/t" + std::to_string(i), "editor.desktop"); });
  for (auto& t : writers) t.join();
  const std::string text = mimeapps();
  for (int i = 0; i < 8; ++i)
    EXPECT_NE(text.find("x-test/t" + std::to_string(i) + "=editor.desktop;\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace tovrel::testing
