// Terminals through the dispatcher, as the web view drives them, on real shells.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>

#include "support/shell.hpp"
#include "terminal/session.hpp"
#include "terminal_support.hpp"

namespace tovrel::testing {
namespace {

namespace fs = std::filesystem;

// The pids of every process of the session the given process leads.
std::string session_processes(const std::string& leader) {
  return capture("ps -e -o pid=,sid= | awk '$2 == " + leader + " { print $1 }'");
}

TEST_F(TerminalTest, ShellRunsCommandsFollowsSizeFolderAndForeground) {
  fs::create_directories(folder / "sub dir");
  auto out = open(1, local_uri(folder));
  type(1, "printf 'out:%s\\n' $((6*7))");
  ASSERT_TRUE(out->wait_for("out:42")) << out->text();

  // The size the shell sees follows terminal_resize; zero counts as one.
  ok("terminal_resize", {{"id", 1}, {"cols", 100}, {"rows", 30}});
  type(1, "stty size");
  EXPECT_TRUE(out->wait_for("30 100")) << out->text();
  ok("terminal_resize", {{"id", 1}, {"cols", 0}, {"rows", 0}});
  type(1, "stty size > size.txt");
  EXPECT_TRUE(eventually([&] { return capture("cat " + quoted((folder / "size.txt").string())) == "1 1\n"; },
                         std::chrono::seconds(20)));
  ok("terminal_resize", {{"id", 1}, {"cols", 80}, {"rows", 24}});

  // The shell's own folder, and its folder report passed on as printed.
  EXPECT_EQ(ask("terminal_folder", 1), local_uri(folder));
  type(1, "cd 'sub dir'");
  EXPECT_TRUE(answers("terminal_folder", 1, Json(local_uri(folder / "sub dir"))));
  type(1, "printf '\\033]7;file://localhost%s\\007' \"$PWD\"");
  EXPECT_TRUE(out->wait_for("\x1b]7;file://localhost" + (folder / "sub dir").string() + "\x07")) << out->text();

  // Busy while a program owns the terminal.
  EXPECT_TRUE(answers("terminal_busy", 1, false));
  type(1, "sleep 5");
  EXPECT_TRUE(answers("terminal_busy", 1, true));
  EXPECT_TRUE(answers("terminal_busy", 1, false, std::chrono::seconds(30)));

  // After the shell exits the terminal stays registered until closed, and says it is idle.
  type(1, "exit");
  ASSERT_TRUE(out->wait_end()) << out->text();
  EXPECT_EQ(ask("terminal_busy", 1), false);
  EXPECT_EQ(ask("terminal_folder", 1), nullptr);
  ok("terminal_resize", {{"id", 1}, {"cols", 10}, {"rows", 10}});
  EXPECT_EQ(
      failure("terminal_open", {{"id", 1}, {"path", local_uri(folder)}, {"cols", 80}, {"rows", 24}, {"onOutput", 99}}),
      "terminal 1 is already open");
  ok("terminal_close", {{"id", 1}});
  ok("terminal_close", {{"id", 1}});
  open(1, local_uri(folder));  // the id is free again
  EXPECT_EQ(out->ends(), 1);
}

TEST_F(TerminalTest, ClosingEndsTheShellAndItsPrograms) {
  auto out = open(2, local_uri(folder));
  type(2, "echo \"pid:$$:\"; sleep 300 & sleep 301");
  ASSERT_TRUE(out->wait_for(":\r\n")) << out->text();
  std::smatch m;
  std::string text = out->text();
  ASSERT_TRUE(std::regex_search(text, m, std::regex("pid:([0-9]+):\r\n")));
  std::string shell = m[1];
  ASSERT_TRUE(answers("terminal_busy", 2, true));
  EXPECT_NE(session_processes(shell), "");
  ok("terminal_close", {{"id", 2}});
  EXPECT_TRUE(eventually([&] { return session_processes(shell).empty(); }, std::chrono::seconds(20)))
      << session_processes(shell);
  EXPECT_TRUE(out->wait_end());
  EXPECT_EQ(ask("terminal_busy", 2), false);
}

TEST_F(TerminalTest, IdsThatAreNotOpenAnswerAsIdle) {
  for (const char* command : {"terminal_write", "terminal_resize", "terminal_ack", "terminal_close"}) {
    Json args = {{"id", 77}, {"data", "x"}, {"cols", 5}, {"rows", 5}, {"bytes", 10}};
    EXPECT_EQ(ok(command, args), nullptr) << command;
  }
  EXPECT_EQ(ask("terminal_busy", 77), false);
  EXPECT_EQ(ask("terminal_folder", 77), nullptr);
  // A location no shell can start in registers nothing, and ssh never starts for a hostile host.
  for (std::string location :
       {std::string("gdrive://ann@x.org/My Drive"), "ssh://-oProxyCommand=touch " + (folder / "p").string(),
        "ssh://x@-oProxyCommand=touch " + (folder / "p").string()})
    EXPECT_EQ(failure("terminal_open", {{"id", 78}, {"path", location}, {"cols", 80}, {"rows", 24}, {"onOutput", 78}}),
              "A terminal can only open in a local or SSH folder");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(folder / "p"));
  EXPECT_EQ(ask("terminal_busy", 78), false);
}

TEST_F(TerminalTest, PathsTellFoldersFromFiles) {
  fs::create_directories(folder / "d");
  write(folder / "f.txt", "x");
  fs::create_directory_symlink(folder / "d", folder / "link");
  Json paths = {
      local_uri(folder / "d"), local_uri(folder / "f.txt"), local_uri(folder / "link"), local_uri(folder / "missing"),
      "ssh://h/etc",           (folder / "f.txt").string()};
  EXPECT_EQ(ok("terminal_paths", {{"paths", paths}}), Json({true, false, true, nullptr, nullptr, false}));
  EXPECT_EQ(ok("terminal_paths", {{"paths", Json::array()}}), Json::array());
  Json many = Json::array();
  for (int i = 0; i < 70; ++i) many.push_back(local_uri(folder / "d"));
  EXPECT_EQ(ok("terminal_paths", {{"paths", many}}).size(), 64u);
}

// Characters just below the range that stands for raw bytes, pasted into a shell, arrive as those
// characters: U+10FF1B, U+10FF0D and U+10FF03 never become ESC, CR (which would run the line half
// typed) or ^C. `od` reads back what the shell wrote.
TEST_F(TerminalTest, PastedCharactersBelowTheByteRangeStayCharacters) {
  const std::string pasted = "\xf4\x8f\xbc\x9b\xf4\x8f\xbc\x8d\xf4\x8f\xbc\x83";
  auto out = open(5, local_uri(folder));
  type(5, "printf %s '" + pasted + "' > pasted.bin; echo written-$((6*7))");
  ASSERT_TRUE(out->wait_for("written-42")) << out->text();
  EXPECT_EQ(capture("od -An -tx1 " + quoted((folder / "pasted.bin").string()) + " | tr -s ' \n' ' '"),
            " f4 8f bc 9b f4 8f bc 8d f4 8f bc 83 ");
  ok("terminal_close", {{"id", 5}});
}

// The candidates are tried in order; only the last failure is told.
TEST(TerminalSpawn, CandidatesAreTriedInOrder) {
  terminal::Terminals terminals;
  struct Quiet : terminal::Output {
    void chunk(std::string) override {}
    void end() override {}
  };
  auto quiet = std::make_shared<Quiet>();
  auto missing = terminal::Command::program("/nonexistent/shell");
  auto sh = terminal::Command::program("/bin/sh");
  EXPECT_TRUE(terminals.open(1, {missing, sh}, true, 24, 80, quiet));
  auto none = terminals.open(2, {missing}, true, 24, 80, quiet);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "cannot start the shell: No such file or directory (os error 2)");
  auto empty = terminals.open(2, {}, true, 24, 80, quiet);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "no command to run");
  EXPECT_TRUE(terminals.open(2, {sh}, true, 24, 80, quiet));
}

}  // namespace
}  // namespace tovrel::testing
