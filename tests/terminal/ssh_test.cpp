// A terminal on an SSH host: ssh with a forced terminal logs into a real server on the loopback
// interface and the remote login shell runs what is typed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/loopback_sshd.hpp"
#include "terminal_support.hpp"

namespace tovrel::testing {
namespace {

TEST_F(TerminalTest, SshTerminalRunsTheRemoteShell) {
  LoopbackSshd sshd(work / "sshd");
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (sshd.bin.string() + ":" + old_path).c_str(), 1);
  auto out = open(9, "ssh://loop/~");
  ::setenv("PATH", old_path.c_str(), 1);
  type(9, "echo remote-$(hostname)-$((6*7))");
  std::string host = capture("hostname");
  host.erase(host.find_last_not_of('\n') + 1);
  EXPECT_TRUE(out->wait_for("remote-" + host + "-42")) << out->text();
  // No folder is known for a shell on another host, and it counts as possibly busy only by the window.
  EXPECT_EQ(ask("terminal_folder", 9), nullptr);
  type(9, "exit");
  EXPECT_TRUE(out->wait_end()) << out->text();
  ok("terminal_close", {{"id", 9}});
}

}  // namespace
}  // namespace tovrel::testing
