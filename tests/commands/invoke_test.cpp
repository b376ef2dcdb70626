/*
 * Runs the built invoke tool as a child process on small JSON scripts and checks its exit status
 * and what it prints. Each test hands its script text to one helper, which writes it to a
 * temporary file, runs the tool through a shell command and returns the status, the raw text and
 * the parsed JSON lines. Assertions on single answers use the parsed lines, while the raw text
 * serves for plain messages and for explaining a failure.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "support/env.hpp"
#include "support/shell.hpp"

namespace fs = std::filesystem;
using tovrel::Json;

namespace {

struct Run {
  int status = -1;
  std::vector<Json> lines;
  std::string raw;
};

Run invoke(const std::string& script, const std::string& extra = "") {
  fs::path dir = fs::temp_directory_path() / ("invoke-test-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path file = dir / "script.json";
  // The temporary stream is destroyed at the end of this statement, so the script is flushed and
  // closed before the tool reads it.
  std::ofstream(file) << script;
  // Standard error is merged in, so raw also holds messages such as "invoke: ", which never become
  // parsed lines.
  std::string cmd = std::string(TOVREL_BUILD_DIR) + "/tests/tools/invoke " + extra + " " + file.string() + " 2>&1";
  Run r;
  r.raw = tovrel::testing::capture(cmd, &r.status);
  size_t start = 0;
  while (start < r.raw.size()) {
    // Without a final newline, end is npos and substr clamps to the rest: "a\n{}" gives "a", then
    // "{}" from index 2, and start becomes 4, which ends the loop.
    size_t end = r.raw.find('\n', start);
    std::string line = r.raw.substr(start, end - start);
    if (!line.empty() && line[0] == '{') r.lines.push_back(Json::parse(line));
    start = end == std::string::npos ? r.raw.size() : end + 1;
  }
  fs::remove_all(dir);
  return r;
}

}  // namespace

TEST(Invoke, RunsAScriptAndAnswersUnknownCommandsWithTheShellError) {
  auto r = invoke(R"([
    {"command": "no_such_command", "args": {"path": "/"}},
    {"sleep": 5},
    {"run": "exit 3"},
    {"command": "Undo"}
  ])");
  EXPECT_EQ(r.status, 0) << r.raw;
  // Four steps give three JSON lines, because the sleep reports none.
  ASSERT_EQ(r.lines.size(), 3u) << r.raw;
  EXPECT_EQ(r.lines[0].dump(),
            R"({"command":"no_such_command","ok":false,"error":"command no_such_command not found"})");
  EXPECT_EQ(r.lines[1].dump(), R"({"run":"exit 3","status":3})");
  EXPECT_EQ(r.lines[2]["ok"], false);
}

TEST(Invoke, UnusableScriptsExitNonZeroWithAMessage) {
  for (std::string bad : {"{}", "not json", R"([{"args": {}}])", R"([{"command": 5}])", R"([{"sleep": -1}])"}) {
    auto r = invoke(bad);
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_NE(r.raw.find("invoke: "), std::string::npos) << r.raw;
  }
}

TEST(Invoke, UsesTheGivenConfigurationFolder) {
  fs::path cfg = fs::temp_directory_path() / ("invoke-cfg-" + std::to_string(::getpid()));
  // Cleared first, so that finding the folder afterwards shows this run created it.
  fs::remove_all(cfg);
  auto r = invoke(R"([{"run": "test -d \"$PWD\""}])", "--config " + cfg.string());
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(fs::is_directory(cfg));
  fs::remove_all(cfg);
}

// A terminal keeps its output channel after terminal_open answers: what the shell prints reaches the
// script's output, and the script ends when the shell does.
TEST(Invoke, ATerminalOpenedFromAScriptPrintsItsOutput) {
  fs::path home = fs::temp_directory_path() / ("invoke-home-" + std::to_string(::getpid()));
  fs::create_directories(home);
  tovrel::testing::EnvScope env{{"SHELL", "/bin/bash"}, {"HOME", home.string()}};
  Json script = Json::array({
      {{"command", "terminal_open"},
       {"args",
        {{"id", 1}, {"path", "local://" + home.string()}, {"cols", 80}, {"rows", 24}, {"onOutput", "$channel"}}}},
      {{"command", "terminal_write"}, {"args", {{"id", 1}, {"data", "echo X\r"}}}},
      {{"command", "terminal_write"}, {"args", {{"id", 1}, {"data", "exit\r"}}}},
  });
  auto r = invoke(script.dump());
  fs::remove_all(home);
  EXPECT_EQ(r.status, 0) << r.raw;
  std::string output;
  bool ended = false;
  for (const auto& line : r.lines) {
    if (line.value("channel", "") != "onOutput") continue;
    EXPECT_FALSE(ended) << "a message after the end: " << line.dump();
    // A null message marks the end of the channel; text after it fails the check above.
    if (line["message"].is_null())
      ended = true;
    else
      output += line["message"].get<std::string>();
  }
  EXPECT_TRUE(ended) << r.raw;
  // The command's own line "X", not only the echo of the typed "echo X".
  bool printed = false;
  // In "echo X\r\nX\r\n" the match at 5 follows a space and does not count, but the one at 8
  // follows a newline and does.
  for (auto at = output.find("X\r\n"); at != std::string::npos; at = output.find("X\r\n", at + 1))
    printed = printed || (at > 0 && (output[at - 1] == '\n' || output[at - 1] == '\r'));
  EXPECT_TRUE(printed) << output;
}
