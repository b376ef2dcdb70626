/*
 * Checks how host programs are found and started, with and without a Flatpak sandbox, and the
 * desktop helpers that pick a terminal, a MIME type, the machine's name and a bookmark. Most
 * lookups take an Environment value, so one process can test both situations: the two helpers
 * below build it, and stub folders on disk supply the programs to be found. The sandbox cases rest
 * on path translation, where a host system folder is seen under /run/host. A few checks read the
 * real machine instead and need it to be outside a sandbox, with a media-types list and a uname
 * program.
 */
#include "platform/host.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "platform/stubs.hpp"

using tovrel::Json;
using tovrel::platform::host::Environment;
using tovrel::testing::StubDir;
namespace host = tovrel::platform::host;
namespace tools = tovrel::platform::tools;
namespace system_ = tovrel::system;

namespace {

using Words = std::vector<std::string>;

// Sets nothing but the search path and relies on the sandbox flag being off by default. Passing
// nullopt stands for PATH being unset, which differs from a PATH naming an empty folder.
Environment outside(const std::optional<std::string>& path) {
  Environment e;
  e.path = path;
  return e;
}

// The home folder decides which per-user program folders are searched; with nullopt there are
// none, leaving the host's system folders.
Environment inside(const std::optional<std::string>& home) {
  Environment e;
  e.sandboxed = true;
  e.home = home;
  e.path = "/usr/bin:/bin";  // the sandbox's own PATH is never searched for host programs
  return e;
}

}  // namespace

// Outside the sandbox the program name stands alone and the environment pairs are dropped. Inside,
// the pairs become --env options in their given order, placed before the program so that
// flatpak-spawn reads them as its own. A true third argument leaves out --watch-bus.
TEST(Host, ArgumentVectors) {
  host::EnvPairs pairs = {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}};
  EXPECT_EQ(host::wrap(false, "ssh", false, {}), Words{"ssh"});
  EXPECT_EQ(host::wrap(false, "ssh", true, pairs), Words{"ssh"});
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(host::wrap(true, "ssh", false, {}), (Words{"flatpak-spawn", "--host", "--watch-bus", "ssh"}));
  EXPECT_EQ(host::wrap(true, "ssh", false, pairs),
            (Words{"flatpak-spawn", "--host", "--watch-bus", "--env=TERM=xterm-256color", "--env=COLORTERM=truecolor",
                   "ssh"}));
  EXPECT_EQ(host::wrap(true, "xdg-open", true, {}), (Words{"flatpak-spawn", "--host", "xdg-open"}));
  // These machines run outside a sandbox.
  EXPECT_FALSE(host::sandboxed());
  // argv takes no sandbox flag, so its answer depends on where the test itself runs; the pairs
  // vanish below for the same reason as in wrap.
  EXPECT_EQ(host::argv("gio"), Words{"gio"});
  EXPECT_EQ(host::argv("gio", true, pairs), Words{"gio"});
}

// The prefix is added when the first component of an absolute path is one of the system folders.
// So /usr/bin/x would become /run/host/usr/bin/x, while /usrlocal/bin, which merely begins with
// the same letters, and the relative usr/bin stay as they are.
TEST(Host, HostPaths) {
  struct Case {
    std::string path;
    std::string in_sandbox;
  } cases[] = {
      {"/usr/share/applications", "/run/host/usr/share/applications"},
      {"/usr", "/run/host/usr"},
      {"/bin/sh", "/run/host/bin/sh"},
      {"/sbin/x", "/run/host/sbin/x"},
      {"/lib/a", "/run/host/lib/a"},
      {"/lib64/a", "/run/host/lib64/a"},
      {"/lib32/a", "/run/host/lib32/a"},
      {"/usrlocal/bin", "/usrlocal/bin"},  // whole components only
      {"/library/x", "/library/x"},
      {"/binaries", "/binaries"},
      {"/home/u/usr/bin", "/home/u/usr/bin"},
      {"/", "/"},
      {"usr/bin", "usr/bin"},
      {"/var/lib/flatpak", "/var/lib/flatpak"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host::host_path(true, c.path), c.in_sandbox) << c.path;
    // Outside a sandbox the same inputs must come back untouched, including those that are
    // translated above.
    EXPECT_EQ(host::host_path(false, c.path), c.path) << c.path;
  }
}

TEST(Host, SandboxIsRecognisedByARegularInfoFile) {
  StubDir dir;
  dir.write("info", "[Application]\n");
  std::filesystem::create_directory(dir / "folder");
  // Links are followed: one to a regular file counts as the file, one whose target is gone counts
  // as absent.
  std::filesystem::create_symlink(dir / "info", dir / "link");
  std::filesystem::create_symlink(dir / "gone", dir / "dangling");
  EXPECT_TRUE(host::flatpak_info_present(dir / "info"));
  EXPECT_TRUE(host::flatpak_info_present(dir / "link"));
  EXPECT_FALSE(host::flatpak_info_present(dir / "folder"));
  EXPECT_FALSE(host::flatpak_info_present(dir / "dangling"));
  EXPECT_FALSE(host::flatpak_info_present(dir / "missing"));
}

TEST(Host, InstalledOutsideTheSandboxSearchesPath) {
  StubDir dir;
  // The third argument is the subfolder, so this lands in a/, the first of the two folders on the
  // search path.
  dir.script("runnable", "exit 0", "a");
  dir.write("a/plain", "no execute bit");  // the permission is not looked at
  std::filesystem::create_directory(dir / "a/folder-named-like-a-tool");
  dir.script("later", "exit 0", "b");
  std::filesystem::create_symlink(dir / "b/later", dir / "a/linked");
  std::filesystem::create_symlink(dir / "a/nothing", dir / "a/dangling");
  // The slash operator binds tighter than the plus, so this joins two complete folder paths with a
  // colon.
  auto env = outside(dir / "a" + ":" + dir / "b");
  EXPECT_TRUE(host::installed("runnable", env));
  EXPECT_TRUE(host::installed("plain", env));
  EXPECT_TRUE(host::installed("later", env));
  EXPECT_TRUE(host::installed("linked", env));
  EXPECT_FALSE(host::installed("dangling", env));
  EXPECT_FALSE(host::installed("folder-named-like-a-tool", env));
  EXPECT_FALSE(host::installed("missing", env));
  // An empty name must not match by way of the search folders themselves.
  EXPECT_FALSE(host::installed("", env));
  // A name with "/" is checked as it stands, whatever PATH holds.
  EXPECT_TRUE(host::installed(dir / "b/later", outside(std::nullopt)));
  // A relative name containing a slash is taken from the working directory and not joined to the
  // PATH entries.
  EXPECT_FALSE(host::installed("b/later", env));
  EXPECT_FALSE(host::installed(dir / "a", env));
  // PATH unset: nothing is found.
  EXPECT_FALSE(host::installed("runnable", outside(std::nullopt)));
  // No built-in default path steps in when PATH is unset; the next line finds the same program
  // once the folders are named.
  EXPECT_FALSE(host::installed("sh", outside(std::nullopt)));
  EXPECT_TRUE(host::installed("sh", outside("/usr/bin:/bin")));
}

TEST(Host, InstalledInsideTheSandboxSearchesTheHostFolders) {
  StubDir home;
  home.script("local-tool", "exit 0", ".local/bin");
  home.script("bin-tool", "exit 0", "bin");
  // Neither program folder is on the PATH that inside() sets, so finding both tools shows that
  // they come from the home folder.
  auto env = inside(home.path());
  EXPECT_TRUE(host::installed("local-tool", env));
  EXPECT_TRUE(host::installed("bin-tool", env));
  // The host's /usr/bin is /run/host/usr/bin here, which these machines lack.
  EXPECT_FALSE(host::installed("sh", env));
  // The absolute path is translated to /run/host/bin/sh first, so the machine's own /bin/sh does
  // not count. The stub's path below lies outside the system folders and is checked unchanged.
  EXPECT_FALSE(host::installed("/bin/sh", env));
  EXPECT_TRUE(host::installed(home / "bin/bin-tool", env));
  EXPECT_FALSE(host::installed("local-tool", inside(std::nullopt)));
}

TEST(Host, PdfToolCandidates) {
  StubDir home;
  home.script("gs", "exit 0", "bin");
  // Outside, the name is offered without a check that it is installed: PATH is unset here and both
  // tools are still returned. Inside, a tool that is not found in the host's folders gives an
  // empty list.
  EXPECT_EQ(tools::candidates(tools::PdfTool::pdftoppm, outside(std::nullopt)), Words{"pdftoppm"});
  EXPECT_EQ(tools::candidates(tools::PdfTool::gs, outside(std::nullopt)), Words{"gs"});
  EXPECT_EQ(tools::candidates(tools::PdfTool::gs, inside(home.path())), Words{"gs"});
  EXPECT_EQ(tools::candidates(tools::PdfTool::pdftoppm, inside(home.path())), Words{});
}

TEST(Host, TerminalCommand) {
  StubDir dir;
  dir.script("xterm", "exit 0");
  dir.script("kitty", "exit 0");
  auto env = outside(dir.path());
  EXPECT_EQ(system_::terminal_command(env), Words{"kitty"});  // kitty comes before xterm in the list
  // The generic name wins over both terminals already present, so the order of the list decides,
  // not the order of creation.
  dir.script("x-terminal-emulator", "exit 0");
  EXPECT_EQ(system_::terminal_command(env), Words{"x-terminal-emulator"});

  // A setting made of blanks counts as no setting, and the search goes on as before.
  env.terminal = "   \t";
  EXPECT_EQ(system_::terminal_command(env), Words{"x-terminal-emulator"});
  // A configured command is used without checking that it exists, and is split into words.
  env.terminal = "not-installed-term -e";
  EXPECT_EQ(system_::terminal_command(env), (Words{"not-installed-term", "-e"}));
  // Quotes group words: the space inside them stays in the program's path, while the outer blanks
  // disappear.
  env.terminal = " \"/opt/my term/run\" --x ";
  EXPECT_EQ(system_::terminal_command(env), (Words{"/opt/my term/run", "--x"}));
  // The byte 0xff never occurs in valid UTF-8, so this setting is passed over in favour of the
  // search.
  env.terminal = std::string("bad\xff");
  EXPECT_EQ(system_::terminal_command(env), Words{"x-terminal-emulator"});

  StubDir empty;
  EXPECT_EQ(system_::terminal_command(outside(empty.path())), std::nullopt);
  // Inside the sandbox the host's folders are searched, not PATH.
  StubDir home;
  home.script("foot", "exit 0", ".local/bin");
  Environment sandbox = inside(home.path());
  // This folder holds x-terminal-emulator and kitty, so an answer of foot proves that PATH was not
  // consulted.
  sandbox.path = dir.path();
  EXPECT_EQ(system_::terminal_command(sandbox), Words{"foot"});
}

// The last extension decides, whatever its case: backup.tar.gz is looked up as gz. A leading dot
// starts no extension, a dot in a parent folder does not count, and a folder gets its own type
// even when named x.pdf.
TEST(Host, MimeTypes) {
  struct Case {
    std::string path;
    bool is_dir;
    std::string type;
  } cases[] = {
      {"/x/report.pdf", false, "application/pdf"},
      {"REPORT.PDF", false, "application/pdf"},
      {"notes.TxT", false, "text/plain"},
      {"main.c", false, "text/plain"},
      {"x.h", false, "text/plain"},
      {"x.py", false, "text/plain"},
      {"x.ini", false, "text/plain"},
      {"x.log", false, "text/plain"},
      {"README.md", false, "text/markdown"},
      {"a.json", false, "application/json"},
      {"a.jpg", false, "image/jpeg"},
      {"a.JPEG", false, "image/jpeg"},
      {"a.png", false, "image/png"},
      {"a.svg", false, "image/svg+xml"},
      {"a.zip", false, "application/zip"},
      {"backup.tar.gz", false, "application/gzip"},
      {"a.7z", false, "application/x-7z-compressed"},
      {"a.epub", false, "application/epub+zip"},
      {"a.mp4", false, "video/mp4"},
      {"a.mkv", false, "video/x-matroska"},
      {"index.ts", false, "video/vnd.dlna.mpeg-tts"},
      {"a.docx", false, "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"sheet.123", false, "application/vnd.lotus-1-2-3"},
      {"a.zmm", false, "application/vnd.handheld-entertainment+xml"},
      {"Makefile", false, "application/octet-stream"},
      {".bashrc", false, "application/octet-stream"},
      {"/home/u/.config", false, "application/octet-stream"},
      {"/dir.with.dots/plain", false, "application/octet-stream"},
      {"trailing.", false, "application/octet-stream"},
      {"x.unknownext", false, "application/octet-stream"},
      {std::string("x.p\xff"), false, "application/octet-stream"},
      {"x.pdf", true, "inode/directory"},
      {"folder", true, "inode/directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(system_::mime_type(c.path, c.is_dir), c.type) << c.path;
}

// Every extension of the system's media-types list finds its first type there, except the few rows
// where this table deliberately answers otherwise.
TEST(Host, MimeTypesAgreeWithTheSystemList) {
  const std::map<std::string, std::string> differ = {
      {"c", "text/plain"}, {"h", "text/plain"}, {"py", "text/plain"}, {"ts", "video/vnd.dlna.mpeg-tts"}};
  std::ifstream in("/etc/mime.types");
  ASSERT_TRUE(in) << "/etc/mime.types (package media-types) is needed";
  std::map<std::string, std::string> first;  // extension -> first type listed for it
  std::string line;
  while (std::getline(in, line)) {
    // Cuts off a comment; without a # the find gives npos and substr keeps the whole line.
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string type, ext;
    if (!(words >> type)) continue;
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (auto& ch : type) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    while (words >> ext) {
      // Skipped: names with a dot (never a file's last extension) and the backup-file marks "~" and "%".
      if (ext.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-_") !=
          std::string::npos)
        continue;
      for (auto& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      // emplace leaves an existing key alone, so an extension listed under several types keeps the
      // first.
      first.emplace(ext, type);
    }
  }
  // Guards against a short or misread list, with which the loop below would pass while checking
  // little or nothing.
  ASSERT_GT(first.size(), 1000u);
  for (const auto& [ext, type] : first) {
    auto it = differ.find(ext);
    std::string want = it == differ.end() ? type : it->second;
    EXPECT_EQ(system_::mime_type("file." + ext, false), want) << ext;
    std::string upper = ext;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(system_::mime_type("FILE." + upper, false), want) << upper;
  }
}

TEST(Host, HostNameIsTheKernelsNodeName) {
  auto name = system_::host_name();
  auto uname = tovrel::platform::process::run({"uname", "-n"}, std::chrono::seconds(60));
  ASSERT_TRUE(uname.has_value());
  std::string expected = uname->out.substr(0, uname->out.find('\n'));
  // A machine without a node name must give nullopt, not an empty string.
  if (expected.empty()) {
    EXPECT_EQ(name, std::nullopt);
  } else {
    EXPECT_EQ(name, expected);
  }
}

// A bookmark may be an object, with its fields in any order and unknown ones ignored, or an array
// of exactly two strings, name first. Error texts are compared whole, so a change of wording fails
// here.
TEST(Host, BookmarkReader) {
  struct Case {
    std::string json;
    std::optional<system_::Bookmark> bookmark;
    std::string error;
  } cases[] = {
      {R"({"name":"Work","path":"/w"})", system_::Bookmark{"Work", "/w"}, ""},
      {R"({"path":"/w","icon":"x","name":"Work"})", system_::Bookmark{"Work", "/w"}, ""},
      {R"(["Work","/w"])", system_::Bookmark{"Work", "/w"}, ""},
      {R"({"path":"/w"})", std::nullopt, "missing field `name`"},
      {R"({"name":"Work"})", std::nullopt, "missing field `path`"},
      {R"({"name":1,"path":"/w"})", std::nullopt, "invalid type: integer `1`, expected a string"},
      {R"(["Work"])", std::nullopt, "invalid length 1, expected struct Bookmark with 2 elements"},
      {R"(["Work","/w","x"])", std::nullopt, "invalid length 3, expected fewer elements in array"},
      {R"("Work")", std::nullopt, "invalid type: string \"Work\", expected struct Bookmark"},
  };
  for (const auto& c : cases) {
    auto r = system_::bookmark_from_json(Json::parse(c.json));
    if (c.bookmark) {
      ASSERT_TRUE(r.has_value()) << c.json << ": " << r.error().message;
      EXPECT_EQ(*r, *c.bookmark);
    } else {
      ASSERT_FALSE(r.has_value()) << c.json;
      EXPECT_EQ(r.error().message, c.error) << c.json;
    }
  }
}
