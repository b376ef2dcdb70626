// Drive items as entries: listed names, kinds, unique names within a folder, time stamps, paths and the
// listing cache.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gdrive/node.hpp"

namespace tovrel::gdrive {
namespace {

// Without a creation time the record sorts by its id among children of the same name.
api::DriveFile record(std::string id, std::string name, std::string type = "text/plain",
                      std::optional<std::string> created = std::nullopt) {
  api::DriveFile f;
  f.id = std::move(id);
  f.name = std::move(name);
  f.mime_type = std::move(type);
  f.created_time = std::move(created);
  return f;
}

// The drive id is set on purpose: KindsAndFields checks that it does not reach the node of a
// shortcut.
api::DriveFile shortcut(std::string id, std::string name, std::string target, std::string target_type) {
  auto f = record(std::move(id), std::move(name), std::string(kShortcutType));
  f.shortcut_details = api::ShortcutDetails{std::move(target), std::move(target_type)};
  f.drive_id = "D";
  return f;
}

// Also checks that each key equals the name stored in its node. The names are sorted so that
// callers need not know the order in which the container yields them.
std::vector<std::string> sorted_names(const Entries& entries) {
  std::vector<std::string> names;
  for (const auto& [name, n] : entries) {
    EXPECT_EQ(name, n.name);
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(DriveNames, ListedNames) {
  struct Case {
    api::DriveFile file;
    std::string name;
  };
  // A slash becomes the full-width solidus U+FF0F, written as its three UTF-8 bytes; the literal
  // is split because the b would otherwise be read as another hex digit. The strings with zero
  // bytes are given a length, since they would end at the first zero without one. An export
  // extension is added unless the name already ends in it, whatever its letter case, and a
  // shortcut takes the extension of its target's type.
  const std::vector<Case> cases = {
      {record("1", "a/b"),
       "a\xEF\xBC\x8F"
       "b"},
      {record("1", std::string("\0\0", 2)), "Untitled"},
      {record("1", std::string("x\0y", 3)), "xy"},
      {record("1", "."), "._"},
      {record("1", ".."), ".._"},
      {record("1", ""), "Untitled"},
      {record("1", "Plan", "application/vnd.google-apps.document"), "Plan.docx"},
      {record("1", "plan.DOCX", "application/vnd.google-apps.document"), "plan.DOCX"},
      {record("1", "Budget.XLSX", "application/vnd.google-apps.spreadsheet"), "Budget.XLSX"},
      {record("1", "Budget", "application/vnd.google-apps.spreadsheet"), "Budget.xlsx"},
      {record("1", "", "application/vnd.google-apps.drawing"), "Untitled.png"},
      {record("1", "Deck", "application/vnd.google-apps.presentation"), "Deck.pptx"},
      {record("1", "Survey", "application/vnd.google-apps.form"), "Survey"},
      {shortcut("1", "Sheet", "T", "application/vnd.google-apps.spreadsheet"), "Sheet.xlsx"},
  };
  for (const auto& c : cases) EXPECT_EQ(listed_name(c.file), c.name) << c.file.name;
}

TEST(DriveNames, KindsAndFields) {
  auto file = record("1", "f");
  // The record carries the size as text; the node holds it as a number.
  file.size = "12345";
  file.modified_time = "2024-01-02T03:04:05.678Z";
  file.drive_id = "D";
  file.owners = {api::Owner{"Ann"}, api::Owner{"Bob"}};
  // The first flag is the right to edit, the second the right to add children. A file goes by the
  // first, so it is writable here.
  file.capabilities = {true, false};
  Node n = node(file, "f");
  EXPECT_EQ(n.kind, NodeKind::File);
  EXPECT_EQ(n.size, 12345u);
  EXPECT_EQ(n.modified, 1704164645678);
  EXPECT_EQ(n.drive, std::optional<std::string>("D"));
  EXPECT_EQ(n.owner, std::optional<std::string>("Ann"));
  EXPECT_TRUE(n.writable);
  // An item that is not a shortcut is its own target.
  EXPECT_EQ(n.target, "1");

  auto folder = record("2", "d", std::string(api::kFolderType));
  folder.capabilities = {true, false};
  // An owner whose display name is empty counts as no owner.
  folder.owners = {api::Owner{""}};
  Node d = node(folder, "d");
  EXPECT_EQ(d.kind, NodeKind::Folder);
  EXPECT_FALSE(d.writable);  // a folder is writable when children may be added
  EXPECT_FALSE(d.owner);

  // A Google document has no bytes of its own to read, so its node points to the format it is
  // exported in. A form has no such format here and becomes Native.
  Node doc = node(record("3", "Plan", "application/vnd.google-apps.document"), "Plan.docx");
  EXPECT_EQ(doc.kind, NodeKind::Export);
  ASSERT_NE(doc.format, nullptr);
  EXPECT_EQ(doc.format->export_type, "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
  EXPECT_EQ(node(record("4", "Survey", "application/vnd.google-apps.form"), "Survey").kind, NodeKind::Native);

  // The kind comes from the type of the target. The id stays that of the shortcut, while the
  // target names the folder it leads to.
  Node link = node(shortcut("5", "Team", "T", std::string(api::kFolderType)), "Team");
  EXPECT_EQ(link.kind, NodeKind::Folder);
  EXPECT_TRUE(link.shortcut);
  EXPECT_EQ(link.id, "5");
  EXPECT_EQ(link.target, "T");
  // The record did have drive D. That is where the shortcut lies, which does not tell the drive of
  // its target.
  EXPECT_FALSE(link.drive);
  auto meta = link.meta("/My Drive/Team");
  EXPECT_TRUE(meta.is_dir);
  EXPECT_TRUE(meta.is_symlink);
  EXPECT_EQ(meta.path.str(), "/My Drive/Team");
  // Only a shortcut to a folder is shown as a symlink; one to a file looks like a plain file.
  EXPECT_FALSE(node(shortcut("6", "s", "T", "text/plain"), "s").meta("/s").is_symlink);
  // With no target id there is nothing to open, so the kind is Native although the target type is
  // an ordinary file type.
  EXPECT_EQ(node(shortcut("7", "s", "", "text/plain"), "s").kind, NodeKind::Native);

  // A virtual folder has no Drive record behind it. Its id doubles as its target, and it cannot be
  // written to.
  auto v = Node::virtual_folder(std::string(kDrivesId), "Shared drives");
  EXPECT_EQ(v.target, "@drives");
  EXPECT_TRUE(v.meta("/Shared drives").is_dir);
  EXPECT_FALSE(v.writable);
}

TEST(DriveNames, SizesAndTimes) {
  // A leading plus is accepted. A minus, trailing letters, an empty text or a value past 64 bits
  // gives 0: 18446744073709551615 is the largest that fits, and one more overflows to 0 instead of
  // wrapping or being cut to the maximum.
  for (auto [text, size] : std::vector<std::pair<std::string, std::uint64_t>>{{"12345", 12345},
                                                                              {"+7", 7},
                                                                              {"-7", 0},
                                                                              {"", 0},
                                                                              {"12a", 0},
                                                                              {"18446744073709551616", 0},
                                                                              {"18446744073709551615", UINT64_MAX}}) {
    auto f = record("1", "f");
    f.size = text;
    EXPECT_EQ(node(f, "f").size, size) << text;
  }
  struct Stamp {
    std::string text;
    std::optional<std::int64_t> ms;
  };
  // An offset is taken off to reach UTC: +02:00 makes the result 7200000 ms smaller than the same
  // time with Z. Digits after the third decimal are cut, not rounded, so .6789999 gives 678. Half
  // a second before 1970 is -500. A date that does not exist, a space in place of the T, or a
  // point without digits gives no time at all.
  for (const auto& s : std::vector<Stamp>{{"2024-01-02T03:04:05.678Z", 1704164645678},
                                          {"2024-01-02T03:04:05.678+02:00", 1704157445678},
                                          {"2024-01-02T03:04:05.6789999Z", 1704164645678},
                                          {"2024-01-02T03:04:05Z", 1704164645000},
                                          {"1969-12-31T23:59:59.5Z", -500},
                                          {"2024-02-30T00:00:00Z", std::nullopt},
                                          {"2024-01-02 03:04:05", std::nullopt},
                                          {"2024-01-02T03:04:05.Z", std::nullopt},
                                          {"yesterday", std::nullopt}})
    EXPECT_EQ(millis(s.text), s.ms) << s.text;
  EXPECT_EQ(millis(std::nullopt), std::nullopt);
}

TEST(DriveNames, ChildrenGetUniqueNamesInCreationOrder) {
  struct Case {
    std::vector<api::DriveFile> files;
    std::vector<std::pair<std::string, std::string>> id_names;
  };
  // The oldest file keeps the plain name and later ones are numbered before the extension; the
  // leading dot of .env does not start one. A number is skipped if another file bears that name
  // itself: the second x becomes x (3) because file 3 is already called x (2). Names are compared
  // as listed, so the document Plan clashes with a file called Plan.docx.
  const std::vector<Case> cases = {
      {{record("c", "a.txt", "text/plain", "2024-03"), record("a", "a.txt", "text/plain", "2024-01"),
        record("b", "a.txt", "text/plain", "2024-02")},
       {{"a", "a.txt"}, {"b", "a (2).txt"}, {"c", "a (3).txt"}}},
      {{record("1", ".env", "text/plain", "1"), record("2", ".env", "text/plain", "2")},
       {{"1", ".env"}, {"2", ".env (2)"}}},
      {{record("1", "x", "text/plain", "1"), record("2", "x", "text/plain", "2"),
        record("3", "x (2)", "text/plain", "3")},
       {{"1", "x"}, {"3", "x (2)"}, {"2", "x (3)"}}},
      // Without creation times the ids decide; no time sorts before any time.
      {{record("b", "same"), record("a", "same")}, {{"a", "same"}, {"b", "same (2)"}}},
      {{record("a", "same", "text/plain", "2020"), record("z", "same")}, {{"z", "same"}, {"a", "same (2)"}}},
      {{record("1", "Plan", "application/vnd.google-apps.document", "1"), record("2", "Plan.docx", "text/plain", "2")},
       {{"1", "Plan.docx"}, {"2", "Plan (2).docx"}}},
  };
  for (const auto& c : cases) {
    auto entries = name_children(c.files);
    // Equal sizes rule out extra entries, and the loop below then finds each expected name under
    // its id.
    ASSERT_EQ(entries.size(), c.id_names.size());
    for (const auto& [id, name] : c.id_names) {
      ASSERT_TRUE(entries.contains(name)) << name;
      EXPECT_EQ(entries.at(name).id, id) << name;
    }
  }
}

TEST(DrivePaths, ComponentsAndSplit) {
  EXPECT_EQ(components("/").value(), std::vector<std::string>{});
  // Empty parts from doubled or trailing slashes are dropped, whereas two dots stay as an ordinary
  // component and are not resolved.
  EXPECT_EQ(components("//a//b/").value(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(components("/a/../b").value(), (std::vector<std::string>{"a", "..", "b"}));
  EXPECT_EQ(components("a/b").error().message, "a/b: expected a path starting with /");
  // The root has no parent folder to split off, so a change to it is refused here.
  EXPECT_EQ(split("/").error().message, "/ cannot be changed");
  EXPECT_EQ(split("/My Drive/a.txt").value(), (std::pair<std::string, std::string>("/My Drive", "a.txt")));
}

TEST(DriveCache, ListingsByFolderId) {
  Cache cache;
  EXPECT_FALSE(cache.lookup("F", "a"));
  cache.insert("F", node(record("1", "a"), "a"));  // dropped: F is not listed
  // For a folder that is not listed the callback must not run; if it did, it would fail the test.
  EXPECT_FALSE(cache.with("F", [](Entries&) { ADD_FAILURE(); }));

  // The load time is handed to store(), which lets the test check ages exactly, without waiting.
  const auto then = Cache::Clock::now();
  cache.store("F", name_children({record("1", "a"), record("2", "b")}), then);
  EXPECT_EQ(cache.lookup("F", "a")->id, "1");
  cache.insert("F", node(record("3", "a"), "a"));  // replaces
  cache.insert("F", node(record("4", "c"), "c"));
  cache.remove("F", "b");
  EXPECT_EQ(sorted_names(*cache.entries("F")), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(cache.lookup("F", "a")->id, "3");
  EXPECT_EQ(cache.loaded("F"), then);  // changes in place keep the age

  // A listing is fresh for less than 20 seconds; at exactly 20 it is already stale.
  EXPECT_TRUE(cache.fresh("F", then + std::chrono::seconds(19)));
  EXPECT_FALSE(cache.fresh("F", then + std::chrono::seconds(20)));
  cache.clear();
  EXPECT_FALSE(cache.entries("F"));
}

}  // namespace
}  // namespace tovrel::gdrive
