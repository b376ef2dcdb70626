// What a terminal at a location starts: the ssh command line, the local candidates and their
// environments.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "commands/terminals.hpp"
#include "platform/environment.hpp"

namespace tovrel::testing {
namespace {

using commands::terminal::launch_commands;

// Variables set or removed for the life of a scope.
class Vars {
 public:
  // Each old value is saved before the new one is put in place; nullopt records that the variable
  // was not set, which differs from an empty value.
  Vars(std::vector<std::pair<std::string, std::optional<std::string>>> values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      put(name, value);
    }
  }
  ~Vars() {
    // Restored in reverse, so a name given twice ends with the value it had before the first
    // change.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) put(it->first, it->second);
  }

 private:
  static void put(const std::string& name, const std::optional<std::string>& value) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The `;` starts the shell even when the `cd` before it fails, and `exec` leaves no extra sh
// waiting behind it. /bin/sh serves when SHELL is unset or empty.
const std::string kTail = "; exec \"${SHELL:-/bin/sh}\" -l";

TEST(TerminalLaunch, SshCommandStartsTheRemoteLoginShellInTheFolder) {
  struct Case {
    std::string location;
    std::string inner;  // the command the remote sh runs
  };
  // The tilde stays outside the quotes so that the shell expands it, while the rest of the path is
  // quoted against spaces and special characters. A quote inside a path closes the quoting, adds
  // an escaped quote and opens it again.
  const std::vector<Case> cases = {
      {"ssh://h", "cd -- ~" + kTail},
      {"ssh://h/~", "cd -- ~" + kTail},
      {"ssh://h/~/", "cd -- ~" + kTail},
      {"ssh://h/~//", "cd -- ~" + kTail},
      {"ssh://h/~/src/app", "cd -- ~/'src/app'" + kTail},
      {"ssh://h/srv/www", "cd -- '/srv/www'" + kTail},
      {"ssh://h/srv/it's", "cd -- '/srv/it'\\''s'" + kTail},
      // Another user's home is no home form: quoted as it stands.
      {"ssh://h/~user/x", "cd -- '/~user/x'" + kTail},
  };
  for (const auto& c : cases) {
    auto plan = launch_commands(c.location, false);
    ASSERT_TRUE(plan) << c.location << ": " << plan.error().message;
    EXPECT_FALSE(plan->local);
    ASSERT_EQ(plan->commands.size(), 1u);
    const auto& cmd = plan->commands[0];
    ASSERT_TRUE(cmd.argv);
    std::string remote = "exec sh -c '";
    // The remote login shell parses the command line first and sh parses the result, so the inner
    // command is quoted a second time: the '/srv/www' in it is sent as '\''/srv/www'\''. Going
    // through `sh -c` keeps the syntax independent of which login shell the user has.
    for (char ch : c.inner) remote += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    remote += "'";
    // `-t` is needed because ssh allocates no terminal by default when it is given a command. The
    // `--` ends the options, so what follows can only be read as the destination.
    const std::vector<std::string> want = {"ssh", "-t",
                                           "-o",  "ControlMaster=no",
                                           "-o",  "ControlPath=none",
                                           "-o",  "ClearAllForwardings=yes",
                                           "-o",  "ServerAliveCountMax=3",
                                           "-o",  "ConnectTimeout=15",
                                           "-o",  "ServerAliveInterval=30",
                                           "--",  "h",
                                           remote};
    EXPECT_EQ(*cmd.argv, want) << c.location;
    // The folder is on the other host, so it is reached by the `cd` in the remote command and not
    // set for the local ssh process.
    EXPECT_FALSE(cmd.folder);
    EXPECT_EQ(cmd.get_env("TERM"), "xterm-256color");
    EXPECT_EQ(cmd.get_env("COLORTERM"), "truecolor");
  }
  // A destination with a port reaches ssh in its URI form.
  auto port = launch_commands("ssh://ann@h:2222/srv", false);
  ASSERT_TRUE(port);
  // Index 15 is the destination: "ssh" and "-t", then six "-o" pairs, fill 0 to 13, and "--" is
  // 14. Adding or removing an option moves it.
  EXPECT_EQ((*port->commands[0].argv)[15], "ssh://ann@h:2222");
}

TEST(TerminalLaunch, RefusesWhatIsNotALocalOrSshFolder) {
  const std::string refusal = "A terminal can only open in a local or SSH folder";
  for (std::string location :
       {"s3://" + std::string(64, 'a') + "/b", "webdav://" + std::string(64, 'b'),
        "ftp://" + std::string(64, 'c') + "/x", std::string("gdrive://ann@x.org/My Drive"),
        std::string("zip:///tmp/a.zip::/x"), std::string("s3://nope"),
        // hosts ssh could read as an option never get that far
        std::string("ssh://-oProxyCommand=touch /tmp/x"), std::string("ssh://bob@-oProxyCommand=x")}) {
    auto plan = launch_commands(location, false);
    ASSERT_FALSE(plan) << location;
    EXPECT_EQ(plan.error().message, refusal) << location;
  }
}

TEST(TerminalLaunch, LocalShellStartsInTheNearestFolder) {
  // mkdtemp writes the chosen name over the X's, so it needs a string it may change.
  std::string tmpl = (std::filesystem::temp_directory_path() / "tovrel-launch-XXXXXX").string();
  auto dir = std::filesystem::path(::mkdtemp(tmpl.data()));
  std::filesystem::create_directories(dir / "sub");
  std::ofstream(dir / "sub/file.txt") << "x";
  struct Case {
    std::string path;
    std::string folder;
  };
  // A folder is used as it is, a file gives the folder that holds it, and a missing path climbs to
  // the closest folder that exists: neither "gone/deeper" nor "gone" does, so the shell starts in
  // `dir`.
  for (const auto& c : std::vector<Case>{{(dir / "sub").string(), (dir / "sub").string()},
                                         {(dir / "sub/file.txt").string(), (dir / "sub").string()},
                                         {(dir / "gone/deeper").string(), dir.string()}}) {
    auto plan = launch_commands("local://" + c.path, false);
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->local);
    ASSERT_EQ(plan->commands.size(), 1u);
    EXPECT_FALSE(plan->commands[0].argv) << "the login shell";
    EXPECT_EQ(plan->commands[0].folder, c.folder) << c.path;
  }
  // Inside a sandbox: the host's shell first, then the login shell, in the folder as given.
  auto sandboxed = launch_commands("local://" + (dir / "gone").string(), true);
  ASSERT_TRUE(sandboxed);
  EXPECT_FALSE(sandboxed->local);
  ASSERT_EQ(sandboxed->commands.size(), 2u);
  const auto& host = *sandboxed->commands[0].argv;
  // Checked first because `host.size() - 3` below would wrap around on a shorter list.
  ASSERT_GE(host.size(), 3u);
  EXPECT_EQ(host[0], "flatpak-spawn");
  EXPECT_EQ(host[host.size() - 3], "sh");
  EXPECT_EQ(host[host.size() - 2], "-c");
  // Only the length of the script handed to sh is compared, so an edit that changes its length
  // must change this number too.
  EXPECT_EQ(host.back().size(), 200u);
  EXPECT_TRUE(std::find(host.begin(), host.end(), "--watch-bus") != host.end());
  EXPECT_FALSE(sandboxed->commands[1].argv);
  // "gone" was never created, yet both candidates keep it: the climb to an existing folder seen
  // above does not happen with the sandbox flag set.
  for (const auto& c : sandboxed->commands) EXPECT_EQ(c.folder, (dir / "gone").string());
  std::filesystem::remove_all(dir);
}

TEST(TerminalLaunch, LocaleAndRuntimeVariables) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> set;
    // The LC_CTYPE expected in the command's environment; nullopt means it must be absent.
    std::optional<std::string> ctype;
  };
  // C, POSIX or no locale at all gets C.UTF-8, so that the shell handles text as UTF-8. A UTF-8
  // LANG or LC_ALL needs no addition, LC_ALL because it overrides the other two, and an LC_CTYPE
  // that is already UTF-8 is kept.
  const std::vector<Case> cases = {
      {{{"LANG", "C"}}, "C.UTF-8"},
      {{{"LANG", "POSIX"}}, "C.UTF-8"},
      {{}, "C.UTF-8"},
      {{{"LANG", "en_US.UTF-8"}}, std::nullopt},
      {{{"LANG", "C"}, {"LC_ALL", "de_DE.UTF-8"}}, std::nullopt},
      {{{"LANG", "C"}, {"LC_CTYPE", "en_GB.UTF-8"}}, "en_GB.UTF-8"},
  };
  for (const auto& c : cases) {
    // Clears the locale the test was started with. As all three names are saved here, the plain
    // setenv calls below are undone too at the end of each round.
    Vars clean({{"LANG", std::nullopt}, {"LC_ALL", std::nullopt}, {"LC_CTYPE", std::nullopt}});
    for (const auto& [k, v] : c.set) ::setenv(k.c_str(), v.c_str(), 1);
    auto plan = launch_commands("local:///", true);
    ASSERT_TRUE(plan);
    // With the sandbox flag set the last candidate is the login shell.
    EXPECT_EQ(plan->commands.back().get_env("LC_CTYPE"), c.ctype);
  }
  // Inside an AppImage the bundle's library and module paths stay out of every candidate.
  {
    Vars appimage({{"APPIMAGE", "/opt/t.AppImage"}, {"LD_LIBRARY_PATH", "/bundle/lib"}, {"GTK_PATH", "/b"}});
    for (std::string location : {"local:///", "ssh://h"}) {
      auto plan = launch_commands(location, true);
      ASSERT_TRUE(plan);
      for (const auto& c : plan->commands) {
        EXPECT_FALSE(c.get_env("LD_LIBRARY_PATH")) << location;
        EXPECT_FALSE(c.get_env("GTK_PATH")) << location;
        EXPECT_EQ(c.get_env("TERM"), "xterm-256color");
        EXPECT_EQ(c.get_env("COLORTERM"), "truecolor");
      }
    }
  }
  // Without APPIMAGE the library path is the user's own and must reach the shell unchanged.
  Vars plain({{"APPIMAGE", std::nullopt}, {"LD_LIBRARY_PATH", "/x/lib"}});
  auto plan = launch_commands("local:///", false);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->commands[0].get_env("LD_LIBRARY_PATH"), "/x/lib");
}

// The window's own tuning of its web view is no part of a terminal's environment; what the user set is.
TEST(TerminalLaunch, ShellsGetTheUsersEnvironmentWithoutTheWindowsOwnVariables) {
  // Both names must be in this state before `set_own` is called: one unset, the other already
  // holding the user's value. The shells must then lack the first and see "kept", not "0.3", for
  // the second.
  Vars user({{"TOVREL_TEST_SHELL_OWN", std::nullopt}, {"TOVREL_TEST_SHELL_USER", "kept"}});
  platform::environment::set_own("TOVREL_TEST_SHELL_OWN", "0.3");
  platform::environment::set_own("TOVREL_TEST_SHELL_USER", "0.3");
  for (std::string location : {"local:///", "ssh://h"}) {
    // Local and ssh locations are each tried with and without the sandbox flag, and every
    // candidate is checked, as a fallback could leak a variable that the first one drops.
    for (bool sandboxed : {false, true}) {
      auto plan = launch_commands(location, sandboxed);
      ASSERT_TRUE(plan);
      for (const auto& c : plan->commands) {
        EXPECT_FALSE(c.get_env("TOVREL_TEST_SHELL_OWN")) << location;
        EXPECT_EQ(c.get_env("TOVREL_TEST_SHELL_USER"), "kept") << location;
      }
    }
  }
}

}  // namespace
}  // namespace tovrel::testing
