// Names that are not UTF-8, by name through a headless backend on real files: listed in their reversible
// text form (each stray byte as U+10FF00 + byte), and acted on with that form: renamed, trashed and
// brought back, linked, inspected. What is on disk is read back byte for byte with `find`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/text.hpp"
#include "support/headless.hpp"
#include "support/shell.hpp"

namespace fs = std::filesystem;
using namespace tovrel;
using ::testing::Contains;
using ::testing::Not;
using tovrel::testing::capture;
using tovrel::testing::local_uri;
using tovrel::testing::nonempty_lines;
using tovrel::testing::quoted;
using tovrel::testing::write;

namespace {

// Two names a lossy decoding makes alike, and one that holds a code point of the escape range itself.
const std::string kFF = "bad\xff.txt";
const std::string kFE = "bad\xfe.txt";
const std::string kLiteral = "lit\xf4\x8f\xbd\x81";  // U+10FF41, valid UTF-8

// The text form the page sees and sends back.
const std::string kFFText = "bad\xf4\x8f\xbf\xbf.txt";  // U+10FFFF
const std::string kFEText = "bad\xf4\x8f\xbf\xbe.txt";  // U+10FFFE
const std::string kLiteralText = "lit\xf4\x8f\xbf\xb4\xf4\x8f\xbe\x8f\xf4\x8f\xbe\xbd\xf4\x8f\xbe\x81";

class ByteNames : public tovrel::testing::HeadlessTest {
 protected:
  void prepare() override { make_trash(); }

  void start() {
    Json app_state = ok("init_state");
    tab = app_state["left_pane"]["tabs"][0]["id"];
    ok("change_dir", {{"paneId", "left"}, {"tabId", tab}, {"newPath", local_uri(folder)}, {"onUpdate", "ch"}});
  }
  Json selection(std::vector<std::string> names) const {
    return {{"paneId", "left"}, {"tabId", tab}, {"fileNames", std::move(names)}};
  }
  // The names the tab shows.
  std::set<std::string> shown() {
    Json t = ok("tab_listing", {{"tabId", tab}});
    std::set<std::string> out;
    for (const auto& f : t["files"]) out.insert(f["name"].get<std::string>());
    return out;
  }
  // The entries of a folder as `find` names them, byte for byte ("name" or "name -> target").
  static std::set<std::string> on_disk(const fs::path& dir) {
    auto lines =
        nonempty_lines(capture("find " + quoted(dir.string()) +
                               " -mindepth 1 -maxdepth 1 \\( -type l -printf '%f -> %l\\n' \\) -o -printf '%f\\n'"));
    return {lines.begin(), lines.end()};
  }

  std::string tab;
};

}  // namespace

TEST_F(ByteNames, TheTextFormIsReversibleAndLeavesPlainTextAlone) {
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"plain.txt", "plain.txt"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {kFF, kFFText},
      {kLiteral, kLiteralText},
      {"\xe2\x82", "\xf4\x8f\xbf\xa2\xf4\x8f\xbe\x82"},                      // a cut sequence: each byte on its own
      {"\xed\xa0\x80", "\xf4\x8f\xbf\xad\xf4\x8f\xbe\xa0\xf4\x8f\xbe\x80"},  // a surrogate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::text_of_bytes(c.bytes), c.text);
    EXPECT_TRUE(text::is_valid_utf8(text::text_of_bytes(c.bytes)));
    EXPECT_EQ(text::bytes_of_text(c.text), c.bytes);
  }
}

TEST_F(ByteNames, NamesOfAnyBytesAreListedApartAndCanBeActedOn) {
  write(folder / kFF, "ff");
  write(folder / kFE, "fe");
  write(folder / kLiteral, "literal");
  start();

  // Listed apart, in text form, with no replacement character.
  EXPECT_EQ(shown(), (std::set<std::string>{kFFText, kFEText, kLiteralText}));

  // Properties of one of them.
  Json p = ok("properties", selection({kFEText}));
  EXPECT_EQ(p["name"], kFEText);
  EXPECT_EQ(p["size"], 2);

  // Renamed by its text form; a new name may carry stray bytes too.
  ok("rename_item", {{"paneId", "left"}, {"tabId", tab}, {"fileName", kFFText}, {"newName", "x" + kFEText}});
  EXPECT_EQ(on_disk(folder), (std::set<std::string>{"x" + kFE, kFE, kLiteral}));

  // A link beside it, pointing at its real path.
  Json links = ok("make_links", selection({kLiteralText}));
  EXPECT_EQ(links["errors"], Json::array());
  EXPECT_THAT(on_disk(folder), Contains("Link to " + kLiteral + " -> " + (folder / kLiteral).string()));

  // Trashed, then brought back by undo with its bytes.
  Json trashed = ok("trash_items", selection({kFEText}));
  EXPECT_EQ(trashed["errors"], Json::array());
  EXPECT_THAT(on_disk(folder), Not(Contains(kFE)));
  EXPECT_EQ(on_disk(trash_files()), (std::set<std::string>{kFE}));
  ok("undo");
  EXPECT_THAT(on_disk(folder), Contains(kFE));
  EXPECT_EQ(capture("cat " + quoted((folder / kFE).string())), "fe");
}
