// The environment of started programs: a variable this process set for itself stays out of it, one
// the user set stays in, whichever way the program is started.
#include "platform/environment.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/piped_child.hpp"
#include "platform/process.hpp"

using namespace std::chrono_literals;
namespace environment = tovrel::platform::environment;
namespace process = tovrel::platform::process;
using tovrel::platform::PipedChild;

namespace {

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;)
    if (n > 0)
      out.append(buf, static_cast<std::size_t>(n));
    else if (errno != EINTR)
      break;
  return out;
}

}  // namespace

TEST(ChildEnvironment, LeavesOutWhatThisProcessSetForItself) {
  ::unsetenv("TOVREL_TEST_OWN_TUNING");
  ::setenv("TOVREL_TEST_USER_TUNING", "the user's", 1);
  environment::set_own("TOVREL_TEST_OWN_TUNING", "0.3");
  environment::set_own("TOVREL_TEST_USER_TUNING", "0.3");
  // This process (and what its libraries start with its environment) has both.
  EXPECT_STREQ(std::getenv("TOVREL_TEST_OWN_TUNING"), "0.3");
  EXPECT_STREQ(std::getenv("TOVREL_TEST_USER_TUNING"), "the user's");

  const auto expect_user_environment = [](const std::string& printed, const std::string& how) {
    EXPECT_EQ(printed.find("TOVREL_TEST_OWN_TUNING"), std::string::npos) << how << ":\n" << printed;
    EXPECT_NE(printed.find("\nTOVREL_TEST_USER_TUNING=the user's\n"), std::string::npos) << how << ":\n" << printed;
    EXPECT_NE(printed.find("\nPATH="), std::string::npos) << how;
  };
  auto ran = process::run({"env"}, 30s);
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_TRUE(ran->success());
  expect_user_environment("\n" + ran->out, "a program run");

  auto piped = PipedChild::start({"env"}, {{"ADDED", "1"}});
  ASSERT_TRUE(piped) << piped.error().message;
  const std::string printed = "\n" + read_all(piped->output());
  piped->wait();
  expect_user_environment(printed, "a piped child");
  EXPECT_NE(printed.find("\nADDED=1\n"), std::string::npos);

  for (const auto& entry : environment::for_children())
    EXPECT_FALSE(entry.starts_with("TOVREL_TEST_OWN_TUNING=")) << entry;
}
