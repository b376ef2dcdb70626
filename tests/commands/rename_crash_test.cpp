// A batch rename of a few thousand files in a whole process (tests/tools/invoke) killed with SIGKILL at
// several moments of its two phases; the next start of a process on the same configuration folder
// finishes or rolls back what was left. Afterwards every file is under its old name or every file under
// its new name, none under a temporary name, each with its own content, and no journal is left.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "support/headless.hpp"
#include "support/shell.hpp"

namespace fs = std::filesystem;
using tovrel::Json;
using tovrel::testing::local_uri;

extern char** environ;

namespace {

constexpr int kFiles = 3000;

std::string numbered(char letter, int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%04d", letter, i);
  return buf;
}

struct Counts {
  int old_names = 0;
  int new_names = 0;
  int temporary = 0;
  int other = 0;
};

Counts count(const fs::path& folder) {
  Counts c;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    std::string name = e.path().filename().string();
    if (name.starts_with(".tovrel-rename-"))
      ++c.temporary;
    else if (name.size() == 5 && name[0] == 'f')
      ++c.old_names;
    else if (name.size() == 5 && name[0] == 'g')
      ++c.new_names;
    else
      ++c.other;
  }
  return c;
}

class RenameCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tovrel-rename-crash-XXXXXX";
    work = ::mkdtemp(tmpl);
    folder = work / "files";
    config = work / "config";
    home = work / "home";
    fs::create_directories(home);
    // The child's environment: this one with the home folder moved into the test's folder.
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with("HOME=")) env_text.emplace_back(*e);
    env_text.push_back("HOME=" + home.string());
    for (auto& t : env_text) env.push_back(t.data());
    env.push_back(nullptr);
  }
  void TearDown() override { fs::remove_all(work); }

  void fill() {
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (int i = 0; i < kFiles; ++i) std::ofstream(folder / numbered('f', i)) << "content " << i;
  }

  // Starts invoke on the script the callback writes once the child's process id is known (the id of the
  // rename plan carries it). Answers the child's process id.
  pid_t start(const fs::path& script, const fs::path& output, const std::function<Json(pid_t)>& make) {
    std::string invoke = std::string(TOVREL_BUILD_DIR) + "/tests/tools/invoke";
    std::string config_text = config.string();
    std::string script_text = script.string();
    std::string output_text = output.string();
    int gate[2];
    EXPECT_EQ(::pipe(gate), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(gate[1]);
      char go;
      if (::read(gate[0], &go, 1) != 1) ::_exit(126);
      int out = ::open(output_text.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::execle(invoke.c_str(), invoke.c_str(), "--config", config_text.c_str(), script_text.c_str(),
               static_cast<char*>(nullptr), env.data());
      ::_exit(127);
    }
    ::close(gate[0]);
    std::ofstream(script) << make(pid).dump();
    EXPECT_EQ(::write(gate[1], "x", 1), 1);
    ::close(gate[1]);
    return pid;
  }

  Json rename_script(pid_t pid) const {
    Json names = Json::array(), new_names = Json::array();
    for (int i = 0; i < kFiles; ++i) {
      names.push_back(numbered('f', i));
      new_names.push_back(numbered('g', i));
    }
    const Json tab = {{"paneId", "left"}, {"tabId", "tab-1"}};
    Json change = tab;
    change["newPath"] = local_uri(folder);
    change["onUpdate"] = "$channel";
    Json preview = tab;
    preview["fileNames"] = names;
    preview["newNames"] = new_names;
    return Json::array({
        {{"command", "init_state"}},
        {{"command", "change_dir"}, {"args", change}},
        {{"command", "rename_preview"}, {"args", preview}},
        // The first number a process draws names its first plan.
        {{"command", "rename_batch"}, {"args", {{"id", "rename-" + std::to_string(pid) + "-1"}}}},
    });
  }

  std::string read(const fs::path& p) const {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path work, folder, config, home;
  std::vector<std::string> env_text;
  std::vector<char*> env;
};

}  // namespace

TEST_F(RenameCrash, AKilledBatchRenameIsFinishedOrRolledBackAtTheNextStart) {
  struct Moment {
    const char* what;
    std::function<bool(const Counts&)> reached;  // absent: the process runs to its end
  } moments[] = {
      {"not killed", nullptr},
      {"first entry away", [](const Counts& c) { return c.temporary >= 1; }},
      {"half away", [](const Counts& c) { return c.temporary >= kFiles / 2; }},
      {"first entry on its new name", [](const Counts& c) { return c.new_names >= 1; }},
      {"half on their new names", [](const Counts& c) { return c.new_names >= kFiles / 2; }},
  };
  int interrupted = 0;
  for (const auto& m : moments) {
    SCOPED_TRACE(m.what);
    fill();
    pid_t pid = start(work / "rename.json", work / "rename.out", [&](pid_t p) { return rename_script(p); });
    bool killed = false;
    int status = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    if (!m.reached) {
      // Nothing to watch for: the process's end is waited for without spending a core on it.
      int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
      ASSERT_GE(pidfd, 0);
      pollfd ended{pidfd, POLLIN, 0};
      const int ready = ::poll(&ended, 1, 5 * 60 * 1000);
      ::close(pidfd);
      if (ready != 1) ::kill(pid, SIGKILL);
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_EQ(ready, 1) << "the rename did not end within minutes";
    }
    while (m.reached) {
      if (::waitpid(pid, &status, WNOHANG) == pid) break;
      if (m.reached(count(folder))) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        killed = true;
        break;
      }
      if (std::chrono::steady_clock::now() > limit) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "the rename did not end within minutes";
      }
    }
    if (!m.reached) {
      ASSERT_TRUE(WIFEXITED(status)) << read(work / "rename.out");
      EXPECT_NE(read(work / "rename.out").find(R"({"command":"rename_batch","ok":true)"), std::string::npos)
          << read(work / "rename.out").substr(0, 2000);
    }
    Counts left = count(folder);
    if (killed && left.temporary > 0) {
      ++interrupted;
      EXPECT_FALSE(fs::is_empty(config / "rename-journals"));
    }

    // The next start, on the same configuration folder.
    pid_t next = start(work / "empty.json", work / "next.out", [](pid_t) { return Json::array(); });
    ASSERT_EQ(::waitpid(next, &status, 0), next);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read(work / "next.out");

    Counts after = count(folder);
    EXPECT_EQ(after.temporary, 0);
    EXPECT_EQ(after.other, 0);
    EXPECT_TRUE((after.old_names == kFiles && after.new_names == 0) ||
                (after.new_names == kFiles && after.old_names == 0))
        << after.old_names << " old, " << after.new_names << " new";
    char letter = after.new_names == kFiles ? 'g' : 'f';
    for (int i = 0; i < kFiles; ++i)
      ASSERT_EQ(read(folder / numbered(letter, i)), "content " + std::to_string(i)) << numbered(letter, i);
    EXPECT_TRUE(!fs::exists(config / "rename-journals") || fs::is_empty(config / "rename-journals"));
  }
  // The moments are found by watching the folder; at least some must have caught the rename midway.
  EXPECT_GE(interrupted, 2);
}
