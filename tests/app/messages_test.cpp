// What the page gets back when a command was given a huge value: the message quotes a bounded part of
// it, whether the arguments were refused or the command failed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "app/bridge.hpp"
#include "support/headless.hpp"

using namespace tovrel;

namespace {

class Messages : public tovrel::testing::HeadlessTest {};

}  // namespace

TEST_F(Messages, AHugeValueIsQuotedCutInTheAnswer) {
  const std::string huge(16 << 20, 'z');
  ok("init_state", Json::object());
  struct Case {
    std::string command;
    Json args;
    std::string starts;  // the answer's text up to the quoted value
    std::string ends;    // and after it
  } cases[] = {
      // refused arguments (the shell's text)
      {"change_dir",
       {{"paneId", huge}, {"tabId", "t"}, {"newPath", "/"}},
       "invalid args `paneId` for command `change_dir`: unknown variant `zzz",
       "zzz`, expected `left` or `right`"},
      {"reorder_tab",
       {{"paneId", "left"}, {"tabId", "t"}, {"index", huge}},
       "invalid args `index` for command `reorder_tab`: invalid type: string \"zzz",
       "zzz\", expected u64"},
      // a failure of the command (a Failure record)
      {"close_tab", {{"paneId", "left"}, {"tabId", huge}}, "", ""},
  };
  for (const auto& c : cases) {
    auto reply = call(c.command, c.args);
    ASSERT_FALSE(reply.ok) << c.command;
    auto answer = app::ipc_answer(reply);
    Json body = Json::parse(answer.body);
    std::string text = body.is_string() ? body.get<std::string>() : body["message"].get<std::string>();
    EXPECT_LT(text.size(), 1000u) << c.command << ": " << text.substr(0, 300);
    EXPECT_TRUE(text.starts_with(c.starts)) << text.substr(0, 300);
    EXPECT_TRUE(text.ends_with(c.ends)) << text.substr(0, 300);
    EXPECT_NE(text.find("z\u2026z"), std::string::npos) << c.command << ": " << text.substr(0, 300);
  }
}
