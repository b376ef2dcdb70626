/*
 * Pins down how keymap documents are judged: which shortcut spellings are accepted, which message
 * a faulty document earns, and how an old action name is rewritten. The larger cases are tables
 * run in a loop, where each text is parsed into a SortedJson before it reaches the config
 * function. The built-in default has to pass the same validation as the documents in the table.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/keymaps.hpp"

using namespace tovrel;

TEST(Keymaps, ShortcutGrammar) {
  // Modifiers may come in either order, as Mod+Shift and Shift+Mod show. A space is a key of its
  // own, so "Mod+ " is complete, and the plus key is spelled Plus, since + separates the parts.
  for (const char* ok : {"Mod+Shift+f", "Alt+ArrowLeft", "F5", "Mod+Alt+Shift+Plus", "Shift+Mod+a", "Ctrl+Meta+x",
                         "Mod+ ", " ", "j", "Ä", "Mod+Shift+Question"})
    EXPECT_TRUE(config::valid_shortcut(ok)) << '"' << ok << '"';
  // Ctrl and Meta may be combined with each other, as above, but neither may join Mod.
  for (const char* bad :
       {"Shift+Shift+a", "Mod+Ctrl+a", "Mod+Meta+a", "Cmd+a", "mod+a", "Mod+", "Mod+Shift", "Mod+ a", "Mod+a ",
        "Mod+  ", "Mod++", "", "+a", "Control", "Mod+Unidentified", "Mod+\x7f", "Mod+\u0085", "Mod+\t", "Alt+AltGraph"})
    EXPECT_FALSE(config::valid_shortcut(bad)) << '"' << bad << '"';
}

TEST(Keymaps, TheBuiltInDefaultPasses) {
  const SortedJson& d = config::default_keymaps();
  EXPECT_TRUE(config::validate_keymaps(d));
  EXPECT_EQ(d.at("bindings").size(), 121u);
  EXPECT_EQ(d.at("vim").size(), 23u);
  EXPECT_EQ(d.at("bindings").at("jump"), SortedJson({"Mod+k", "Mod+g"}));
  EXPECT_EQ(d.at("vim").at("jump"), SortedJson({"Space", "z", "Mod+k", "Mod+g"}));
}

TEST(Keymaps, AcceptedAndRefusedDocuments) {
  // Documents with two faults fix the order of the checks: group names before group contents, then
  // bindings before vim. Inside a group the keys go in byte order, so newTab is reported although
  // zzz is written first.
  struct Case {
    const char* document;
    const char* message;  // nullptr: valid
  } cases[] = {
      {R"({"schemaVersion": 1})", nullptr},
      {R"({"schemaVersion": 1, "bindings": {}, "vim": {}})", nullptr},
      {R"({"schemaVersion": 1, "bindings": {"newTab": [], "reload": ["F5", "F5"]}})", nullptr},
      {R"({"schemaVersion": 1, "vim": {"newWindow": ["n"]}})", nullptr},
      {R"({"schemaVersion": 1.0})", "configuration must be an object with schemaVersion: 1"},
      {R"([])", "configuration must be an object with schemaVersion: 1"},
      {R"({"schemaVersion": 1, "extra": {}, "bindings": 5})", "keymaps.json: unknown group extra"},
      {R"({"schemaVersion": 1, "bindings": 5, "vim": {"nope": 1}})", "keymaps.json: bindings must be an object"},
      {R"({"schemaVersion": 1, "vim": []})", "keymaps.json: vim must be an object"},
      {R"({"schemaVersion": 1, "bindings": {"zzz": [], "newTab": 5}})",
       "keymaps.json: newTab must be an array of shortcuts"},
      {R"({"schemaVersion": 1, "bindings": {"spaceReport": []}})", "keymaps.json: unknown action spaceReport"},
      {R"({"schemaVersion": 1, "vim": {"hjkl": ["h"]}})", "keymaps.json: unknown action hjkl"},
      {R"({"schemaVersion": 1, "bindings": {"newTab": ["Mod+t", 5]}})",
       "keymaps.json: newTab must be an array of shortcuts"},
      {R"({"schemaVersion": 1, "bindings": {"newTab": "Mod+t"}})",
       "keymaps.json: newTab must be an array of shortcuts"},
      {R"({"schemaVersion": 1, "bindings": {"newTab": ["Mod++"]}})",
       "keymaps.json: newTab must be an array of shortcuts"},
  };
  for (const auto& c : cases) {
    auto r = config::validate_keymaps(SortedJson::parse(c.document));
    if (!c.message) {
      EXPECT_TRUE(r) << c.document << ": " << r.error().message;
    } else {
      // ASSERT leaves the test here, because error() below may only be read from a failed result.
      ASSERT_FALSE(r) << c.document;
      EXPECT_EQ(r.error().message, c.message) << c.document;
    }
  }
}

TEST(Keymaps, RenameOfOldActions) {
  // Where a group holds both names, the list under cleanFolder wins and the old one is dropped;
  // otherwise the list moves over, even an empty one.
  struct Case {
    const char* before;
    const char* after;
    bool changed;
  } cases[] = {
      {R"({"bindings": {"spaceReport": ["Mod+u"]}})", R"({"bindings": {"cleanFolder": ["Mod+u"]}})", true},
      {R"({"bindings": {"spaceReport": ["a"], "cleanFolder": ["b"]}, "vim": {"spaceReport": []}})",
       R"({"bindings": {"cleanFolder": ["b"]}, "vim": {"cleanFolder": []}})", true},
      {R"({"bindings": {"cleanFolder": ["b"]}, "vim": 3})", R"({"bindings": {"cleanFolder": ["b"]}, "vim": 3})", false},
      {R"([1])", R"([1])", false},
  };
  for (const auto& c : cases) {
    SortedJson doc = SortedJson::parse(c.before);
    EXPECT_EQ(config::rename_actions(doc), c.changed) << c.before;
    EXPECT_EQ(doc, SortedJson::parse(c.after)) << c.before;
  }
}
