#pragma once
// A private desktop for the desktop-integration tests: the user's data and configuration folders in
// the test's home, one system data folder of the test's own (with the system's shared MIME database), no
// current desktop, and a stub application that records every start: its working folder
// and arguments, one record file per process.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/headless.hpp"

namespace tovrel::testing {

class DesktopTest : public HeadlessTest {
 protected:
  void prepare() override {
    data_home = home / ".local/share";
    config_home = home / ".config";
    system_data = work / "system";
    records = work / "records";
    bin = work / "bin";
    for (const auto& d : {data_home / "applications", config_home, system_data / "applications", records, bin})
      std::filesystem::create_directories(d);
    env.emplace(std::initializer_list<std::pair<const char*, std::string>>{{"XDG_CONFIG_HOME", config_home.string()},
                                                                           {"XDG_DATA_DIRS", system_data.string()},
                                                                           {"XDG_CONFIG_DIRS", (work / "etc").string()},
                                                                           {"XDG_CURRENT_DESKTOP", ""},
                                                                           {"TERMINAL", ""},
                                                                           {"LANG", "C.UTF-8"},
                                                                           {"LC_ALL", ""},
                                                                           {"LC_MESSAGES", ""}});
    // The shared MIME database of the system, without its applications.
    std::filesystem::create_directory_symlink("/usr/share/mime", system_data / "mime");
    stub = bin / "stub-app";
    write(stub, "#!/bin/sh\nt=$(mktemp " + quoted((records / ".part.XXXXXX").string()) +
                    ")\nprintf '%s\\0' \"$PWD\" >> \"$t\"\nfor a in \"$@\"; do printf '%s\\0' \"$a\" >> \"$t\"; done\n"
                    "mv \"$t\" " +
                    quoted(records.string()) + "/run.\"${t##*.}\"\n");
    ::chmod(stub.c_str(), 0755);
  }
  void release() override { env.reset(); }

  // Writes a desktop entry into the user's applications folder.
  void app(const std::string& id, const std::string& name, const std::string& exec, const std::string& types,
           const std::string& extra = "") const {
    write(data_home / "applications" / id,
          "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\nMimeType=" + types + "\n" + extra);
  }

  // The environment line for the desktop's own tools run with sh.
  std::string tool_env() const {
    return "env HOME=" + quoted(home.string()) + " XDG_DATA_HOME=" + quoted(data_home.string()) +
           " XDG_CONFIG_HOME=" + quoted(config_home.string()) + " XDG_DATA_DIRS=" + quoted(system_data.string()) +
           " XDG_CONFIG_DIRS=" + quoted((work / "etc").string()) +
           " XDG_CURRENT_DESKTOP= DE= KDE_FULL_SESSION= GNOME_DESKTOP_SESSION_ID= ";
  }

  // One started process: its working folder and arguments.
  struct Run {
    std::string folder;
    std::vector<std::string> args;
    bool operator==(const Run&) const = default;
  };
  // The runs recorded so far, once `count` of them are there (a test failure otherwise), sorted.
  std::vector<Run> runs(std::size_t count) const {
    std::vector<Run> out;
    bool complete = eventually(
        [&] {
          std::size_t n = 0;
          for (const auto& e : std::filesystem::directory_iterator(records))
            n += e.path().filename().string().starts_with("run.");
          return n >= count;
        },
        std::chrono::seconds(60));
    EXPECT_TRUE(complete) << "fewer than " << count << " starts recorded";
    for (const auto& e : std::filesystem::directory_iterator(records)) {
      if (!e.path().filename().string().starts_with("run.")) continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::string all((std::istreambuf_iterator<char>(in)), {});
      Run run;
      std::size_t pos = 0;
      bool first = true;
      while (pos < all.size()) {
        auto end = all.find('\0', pos);
        std::string word = all.substr(pos, end - pos);
        if (first)
          run.folder = word;
        else
          run.args.push_back(word);
        first = false;
        pos = end + 1;
      }
      out.push_back(std::move(run));
    }
    std::ranges::sort(out, [](const Run& a, const Run& b) { return a.args < b.args; });
    return out;
  }
  void clear_runs() const {
    for (const auto& e : std::filesystem::directory_iterator(records)) std::filesystem::remove(e.path());
  }

  Json tab_args(const std::vector<std::string>& names) {
    Json state = ok("init_state");
    Json args = Json::object();
    args["paneId"] = "left";
    args["tabId"] = state["left_pane"]["active_tab_id"];
    args["fileNames"] = names;
    return args;
  }
  // Points the left tab at `dir`.
  void show(const std::filesystem::path& dir) {
    Json state = ok("init_state");
    Json args = Json::object();
    args["paneId"] = "left";
    args["tabId"] = state["left_pane"]["active_tab_id"];
    args["newPath"] = local_uri(dir);
    args["onUpdate"] = 1;
    ok("change_dir", args);
  }

  std::filesystem::path data_home, config_home, system_data, records, bin, stub;
  std::optional<EnvScope> env;
};

}  // namespace tovrel::testing
