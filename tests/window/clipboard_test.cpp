// File lists between the window and other applications through the real X clipboard: the window's GTK
// connection under a private Xvfb display, and `xclip` as the other application. The main loop runs on
// the test's main thread, as in the window; the clipboard is used from a worker thread, as commands do.
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/window/clipboard.hpp"
#include "desktop/clipboard.hpp"
#include "support/shell.hpp"
#include "support/wait.hpp"

namespace fs = std::filesystem;
using namespace tovrel;
using tovrel::testing::capture;
using tovrel::testing::eventually;
using tovrel::testing::quoted;
using Paths = std::vector<std::string>;

namespace {

// Runs `work` on a worker thread while the main loop runs here; the loop ends when the work does.
void with_main_loop(const std::function<void()>& work) {
  std::thread worker([&] {
    work();
    g_idle_add(
        [](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  });
  gtk_main();
  worker.join();
}

std::string clipboard_as(const std::string& target) {
  return capture("xclip -o -selection clipboard -t " + target + " 2>/dev/null");
}

class WindowClipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "window-clipboard-XXXXXX").string();
    dir = fs::canonical(::mkdtemp(tmpl.data()));
    fs::create_directories(dir / "a folder");
    std::ofstream(dir / "one #1.txt") << "1";
    std::ofstream(dir / "caf\xC3\xA9.txt") << "2";
  }
  void TearDown() override {
    if (other > 0) ::kill(other, SIGTERM);
    fs::remove_all(dir);
  }

  // `xclip` owning the clipboard with `content` under `target`, as another application would.
  void other_application_copies(const std::string& target, const std::string& content) {
    if (other > 0) ::kill(other, SIGTERM);
    const auto file = dir / "offered";
    std::ofstream(file, std::ios::binary) << content;
    auto pid = capture("xclip -quiet -i -selection clipboard -t " + target + " < " + quoted(file.string()) +
                       " >/dev/null 2>&1 & echo $!");
    other = std::atoi(pid.c_str());
    ASSERT_GT(other, 0);
    ASSERT_TRUE(eventually([&] { return clipboard_as(target) == content; }, std::chrono::seconds(30)));
  }

  fs::path dir;
  pid_t other = 0;
};

TEST_F(WindowClipboard, OtherApplicationsReadTheExportedList) {
  with_main_loop([&] {
    auto selection = app::gtk_clipboard();
    ASSERT_TRUE(selection) << selection.error().message;
    desktop::Clipboard clipboard([&]() -> Result<std::shared_ptr<desktop::Selection>> { return *selection; });
    auto written = clipboard.export_files(
        {(dir / "one #1.txt").string(), (dir / "a folder").string(), (dir / "caf\xC3\xA9.txt").string()});
    ASSERT_TRUE(written) << written.error().message;
    const std::string base = "file://" + desktop::encode_path(dir.string());
    EXPECT_EQ(clipboard_as("text/uri-list"),
              base + "/one%20%231.txt\n" + base + "/a%20folder\n" + base + "/caf%C3%A9.txt");
    EXPECT_NE(clipboard_as("TARGETS").find("text/uri-list"), std::string::npos);
    // Still its own list: nothing to import.
    auto own = clipboard.import_files();
    ASSERT_TRUE(own) << own.error().message;
    EXPECT_FALSE(*own);
  });
}

TEST_F(WindowClipboard, TheListOfAnotherApplicationIsRead) {
  with_main_loop([&] {
    auto selection = app::gtk_clipboard();
    ASSERT_TRUE(selection) << selection.error().message;
    desktop::Clipboard clipboard([&]() -> Result<std::shared_ptr<desktop::Selection>> { return *selection; });
    ASSERT_TRUE(clipboard.export_files({(dir / "a folder").string()}));

    // CR LF lines, a comment and the localhost form.
    other_application_copies("text/uri-list", "# copied elsewhere\r\nfile://localhost" +
                                                  desktop::encode_path((dir / "one #1.txt").string()) + "\r\nfile://" +
                                                  desktop::encode_path((dir / "a folder").string()) + "\r\n");
    auto read = clipboard.import_files();
    ASSERT_TRUE(read) << read.error().message;
    ASSERT_TRUE(*read);
    EXPECT_EQ(**read, (Paths{(dir / "one #1.txt").string(), (dir / "a folder").string()}));

    // The same list as this process's last export is taken for its own, whoever offers it now.
    other_application_copies("text/uri-list", "file://" + desktop::encode_path((dir / "a folder").string()) + "/");
    auto same = clipboard.import_files();
    ASSERT_TRUE(same) << same.error().message;
    EXPECT_FALSE(*same);

    // Text alone is no file list.
    other_application_copies("UTF8_STRING", (dir / "one #1.txt").string());
    auto text = clipboard.import_files();
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_FALSE(*text);
  });
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: run this test under Xvfb\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
