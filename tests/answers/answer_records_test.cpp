// Every answer as the page receives it is the record the catalogue declares for it: a table of commands
// runs through the dispatcher on a small folder, and each answer's text is checked against the declared
// type (every declared field present with its type, no field that is not declared). The page's types are
// generated from the same declarations, so a difference here is a difference the page would meet.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/catalogue.hpp"
#include "core/json.hpp"
#include "core/json_text.hpp"
#include "gdrive/fake_google.hpp"
#include "s3/s3rver_peer.hpp"
#include "support/headless.hpp"
#include "support/keyring.hpp"
#include "support/vsftpd.hpp"
#include "webdav/apache_peer.hpp"

namespace fs = std::filesystem;
using namespace tovrel;
namespace catalogue = commands::catalogue;
using tovrel::testing::expect_answer;
using tovrel::testing::local_uri;
using tovrel::testing::write;

namespace {

// Splits `text` at `sep` where no bracket of any kind is open.
std::vector<std::string_view> split_top(std::string_view text, char sep) {
  // The pieces are views into `text`, so the caller keeps it alive while using them. Separators
  // outside brackets and quotes give one piece more than their number: empty text gives one empty
  // piece, and two separators side by side give an empty piece between them.
  std::vector<std::string_view> out;
  int depth = 0;
  std::size_t from = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The opening quote turns the flag on and the next line then skips the literal, so a bracket
    // or separator inside quotes has no effect. The closing quote turns it off again and falls
    // through harmlessly, being no bracket.
    if (c == '\'') quoted = !quoted;
    if (quoted) continue;
    // One counter serves the three kinds of bracket, so they are expected to be balanced but are
    // not matched by kind. In `Record<string,[number,number]>` the commas sit at depth 1 and 2, so
    // a split at ',' leaves the text whole.
    if (c == '(' || c == '[' || c == '<') ++depth;
    if (c == ')' || c == ']' || c == '>') --depth;
    if (c == sep && depth == 0) {
      out.push_back(text.substr(from, i - from));
      from = i + 1;
    }
  }
  // What follows the last separator is a piece too. Text without any separator comes back whole as
  // the single piece, which is how `mismatch` sees that a type is not a union.
  out.push_back(text.substr(from));
  return out;
}

// Shortens a value for a failure message: its JSON text is kept whole up to 120 bytes, and longer
// text is cut there and marked with an ellipsis, so that a large listing does not bury the
// message.
std::string shown(const Json& v) {
  std::string text = v.dump();
  return text.size() > 120 ? text.substr(0, 120) + "…" : text;
}

// Checks JSON values against the types of the catalogue's notation, with its records.
class Conformance {
 public:
  // Copies the catalogue's declarations into a map by name, so a nested type is looked up by the
  // name it has in a field. Each entry is either a list of `key:type` fields separated by spaces
  // or, after a leading '=', another type.
  Conformance() {
    for (const auto& r : catalogue::records()) records_[r.name] = r.fields;
    // The failure record the page declares itself.
    records_["Failure"] = "kind:string service:string|null message:string";
  }

  // Empty when `v` is a `type`; else where and how it is not.
  std::string mismatch(const Json& v, std::string_view type, const std::string& at) const {
    // The union is taken apart first because '|' binds loosest: `string|null[]` means a string or
    // a list of nulls, while a list of either needs brackets, `(string|null)[]`. Each alternative
    // is shorter than the whole, so the recursion ends.
    const auto alternatives = split_top(type, '|');
    if (alternatives.size() > 1) {
      std::string why;
      for (auto alt : alternatives) {
        // The first alternative that fits settles it. When none does, their reasons are joined
        // with " / " in declared order, since the checker can't tell which alternative was meant.
        auto m = mismatch(v, alt, at);
        if (m.empty()) return "";
        why += (why.empty() ? "" : " / ") + m;
      }
      return why;
    }
    // The list suffix is tested before the opening bracket. `[number,number][]` begins like a
    // tuple and `(a|b)[]` like a group, but both are lists, and stripping their first and last
    // characters would leave broken types.
    if (type.ends_with("[]")) {
      if (!v.is_array()) return at + ": expected a list, got " + shown(v);
      // An empty list fits any list type, as the loop then looks at nothing. A table that wants
      // the element type checked has to see to it that the list has elements.
      for (std::size_t i = 0; i < v.size(); ++i) {
        auto m = mismatch(v[i], type.substr(0, type.size() - 2), at + "[" + std::to_string(i) + "]");
        if (!m.empty()) return m;
      }
      return "";
    }
    // Brackets only group, so the first and last characters are dropped and the inside is checked
    // at the same place, where it may again be a union.
    if (type.starts_with('(')) return mismatch(v, type.substr(1, type.size() - 2), at);
    if (type.starts_with('[')) {
      const auto items = split_top(type.substr(1, type.size() - 2), ',');
      // A tuple has a fixed length: `[number,number]` takes [1,2] but neither [1] nor [1,2,3]. The
      // size is compared before the loop, so `v[i]` stays within the list.
      if (!v.is_array() || v.size() != items.size())
        return at + ": expected a tuple " + std::string(type) + ", got " + shown(v);
      for (std::size_t i = 0; i < items.size(); ++i) {
        auto m = mismatch(v[i], items[i], at + "[" + std::to_string(i) + "]");
        if (!m.empty()) return m;
      }
      return "";
    }
    if (type.starts_with('\'')) {
      const std::string literal(type.substr(1, type.size() - 2));
      // A value of another JSON type compares unequal to the string, so a number or null ends in
      // the message without a check of its own.
      return v == literal ? "" : at + ": expected \"" + literal + "\", got " + shown(v);
    }
    if (type.starts_with("Record<string,")) {
      if (!v.is_object()) return at + ": expected an object, got " + shown(v);
      // The prefix `Record<string,` has 14 characters and the closing '>' one, hence 14 and size
      // minus 15. `Record<string,number>` has 21, which leaves 6: `number`. The keys are free, and
      // each value must be of that type.
      const auto value_type = type.substr(14, type.size() - 15);
      for (const auto& [key, item] : v.items()) {
        auto m = mismatch(item, value_type, at + "." + key);
        if (!m.empty()) return m;
      }
      return "";
    }
    const std::string name(type);
    // Shared ending of the simple types: an empty string when the value fits, otherwise the place,
    // the type's name and the value found.
    auto plain = [&](bool fits) { return fits ? "" : at + ": expected " + name + ", got " + shown(v); };
    // This accepts anything, so an answer declared `unknown` would pass unchecked. The tables
    // below therefore refuse that declaration separately.
    if (name == "unknown") return "";
    // No value fits, not even null, so a command declared this way can meet its declaration only
    // by failing.
    if (name == "never") return at + ": expected no answer, got " + shown(v);
    if (name == "string") return plain(v.is_string());
    if (name == "number") return plain(v.is_number());
    if (name == "boolean") return plain(v.is_boolean());
    if (name == "null") return plain(v.is_null());
    auto record = records_.find(name);
    // A name that is neither built in nor declared is reported as a mismatch, so a misspelt type
    // in a declaration fails the test when a value reaches it.
    if (record == records_.end()) return at + ": the type " + name + " is not declared";
    // An entry that begins with '=' is an alias. The rest is read as a type and not as fields, and
    // messages then speak of that type, not of the alias. The view stays valid because the map is
    // not changed after construction.
    if (record->second.starts_with('=')) return mismatch(v, std::string_view(record->second).substr(1), at);
    return fields(v, name, record->second, at);
  }

 private:
  // Compares an object with its declared fields in two passes: the declared ones are looked up and
  // checked in order, then the object's own keys are compared with the names collected on the way.
  // The first fault found is returned, so a missing field is reported before an undeclared one.
  std::string fields(const Json& v, const std::string& name, std::string_view declared, const std::string& at) const {
    if (!v.is_object()) return at + ": expected the record " + name + ", got " + shown(v);
    std::set<std::string> keys;
    for (auto field : split_top(declared, ' ')) {
      // Extra spaces between fields give empty pieces, which are no fields.
      if (field.empty()) continue;
      // The first colon ends the key, and the rest of the piece is the type. In
      // `service:string|null` the key is `service` and the type `string|null`.
      const auto colon = field.find(':');
      std::string key(field.substr(0, colon));
      // A '?' at the end of the key lets the field be absent. It is taken off before the key is
      // used, since the object's own key doesn't have it.
      const bool optional = key.ends_with('?');
      if (optional) key.pop_back();
      // The key is noted before the lookup, so the second pass has the full set of declared names,
      // optional ones included.
      keys.insert(key);
      auto it = v.find(key);
      if (it == v.end()) {
        // Absent and null are different things here. An optional field that is present with null
        // must still have a type that allows null, and a required one can't be left out because it
        // is null.
        if (optional) continue;
        return at + ": " + name + " lacks its field `" + key + "`";
      }
      auto m = mismatch(*it, field.substr(colon + 1), at + "." + key);
      if (!m.empty()) return m;
    }
    // Reached only when the declared fields have passed. Without this pass, a field added to an
    // answer but not to its declaration would go unnoticed.
    for (const auto& [key, item] : v.items())
      if (!keys.contains(key)) return at + ": " + name + " has the undeclared field `" + key + "`";
    return "";
  }

  // Declarations by type name, filled by the constructor and only read afterwards, which lets the
  // const checks hold views into the strings.
  std::map<std::string, std::string, std::less<>> records_;
};

// The checker itself: the faults it exists to find are found, in nested records too.
TEST(AnswerConformance, TheCheckerFindsMissingWrongAndUndeclaredFields) {
  const Conformance check;
  // A record that fits, from which the faulty ones below are made by one change each. The mode 420
  // is octal 0644 as a plain number; the text "0644" is the wrong type for it.
  const Json meta = {{"name", "a"},         {"path", "/a"},    {"is_dir", false},
                     {"is_symlink", false}, {"hidden", false}, {"size", 1},
                     {"modified", nullptr}, {"mode", 420},     {"child_count", nullptr}};
  EXPECT_EQ(check.mismatch(meta, "FileMeta", "answer"), "");
  struct Case {
    Json value;
    std::string type;
    std::string message;
  };
  Json lacking = meta;
  lacking.erase("size");
  Json extra = meta;
  extra["owner"] = "me";
  Json wrong = meta;
  wrong["mode"] = "0644";
  // The messages are compared in full, so they fix the form of the place as well: a dot before a
  // field, an index in brackets, and a reason for each alternative of a union. The `DiskUsage`
  // text also relies on `Json` writing keys in the order they were given.
  const std::vector<Case> cases = {
      {lacking, "FileMeta", "answer: FileMeta lacks its field `size`"},
      {extra, "FileMeta", "answer: FileMeta has the undeclared field `owner`"},
      {Json{{"total", 1}, {"free", true}}, "DiskUsage|null",
       "answer.free: expected number, got true / answer: expected null, got {\"total\":1,\"free\":true}"},
      {Json::array({meta, wrong}), "FileMeta[]",
       "answer[1].mode: expected number, got \"0644\" / answer[1].mode: expected null, got \"0644\""},
      {Json{{"path", "/a"}, {"matches", {{1, 2, 3}}}}, "JumpMatch",
       "answer.matches[0]: expected a tuple [number,number], got [1,2,3]"},
      {Json{{"state", nullptr}, {"overview", nullptr}}, "WorkspaceSwitch",
       "answer.state: expected the record AppState, got null"},
      {Json("done"), "JobStatus",
       "answer: expected \"queued\", got \"done\" / answer: expected \"running\", got \"done\" / answer: expected "
       "\"complete\", got \"done\" / answer: expected \"completed_with_warnings\", got \"done\" / answer: expected "
       "\"failed\", got \"done\" / answer: expected \"cancelled\", got \"done\""},
  };
  for (const auto& c : cases) EXPECT_EQ(check.mismatch(c.value, c.type, "answer"), c.message) << c.type;
}

// Gives the command tables a small folder whose contents are chosen for particular steps. The
// server tests derive from it and add their servers to the same folder.
class AnswerRecords : public tovrel::testing::HeadlessTest {
 protected:
  // The names are reused on purpose. `a.txt` also stands in `sub` and `other`, so copies there
  // meet a conflict; `sub/c.txt` has no counterpart in `other`, which gives the comparison a
  // missing row; `needle` is the word searched for.
  void prepare() override {
    write(folder / "a.txt", "alpha needle\n");
    write(folder / "b.txt", "beta\n");
    write(folder / "sub/a.txt", "older alpha\n");
    write(folder / "sub/c.txt", "gamma needle\n");
    write(folder / "other/a.txt", "alpha needle\n");
    write(folder / "trash-me.txt", "gone\n");
    // Starts as a failure, so the assertion below holds only if `capture` stored a zero. The
    // picture is 64 by 48, larger than the side of 32 that the image steps ask for.
    int status = -1;
    tovrel::testing::capture(
        "convert -size 64x48 gradient:red-blue " + tovrel::testing::quoted((folder / "pic.jpg").string()), &status);
    ASSERT_EQ(status, 0);
    fs::create_symlink("a.txt", folder / "link");
    make_trash();
  }

  // The page's view of an answer: its text as the bridge sends it, read back.
  static Json as_sent(const Json& answer) { return Json::parse(core::to_text(answer)); }
};

// One step of the table: a command and its arguments (made when the step runs, from what earlier steps
// answered).
struct Step {
  std::string command;
  std::function<Json()> args;
};

TEST_F(AnswerRecords, EveryAnswerIsItsDeclaredRecord) {
  const Conformance check;
  Json state;
  // Ids known only once a step has answered. The loop stores them and the steps' lambdas read them
  // by reference, so a step that uses one must stand after the step that yields it: `left` after
  // `init_state`, `right` after `new_tab`, `plan` after `rename_preview`.
  std::string left, right, plan;
  std::vector<std::string> made;  // the workspaces made
  // Kept by command name, so a command that runs twice leaves its last answer. Later steps and the
  // checks after the loop read from here.
  std::map<std::string, Json> answers;
  const std::string here = local_uri(folder);
  // Arguments for a command on the left tab. `update` merges the extra keys over the two ids, so
  // an extra key of the same name would win.
  auto tab = [&](Json extra = Json::object()) {
    Json a = {{"paneId", "left"}, {"tabId", left}};
    a.update(extra);
    return a;
  };
  // The same with a list of file names, which are given as bare names because the tab already
  // stands in the test folder.
  auto names = [&](std::vector<std::string> n, Json extra = Json::object()) {
    extra["fileNames"] = std::move(n);
    return tab(std::move(extra));
  };
  // Used for two workspaces, so both are created under the same name, and the steps tell them
  // apart by their ids in `made`.
  const Json draft = {{"name", "Alpha"},
                      {"icon", "rocket"},
                      {"color", "teal"},
                      {"theme", {{"palette", "fjord"}, {"style", "dark"}}},
                      {"layout", {{"panes", nullptr}, {"view", Json::object()}}},
                      {"startup", "resume"}};

  // The steps run in this order on one app and one folder, and many live on what earlier ones left
  // behind. Moving, removing or renaming one can break steps far below it.
  const std::vector<Step> steps = {
      // Listing and tabs.
      {"init_state", [] { return Json::object(); }},
      {"change_dir",
       [&] {
         return tab({{"newPath", here}, {"onUpdate", "ch"}});
       }},
      {"go_history",
       [&] {
         return tab({{"forward", false}});
       }},
      {"go_history",
       [&] {
         // Going forward again undoes the step back, so the left tab shows the test folder when
         // the later steps name files in it.
         return tab({{"forward", true}, {"onUpdate", "ch"}});
       }},
      {"load_tab",
       [&] {
         return Json{{"tabId", left}, {"onUpdate", "ch"}};
       }},
      {"tab_listing",
       [&] {
         return Json{{"tabId", left}};
       }},
      {"list_entries",
       [&] {
         return Json{{"path", here}};
       }},
      {"list_dirs",
       [&] {
         return Json{{"path", here}};
       }},
      {"can_browse",
       [&] {
         return Json{{"path", here + "/sub"}};
       }},
      {"resolve_location",
       [&] {
         return Json{{"basePath", here}, {"input", "sub"}};
       }},
      {"location_capabilities",
       [&] {
         return Json{{"path", here}};
       }},
      {"complete_path",
       [&] {
         return Json{{"basePath", here}, {"query", "su"}, {"showHidden", false}};
       }},
      {"same_volume",
       [&] {
         // Plain file system paths, where the steps around this one pass the folder as a URI.
         return Json{{"sourceDir", folder.string()}, {"destPath", (folder / "sub").string()}};
       }},
      {"new_tab",
       [&] {
         return Json{{"paneId", "right"}, {"path", here + "/sub"}};
       }},
      {"set_active_tab",
       [&] {
         return Json{{"paneId", "right"}, {"tabId", right}};
       }},
      {"reorder_tab",
       [&] {
         return Json{{"paneId", "right"}, {"tabId", right}, {"index", 0}};
       }},
      {"close_tab",
       [&] {
         return Json{{"paneId", "right"}, {"tabId", right}};
       }},
      {"reopen_tab",
       [] {
         // The answer's active tab replaces `right` in the loop, so the later `move_tab` uses the
         // id the tab has after being reopened.
         return Json{{"paneId", "right"}};
       }},
      {"set_active_pane",
       [] {
         return Json{{"paneId", "left"}};
       }},
      {"move_tab",
       [&] {
         return Json{{"paneId", "right"}, {"tabId", right}, {"index", nullptr}};
       }},
      {"refresh_all", [] { return Json::object(); }},
      {"refresh_dirs",
       [&] {
         return Json{{"dirs", {here}}};
       }},
      {"sidebar", [] { return Json::object(); }},
      {"disk_usage", [&] { return tab(); }},
      // Properties and sizes.
      {"properties", [&] { return names({"a.txt"}); }},
      {"properties",
       [&] {
         // A file, a folder and a symbolic link together, where the step before asks about a
         // single file.
         return names({"a.txt", "sub", "link"});
       }},
      {"properties", [&] { return names({}); }},
      {"measure",
       [&] {
         return names({"sub", "a.txt"}, {{"opId", "m1"}});
       }},
      {"folder_size",
       [&] {
         return Json{{"path", here}, {"opId", "m2"}};
       }},
      // Files and transfers.
      {"templates", [] { return Json::object(); }},
      {"create_directory",
       [&] {
         // The folder `made` is the target of the paste steps and is deleted by `delete_items`
         // further down.
         return tab({{"folderName", "made"}});
       }},
      {"create_file",
       [&] {
         // This file is carried through the next steps: renamed to `renamed.txt`, given
         // permissions, linked to and trashed, after which `undo` runs.
         return tab({{"fileName", "new.txt"}});
       }},
      {"create_folder_path",
       [&] {
         return tab({{"placeholder", "x"}, {"folderPath", "deep/er"}});
       }},
      {"rename_item",
       [&] {
         return tab({{"fileName", "new.txt"}, {"newName", "renamed.txt"}});
       }},
      {"rename_preview",
       [&] {
         return names({"b.txt"}, {{"newNames", {"bee.txt"}}});
       }},
      {"rename_batch",
       [&] {
         // Carries out the plan that the preview just answered. From here `b.txt` is `bee.txt`,
         // the name `duplicate_items` uses.
         return Json{{"id", plan}};
       }},
      {"set_permissions",
       [&] {
         // An octal literal, so the command receives the number 384.
         return tab({{"fileName", "renamed.txt"}, {"mode", 0600}});
       }},
      {"make_links", [&] { return names({"renamed.txt"}); }},
      {"mark_clipboard",
       [&] {
         return names({"a.txt"}, {{"operation", "copy"}});
       }},
      {"transfer_conflicts",
       [&] {
         return names({"a.txt"}, {{"destPath", here + "/sub"}, {"operation", "copy"}});
       }},
      {"transfer_items",
       [&] {
         return names({"a.txt"},
                      {{"destPath", here + "/sub"}, {"operation", "copy"}, {"policy", "keep_both"}, {"opId", "t1"}});
       }},
      {"transfer_items",
       [&] {
         // `other/a.txt` already exists and the policy is `error`, so this copy meets a conflict.
         // Its id `t3` is what the next step retries.
         return names({"a.txt"},
                      {{"destPath", here + "/other"}, {"operation", "copy"}, {"policy", "error"}, {"opId", "t3"}});
       }},
      {"retry_operation",
       [&] {
         // The obstacle is removed while the arguments are being made, which happens after the
         // `t3` step and right before the retry. Done any earlier, the first copy would have met
         // no conflict.
         fs::remove(folder / "other/a.txt");
         return Json{{"id", "t3"}, {"opId", "t4"}};
       }},
      {"paste_conflicts",
       [&] {
         return tab({{"into", "made"}});
       }},
      {"paste_clipboard",
       [&] {
         return tab({{"into", "made"}, {"policy", "keep_both"}, {"opId", "t2"}});
       }},
      {"duplicate_items",
       [&] {
         return names({"bee.txt"}, {{"opId", "d1"}});
       }},
      {"operation_history", [] { return Json::object(); }},
      {"trash_items", [&] { return names({"renamed.txt"}); }},
      {"undo", [] { return Json::object(); }},
      {"delete_items", [&] { return names({"made"}); }},
      {"trash_paths",
       [&] {
         return Json{{"paths", {here + "/trash-me.txt"}}};
       }},
      {"empty_trash", [] { return Json::object(); }},
      {"create_archive",
       [&] {
         return names(
             {"sub"},
             {{"name", "pack.zip"}, {"format", "zip"}, {"policy", "keep_both"}, {"password", nullptr}, {"opId", "z1"}});
       }},
      {"extract_archives",
       [&] {
         // Needs the archive the step before created under this name.
         return names({"pack.zip"}, {{"mode", "folder"}, {"destination", nullptr}, {"opId", "z2"}});
       }},
      // Search and the library.
      {"search_stream",
       [&] {
         return tab(
             {{"query", {{"text", "a"}, {"content", "needle"}}}, {"opId", "s1"}, {"fresh", true}, {"onUpdate", "ch"}});
       }},
      {"stop_search",
       [&] {
         return Json{{"tabId", left}};
       }},
      {"build_search_index",
       [&] {
         return tab({{"root", nullptr}, {"opId", "i1"}});
       }},
      {"save_library_item",
       [&] {
         return names({}, {{"kind", "query"}, {"name", "Mine"}, {"query", {{"text", "keep"}}}, {"remove", false}});
       }},
      {"save_library_item",
       [&] {
         // The collection gets two members, so that opening it below answers a list with records
         // in it to check.
         return names({"a.txt", "sub"}, {{"kind", "collection"}, {"name", "Picked"}, {"remove", false}});
       }},
      {"load_library", [] { return Json::object(); }},
      {"open_collection",
       [&] {
         return tab({{"name", "Picked"}});
       }},
      // Tags, jumps and analysis.
      {"tag_items",
       [&] {
         return names({"a.txt"}, {{"tags", {"red"}}});
       }},
      {"load_tags",
       [&] {
         return Json{{"path", here}};
       }},
      {"list_all_tags", [] { return Json::object(); }},
      {"jump_query",
       [] {
         return Json{{"query", "sub"}};
       }},
      {"folder_report",
       [&] {
         return tab({{"opId", "r1"}});
       }},
      {"folder_usage",
       [&] {
         return Json{{"path", here}, {"opId", "u1"}, {"onProgress", "ch"}};
       }},
      {"compare_folders",
       [&] {
         return Json{{"source", here + "/sub"}, {"destination", here + "/other"}, {"verify", true}, {"opId", "c1"}};
       }},
      {"apply_comparison",
       [&] {
         // The selection is made of row numbers from the comparison just answered, together with
         // its id. If the rows are [same, missing, missing], the list is [1, 2].
         const Json& compared = answers["compare_folders"];
         Json selected = Json::array();
         for (std::size_t i = 0; i < compared["rows"].size(); ++i)
           if (compared["rows"][i]["status"] == "missing") selected.push_back(i);
         return Json{{"id", compared["id"]}, {"selected", selected}, {"opId", "c2"}};
       }},
      {"jump_remove",
       [&] {
         return Json{{"path", here}};
       }},
      {"jump_clear", [] { return Json::object(); }},
      {"terminal_paths",
       [&] {
         // Two strings in braces become a JSON list. The library makes an object only when each
         // element is itself a pair that begins with a string, as in the outer braces.
         return Json{{"paths", {here, here + "/a.txt"}}};
       }},
      // Previews and pictures.
      {"thumbnail",
       [&] {
         return Json{{"path", here + "/pic.jpg"}, {"opId", "p0"}};
       }},
      {"estimate_images",
       [&] {
         return names({"pic.jpg"}, {{"maxSide", 32}, {"quality", 80}, {"toJpeg", false}});
       }},
      {"reduce_images",
       [&] {
         return names({"pic.jpg"}, {{"maxSide", 32}, {"quality", 80}, {"toJpeg", false}, {"opId", "p2"}});
       }},
      {"preview_text",
       [&] {
         return Json{{"path", here + "/a.txt"}, {"opId", "p1"}};
       }},
      {"save_text",
       [&] {
         // The revision comes from the preview in the step before, so the two must stay in this
         // order with no change to `a.txt` between them.
         return Json{{"path", here + "/a.txt"},
                     {"text", "alpha needle, saved\n"},
                     {"revision", answers["preview_text"]["revision"]}};
       }},
      // Settings, workspaces and sessions.
      {"load_config", [] { return Json::object(); }},
      {"save_settings",
       [] {
         return Json{{"patch", Json::object()}};
       }},
      {"save_keymaps",
       [] {
         return Json{{"patch", {{"bindings", Json::object()}}}};
       }},
      {"load_workspaces", [] { return Json::object(); }},
      {"create_workspace",
       [&] {
         return Json{{"draft", draft}, {"captureTabs", true}};
       }},
      {"create_workspace",
       [&] {
         return Json{{"draft", draft}, {"captureTabs", false}};
       }},
      {"update_workspace",
       [&] {
         return Json{{"id", made[0]}, {"patch", {{"name", "Beta"}}}};
       }},
      {"capture_workspace",
       [&] {
         return Json{{"id", made[0]}, {"view", {{"sidebarWidth", 240}}}};
       }},
      {"set_default_workspace",
       [&] {
         return Json{{"id", made[0]}};
       }},
      {"reorder_workspaces",
       [&] {
         // Both ids in reverse order of creation. The two create steps must have run, or the
         // indexes would reach past the end of `made`.
         return Json{{"order", {made[1], made[0]}}};
       }},
      {"switch_workspace",
       [&] {
         return Json{{"id", made[0]}, {"reset", false}, {"terminals", nullptr}};
       }},
      {"save_workspace_view",
       [] {
         return Json{{"patch", {{"split", true}}}};
       }},
      {"save_session", [] { return Json::object(); }},
      {"take_restored_terminals", [] { return Json::object(); }},
      {"take_opened_folders", [] { return Json::object(); }},
      {"delete_workspace",
       [&] {
         // Deletes the second workspace, not the first, which was switched to above.
         return Json{{"id", made[1]}};
       }},
      // The desktop.
      {"google_drive_available", [] { return Json::object(); }},
      {"google_drive_cancel_sign_in", [] { return Json::object(); }},
      {"launched_with_folder", [] { return Json::object(); }},
      {"opened_by_tovrel", [] { return Json::object(); }},
      {"directory_shortcut",
       [&] {
         return Json{{"path", here}};
       }},
      {"windows_file_info",
       [&] {
         return Json{{"path", here + "/a.txt"}};
       }},
      {"cpu_arch", [] { return Json::object(); }},
  };

  for (const auto& step : steps) {
    // The arguments are built only now, then the command runs, and its answer goes through text
    // and back, so the check sees what survives the bridge and not the value in memory.
    const Json answer = as_sent(expect_answer(step.command, call(step.command, step.args())));
    const auto* entry = catalogue::find(step.command);
    // Ends the test for an unknown command, because the lines below read through the pointer. The
    // other checks only record a failure and let the table go on.
    ASSERT_NE(entry, nullptr) << step.command;
    EXPECT_NE(entry->answer, "unknown") << step.command << " declares no record for its answer";
    EXPECT_EQ(check.mismatch(answer, entry->answer, step.command), "") << shown(answer);
    // Stored after the checks and before the next step's arguments are made, which may read it.
    answers[step.command] = answer;
    if (step.command == "init_state") {
      state = answer;
      // The conversion to a string throws if the id is of another type, so a wrong shape here
      // stops the test.
      left = answer["left_pane"]["tabs"][0]["id"];
    } else if (step.command == "new_tab" || step.command == "reopen_tab") {
      right = answer["active_tab_id"];
    } else if (step.command == "rename_preview") {
      plan = answer["id"];
    } else if (step.command == "create_workspace") {
      made.push_back(answer["id"]);
    } else if (step.command == "retry_operation") {
      // Shows that the copy took place after the conflict was removed; a list of names of the
      // right type alone would not tell.
      EXPECT_EQ(answer["names"], Json::array({"a.txt"})) << "the retried copy ran";
    }
  }
  // The lists checked above were not empty: the records inside them were checked too.
  const std::pair<const char*, Json> lists[] = {{"open_collection", answers["open_collection"]},
                                                {"operation_history", answers["operation_history"]},
                                                {"list_entries", answers["list_entries"]},
                                                {"sidebar places", answers["sidebar"]["places"]},
                                                {"rename_preview rows", answers["rename_preview"]["rows"]},
                                                {"retry_operation names", answers["retry_operation"]["names"]}};
  // Null counts as empty too, so a key that is absent from its answer, and so reads as null, fails
  // here as well.
  for (const auto& [what, list] : lists) EXPECT_FALSE(list.empty()) << what;
}

// The commands that need a server, a password store, a mounted share or a second window, against real
// ones where they run here: vsftpd, Apache's WebDAV, s3rver and gnome-keyring on the loopback interface.
// The rest meet stand-ins on the PATH: the stand-in Google server with an `xdg-open` that allows access
// at once, a GVfs share folder whose `gio` unmounts it by succeeding (the desktop's unmount tools do not
// run here), and a program image that records how a new window was started.
class AnswerRecordsOnServers : public AnswerRecords {
 protected:
  static constexpr const char* kDavUser = "dora";
  static constexpr const char* kDavPassword = "s3cret:pw";
  // Names the share's folder both where `prepare` creates it and where the unmount step points, so
  // the two can't drift apart.
  static constexpr const char* kShare = "smb-share:server=nas,share=photos";

  // Runs once for the suite, before its first test. The S3 server is shared by the tests, and the
  // process id in its folder name keeps runs side by side apart. `answers` is the bucket that the
  // S3 form names.
  static void SetUpTestSuite() {
    tovrel::testing::Keyring::get();
    s3_ = new tovrel::testing::S3rverPeer(
        fs::path(TOVREL_BUILD_DIR) / "tmp" / ("s3rver-answers-" + std::to_string(::getpid())), {"answers"});
  }
  // The suite owns the server through a plain pointer, so it is deleted here. Setting it to null
  // leaves no dangling pointer behind.
  static void TearDownTestSuite() {
    delete s3_;
    s3_ = nullptr;
  }

  // Fills the test folder first, then starts the servers, writes the programs and last sets the
  // environment, which needs the address of the running Google server.
  void prepare() override {
    AnswerRecords::prepare();
    ftp = std::make_unique<tovrel::testing::LoopbackVsftpd>(work / "ftp", tovrel::testing::LoopbackVsftpd::Form::plain);
    std::ofstream(ftp->root / "notes.txt") << "hello";
    dav = std::make_unique<tovrel::testing::ApachePeer>(kDavUser, kDavPassword);
    // The folder behind `/dav` exists before the server starts, and the connection form points at
    // it.
    fs::create_directories(fs::path(dav->files()) / "dav");
    dav->start();
    google = std::make_unique<tovrel::testing::FakeGoogle>();
    // Lies at `gvfs` under the folder that XDG_RUNTIME_DIR is set to below, and holds a subfolder
    // so that it is not empty.
    fs::create_directories(work / "run/gvfs" / kShare / "2024");
    const auto bin = work / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "gio") << "#!/bin/sh\nexit 0\n";
    // Plays the browser: it takes the redirect address and the state from the sign-in link, then
    // calls that address with a fixed code and the same state. The script begins right after the
    // opening bracket because `#!` has to be the first two bytes of the file.
    std::ofstream(bin / "xdg-open") << R"(#!/usr/bin/env python3
import sys, urllib.parse, urllib.request
q = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(sys.argv[1]).query))
urllib.request.urlopen(q["redirect_uri"] + "/?code=good-code&state=" + urllib.parse.quote(q["state"])).read()
)";
    // Writes one argument a line to a temporary file and then renames it, so `launched` appears
    // only when its content is complete and a test waiting for it can't see half of it.
    std::ofstream(work / "program.sh") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > " << (work / "launched").string()
                                       << ".tmp && mv " << (work / "launched").string() << ".tmp "
                                       << (work / "launched").string() << "\n";
    // Files written through a stream are not executable, and without this the three programs could
    // not be started.
    for (const auto& program : {bin / "gio", bin / "xdg-open", work / "program.sh"})
      fs::permissions(program, fs::perms::owner_all);
    // The script folder comes first on the PATH, so its `gio` and `xdg-open` are found before the
    // system's, while the shell and Python still come from the system folders. The list's type is
    // spelled out because `emplace` can't deduce it from nested braces.
    env.emplace(std::initializer_list<std::pair<const char*, std::string>>{{"XDG_RUNTIME_DIR", (work / "run").string()},
                                                                           {"PATH", bin.string() + ":/usr/bin:/bin"},
                                                                           {"APPIMAGE", (work / "program.sh").string()},
                                                                           {"TOVREL_GOOGLE_API_URL", google->base()},
                                                                           {"TOVREL_GOOGLE_OAUTH_URL", google->base()},
                                                                           {"TOVREL_GOOGLE_CLIENT_ID", "client-1"}});
  }
  // Undoes `prepare` in reverse: the environment scope ends first, while the servers it names
  // still run, and then the servers go.
  void release() override {
    env.reset();
    google.reset();
    dav.reset();
    ftp.reset();
  }

  std::unique_ptr<tovrel::testing::LoopbackVsftpd> ftp;
  std::unique_ptr<tovrel::testing::ApachePeer> dav;
  std::unique_ptr<tovrel::testing::FakeGoogle> google;
  // Optional so that the scope can begin in `prepare`, when the addresses are known, and end in
  // `release` ahead of the servers.
  std::optional<tovrel::testing::EnvScope> env;
  static tovrel::testing::S3rverPeer* s3_;
};

tovrel::testing::S3rverPeer* AnswerRecordsOnServers::s3_ = nullptr;

TEST_F(AnswerRecordsOnServers, EveryAnswerIsItsDeclaredRecord) {
  const Conformance check;
  std::map<std::string, Json> answers;
  // The FTP and S3 forms leave the password or secret key out, as their commands take it as a
  // separate argument. The WebDAV form has it inside.
  const Json ftp_form = {{"host", "127.0.0.1"},
                         {"port", ftp->port},
                         {"username", tovrel::testing::LoopbackVsftpd::kUser},
                         {"security", "plain"},
                         {"root", ""}};
  const Json dav_form = {{"endpoint", dav->url("/dav")}, {"username", kDavUser}, {"password", kDavPassword}};
  const Json s3_form = {{"endpoint", s3_->endpoint()},
                        {"bucket", "answers"},
                        {"region", "us-east-1"},
                        {"prefix", ""},
                        {"access_key", tovrel::testing::S3rverPeer::kAccessKey}};
  // Builds the argument from the target that a save step answered. It is called from within the
  // steps' lambdas, so the save has to stand earlier in the table.
  auto target = [&](const char* saved) { return Json{{"target", answers[saved]["target"]}}; };
  const std::string share = "local://" + (work / "run/gvfs" / kShare).string();

  // Each connection is tested, saved and read back before any is forgotten, because the details
  // and forget steps both use the target of the save.
  const std::vector<Step> steps = {
      {"init_state", [] { return Json::object(); }},
      {"ftp_test",
       [&] {
         return Json{{"connection", ftp_form}, {"password", tovrel::testing::LoopbackVsftpd::kPassword}};
       }},
      {"ftp_save",
       [&] {
         return Json{{"connection", ftp_form}, {"password", tovrel::testing::LoopbackVsftpd::kPassword}};
       }},
      {"ftp_details", [&] { return target("ftp_save"); }},
      {"webdav_test", [&] { return dav_form; }},
      {"webdav_save", [&] { return dav_form; }},
      {"webdav_details", [&] { return target("webdav_save"); }},
      {"s3_test",
       [&] {
         return Json{
             {"connection", s3_form}, {"secretKey", tovrel::testing::S3rverPeer::kSecretKey}, {"sessionToken", ""}};
       }},
      {"s3_save",
       [&] {
         return Json{
             {"connection", s3_form}, {"secretKey", tovrel::testing::S3rverPeer::kSecretKey}, {"sessionToken", ""}};
       }},
      {"s3_details", [&] { return target("s3_save"); }},
      {"ftp_forget", [&] { return target("ftp_save"); }},
      {"webdav_forget", [&] { return target("webdav_save"); }},
      {"s3_forget", [&] { return target("s3_save"); }},
      {"unmount",
       [&] {
         return Json{{"path", share}, {"eject", false}};
       }},
      {"google_drive_sign_in", [] { return Json::object(); }},
      {"google_drive_sign_out",
       [&] {
         // The account is the one the sign-in step answered, so signing out must follow it.
         return Json{{"account", answers["google_drive_sign_in"]["account"]}};
       }},
      {"open_window",
       [&] {
         return Json{{"path", folder.string()}};
       }},
  };

  // The same checks as in the larger table. No ids are picked out here, since the steps read what
  // they need from `answers`.
  for (const auto& step : steps) {
    const Json answer = as_sent(expect_answer(step.command, call(step.command, step.args())));
    const auto* entry = catalogue::find(step.command);
    ASSERT_NE(entry, nullptr) << step.command;
    EXPECT_NE(entry->answer, "unknown") << step.command << " declares no record for its answer";
    EXPECT_EQ(check.mismatch(answer, entry->answer, step.command), "") << shown(answer);
    answers[step.command] = answer;
  }
  // What each dialog saved is what its details read back.
  for (const std::string kind : {"ftp", "webdav", "s3"}) EXPECT_EQ(answers[kind + "_save"], answers[kind + "_details"]);
  // The new window was started.
  EXPECT_TRUE(tovrel::testing::eventually([&] { return fs::exists(work / "launched"); }, std::chrono::seconds(30)));
}

// The messages the channels of a test carried, as the page receives them.
class SentMessages {
 public:
  // Messages may arrive while the test is reading, so each method takes the lock for its whole
  // body.
  void add(Json message) {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(message));
  }
  // The messages so far, which are then forgotten.
  std::vector<Json> take() {
    std::lock_guard lock(mutex_);
    // Hands the list over and leaves an empty one in a single step under the lock, so no message
    // is lost or given out twice.
    return std::exchange(messages_, {});
  }
  std::optional<Json> last() {
    std::lock_guard lock(mutex_);
    // Gives a copy, which stays valid after the lock is released. No message at all is nullopt,
    // which differs from a message that is JSON null.
    return messages_.empty() ? std::nullopt : std::optional<Json>(messages_.back());
  }

 private:
  std::mutex mutex_;
  std::vector<Json> messages_;
};

// Puts what a command sends into the shared store. Both ways of sending end as parsed text, so a
// message looks the same whether it was sent as a value or as text, and malformed text throws.
class RecordingChannel final : public commands::Channel {
 public:
  explicit RecordingChannel(std::shared_ptr<SentMessages> sent) : sent_(std::move(sent)) {}
  void send(Json message) override { sent_->add(Json::parse(core::to_text(message))); }
  void send_text(std::string text) override { sent_->add(Json::parse(text)); }

 private:
  std::shared_ptr<SentMessages> sent_;
};

// Every message a command sends on its channel, as the page receives it, is the record the catalogue
// declares for that channel: the listings' updates and a terminal's output up to its end.
TEST_F(AnswerRecords, EveryChannelMessageIsItsDeclaredRecord) {
  const Conformance check;
  auto sent = std::make_shared<SentMessages>();
  // Replaces the host's way of opening channels before any command runs. Whatever id is asked for,
  // the new channel writes to the same store, and the shared pointer keeps that store alive for
  // channels that outlast the test body.
  app->host().open_channel = [sent](const Json&) -> std::shared_ptr<commands::Channel> {
    return std::make_shared<RecordingChannel>(sent);
  };
  const std::string here = local_uri(folder);
  const Json state = expect_answer("init_state", call("init_state"));
  const std::string left = state["left_pane"]["tabs"][0]["id"];
  // The change of folder comes first because going back needs a folder to go back to.
  const std::vector<Step> steps = {
      {"change_dir",
       [&] {
         return Json{{"paneId", "left"}, {"tabId", left}, {"newPath", here + "/sub"}, {"onUpdate", "ch"}};
       }},
      {"go_history",
       [&] {
         return Json{{"paneId", "left"}, {"tabId", left}, {"forward", false}, {"onUpdate", "ch"}};
       }},
      {"terminal_open",
       [&] {
         return Json{{"id", 7}, {"path", here}, {"cols", 80}, {"rows", 24}, {"onOutput", "ch"}};
       }},
  };
  for (const auto& step : steps) {
    expect_answer(step.command, call(step.command, step.args()));
    if (step.command == "terminal_open") {
      // The session's end is a message too.
      expect_answer("terminal_close", call("terminal_close", Json{{"id", 7}}));
      // A terminal's end arrives as a null message. Waiting for it before the messages are taken
      // makes sure that it is among those checked.
      EXPECT_TRUE(tovrel::testing::eventually([&] { return sent->last() == Json(nullptr); }));
    }
    const auto* entry = catalogue::find(step.command);
    ASSERT_NE(entry, nullptr) << step.command;
    // Finds the command's first parameter of the channel type. Its `message` is the type declared
    // for what is sent there, and its `key` names the channel in failures.
    const auto channel = std::ranges::find(entry->params, catalogue::ArgType::channel, &catalogue::Param::type);
    ASSERT_NE(channel, entry->params.end()) << step.command;
    // Taking empties the store, so the next step's messages are checked against its own channel's
    // type and not this one's.
    const auto messages = sent->take();
    EXPECT_FALSE(messages.empty()) << step.command << " sent nothing on its channel";
    for (const auto& message : messages)
      EXPECT_EQ(check.mismatch(message, channel->message, step.command + " " + channel->key), "") << shown(message);
  }
}

// A command declared to answer nothing only fails here, with a plain failure record.
TEST_F(AnswerRecords, CommandsOfOtherSystemsOnlyFail) {
  const Conformance check;
  // No `init_state` runs here, so the tab id is a fixed text and not one taken from an answer.
  const std::vector<Step> steps = {
      {"native_drag",
       [] {
         return Json{{"paneId", "left"}, {"tabId", "t"}, {"fileNames", Json::array()}};
       }},
      {"windows_shell",
       [] {
         return Json{{"paneId", "left"}, {"tabId", "t"}, {"fileNames", Json::array()}, {"action", "copy"}};
       }},
      {"windows_connect_network",
       [] {
         return Json{{"address", "\\\\host\\share"}};
       }},
      {"windows_integration",
       [] {
         return Json{{"action", "status"}};
       }},
      {"mac_file_viewer",
       [] {
         return Json{{"action", "status"}};
       }},
  };
  for (const auto& step : steps) {
    // No value fits `never`, so there is no answer to check. What remains is that the call fails
    // and that the failure is a proper record.
    EXPECT_EQ(catalogue::find(step.command)->answer, "never") << step.command;
    const auto reply = call(step.command, step.args());
    EXPECT_FALSE(reply.ok) << step.command;
    // The failure goes through text and back like an answer, and must have a text `kind` and
    // `message`, a `service` that is text or null, and nothing else.
    EXPECT_EQ(check.mismatch(as_sent(reply.value), "Failure", step.command), "");
  }
}

}  // namespace
