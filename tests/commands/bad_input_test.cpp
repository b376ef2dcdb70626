// Hostile input by command name through a headless backend: configuration files and messages nested
// tens of thousands of levels deep, objects of a hundred thousand members, a FIFO for the tag file and
// names repeated thousands of times. Each is answered, with a clean refusal or the plain result.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "app/headless.hpp"
#include "support/headless.hpp"
#include "support/shown.hpp"

namespace fs = std::filesystem;
using namespace tovrel;
using ::testing::HasSubstr;
using tovrel::testing::local_uri;
using tovrel::testing::read_file;
using tovrel::testing::write;

namespace tovrel::testing {
namespace {

// A JSON text of objects and arrays in turn, `levels` deep, with one number at the bottom.
std::string deep_text(std::size_t levels) {
  std::string out;
  for (std::size_t i = 0; i < levels / 2; ++i) out += R"({"k":[)";
  out += "0";
  for (std::size_t i = 0; i < levels / 2; ++i) out += "]}";
  return out;
}

// The same as a value built in code, which no parser bounded.
Json deep_value(std::size_t levels) {
  Json out = 0;
  for (std::size_t i = 0; i < levels / 2; ++i) out = Json{{"k\xf4\x8f\xbe\x80", Json::array({std::move(out)})}};
  return out;
}

// An object text with `count` members named k0, k1, … and then `rest` (members of its own, or empty).
std::string many_members(std::size_t count, const std::string& rest) {
  std::string out = "{";
  for (std::size_t i = 0; i < count; ++i) out += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  out += rest.empty() ? "\"last\":0" : rest;
  return out + "}";
}

class BadInput : public HeadlessTest {
 protected:
  fs::path cfg() const { return work / "config"; }

  commands::Reply call_text(const std::string& name, const std::string& body) {
    std::promise<commands::Reply> answered;
    app->call_text(name, body, [&](commands::Reply r) { answered.set_value(std::move(r)); });
    auto reply = answered.get_future();
    EXPECT_EQ(reply.wait_for(std::chrono::seconds(60)), std::future_status::ready) << name;
    return reply.get();
  }
};

// Every configuration file nested 30,000 levels deep: the command that reads it answers, saying the
// file is nested too deeply (in its answer or in its note on standard error), and the file's bytes stay
// on disk, where they were or kept aside beside them. A backend started over all of them at once starts.
TEST_F(BadInput, DeeplyNestedConfigurationFilesAreRefusedAndKept) {
  ASSERT_TRUE(call("load_config").ok);  // settings.json exists from here on
  const std::string deep = deep_text(30'000);
  struct Case {
    std::string file;
    std::string command;
    Json args;
  } cases[] = {
      {"settings.json", "load_config", Json::object()},
      {"keymaps.json", "load_config", Json::object()},
      {"bookmarks.json", "load_config", Json::object()},
      {"session.json", "load_workspaces", Json::object()},
      {"workspaces/index.json", "load_workspaces", Json::object()},
      {"workspaces/deep.json", "load_workspaces", Json::object()},
      {"library.json", "load_library", Json::object()},
      {"tags.json", "list_all_tags", Json::object()},
      {"jumps.json", "jump_query", Json{{"query", "x"}}},
  };
  const std::string settings = read_file(cfg() / "settings.json");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path file = cfg() / c.file;
    write(file, deep);
    ::testing::internal::CaptureStderr();
    auto reply = call(c.command, c.args);
    const std::string said = reply.value.dump() + ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(said, HasSubstr("nested too deeply (more than 512 levels)"));
    fs::path kept = file;
    kept += ".bad";
    EXPECT_EQ(fs::exists(file) ? read_file(file) : read_file(kept), deep);
    fs::remove(file);
    fs::remove(kept);
    write(cfg() / "settings.json", settings);
  }

  for (const auto& c : cases) write(cfg() / "again" / c.file, deep);
  ::testing::internal::CaptureStderr();
  {
    app::Headless again(work / "config" / "again", events);
    auto state = call_command(again, "init_state");
    EXPECT_TRUE(state.ok) << state.value.dump().substr(0, 300);
    call_command(again, "load_config");
    call_command(again, "load_workspaces");
  }
  ::testing::internal::GetCapturedStderr();
}

// Messages as the page sends them. Nested too deeply, a message is refused as any text that is no JSON
// (the command misses its arguments); one built deep in memory is converted without recursion; a
// hundred thousand members are read in one pass, a name given twice keeping its last value.
TEST_F(BadInput, DeepAndWideMessagesAreAnswered) {
  write(folder / "a.txt", "a");
  const std::string path = Json(local_uri(folder)).dump();

  auto deep = call_text("load_tags", R"({"path":)" + path + R"(,"extra":)" + deep_text(30'000) + "}");
  EXPECT_FALSE(deep.ok);
  EXPECT_EQ(deep.value, "command load_tags missing required key path");
  EXPECT_TRUE(call_text("list_all_tags", deep_text(30'000)).ok);

  Json built{{"path", local_uri(folder)}, {"extra", deep_value(100'000)}};
  auto converted = call("load_tags", std::move(built));
  EXPECT_TRUE(converted.ok) << converted.value.dump().substr(0, 300);

  auto wide = call_text("load_tags", many_members(100'000, R"("path":"/nowhere","path":)" + path));
  ASSERT_TRUE(wide.ok) << wide.value.dump().substr(0, 300);
  EXPECT_EQ(wide.value, Json::object());

  // library.json of 60,000 members beside its queries, under its size limit: read, and kept as read.
  write(cfg() / "library.json", many_members(60'000, R"("queries":{},"collections":{"c":[]})"));
  auto library = call("load_library");
  ASSERT_TRUE(library.ok) << library.value.dump().substr(0, 300);
  EXPECT_EQ(library.value["collections"], (Json{{"c", Json::array()}}));
}

// A FIFO named tags.json is refused at once by every tag command, as the other configuration files
// refuse one, and no writer is waited for.
TEST_F(BadInput, ATagFileThatIsAFifoIsRefusedWithoutWaiting) {
  write(folder / "a.txt", "a");
  fs::create_directories(cfg());
  ASSERT_EQ(::mkfifo((cfg() / "tags.json").c_str(), 0600), 0);
  open_left(local_uri(folder));
  EXPECT_EQ(failure("list_all_tags"), "not a regular file");
  EXPECT_EQ(failure("load_tags", {{"path", local_uri(folder)}}), "not a regular file");
  EXPECT_EQ(failure("tag_items", {{"paneId", "left"}, {"tabId", left_tab}, {"fileNames", {"a.txt"}}, {"tags", {"t"}}}),
            "not a regular file");
}

// A name given thousands of times stands for one item: one link, one file measured.
TEST_F(BadInput, ANameRepeatedThousandsOfTimesIsOneItem) {
  write(folder / "a.txt", "abc");
  write(folder / "b.txt", "de");
  open_left(local_uri(folder));
  auto chosen = [&](std::vector<std::string> names) {
    return Json{{"paneId", "left"}, {"tabId", left_tab}, {"fileNames", std::move(names)}};
  };
  std::vector<std::string> names(5'000, "a.txt");
  names.push_back("b.txt");
  names.push_back("a.txt");
  Json links = ok("make_links", chosen(names));
  EXPECT_EQ(links["names"], (Json{"Link to a.txt", "Link to b.txt"}));
  std::set<std::string> there;
  for (const auto& entry : fs::directory_iterator(folder)) there.insert(entry.path().filename().string());
  EXPECT_EQ(there, (std::set<std::string>{"a.txt", "b.txt", "Link to a.txt", "Link to b.txt"}));

  Json measuring = chosen(std::vector<std::string>(200'000, "a.txt"));
  measuring["opId"] = "m";
  Json measured = ok("measure", measuring);
  EXPECT_EQ(measured["files"], 1);
  EXPECT_EQ(measured["bytes"], 3);
}

}  // namespace
}  // namespace tovrel::testing
