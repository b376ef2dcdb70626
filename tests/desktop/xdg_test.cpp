// The freedesktop data the desktop integration reads: data folders, current desktops, key files, locale
// candidates and the scan of desktop entries.
#include <gtest/gtest.h>

#include "desktop/desktop_entries.hpp"
#include "desktop/mime_tables.hpp"
#include "desktop/xdg.hpp"
#include "desktop_fixture.hpp"

namespace tovrel::testing {
namespace {

using namespace desktop::apps::platform;
using Strings = std::vector<std::string>;

TEST(DataFolders, FromTheEnvironment) {
  struct Case {
    std::string dirs;
    Strings expected;
  };
  const std::string flatpak = "/var/lib/flatpak/exports/share";
  // An empty value selects the two default folders, but ":::" counts as set and merely has empty
  // parts, so no defaults appear. The flatpak folder is appended unless already listed; extra
  // slashes do not hide the match, and the listed spelling is kept.
  for (const auto& c : std::vector<Case>{
           {"", {"/usr/local/share", "/usr/share", flatpak}},
           {":::", {flatpak}},
           {"/a::/b", {"/a", "/b", flatpak}},
           {"/a:/var/lib/flatpak/exports/share/", {"/a", "/var/lib/flatpak/exports/share/"}},
           {"//var/lib//flatpak/exports/share", {"//var/lib//flatpak/exports/share"}},
       }) {
    // It must be a named object: a temporary would be destroyed before data_dirs() is called.
    EnvScope scope("XDG_DATA_DIRS", c.dirs);
    EXPECT_EQ(data_dirs(), c.expected) << c.dirs;
  }
}

TEST(DataFolders, UserFolderComesFirstAndRelativeValuesAreIgnored) {
  // "rel/share" is relative, so the user folder falls back to .local/share under HOME. Each
  // flatpak folder follows the data folders of its own level, the user's before the system's.
  EnvScope scope{{"HOME", "/h"}, {"XDG_DATA_HOME", "rel/share"}, {"XDG_DATA_DIRS", "/s"}};
  EXPECT_EQ(all_data_dirs(), (Strings{"/h/.local/share", "/h/.local/share/flatpak/exports/share", "/s",
                                      "/var/lib/flatpak/exports/share"}));
  // Changes one variable on top of the outer scope, so HOME and XDG_DATA_DIRS keep their values.
  EnvScope absolute("XDG_DATA_HOME", "/d");
  EXPECT_EQ(all_data_dirs().front(), "/d");
}

TEST(CurrentDesktops, SplitAndLowerCased) {
  // Empty parts around the colons are dropped, so ":KDE:" gives one name, and an empty value gives
  // none.
  for (const auto& [value, expected] : std::vector<std::pair<std::string, Strings>>{
           {"ubuntu:GNOME", {"ubuntu", "gnome"}}, {":KDE:", {"kde"}}, {"", {}}, {"X-Cinnamon", {"x-cinnamon"}}}) {
    EnvScope scope("XDG_CURRENT_DESKTOP", value);
    EXPECT_EQ(current_desktops(), expected) << value;
  }
}

TEST(KeyFile, ReadsGroupsAndKeysAsWritten) {
  // Text before the first group is dropped, and so are the CRs and the spaces around keys and
  // values. "[Broken" lacks its closing bracket and opens no group, so the Exec line after it
  // still belongs to "Desktop Entry". When that group appears again its keys are merged in, but
  // the first value of a key wins: "Viewer" stays over "Second" and "Third".
  auto file = parse_key_file(
      "ignored=before any group\r\n"
      "[Desktop Entry]\r\n"
      "  Name  =  Viewer  \n"
      "Name=Second\n"
      "# a comment = not a key\n"
      "[Broken\n"
      "Exec=view \\\\n %f;x\n"
      "=empty key\n"
      "Name[de]=Betrachter\n"
      "[Other]\n"
      "A=1\n"
      "[Desktop Entry]\n"
      "Name=Third\n"
      "Icon=viewer");
  EXPECT_EQ(file.size(), 2u);
  const auto& g = file.at("Desktop Entry");
  EXPECT_EQ(g.at("Name"), "Viewer");
  // Backslashes come back as they stand in the file; the parser does not interpret escapes.
  EXPECT_EQ(g.at("Exec"), "view \\\\n %f;x");
  // A line with nothing before the equals sign is kept under the empty key.
  EXPECT_EQ(g.at(""), "empty key");
  EXPECT_EQ(g.at("Name[de]"), "Betrachter");
  EXPECT_EQ(g.at("Icon"), "viewer");
  EXPECT_FALSE(g.contains("ignored"));
  EXPECT_EQ(file.at("Other").at("A"), "1");
}

TEST(Locale, Candidates) {
  // Ordered from most to least specific, with the encoding removed: "de_AT.UTF-8@euro" tries the
  // modifier with the country, the country, the modifier with the language, then the language
  // alone. C and POSIX give no candidates, so untranslated values apply.
  for (const auto& [lang, expected] : std::vector<std::pair<std::string, Strings>>{
           {"de_AT.UTF-8", {"de_AT", "de"}},
           {"de_AT.UTF-8@euro", {"de_AT@euro", "de_AT", "de@euro", "de"}},
           {"sr", {"sr"}},
           {"sr@latin", {"sr@latin", "sr"}},
           {"C.UTF-8", {}},
           {"POSIX", {}},
       }) {
    // Empty LC_ALL and LC_MESSAGES count as unset, which lets LANG decide.
    EnvScope scope{{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", lang}};
    EXPECT_EQ(locale_candidates(), expected) << lang;
  }
  // LC_ALL outranks LANG: no German candidate appears, not even after the French ones.
  EnvScope first{{"LC_ALL", "fr_FR"}, {"LANG", "de_DE"}};
  EXPECT_EQ(locale_candidates(), (Strings{"fr_FR", "fr"}));
}

class EntryScan : public DesktopTest {};

TEST_F(EntryScan, KeepsUsableApplicationsOnly) {
  const auto user = data_home / "applications";
  const auto system = system_data / "applications";
  auto entry = [](const std::string& body) { return "[Desktop Entry]\n" + body; };
  write(system / "shadowed.desktop", entry("Type=Application\nName=System\nExec=sys\n"));
  // An entry in the user's folder replaces the system one with the same id even if it is unusable
  // itself. Being hidden, or having a name that is not UTF-8 as below, removes the application
  // instead of bringing the system's entry back.
  write(user / "shadowed.desktop", entry("Type=Application\nName=User\nExec=u\nHidden=true\n"));
  write(system / "garbled.desktop", entry("Type=Application\nName=System\nExec=sys\n"));
  write(user / "garbled.desktop", entry("Type=Application\nName=\xff\xfe\nExec=u\n"));
  // Tests loose values: empty MIME parts are dropped and spaces trimmed, an empty Icon counts as
  // none, and "True" and "1" are not the exact word "true", so both flags stay false.
  write(system / "plain.desktop", entry("Type=Application\nName=Plain\nName[de]=Schlicht\nExec=plain %f\n"
                                        "MimeType=text/plain;;image/png ;\nIcon=\nTerminal=True\nNoDisplay=1\n"));
  // Exec is present but empty, which keeps the entry; noexec.desktop below has no such key and is
  // left out.
  write(system / "full.desktop", entry("Type=Application\nName=Full\nExec=\nMimeType=a/b\nIcon=full\n"
                                       "Terminal=true\nNoDisplay=true\n"));
  // Subfolders of the applications folder contribute no entry, and the next file shows that the
  // extension is matched with its case.
  write(user / "sub/nested.desktop", entry("Type=Application\nName=N\nExec=n\n"));
  write(user / "upper.DESKTOP", entry("Type=Application\nName=U\nExec=u\n"));
  write(user / "link.desktop", entry("Type=Link\nName=L\nExec=l\n"));
  write(user / "untyped.desktop", entry("Name=T\nExec=t\n"));
  write(user / "noexec.desktop", entry("Type=Application\nName=X\n"));
  write(user / "noname.desktop", entry("Type=Application\nExec=x\n"));
  // A TryExec that names no existing program removes the entry, and so does an empty one. The
  // plain name "sh" is looked up in PATH and found, so that entry stays.
  write(user / "tryexec.desktop", entry("Type=Application\nName=T\nExec=t\nTryExec=/nonexistent/program\n"));
  write(user / "emptytry.desktop", entry("Type=Application\nName=T\nExec=t\nTryExec=\n"));
  write(user / "trysh.desktop", entry("Type=Application\nName=Shell\nExec=sh\nTryExec=sh\n"));
  write(user / "other-group.desktop", "[Desktop Action]\nType=Application\nName=O\nExec=o\n");

  auto entries = desktop_entries();
  std::vector<std::string> ids;
  for (const auto& [id, e] : entries) ids.push_back(id);
  // The comparison relies on the entries being iterated in order of their ids.
  EXPECT_EQ(ids, (Strings{"full.desktop", "plain.desktop", "trysh.desktop"}));

  const auto& plain = entries.at("plain.desktop");
  EXPECT_EQ(plain.name, "Plain");
  EXPECT_EQ(plain.exec, "plain %f");
  EXPECT_EQ(plain.mime_types, (Strings{"text/plain", "image/png"}));
  EXPECT_EQ(plain.icon, std::nullopt);
  EXPECT_FALSE(plain.terminal);
  EXPECT_FALSE(plain.no_display);
  const auto& full = entries.at("full.desktop");
  EXPECT_EQ(full.exec, "");
  EXPECT_EQ(full.icon, "full");
  EXPECT_TRUE(full.terminal);
  EXPECT_TRUE(full.no_display);

  // The fixture blanks LC_ALL and LC_MESSAGES, so LANG alone sets the language here. "de_DE" has
  // no translation, and the next candidate "de" matches Name[de]. The call scans again, so the new
  // locale takes effect.
  EnvScope german("LANG", "de_DE.UTF-8");
  EXPECT_EQ(desktop_entries().at("plain.desktop").name, "Schlicht");
}

TEST(MimeTables, FirstAliasWinsAndParentsMerge) {
  // The process id keeps test processes running at the same time out of each other's folders.
  auto dir = std::filesystem::temp_directory_path() / ("mime-tables-" + std::to_string(::getpid()));
  // A line is split at its first space, so one without a space is ignored, while one starting with
  // a space gets an empty key and keeps the rest as its value.
  write(dir / "a/mime/aliases", "text/x-old text/new\ntext/x-old text/ignored\nnospace\n\n three words here\r\n");
  write(dir / "b/mime/aliases", "text/x-old text/other\n");
  write(dir / "a/mime/subclasses", "text/x-c text/plain\ntext/x-c text/plain\ntext/self text/self\n");
  write(dir / "b/mime/subclasses", "text/x-c text/x-base\ntext/x-c text/plain\n");
  // The folder order decides which alias wins: "text/new" from the first beats "text/other" from
  // the second. A folder that does not exist adds nothing and causes no failure.
  auto tables = read_mime_tables({(dir / "a").string(), (dir / "b").string(), (dir / "missing").string()});
  EXPECT_EQ(tables.aliases.at("text/x-old"), "text/new");
  EXPECT_EQ(tables.aliases.at(""), "three words here");
  EXPECT_FALSE(tables.aliases.contains("nospace"));
  // Parents from both folders are collected in the order first seen, with repeats dropped, unlike
  // aliases, where later values are ignored.
  EXPECT_EQ(tables.subclasses.at("text/x-c"), (Strings{"text/plain", "text/x-base"}));
  // A type listed as its own parent is kept as read, so code that follows parents must allow for
  // such a loop.
  EXPECT_EQ(tables.subclasses.at("text/self"), (Strings{"text/self"}));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tovrel::testing
