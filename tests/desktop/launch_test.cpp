// Starting applications: the command lines of Exec values, the processes a stub application records,
// and opening entries with their default applications.
#include <gtest/gtest.h>

#include "desktop/launch.hpp"
#include "desktop_fixture.hpp"

namespace tovrel::testing {
namespace {

using Strings = std::vector<std::string>;
using desktop::apps::platform::DesktopEntry;

// Compares finished argument vectors, so no shell takes part. A per-file code such as %f gives one
// command for each file, here three for "/d/a", "/d/b" and "/d/c", while %U gives one command
// holding them all.
TEST(CommandLines, ExpandFieldCodesOnce) {
  struct Case {
    std::string exec;
    Strings files;
    std::vector<Strings> expected;
  };
  const Strings three{"/d/a", "/d/b", "/d/c"};
  // In the --title row, %c inside a longer word stays literal, but as a word of its own it becomes
  // the name; %i becomes two words and %% one percent sign. That row has no file code, so "/d/a"
  // goes at the end. With "%F --first=%f" the list code decides: one command, and the embedded %f
  // takes the first file.
  for (const auto& c : std::vector<Case>{
           {"viewer %U", three, {{"viewer", "/d/a", "/d/b", "/d/c"}}},
           {"viewer %f", three, {{"viewer", "/d/a"}, {"viewer", "/d/b"}, {"viewer", "/d/c"}}},
           {"viewer", {"/d/a", "/d/b"}, {{"viewer", "/d/a", "/d/b"}}},
           {"viewer --title=%c %c %i %%x",
            {"/d/a"},
            {{"viewer", "--title=%c", "Viewer", "--icon", "viewer-icon", "%x", "/d/a"}}},
           {"viewer %F --first=%f", {"/d/a", "/d/b"}, {{"viewer", "/d/a", "/d/b", "--first=/d/a"}}},
           {"viewer %k %d %D %n %N %v %m --u=%u", {"/d/a"}, {{"viewer", "--u=/d/a"}}},
           // A name holding field codes is put in as it is, never expanded again.
           {"viewer --open=%f", {"/d/%u and %f%%"}, {{"viewer", "--open=/d/%u and %f%%"}}},
           {"\"my viewer\" \"--x=%%f\" %u", {"/d/a"}, {{"my viewer", "--x=%f", "/d/a"}}},
       }) {
    // Filled by position, so reordering the fields of DesktopEntry would change this test's
    // meaning. The name and the icon here are what %c and %i expand to.
    DesktopEntry entry{"Viewer", c.exec, {}, "viewer-icon", false, false};
    EXPECT_EQ(desktop::command_lines(entry, c.files), c.expected) << c.exec;
  }
}

class Launch : public DesktopTest {
 protected:
  // The base step must run first: it creates the folders and the stub that the entries written
  // later refer to.
  void prepare() override {
    DesktopTest::prepare();
    // Names that a shell or a second expansion would break.
    names = {"plain.txt", "with space.txt", "quote\"d 'x'.txt", "100% %f %u.txt", "new\nline.txt"};
    for (const auto& n : names) write(folder / n, n);
  }
  // Rewrites the same stub.desktop on each call, so a loop can try several Exec values under one
  // id. The name and icon set here are the ones %c and %i must yield.
  void exec_app(const std::string& exec) const {
    app("stub.desktop", "Stub App", stub.string() + " " + exec, "text/plain;", "Icon=stub-icon\n");
  }
  // Keeps the given order, which matters where the files end up as arguments of a single process.
  Strings paths(const Strings& which) const {
    Strings out;
    for (const auto& n : which) out.push_back((folder / n).string());
    return out;
  }
  // Carries bare file names and the id of the active tab, so show() has to point that tab at the
  // folder first. Tests that launch another entry overwrite appId afterwards.
  Json open_with_args(const Strings& which) {
    Json args = tab_args(which);
    args["appId"] = "stub.desktop";
    args["makeDefault"] = false;
    args["remember"] = false;
    return args;
  }
  Strings names;
};

TEST_F(Launch, OneProcessPerFileOrOneForAllAsTheExecLineSays) {
  show(folder);
  struct Case {
    std::string exec;
    // True means a process for each file: the five names give five records of one argument. False
    // means one record with all five names after `before`.
    bool per_file;
    Strings before;  // arguments ahead of the files
  };
  // In the fifth case %k vanishes and "Stub App" stays one argument despite its space. The last
  // case names no file code, so the files are appended, and the embedded %c stays as written.
  for (const auto& c : std::vector<Case>{{"%f", true, {}},
                                         {"%u", true, {}},
                                         {"%F", false, {}},
                                         {"%U", false, {}},
                                         {"%i %c %k %F", false, {"--icon", "stub-icon", "Stub App"}},
                                         {"--name=%c", false, {"--name=%c"}}}) {
    // Records pile up across cases; without this, runs() could be satisfied by the starts of the
    // previous case.
    clear_runs();
    exec_app(c.exec);
    ok("open_with", open_with_args(names));
    std::vector<Run> expected;
    if (c.per_file) {
      for (const auto& p : paths(names)) expected.push_back(Run{folder.string(), {p}});
    } else {
      Strings args = c.before;
      for (const auto& p : paths(names)) args.push_back(p);
      expected.push_back(Run{folder.string(), args});
    }
    // Parallel processes finish in no fixed order, so both sides are sorted by arguments, the way
    // runs() sorts its result.
    std::ranges::sort(expected, [](const Run& a, const Run& b) { return a.args < b.args; });
    EXPECT_EQ(runs(expected.size()), expected) << c.exec;
    // runs() returns as soon as enough records exist, so a surplus process could still be on its
    // way. The pause gives it time to show up, and the second read counts all finished records.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(runs(expected.size()).size(), expected.size()) << c.exec << ": more processes than expected";
  }
}

// Calls desktop::open_with directly, because JSON text is UTF-8 and could not carry these raw
// bytes. The %f inside the name also shows that inserted text is not expanded again.
TEST_F(Launch, NamesThatAreNotUtf8ReachTheApplicationUnchanged) {
  const std::string odd = (folder / "bad\xff\xfe name %f.txt").string();
  write(odd, "x");
  exec_app("--file=%f");
  desktop::OpenWith request;
  request.app_id = "stub.desktop";
  request.folder = folder.string();
  // The second field differs from the real name of the odd file; the application must still
  // receive the path from the first field.
  request.files = {{odd, "bad.txt", false}, {(folder / "plain.txt").string(), "plain.txt", false}};
  ASSERT_TRUE(desktop::open_with(request));
  EXPECT_EQ(runs(2), (std::vector<Run>{{folder.string(), {"--file=" + odd}},
                                       {folder.string(), {"--file=" + (folder / "plain.txt").string()}}}));
}

TEST_F(Launch, FailuresAreClearAndNothingWaits) {
  show(folder);
  app("broken.desktop", "Broken", "/nonexistent/program %f", "text/plain;");
  Json args = open_with_args({"plain.txt"});
  args["appId"] = "broken.desktop";
  EXPECT_EQ(failure("open_with", args), "cannot start /nonexistent/program: No such file or directory (os error 2)");
  // The Exec value holds nothing but a file code, so no word is left to name a program, and the
  // message falls back to the entry's id.
  app("codes.desktop", "Codes", "%F", "text/plain;");
  args["appId"] = "codes.desktop";
  EXPECT_EQ(failure("open_with", args), "cannot start codes.desktop: its command line names no program");
  app("term.desktop", "Term", stub.string() + " %f", "text/plain;", "Terminal=true\n");
  args["appId"] = "term.desktop";
  // With TERMINAL empty and PATH naming a folder this test never creates, no emulator can be
  // found. The stub has an absolute path, so the program itself is not what is missing.
  EnvScope no_terminal{{"TERMINAL", ""}, {"PATH", (work / "empty").string()}};
  EXPECT_EQ(failure("open_with", args), "no terminal emulator found");
}

TEST_F(Launch, TerminalApplicationsRunInTheTerminal) {
  show(folder);
  app("term.desktop", "Term", "top-like %f", "text/plain;", "Terminal=true\n");
  // The value is split into words: the stub and "--wait" come first, then "-e" and the expanded
  // command. The stub merely records its arguments, so "top-like" need not exist.
  EnvScope terminal("TERMINAL", stub.string() + " --wait");
  Json args = open_with_args({"plain.txt"});
  args["appId"] = "term.desktop";
  ok("open_with", args);
  EXPECT_EQ(runs(1).front().args, (Strings{"--wait", "-e", "top-like", (folder / "plain.txt").string()}));
}

TEST_F(Launch, OpeningEntriesStartsTheirDefaultApplications) {
  std::filesystem::create_directories(folder / "sub dir");
  show(folder);
  exec_app("%U");
  app("dir.desktop", "Folders", stub.string() + " --folder %f", "inode/directory;");
  // Several selected files open together, each with its default application; a name given twice opens twice.
  auto opened = call("open_items", tab_args({"with space.txt", "sub dir", "plain.txt", "plain.txt"}));
  ASSERT_TRUE(opened.ok) << opened.value.dump();
  auto started = runs(4);
  // "--folder" sorts before the paths because '-' comes before '/'. The folder's application runs
  // inside that folder, the others in the folder holding their file. Even with %U, the three text
  // files get a process each.
  EXPECT_EQ(started, (std::vector<Run>{{(folder / "sub dir").string(), {"--folder", (folder / "sub dir").string()}},
                                       {folder.string(), {(folder / "plain.txt").string()}},
                                       {folder.string(), {(folder / "plain.txt").string()}},
                                       {folder.string(), {(folder / "with space.txt").string()}}}));
  clear_runs();
  Json path = Json::object();
  // The same file is opened once through local_uri and once as a plain path; both forms must reach
  // the stub as the identical path, newline included.
  path["path"] = local_uri(folder / "new\nline.txt");
  ok("open_path", path);
  path["path"] = (folder / "new\nline.txt").string();
  ok("open_path", path);
  EXPECT_EQ(runs(2), (std::vector<Run>(2, Run{folder.string(), {(folder / "new\nline.txt").string()}})));
}

TEST_F(Launch, OpeningReportsTheFirstFailureAndStillOpensTheRest) {
  exec_app("%f");
  write(folder / "gone.txt", "x");
  write(folder / "also gone.txt", "x");
  std::filesystem::create_symlink("missing-target", folder / "broken link");
  show(folder);
  // Removed after the tab was pointed at the folder, so both names existed when it was shown and
  // fail only on opening.
  std::filesystem::remove(folder / "gone.txt");
  std::filesystem::remove(folder / "also gone.txt");
  // Two of the four names are missing, and the message names the first in request order. The two
  // existing files lie on either side of it, so runs(2) shows that the failure did not stop the
  // rest.
  EXPECT_EQ(failure("open_items", tab_args({"plain.txt", "gone.txt", "with space.txt", "also gone.txt"})),
            "cannot open gone.txt: No such file or directory (os error 2)");
  EXPECT_EQ(runs(2).size(), 2u);
  EXPECT_EQ(failure("open_items", tab_args({"broken link"})),
            "cannot open broken link: No such file or directory (os error 2)");
  // An empty selection is a success with a null answer, not an error.
  EXPECT_EQ(ok("open_items", tab_args({})), nullptr);
}

}  // namespace
}  // namespace tovrel::testing
