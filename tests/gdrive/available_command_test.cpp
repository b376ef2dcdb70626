// The page's question whether Google Drive can be offered, through the dispatcher.
#include <gtest/gtest.h>

#include "gdrive/env_value.hpp"
#include "support/headless.hpp"

namespace tovrel::gdrive_commands_test {
namespace {

// Puts the client id through unset, empty, blank and filled values and compares the dispatcher's
// whole JSON answer for each.
class DriveAvailableTest : public testing::HeadlessTest {};

TEST_F(DriveAvailableTest, AnswersWhetherAClientIsConfigured) {
  struct Case {
    const char* id;
    bool available;
  };
  for (const Case& c : {Case{nullptr, false}, Case{"", false}, Case{"   ", false}, Case{"123.apps", true}}) {
    testing::EnvValue id("TOVREL_GOOGLE_CLIENT_ID", c.id);
    // The secret stays unset in each round, so an id alone must be enough for the answer true.
    testing::EnvValue secret("TOVREL_GOOGLE_CLIENT_SECRET", nullptr);
    Json answer = ok("google_drive_available");
    EXPECT_EQ(answer.dump(),
              std::string(R"({"available":)") + (c.available ? "true" : "false") + R"(,"client_file":null})")
        << (c.id ? c.id : "(unset)");
  }
}

}  // namespace
}  // namespace tovrel::gdrive_commands_test
