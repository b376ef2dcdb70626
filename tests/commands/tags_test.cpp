// The tag commands through the dispatcher on real files, the tag file as python's json module reads
// it, and two processes tagging at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/headless.hpp"
#include "support/shown.hpp"

namespace fs = std::filesystem;
using tovrel::Json;
using namespace tovrel::testing;

namespace {

// Runs the tag commands on real files and checks both their answers and the tag file they leave on
// disk. Most tests call start first, which opens a folder in the left pane and keeps the tab id
// that on needs to build the arguments for tag_items. The stored file is then read back either
// byte for byte or through python_view, so a second JSON reader has to agree with what was
// written. The last test goes another way: it writes command scripts and runs them in two
// processes sharing one config directory.
class TagCommands : public HeadlessTest {
 protected:
  fs::path tag_file() const { return work / "config" / "tags.json"; }

  // Must run before on, which copies tab into its arguments. The id is read from the answer to
  // init_state, and change_dir then makes dir the folder in which bare file names are looked up.
  void start(const fs::path& dir) {
    Json app_state = ok("init_state");
    tab = app_state["left_pane"]["tabs"][0]["id"];
    ok("change_dir", {{"paneId", "left"}, {"tabId", tab}, {"newPath", local_uri(dir)}, {"onUpdate", "ch"}});
  }
  Json on(std::vector<std::string> names, std::vector<std::string> tags) const {
    return {{"paneId", "left"}, {"tabId", tab}, {"fileNames", std::move(names)}, {"tags", std::move(tags)}};
  }
  // The tag file as python reads it, written back compactly with sorted keys.
  std::string python_view() const {
    // Starts at -1 so that a status never filled in cannot pass for success.
    int status = -1;
    std::string out = capture(
        "python3 -c 'import json,sys; print(json.dumps(json.load(open(sys.argv[1])), "
        "sort_keys=True, separators=(\",\", \":\")))' " +
            quoted(tag_file().string()),
        &status);
    EXPECT_EQ(status, 0) << out;
    // Drops the newline that print adds; the JSON itself is on one line because json.dumps escapes
    // newlines inside strings.
    return out.substr(0, out.find('\n'));
  }

  std::string tab;
};

TEST_F(TagCommands, SetsListsAndLoadsTagsOfRealFilesAsStored) {
  for (auto name : {"a.txt", "b.txt", "sub/c.txt"}) write(folder / name, "x");
  start(folder);
  const std::string a = local_uri(folder / "a.txt"), b = local_uri(folder / "b.txt"), sub = local_uri(folder / "sub");

  // Answered as stored: trimmed, empty ones dropped, in byte order, once each.
  EXPECT_EQ(ok("tag_items", on({"a.txt", "b.txt", "sub"}, {" work ", "Work", "work", "", "work\n"})),
            (Json{{a, {"Work", "work"}}, {b, {"Work", "work"}}, {sub, {"Work", "work"}}}));
  // A second call replaces the tags instead of adding to them: a.txt had Work and work, and ends
  // with later and work.
  ok("tag_items", on({"a.txt"}, {"later", "work"}));
  // Tags that all trim to nothing clear the file's entry, so b.txt is absent from the load_tags
  // answer below.
  EXPECT_EQ(ok("tag_items", on({"b.txt"}, {" ", ""})), (Json{{b, Json::array()}}));

  EXPECT_EQ(ok("load_tags", {{"path", local_uri(folder)}}), (Json{{a, {"later", "work"}}, {sub, {"Work", "work"}}}));
  EXPECT_EQ(ok("load_tags", {{"path", local_uri(folder) + "/"}}), ok("load_tags", {{"path", local_uri(folder)}}));
  // Only entries directly inside the asked folder are returned. The tags of sub itself belong to
  // its parent's listing, and c.txt was never tagged.
  EXPECT_EQ(ok("load_tags", {{"path", local_uri(folder / "sub")}}), Json::object());
  // Highest count first: work is on a.txt and sub, so 2. Work and later tie at 1 and come in byte
  // order, capital W before small l.
  EXPECT_EQ(ok("list_all_tags"), Json::parse(R"([["work",2],["Work",1],["later",1]])"));

  const std::string p = (folder / "a.txt").string(), s = (folder / "sub").string();
  // Keys in the file are plain paths, while the commands answer with URIs.
  EXPECT_EQ(python_view(),
            R"({"entries":{")" + p + R"(":["later","work"],")" + s + R"(":["Work","work"]},"version":1})");
  // The 17 characters cover the first two lines and show that the file is stored indented by two
  // spaces.
  EXPECT_EQ(read_file(tag_file()).substr(0, 17), "{\n  \"entries\": {\n");
}

TEST_F(TagCommands, RefusesTagsBeyondTheLimitsAndLeavesTheFileAlone) {
  write(folder / "a.txt", "x");
  start(folder);
  ok("tag_items", on({"a.txt"}, {"keep"}));
  const std::string before = read_file(tag_file());
  std::vector<std::string> seventeen;
  // t0 to t16 all differ, so dropping duplicates cannot bring the count down to 16.
  for (int i = 0; i < 17; ++i) seventeen.push_back("t" + std::to_string(i));
  struct Case {
    std::vector<std::string> tags;
    std::string why;
  };
  // The tab stands inside the tag because one at either end would be trimmed away, as the newline
  // in "work\n" is.
  for (const auto& c : std::vector<Case>{{seventeen, "17 tags"},
                                         {{std::string(65, 'x')}, "65 bytes"},
                                         {{"in\tside"}, "a tab inside"},
                                         {{"bell\x07"}, "a control character"}}) {
    EXPECT_EQ(failure("tag_items", on({"a.txt"}, c.tags)), "Use up to 16 tags, each at most 64 bytes") << c.why;
    EXPECT_EQ(read_file(tag_file()), before) << c.why;
  }
  // Seventeen copies of one tag are one tag; 64 bytes are allowed.
  std::vector<std::string> copies(17, "same");
  EXPECT_EQ(ok("tag_items", on({"a.txt"}, copies))[local_uri(folder / "a.txt")], Json::array({"same"}));
  ok("tag_items", on({"a.txt"}, {std::string(64, 'y')}));
  EXPECT_EQ(failure("tag_items", on({"nope.txt"}, {"x"})), "nope.txt is not in " + local_uri(folder));
}

TEST_F(TagCommands, KeepsOtherKeysAndRefusesFilesItCannotReadUnchanged) {
  write(folder / "a.txt", "x");
  start(folder);
  const auto args = on({"a.txt"}, {"t"});
  const Json load = {{"path", local_uri(folder)}};

  // An extra key survives a change.
  write(tag_file(), R"({"entries": {}, "version": 1, "zeta": [1, {"b": 2}]})");
  ok("tag_items", args);
  // The view is compact with sorted keys, so this text matches however the file is indented.
  EXPECT_NE(python_view().find(R"("zeta":[1,{"b":2}])"), std::string::npos) << python_view();

  // 8 MiB exactly is read: the document padded with spaces.
  std::string padded = R"({"entries": {}, "version": 1})";
  // Trailing spaces are valid JSON whitespace, so only the size changes, to 8388608 bytes.
  padded.resize(8 * 1024 * 1024, ' ');
  write(tag_file(), padded);
  EXPECT_EQ(ok("load_tags", load), Json::object());

  struct Case {
    std::string text, message, why;
  };
  // Messages are compared as prefixes, which lets the parser's own detail follow "Invalid tag
  // file: ".
  for (const auto& c : std::vector<Case>{
           {padded + " ", "Tag file exceeds 8 MiB", "8 MiB and one byte"},
           {R"({"entries": {)", "Invalid tag file: ", "corrupt"},
           {R"({"entries": {}, "version": 2})", "Unsupported tag file; left unchanged", "a newer version"},
           {R"({"entries": {}, "version": "1"})", "Unsupported tag file; left unchanged", "a version in text"},
           {R"({"entries": {}, "version": 1.0})", "Unsupported tag file; left unchanged", "a version as a fraction"},
           {R"({"entries": [], "version": 1})", "Unsupported tag file; left unchanged", "entries not an object"},
           {R"([1])", "Unsupported tag file; left unchanged", "not an object"},
       }) {
    write(tag_file(), c.text);
    // tag_items is among the three because a command that writes must also refuse, and must not
    // replace the file with a fresh one.
    for (const auto& [name, a] : std::vector<std::pair<std::string, Json>>{
             {"tag_items", args}, {"list_all_tags", Json::object()}, {"load_tags", load}}) {
      EXPECT_EQ(failure(name, a).substr(0, c.message.size()), c.message) << c.why << " " << name;
    }
    EXPECT_EQ(read_file(tag_file()), c.text) << c.why;
  }

  // An entry that is not a list of texts fails listing and loading with the reader's message.
  write(tag_file(), R"({"entries": {")" + (folder / "a.txt").string() + R"(": "t"}, "version": 1})");
  EXPECT_EQ(failure("list_all_tags"), R"(invalid type: string "t", expected a sequence)");
  EXPECT_EQ(failure("load_tags", load), R"(invalid type: string "t", expected a sequence)");
}

// Two processes (two windows) tag 200 files each at the same time; neither loses a change.
TEST_F(TagCommands, TwoProcessesTaggingAtOnceLoseNothing) {
  const fs::path config = work / "config";
  std::string both;
  for (const std::string side : {"one", "two"}) {
    fs::path dir = folder / side;
    // The whole script is fixed before the process starts, so the tab id is written out as tab-1
    // instead of being taken from the init_state answer.
    Json script = Json::array(
        {Json{{"command", "init_state"}, {"args", Json::object()}},
         Json{{"command", "change_dir"},
              {"args",
               {{"paneId", "left"}, {"tabId", "tab-1"}, {"newPath", local_uri(dir)}, {"onUpdate", "$channel"}}}}});
    // Each file gets its own tag_items call, giving 200 separate changes per process to the shared
    // file and many chances to overlap.
    for (int i = 0; i < 200; ++i) {
      std::string name = "f" + std::to_string(i);
      write(dir / name, "x");
      script.push_back(
          Json{{"command", "tag_items"},
               {"args", {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileNames", {name}}, {"tags", {side}}}}});
    }
    std::ofstream(work / (side + ".json")) << script.dump();
    // The closing & puts each process in the background, so both run at once.
    both += std::string(TOVREL_BUILD_DIR) + "/tests/tools/invoke --config " + quoted(config.string()) + " " +
            quoted((work / (side + ".json")).string()) + " > " + quoted((work / (side + ".out")).string()) + " 2>&1 & ";
  }
  int status = -1;
  // A shell wait without operands returns 0 whatever the jobs returned, so failed commands are
  // looked for in the .out files, complete only after it.
  capture(both + "wait", &status);
  EXPECT_EQ(status, 0);
  for (const std::string side : {"one", "two"}) {
    std::string out = read_file(work / (side + ".out"));
    EXPECT_EQ(out.find(R"("ok":false)"), std::string::npos) << out.substr(0, 2000);
  }
  std::string counted = capture(
      "python3 -c 'import json,sys,collections; e=json.load(open(sys.argv[1]))[\"entries\"]; "
      "print(len(e), sorted(collections.Counter(t for v in e.values() for t in v).items()))' " +
      quoted((config / "tags.json").string()));
  // The two folders share no paths, so 2 times 200 entries must remain; a change overwritten by
  // the other process would lower a count.
  EXPECT_EQ(counted, "400 [('one', 200), ('two', 200)]\n");
}

}  // namespace
