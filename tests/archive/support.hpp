#pragma once
// What the archive tests share: a headless backend over a temporary home with one tab, the peer tools
// run in UTC, the crafted-archive generator, and walks of an archive through the router.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "router/vfs_router.hpp"
#include "state/backend.hpp"
#include "support/env.hpp"
#include "support/headless.hpp"
#include "support/shell.hpp"

namespace tovrel::testing::archives {

namespace fs = std::filesystem;

// Runs a shell command in UTC; its failure is a test failure showing its output.
inline std::string sh(const std::string& cmd) {
  int status = -1;
  auto out = capture("export TZ=UTC LC_ALL=C.UTF-8; " + cmd + " 2>&1", &status);
  EXPECT_EQ(status, 0) << cmd << "\n" << out.substr(0, 2000);
  return out;
}

// Runs the crafted-archive generator.
inline void generate(const std::string& args, const std::string& input = "") {
  std::string cmd = "python3 " + quoted(std::string(ARCHIVE_TEST_DIR) + "/hostile.py") + " " + args;
  if (!input.empty()) cmd = "printf '%s' " + quoted(input) + " | " + cmd;
  sh(cmd);
}

// One entry as a walk saw it.
struct Seen {
  bool dir = false;
  std::uint64_t size = 0;
  std::optional<std::int64_t> seconds;
  bool operator==(const Seen&) const = default;
};

// Every entry below the archive's root as the router lists it, by inner path without the leading "/".
inline std::map<std::string, Seen> walk(router::VfsRouter& router, const fs::path& archive) {
  std::map<std::string, Seen> out;
  std::vector<std::string> stack{"/"};
  std::string prefix = "zip://" + archive.string() + "::";
  while (!stack.empty()) {
    std::string at = stack.back();
    stack.pop_back();
    auto listed = router.list_dir(router::Location(prefix + at), {});
    EXPECT_TRUE(listed.has_value()) << at << ": " << (listed ? "" : listed.error().message);
    if (!listed) break;
    for (const auto& e : *listed) {
      std::string inner = e.path.substr(prefix.size() + 1);
      Seen s{e.is_dir, e.size, e.modified ? std::optional<std::int64_t>(*e.modified / 1000) : std::nullopt};
      out[inner] = s;
      if (e.is_dir) stack.push_back("/" + inner);
    }
  }
  return out;
}

// The bytes the router reads of one location.
inline Result<std::string> read_all(router::VfsRouter& router, const std::string& location) {
  auto reader = TRY(router.get_reader(router::Location(location), {}));
  std::string out;
  std::vector<std::byte> buf(70000);
  for (;;) {
    auto n = TRY(reader->read(buf, {}));
    if (n == 0) return out;
    out.append(reinterpret_cast<const char*>(buf.data()), n);
  }
}

// What `find` sees below a folder: "d name" and "f name" lines relative to it.
inline std::set<std::string> found(const fs::path& dir) {
  auto lines = nonempty_lines(capture("find " + quoted(dir.string()) + " -mindepth 1 -printf '%y %P\\n'"));
  return {lines.begin(), lines.end()};
}

class ArchiveTest : public HeadlessTest {
 protected:
  void prepare() override {
    std::filesystem::create_directories(home / ".config");
    make_trash();
    config_scope.emplace("XDG_CONFIG_HOME", (home / ".config").string());
  }
  void release() override { config_scope.reset(); }

  // Shows `dir` in the left pane's first tab.
  void start(const fs::path& dir) {
    Json app_state = ok("init_state");
    tab = app_state["left_pane"]["tabs"][0]["id"];
    ok("change_dir", {{"paneId", "left"}, {"tabId", tab}, {"newPath", local_uri(dir)}, {"onUpdate", "ch"}});
  }
  Json on_tab(Json args) const {
    args["paneId"] = "left";
    args["tabId"] = tab;
    return args;
  }
  router::VfsRouter& router() { return *backend->router; }

  std::string tab;
  std::optional<EnvScope> config_scope;
};

}  // namespace tovrel::testing::archives
