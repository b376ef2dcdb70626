// The small desktop commands: a terminal in a tab's folder, clipboard text on a real X server, and the
// fixed answers of the commands that serve other desktop systems.
#include <gtest/gtest.h>

#include <signal.h>

#include "desktop_fixture.hpp"

namespace tovrel::testing {
namespace {

class DesktopCommands : public DesktopTest {};

TEST_F(DesktopCommands, CommandsOfOtherSystemsAnswerAtOnce) {
  EXPECT_EQ(ok("directory_shortcut", {{"path", "/does/not/exist"}}), nullptr);
  // dump() compares text, so icon has to come before cloud as well as both being null.
  EXPECT_EQ(ok("windows_file_info", {{"path", "/does/not/exist"}}).dump(), R"({"icon":null,"cloud":null})");
  struct Case {
    std::string command;
    Json args;
    std::string message;
  };
  // The action of windows_integration is checked too: menu-on is known and gets the answer about
  // the system, menu is not and gets its own message.
  for (const auto& c : std::vector<Case>{
           {"windows_integration", {{"action", "menu-on"}}, "Windows integration is available on Windows"},
           {"windows_integration", {{"action", "menu"}}, "Unknown Windows integration action"},
           {"mac_file_viewer", {{"action", "x"}}, "The file viewer setting is available on macOS"},
           {"windows_connect_network",
            {{"address", "\\\\h\\s"}},
            "Windows network connections are available on Windows"},
       }) {
    EXPECT_EQ(failure(c.command, c.args), c.message) << c.command;
  }
}

// The processor is the machine's as `uname` reports it, also for a process that the kernel shows
// another one (a 32-bit personality).
TEST_F(DesktopCommands, ProcessorIsTheMachinesOwn) {
  write(work / "arch.json", R"([{"command": "cpu_arch", "args": {}}])");
  for (std::string personality : {"", "setarch i686 "}) {
    // A personality belongs to a process, so the command runs in a separate tool with the same
    // prefix as uname. On an x86_64 machine the second round expects i686 from both.
    std::string machine = capture(personality + "uname -m");
    while (!machine.empty() && machine.back() == '\n') machine.pop_back();
    std::string raw = capture(personality + std::string(TOVREL_BUILD_DIR) + "/tests/tools/invoke --config " +
                              quoted((work / "arch-config").string()) + " " + quoted((work / "arch.json").string()));
    std::optional<Json> answer;
    // Other output may surround the answers, so only lines that begin with a brace are parsed; the
    // last one for cpu_arch counts.
    for (const auto& line : nonempty_lines(raw))
      if (line[0] == '{' && Json::parse(line).value("command", "") == "cpu_arch") answer = Json::parse(line);
    ASSERT_TRUE(answer) << raw;
    EXPECT_EQ((*answer)["answer"], machine) << personality << raw;
  }
}

TEST_F(DesktopCommands, TerminalStartsInTheTabsFolder) {
  write(folder / "file.txt", "x");
  std::filesystem::create_directories(folder / "inner");
  show(folder);
  // The value holds a command and an argument, and the runs below show --new arriving as an
  // argument of its own.
  EnvScope terminal("TERMINAL", stub.string() + " --new");
  Json args = tab_args({});
  args.erase("fileNames");
  ok("open_terminal", args);
  EXPECT_EQ(runs(1), (std::vector<Run>{{folder.string(), {"--new"}}}));
  clear_runs();
  args["fileName"] = "inner";
  ok("open_terminal", args);
  EXPECT_EQ(runs(1), (std::vector<Run>{{(folder / "inner").string(), {"--new"}}}));
  // The name is taken as the folder to start in, so a plain file fails with ENOTDIR, which is 20
  // on Linux.
  args["fileName"] = "file.txt";
  EXPECT_EQ(failure("open_terminal", args), "cannot start " + stub.string() + ": Not a directory (os error 20)");
  EnvScope none{{"TERMINAL", ""}, {"PATH", (work / "empty").string()}};
  args.erase("fileName");
  EXPECT_EQ(failure("open_terminal", args), "no terminal emulator found: set $TERMINAL");
}

TEST_F(DesktopCommands, ClipboardTextGoesThroughTheXServer) {
  {
    // Without a display there is no clipboard; the next use tries again.
    EnvScope no_display("DISPLAY", "");
    EXPECT_EQ(failure("read_clipboard_text"),
              "The selected clipboard is not supported with the current system configuration.");
  }
  const auto number_file = work / "display", pid_file = work / "xvfb.pid";
  // Xvfb picks a free display number itself and writes it to descriptor 3, which the shell sends
  // to number_file. $! is the pid of the background server, kept so that it can be ended below.
  capture("(Xvfb -displayfd 3 -nolisten tcp -screen 0 320x240x24 3>" + quoted(number_file.string()) +
          " >/dev/null 2>&1 & echo $! > " + quoted(pid_file.string()) + ")");
  // The shell creates number_file before the server has written to it, so the wait is for a
  // readable number, not for the file.
  ASSERT_TRUE(eventually(
      [&] {
        std::ifstream in(number_file);
        std::string n;
        return static_cast<bool>(in >> n);
      },
      std::chrono::seconds(60)));
  std::string number;
  std::ifstream(number_file) >> number;
  EnvScope display("DISPLAY", ":" + number);

  EXPECT_EQ(failure("read_clipboard_text"),
            "The clipboard contents were not available in the requested format or the clipboard is empty.");
  EXPECT_EQ(ok("write_clipboard_text", {{"text", "abc"}}), nullptr);
  EXPECT_EQ(ok("read_clipboard_text"), "abc");
  // Another application sees it too, and what it offers is read back.
  EXPECT_EQ(capture("DISPLAY=:" + number + " xclip -selection clipboard -o"), "abc");
  // xclip stays in the background to serve the selection it owns, so its output is sent away
  // rather than left holding the stream open.
  capture("printf 'from elsewhere ✓' | DISPLAY=:" + number + " xclip -selection clipboard -i >/dev/null 2>&1");
  EXPECT_EQ(ok("read_clipboard_text"), "from elsewhere ✓");

  int pid = 0;
  std::ifstream(pid_file) >> pid;
  // pid is 0 when the file could not be read, and kill with 0 would signal the test's whole
  // process group.
  if (pid > 0) ::kill(pid, SIGTERM);
}

}  // namespace
}  // namespace tovrel::testing
