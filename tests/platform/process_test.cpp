/*
 * Runs real child processes, many of them small shell scripts written into a temporary folder, and
 * compares the exact results and error texts of the process layer. The captured runs go through
 * `system_::run` or `process::run`, which return once the program has ended; `spawn_detached`
 * returns while its program may still be running, so those tests poll with `eventually`. Scripts
 * and tests talk through files in the stub folder: a script usually writes a `.tmp` file and
 * renames it, so a file that exists under its final name is already complete.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/stubs.hpp"
#include "support/wait.hpp"

using namespace std::chrono_literals;
using tovrel::platform::host::Environment;
using tovrel::testing::eventually;
using tovrel::testing::process_exists;
using tovrel::testing::StubDir;
namespace process = tovrel::platform::process;
namespace system_ = tovrel::system;

namespace {

// A host environment whose PATH is only the stub folder.
Environment stub_host(const StubDir& dir, bool sandboxed = false) {
  Environment e;
  e.sandboxed = sandboxed;
  e.path = dir.path();
  return e;
}

// The sandbox flag goes only into the host environment; a test that needs a time limit or a stop
// token sets it on the returned value.
system_::RunOptions options(const StubDir& dir, bool sandboxed = false) {
  system_::RunOptions o;
  o.host = stub_host(dir, sandboxed);
  return o;
}

// Polls until the script has published its pid. The wait is an EXPECT because ASSERT cannot be
// used in a function that returns a value; if it times out, the read still happens.
int read_pid(const StubDir& dir, const std::string& name) {
  EXPECT_TRUE(eventually([&] { return dir.exists(name); }));
  return std::stoi(dir.read(name));
}

}  // namespace

TEST(SystemRun, AnswersTheTextOfEachOutcome) {
  StubDir dir;
  dir.script("ok", "echo lots of output; exit 0");
  dir.script("quiet-fail", "exit 2");
  // Standard output plays no part in the message. Standard error is trimmed at both ends, and the
  // byte 0xFF (octal 377), which is never valid UTF-8, comes back as U+FFFD, the three bytes EF BF
  // BD in the expected text.
  dir.script("noisy-fail", "echo ignored; printf '\\n  disk \\377 is busy \\t\\n' >&2; exit 1");
  // Nothing but white space on standard error counts as no message, so the text falls back to the
  // exit status.
  dir.script("blank-stderr", "printf '  \\n\\t ' >&2; exit 4");
  dir.script("killed", "kill -9 $$");
  dir.script("aborted", "kill -TERM $$");
  struct Case {
    std::string program;
    std::string expected;  // empty: success
  } cases[] = {
      {"ok", ""},
      {"quiet-fail", "quiet-fail failed (exit status: 2)"},
      {"noisy-fail", "disk \xEF\xBF\xBD is busy"},
      {"blank-stderr", "blank-stderr failed (exit status: 4)"},
      {"killed", "killed failed (signal: 9 (SIGKILL))"},
      {"aborted", "aborted failed (signal: 15 (SIGTERM))"},
      {"missing-program", "cannot run missing-program: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto r = system_::run(c.program, {}, options(dir));
    if (c.expected.empty()) {
      // The streamed `r.error()` is evaluated only when the expectation fails, so a successful
      // result is never asked for its error.
      EXPECT_TRUE(r.has_value()) << c.program << ": " << r.error().message;
    } else {
      ASSERT_FALSE(r.has_value()) << c.program;
      EXPECT_EQ(r.error().message, c.expected) << c.program;
    }
  }
}

TEST(SystemRun, NonExecutableProgramIsRefusedByTheSystem) {
  StubDir dir;
  dir.write("plain", "#!/bin/sh\nexit 0\n");  // no execute permission
  auto r = system_::run("plain", {}, options(dir));
  ASSERT_FALSE(r.has_value());
  // The file is found but cannot be executed, so the answer is error 13, not the error 2 of a
  // missing program.
  EXPECT_EQ(r.error().message, "cannot run plain: Permission denied (os error 13)");
}

TEST(SystemRun, ArgumentsReachTheProgramUnchanged) {
  StubDir dir;
  dir.script("record", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args\"");
  std::vector<std::string> args = {"a b", "$(touch pwned)", "; rm -rf /", "'quoted'", "*", ""};
  ASSERT_TRUE(system_::run("record", args, options(dir)).has_value());
  // One line per argument: the last, empty argument still arrives and accounts for the second of
  // the two final newlines.
  EXPECT_EQ(dir.read("args"), "a b\n$(touch pwned)\n; rm -rf /\n'quoted'\n*\n\n");
  EXPECT_FALSE(dir.exists("pwned"));
}

TEST(SystemRun, HangingProgramIsKilledWithItsChildrenAtTheLimit) {
  StubDir dir;
  // The script publishes the pid of its background `sleep`, then blocks in `wait`, so both
  // processes are alive when the limit passes.
  dir.script("hang",
             "sleep 1000 & echo $! > \"$(dirname \"$0\")/child.tmp\"; mv \"$(dirname \"$0\")/child.tmp\" "
             "\"$(dirname \"$0\")/child\"; wait");
  auto o = options(dir);
  o.limit = 3s;  // long enough for the script to start its child even on a loaded machine
  auto r = system_::run("hang", {}, o);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "hang did not finish within 3 seconds");
  int child = read_pid(dir, "child");
  EXPECT_TRUE(eventually([&] { return !process_exists(child); })) << "the hung program's child survived";
}

TEST(SystemRun, StopTokenKillsTheProgram) {
  StubDir dir;
  // `exec` keeps the process id, so the pid written from `$$` is that of the `sleep` itself.
  dir.script("slow",
             "echo $$ > \"$(dirname \"$0\")/pid.tmp\"; mv \"$(dirname \"$0\")/pid.tmp\" \"$(dirname \"$0\")/pid\"; "
             "exec sleep 1000");
  std::stop_source source;
  auto o = options(dir);
  o.stop = source.get_token();
  // `run` blocks its caller, so it goes on another thread. Reading the pid before requesting the
  // stop ensures that a running program is interrupted, not one yet to start.
  auto result = std::async(std::launch::async, [&] { return system_::run("slow", {}, o); });
  int pid = read_pid(dir, "pid");
  source.request_stop();
  auto r = result.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_cancelled());
  EXPECT_EQ(r.error().message, "cancelled");
  // Checked without polling: the program must already be gone and collected when `run` returns.
  EXPECT_FALSE(process_exists(pid));
}

TEST(ProcessRun, ReadsBothPipesTogether) {
  // 1 MiB to standard error before anything on standard output: far more than a pipe holds.
  StubDir dir;
  // A reader that drained standard output first would deadlock here, with the script stuck on a
  // full error pipe. The sizes differ by one byte so that swapped streams would show; "end" and
  // its newline add the 4 bytes to standard error.
  dir.script("flood", "head -c 1048576 /dev/zero >&2; head -c 1048577 /dev/zero; echo end >&2; exit 3");
  auto r = process::run({"flood"}, 60s, {.search_path = dir.path()});
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->out.size(), 1048577u);
  EXPECT_EQ(r->err.size(), 1048576u + 4);
  EXPECT_TRUE(r->err.ends_with("end\n"));
  EXPECT_EQ(process::status_text(r->status), "exit status: 3");
}

TEST(ProcessRun, ProgramThatLeavesADaemonBehindIsNotWaitedFor) {
  // The background child keeps the output pipe open; the run ends when the program itself ends.
  StubDir dir;
  dir.script("daemonize", "sleep 1000 & echo $! > \"$(dirname \"$0\")/daemon\"; echo started; exit 0");
  auto r = process::run({"daemonize"}, 60s, {.search_path = dir.path()});
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_FALSE(r->timed_out);
  EXPECT_TRUE(r->success());
  EXPECT_EQ(r->out, "started\n");
  // The pid can be read without polling, since the script wrote it before exiting and the run has
  // ended.
  int daemon = std::stoi(dir.read("daemon"));
  ::kill(daemon, SIGKILL);
}

TEST(ProcessRun, ChildInheritsNoDescriptorsButTheStandardOnes) {
  int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  // Descriptors 0 to 2 are the standard ones, which a child does have; a number below 3 would make
  // the probe meaningless.
  ASSERT_GE(leaked, 3);
  std::string probe = "if [ -e /proc/$$/fd/" + std::to_string(leaked) + " ]; then echo open; else echo closed; fi";
  auto r = process::run({"/bin/sh", "-c", probe}, 60s);
  ::close(leaked);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->out, "closed\n");
}

TEST(ProcessRun, StandardInputIsEmpty) {
  // `cat` ends only at end of input, so "done" appears promptly only if standard input is at its
  // end from the start.
  auto r = process::run({"/bin/sh", "-c", "cat; echo done"}, 60s);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->out, "done\n");
}

TEST(ProcessRun, FindsProgramsLikeExec) {
  StubDir dir;
  dir.script("tool", "exit 0", "second");
  // The first folder holds a `tool` without execute permission and the second a runnable one. The
  // search must pass over the first, and reports EACCES only when no later folder offers a
  // runnable file.
  dir.write("tool", "not executable");
  std::string path = dir.path() + ":" + (dir / "second");
  auto found = process::find_program("tool", path);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, dir / "second/tool");
  EXPECT_EQ(process::find_program("tool", dir.path()).error().os_code, EACCES);
  EXPECT_EQ(process::find_program("nothing", path).error().os_code, ENOENT);
  EXPECT_EQ(process::find_program("", path).error().os_code, ENOENT);
  // A name with "/" is the file itself; the folder list is not consulted.
  EXPECT_EQ(*process::find_program("./x/tool", path), "./x/tool");
}

TEST(FlatpakBranch, HostProgramsGoThroughFlatpakSpawn) {
  StubDir dir;
  dir.script(
      "flatpak-spawn",
      "d=\"$(dirname \"$0\")\"; pwd > \"$d/cwd\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$d/args.tmp\"; "
      "mv \"$d/args.tmp\" \"$d/args\"; exit 0");
  // The program itself is not on the sandbox's PATH; only the wrapper is.
  ASSERT_TRUE(system_::run("umount", {"/media/stick"}, options(dir, true)).has_value());
  EXPECT_EQ(dir.read("args"), "--host\n--watch-bus\numount\n/media/stick\n");

  // Without this removal the wait below would be satisfied at once by the previous call's
  // arguments.
  std::filesystem::remove(dir / "args");
  ASSERT_TRUE(system_::spawn_detached({"xdg-open", "a file.pdf"}, "/tmp", stub_host(dir, true)).has_value());
  ASSERT_TRUE(eventually([&] { return dir.exists("args"); }));
  // A detached start omits `--watch-bus`, which would tie the host program's life to that of its
  // caller.
  EXPECT_EQ(dir.read("args"), "--host\nxdg-open\na file.pdf\n");
  EXPECT_EQ(dir.read("cwd"), "/tmp\n");
}

TEST(FlatpakBranch, MissingWrapperNamesTheCallersProgram) {
  StubDir dir;
  // The stub folder is empty, so it is `flatpak-spawn` that cannot be found, yet the message names
  // `gio`.
  auto r = system_::run("gio", {"mount", "smb://nas/"}, options(dir, true));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "cannot run gio: No such file or directory (os error 2)");
  auto s = system_::spawn_detached({"gio", "open"}, "/", stub_host(dir, true));
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message, "cannot start gio: No such file or directory (os error 2)");
}

TEST(SpawnDetached, ProgramOutlivesTheCallAndIsReapedWhenItEnds) {
  StubDir dir;
  // The script writes `cwd` before it publishes its pid, so `cwd` is complete once the pid can be
  // read. It then loops until the test creates `go`, which keeps it alive for the checks in
  // between.
  dir.script(
      "linger",
      "d=\"$(dirname \"$0\")\"; pwd > \"$d/cwd\"; echo $$ > \"$d/pid.tmp\"; mv \"$d/pid.tmp\" \"$d/pid\"; "
      "while [ ! -e \"$d/go\" ]; do sleep 0.01; done; echo \"$1\" > \"$d/done.tmp\"; mv \"$d/done.tmp\" \"$d/done\"");
  ASSERT_TRUE(system_::spawn_detached({"linger", "bye"}, dir / "..", stub_host(dir)).has_value());
  int pid = read_pid(dir, "pid");
  EXPECT_TRUE(process_exists(pid));  // still running after the call returned
  EXPECT_EQ(dir.read("cwd"), std::filesystem::path(dir.path()).parent_path().string() + "\n");
  dir.write("go", "");
  ASSERT_TRUE(eventually([&] { return dir.exists("done"); }));
  EXPECT_EQ(dir.read("done"), "bye\n");
  // Its waiting thread collects it: no zombie is left behind.
  EXPECT_TRUE(eventually([&] { return !process_exists(pid); }));
}

TEST(SpawnDetached, Failures) {
  StubDir dir;
  auto empty = system_::spawn_detached({}, "/", stub_host(dir));
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message, "empty command");
  auto missing = system_::spawn_detached({"no-such-editor", "file"}, "/", stub_host(dir));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "cannot start no-such-editor: No such file or directory (os error 2)");
  dir.script("editor", "exit 0");
  // The editor exists this time; error 2 comes from the missing working folder, though the message
  // still names the program.
  auto bad_folder = system_::spawn_detached({"editor"}, dir / "missing-folder", stub_host(dir));
  ASSERT_FALSE(bad_folder.has_value());
  EXPECT_EQ(bad_folder.error().message, "cannot start editor: No such file or directory (os error 2)");
}

// Quotes group text and may join with what surrounds them, and an empty pair yields an empty word.
// Inside quotes a backslash escapes a quote or another backslash; outside them it is literal, as
// in the `C:\path` case. Unfinished input is accepted: an open quote runs to the end of the line,
// and a lone backslash at the end of an open quote is dropped.
TEST(SplitExec, Words) {
  struct Case {
    std::string line;
    std::vector<std::string> words;
  } cases[] = {
      {"", {}},
      {"   \t\n ", {}},
      {"kitty", {"kitty"}},
      {"  gnome-terminal   --wait  ", {"gnome-terminal", "--wait"}},
      {"\"/opt/My Apps/say \\\"hi\\\".sh\" --flag", {"/opt/My Apps/say \"hi\".sh", "--flag"}},
      {"C:\\path\\x arg", {"C:\\path\\x", "arg"}},
      {"\"\"", {""}},
      {"a \"\" b", {"a", "", "b"}},
      {"pre\"mid dle\"post", {"premid dlepost"}},
      {"\"a\\\\b\"", {"a\\b"}},
      {"\"trailing\\", {"trailing"}},
      {"\"open quote rest", {"open quote rest"}},
      {"one\u00A0two\u2003three\u3000", {"one", "two", "three"}},  // Unicode spaces separate words
      {"%f %u", {"%f", "%u"}},
      {"\"tab\tinside\"", {"tab\tinside"}},
  };
  for (const auto& c : cases) EXPECT_EQ(system_::split_exec(c.line), c.words) << c.line;
}
