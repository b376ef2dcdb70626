// The query record, name matching and scoring, the content matcher and the line search of one file,
// and the pattern handed to a server's grep.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "search/content.hpp"
#include "search/host_pattern.hpp"
#include "search/matcher.hpp"
#include "search/query.hpp"

using namespace tovrel;
using namespace tovrel::search;

namespace {

// Serves a string held in memory through the reader interface, at most chunk bytes a call. With
// the default of 7, sixteen bytes arrive as 7, 7, 2 and then 0, so a search has to join phrases
// and characters cut between two reads, and must not take a short read for the end.
class StringReader final : public vfs::Reader {
 public:
  explicit StringReader(std::string data, std::size_t chunk = 7) : data_(std::move(data)), chunk_(chunk) {}
  Result<std::size_t> read(std::span<std::byte> into, std::stop_token) override {
    // at_ never passes the size of the data, so the subtraction cannot wrap around. Once the
    // string is used up the minimum is 0, which is how the end is reported, and the copy then
    // moves nothing.
    std::size_t n = std::min({into.size(), data_.size() - at_, chunk_});
    std::memcpy(into.data(), data_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::string data_;
  std::size_t at_ = 0;
  std::size_t chunk_;
};

// Runs one whole search over a text: builds the matcher, feeds the text in reads of 7 bytes and
// returns the lines found. The default cap of 1 << 30 bytes is far above any text used here, so
// only a test that passes its own cap is limited by it.
Lines inside(const std::string& data, const std::string& content, bool case_sensitive = false,
             std::uint64_t cap = 1 << 30) {
  auto m = ContentMatcher::make(content, case_sensitive);
  EXPECT_TRUE(m) << m.error().message;
  StringReader r(data);
  std::atomic<bool> stop{false};
  auto out = search_inside(r, cap, *m, stop);
  EXPECT_TRUE(out) << out.error().message;
  // A failed search has already been recorded by the expectation above. The empty result keeps
  // this function from reading a value that is not there.
  return out ? *out : Lines{};
}

}  // namespace

TEST(Query, ReadsDefaultsExplicitValuesAndRefusesWrongTypes) {
  // A query can be written as an object or as an array of values in field order. Both empty forms
  // must leave the fields at their defaults.
  for (const char* text : {"{}", "[]"}) {
    auto q = query_from_json(Json::parse(text));
    ASSERT_TRUE(q);
    EXPECT_EQ(*q, Query{}) << text;
    EXPECT_EQ(q->ignore, (std::vector<std::string>{".git", "node_modules"}));
    EXPECT_EQ(q->limit, 5000u);
  }
  // An explicit empty list replaces the default names; it is not merged with them, so a user can
  // search inside .git.
  EXPECT_TRUE(query_from_json(Json::parse(R"({"ignore": []})"))->ignore.empty());
  EXPECT_FALSE(query_from_json(Json::parse(R"({"root": null})"))->root);
  EXPECT_EQ(query_from_json(Json::parse(R"({"after": -5})"))->after, -5);
  // Keys are compared with their letter case. "Engine" is an unknown key, which is passed over
  // without an error, and engine keeps its default.
  EXPECT_EQ(query_from_json(Json::parse(R"({"Engine": "index"})"))->engine, "scan");
  EXPECT_EQ(query_from_json(Json::parse(R"({"kind": "file"})"))->kind, "file");
  // In the array form the position decides the field: the first value is the engine and the second
  // the text. Reordering the fields of the record would change what such an array means.
  EXPECT_EQ(query_from_json(Json::parse(R"(["index", "x"])"))->text, "x");
  // null is accepted only where a field may be absent, as with root above, not for a flag. A limit
  // must be a whole number from zero up, while after is signed and may be negative. A bare number
  // is neither of the two forms.
  for (const char* bad : {R"({"recursive": null})", R"({"limit": -1})", R"({"limit": 1.5})", R"({"after": "x"})",
                          R"({"text": 5})", "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18]", "5"}) {
    auto q = query_from_json(Json::parse(bad));
    EXPECT_FALSE(q) << bad;
    if (!q) {
      EXPECT_TRUE(q.error().message.starts_with("invalid ")) << q.error().message;
    }
  }
  // Both written forms read back to the same query.
  Query q;
  q.root = "local:///x";
  q.min_size = 3;
  q.before = -7;
  q.content = "needle";
  q.extensions = {"md"};
  // The same query goes through both writers: to_json keeps the order of the fields, so engine
  // comes first, and to_sorted_json orders the keys by name, so after comes first. The second is
  // also dumped to text and parsed again, as it would be when kept in a file.
  EXPECT_EQ(*query_from_json(to_json(q)), q);
  EXPECT_EQ(*query_from_json(Json::parse(to_sorted_json(q).dump())), q);
  EXPECT_EQ(to_sorted_json(q).begin().key(), "after");
  EXPECT_EQ(to_json(q).begin().key(), "engine");
}

// In "contains" mode the text is split at blanks and the terms may match in any order, so a text
// of blanks alone matches any name. A glob must cover the whole name and knows only * and ?, with
// brackets taken literally. A regex may match anywhere in the name. Without case sensitivity the
// first two modes also fold accents, but regex mode folds letter case only, so "cafe" finds "CAFE"
// and not "Café".
TEST(NameMatcher, MatchesByMode) {
  struct Case {
    const char* text;
    const char* mode;
    bool case_sensitive;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"", "contains", false, "anything", true},
      {"   ", "contains", false, "anything", true},
      {"  foo   bar ", "contains", false, "bar-foo.txt", true},
      {"  foo   bar ", "contains", false, "foo.txt", false},
      {"cafe", "contains", false, "Café.txt", true},
      {"cafe", "contains", false, "CAFE", true},
      {"cafe", "contains", false, "cafe\xCC\x81", true},
      {"ÇA", "contains", false, "ca", true},
      {"straße", "contains", false, "strasse", false},
      {"Cafe", "contains", true, "cafe", false},
      {"Cafe", "contains", true, "Café", false},
      {"a.b", "contains", false, "axb", false},
      {"*.txt", "glob", false, "a.txt", true},
      {"*.txt", "glob", false, ".txt", true},
      {"*.txt", "glob", false, "a.txt.bak", false},
      {"[ab]", "glob", false, "[ab]", true},
      {"[ab]", "glob", false, "a", false},
      {"?", "glob", false, "x", true},
      {"?", "glob", false, "xy", false},
      {".git", "glob", false, ".GIT", true},
      {".git", "glob", false, ".g\xC4\xB1t", true},
      {"^a", "regex", false, "abc", true},
      {"^a", "regex", false, "Abc", true},
      {"^a", "regex", true, "Abc", false},
      {"cafe", "regex", false, "CAFE", true},
      {"cafe", "regex", false, "Café", false},
      {"#$&-~", "contains", true, "x#$&-~y", true},
  };
  for (const auto& c : cases) {
    auto m = NameMatcher::make(c.text, c.mode, c.case_sensitive);
    ASSERT_TRUE(m) << c.text << ": " << m.error().message;
    EXPECT_EQ(m->is_match(c.name), c.match) << c.text << " / " << c.mode << " / " << c.name;
  }
}

// The length limit is checked before the mode, and the mode before the pattern is used. Each
// refusal has its own message.
TEST(NameMatcher, RefusesBadPatternsWithTheirMessages) {
  EXPECT_TRUE(NameMatcher::make(std::string(4096, 'a'), "contains", false));
  EXPECT_EQ(NameMatcher::make(std::string(4097, 'a'), "contains", false).error().message, kTooLong);
  std::string two_byte;
  for (int i = 0; i < 2049; ++i) two_byte += "é";
  // The limit counts bytes, not characters: 2049 letters of two bytes each make 4098 bytes, which
  // is over 4096.
  EXPECT_EQ(NameMatcher::make(two_byte, "contains", false).error().message, kTooLong);
  // Both the length and the mode are wrong here, and the length is what gets reported.
  EXPECT_EQ(NameMatcher::make(std::string(4097, 'a'), "Contains", false).error().message, kTooLong);
  EXPECT_EQ(NameMatcher::make("x", "Contains", false).error().message, "unknown matching mode");
  auto bad = NameMatcher::make("(", "regex", false);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("missing )"), std::string::npos) << bad.error().message;
  // A pattern typed in regex mode runs in time linear in the name: no catastrophic backtracking.
  auto heavy = NameMatcher::make("(a+)+$", "regex", false);
  ASSERT_TRUE(heavy);
  EXPECT_FALSE(heavy->is_match(std::string(5000, 'a') + "!"));
}

// A term equal to the name, or to the name without its last extension, rates 1000. At the start of
// the name it rates 600, at the start of a later word 400 and elsewhere 200. A word starts after a
// separator or at a capital that follows a small letter, but not after a digit, hence 200 for
// "2report". Several terms are averaged: "report pdf" on report.pdf gives (1000 + 400) / 2 = 700.
TEST(NameMatcher, RatesWhereTheTermsMatch) {
  struct Case {
    const char* text;
    const char* name;
    int quality;
  };
  const Case cases[] = {
      {"report", "report.pdf", 1000},     {"report", "report", 1000},
      {"report", "reports.pdf", 600},     {"report", "my-report.pdf", 400},
      {"report", "myReport.pdf", 400},    {"report", "myreport.pdf", 200},
      {"report", "2report", 200},         {"report", ".report", 400},
      {"report pdf", "report.pdf", 700},  {"archive.tar", "archive.tar.gz", 1000},
      {"archive", "archive.tar.gz", 600},
  };
  for (const auto& c : cases) {
    auto m = NameMatcher::make(c.text, "contains", false);
    EXPECT_EQ(m->quality(c.name), c.quality) << c.text << " on " << c.name;
  }
  // Glob and regex patterns have no terms to place, so a match rates a flat 200, even where "rep"
  // lies at the very start of the name.
  EXPECT_EQ(NameMatcher::make("*.pdf", "glob", false)->quality("report.pdf"), 200);
  EXPECT_EQ(NameMatcher::make("rep", "regex", false)->quality("report.pdf"), 200);
}

// The expected values add up from the quality, up to 80 for recency, minus 15 for each level of
// depth up to 300, minus the length of the name up to 40, plus a constant 40.
TEST(Score, AddsRecencyDepthAndLength) {
  const std::int64_t now = 10'000'000'000;
  vfs::FileMeta m;
  m.name = "report.pdf";
  m.modified = now - 2 * 3'600'000;
  // A file two hours old still earns the full 80 for recency: 1000 + 80 - 15 - 10 + 40 = 1095,
  // where 15 is for depth 1 and 10 for the ten characters of the name.
  EXPECT_EQ(score(1000, m, 1, now), 1095);
  // A time in the future, as a clock that runs ahead can leave, counts as just changed and earns
  // no more than 80.
  m.modified = now + 5;
  EXPECT_EQ(score(0, m, 0, now), 80 - 10 + 40);
  // Without a modification time the recency part is simply left out.
  m.modified.reset();
  EXPECT_EQ(score(0, m, 0, now), -10 + 40);
  m.name = std::string(55, 'x');
  // Depth 25 costs the same as depth 20, since 20 * 15 = 300 is the most it can take away. A name
  // of 55 characters likewise loses only 40.
  EXPECT_EQ(score(0, m, 25, now), -300 - 40 + 40);
  EXPECT_EQ(score(0, m, 20, now), -300 - 40 + 40);
  // The age here, the largest value minus the smallest, does not fit in 64 signed bits. If it
  // overflowed it could come out negative and look recent; the result has to be no recency at all,
  // leaving -40 + 40 = 0.
  m.modified = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(score(0, m, 0, std::numeric_limits<std::int64_t>::max()), 0);
}

TEST(ContentSearch, FindsLinesAsTheUserTypedThem) {
  // Unlike a name search, the phrase is matched as one piece, blanks included: two blanks in the
  // file do not match one in the phrase.
  EXPECT_EQ(inside("x\na foo bar b\n", "foo bar").total, 1u);
  EXPECT_EQ(inside("foo  bar\n", "foo bar").total, 0u);
  // Folding serves the comparison only. The line handed back keeps its own accents and capitals.
  EXPECT_EQ(inside("my Résumé\n", "resume").lines.at(0).text, "my Résumé");
  EXPECT_EQ(inside("foo\n", "Foo", true).total, 0u);
  EXPECT_EQ(inside("axb\na.b\n", "a.b").lines.at(0).line, 2u);
  EXPECT_EQ(inside("one\ntwo\nthree match\n", "match").lines.at(0).line, 3u);

  std::string seven;
  for (int i = 0; i < 7; ++i) seven += "hit " + std::to_string(i) + "\nmiss\n";
  auto s7 = inside(seven, "hit");
  EXPECT_EQ(s7.total, 7u);
  ASSERT_EQ(s7.lines.size(), 5u);
  EXPECT_EQ(s7.lines[4].line, 9u);
  std::string many;
  for (int i = 0; i < 150; ++i) many += "hit\n";
  // The count itself stops at 100, so a file of 150 hits reports 100.
  EXPECT_EQ(inside(many, "hit").total, 100u);

  auto long_line = inside(std::string(300, 'x') + "hit\r\n", "hit");
  // The match lies beyond the 240 characters that are kept, so the line is found but its shown
  // text does not contain the phrase.
  EXPECT_EQ(long_line.lines.at(0).text, std::string(240, 'x'));
  EXPECT_EQ(inside("hit\r\n", "hit").lines.at(0).text, "hit");
  // A byte that is not valid UTF-8 becomes U+FFFD in the shown text, so what is returned can go
  // into JSON.
  EXPECT_EQ(inside("hit \xFF\n", "hit").lines.at(0).text, "hit \xEF\xBF\xBD");
  // The last line without its line feed, and a line longer than the line buffer.
  EXPECT_EQ(inside("a\nlast hit", "hit").lines.at(0).line, 2u);
  EXPECT_EQ(inside(std::string(200'000, 'y') + " hit\nz hit\n", "hit").total, 2u);
}

// An ASCII phrase in ASCII text is matched in any letter case wherever it lies (first and last bytes
// anywhere in a block of sixteen); text with other characters keeps the full folding.
TEST(ContentSearch, AnAsciiPhraseMatchesInAnyLetterCaseWhereverItLies) {
  // Pad and tail together are always 40 bytes, so the line keeps its length while the phrase moves
  // through all offsets of a sixteen-byte block, across block ends as well.
  for (std::size_t at = 0; at < 40; ++at) {
    SCOPED_TRACE(at);
    const std::string pad(at, 'x'), tail(40 - at, 'y');
    EXPECT_EQ(inside(pad + "NeEdLe" + tail + "\n", "needle").total, 1u);
    // The tail has at least one byte, so the last letter is always cut off from the rest. This and
    // the next line catch a search that compares only some of the bytes of the phrase.
    EXPECT_EQ(inside(pad + "needl" + tail + "e\n", "needle").total, 0u);
    EXPECT_EQ(inside(pad + "neEdlx" + tail + "\n", "NEEDLE").total, 0u);
    EXPECT_EQ(inside(pad + "a-b" + tail + "\n", "A-B").total, 1u);
  }
  struct Case {
    std::string data, phrase;
    std::uint64_t total, first_line;
  };
  for (const auto& c : std::vector<Case>{
           {"one\ntwo\nthe NEEDLE\nneedle\n", "Needle", 2, 3},
           {"@\n`\n", "`", 1, 2},  // no letter: the case bit counts
           {"[x]\n{X}\n", "[x]", 1, 1},
           {"nëedle\n", "needle", 1, 1},  // accents fold in text that has them
           {"plain line\n\xE2\x84\xAA"
            "ey\n",
            "key", 1, 2},  // so does the Kelvin sign
           {std::string(70'000, 'a') + "\nxx NEEDLE\n", "needle", 1, 2},
       }) {
    SCOPED_TRACE(c.data.substr(0, 40));
    auto found = inside(c.data, c.phrase);
    EXPECT_EQ(found.total, c.total);
    if (c.total) {
      EXPECT_EQ(found.lines.at(0).line, c.first_line);
    }
  }
}

// An ASCII phrase searched without regard to case, against text that folds to its letters from outside
// ASCII, mixed with plain ASCII lines, and cut by the reader's blocks and the line buffer's end.
TEST(ContentSearch, AnAsciiPhraseFindsWhatFoldsToItsLetters) {
  struct Case {
    std::string data, phrase;
    std::vector<std::uint64_t> lines;  // the numbers of the matching lines
  };
  // Written as bytes, these are characters beyond ASCII that fold to k, s and i. A search that
  // looks only at ASCII bytes would miss them.
  const std::string kelvin = "\xE2\x84\xAA", long_s = "\xC5\xBF", dotless_i = "\xC4\xB1", dotted_i = "\xC4\xB0";
  const std::string big(70'000, 'x');  // longer than the line buffer's first size
  for (const auto& c : std::vector<Case>{
           {"the " + kelvin + "ey\nKEY\nkey\nk e y\n", "key", {1, 2, 3}},
           {"the " + kelvin + "EY\n", "KeY", {1}},
           {long_s + "un\nSUN\nsvn\n", "sun", {1, 2}},
           {"m" + dotless_i + "nt\nMINT\nm" + dotted_i + "nt\n", "mint", {1, 2}},
           {"ni\xC3\xB1"
            "o\nNI\xC3\x91O\n",
            "nino",
            {1, 2}},                                                 // precomposed accents
           {"cafe\xCC\x81 au lait\ncaf\xC3\xA9\n", "cafe", {1, 2}},  // a combining accent after the letter
           {"stra\xC3\x9F"
            "e\nSTRASSE\n",
            "strasse",
            {2}},                                    // sharp s is not two letters
           {"\xEF\xAC\x81le\nFILE\n", "file", {2}},  // nor is a ligature
           {"NeEdLe\nnEEDLe\nneedl e\n", "needle", {1, 2}},
           {"a.b\naxb\nA.B\n", "a.b", {1, 3}},  // a dot is itself
           {"[x]\n{X}\n", "[X]", {1}},
           {"plain\n\xC3\xA9t\xC3\xA9\nplain needle\n", "NEEDLE", {3}},  // ASCII lines after others
           {"\xC3\xA9\n" + big + "\nNEEDLE " + big + "\n", "needle", {3}},
           {big + "NEE" + std::string("DLE\n") + big + "\n", "needle", {1}},  // across the first buffer's end
           {std::string(65'533, 'y') + "NEEDLE\n", "needle", {1}},
           {std::string(65'534, 'y') + "\nNEEDLE\n", "needle", {2}},
           {"\xE2\x84\xAA\n" + std::string(65'530, 'y') + "\nneeDLE\n", "needle", {3}},
       }) {
    SCOPED_TRACE(c.phrase + " in " + c.data.substr(0, 30));
    // Reads of 7 bytes cut the phrase and the characters at many places, while 1 << 20 lets one
    // read fill whatever space the search offers. Both must give the same lines.
    for (std::size_t chunk : {std::size_t{7}, std::size_t{1} << 20}) {
      auto m = ContentMatcher::make(c.phrase, false);
      ASSERT_TRUE(m);
      StringReader r(c.data, chunk);
      std::atomic<bool> stop{false};
      auto found = search_inside(r, 1 << 30, *m, stop);
      ASSERT_TRUE(found);
      std::vector<std::uint64_t> lines;
      for (const auto& l : found->lines) lines.push_back(l.line);
      EXPECT_EQ(lines, c.lines) << "reads of " << chunk;
      // This holds because no case here has more matching lines than a search keeps; with more,
      // the total would exceed the listed lines.
      EXPECT_EQ(found->total, c.lines.size());
    }
  }
}

// The folded pattern of an ASCII phrase is compiled only when text outside ASCII comes, once for all
// copies of the matcher; a phrase of the longest length allowed still compiles then.
// Files of many lines with the phrase at random places, in random letter case, some lines holding a
// character from outside ASCII: every matching line is found with its number, however the file is cut
// into reads and into line buffers, against a line-by-line count made here.
TEST(ContentSearch, LineNumbersHoldOverLongFilesAndEveryCut) {
  // The fixed seed gives the same sequence of numbers on each run, so a failure can be repeated.
  std::mt19937 random(11);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  // "needl" and "eedle" are near misses. A blank follows each word, so no two of them can join
  // into "needle", and only the insertion below creates a match.
  const std::vector<std::string> words = {"alpha", "Bravo", "n", "needl", "eedle", "x", "", "\t", "zulu-zulu"};
  const std::vector<std::string> cases = {"needle", "NEEDLE", "NeEdLe", "nEEDLe"};
  for (std::size_t lines_in_file : {std::size_t{1}, std::size_t{40}, std::size_t{3'000}, std::size_t{20'000}}) {
    for (bool other_text : {false, true}) {
      std::string data;
      std::vector<std::uint64_t> expected;
      for (std::size_t n = 1; n <= lines_in_file; ++n) {
        std::string line;
        for (std::size_t w = pick(12); w > 0; --w) line += words[pick(words.size())] + " ";
        // The odds follow the size of the file: one line in 500 for 3,000 lines and one in 3,333
        // for 20,000, about six hits in either. That is close to the number of lines kept, so hits
        // lie far apart and the line count must hold over long stretches without one.
        if (pick(std::max<std::size_t>(40, lines_in_file / 6)) == 0)
          line.insert(pick(line.size() + 1), cases[pick(cases.size())]);
        if (other_text && pick(50) == 0) line += " \xE2\x82\xAC";  // a euro sign, which folds to nothing
        std::string lower = line;
        // The cast is needed because tolower is undefined for negative values, which the bytes of
        // the euro sign are where char is signed.
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (lower.find("needle") != std::string::npos) expected.push_back(n);
        data += line;
        if (n < lines_in_file || pick(2) == 0) data += "\n";
      }
      // The total must be taken before the list is shortened to the lines kept, or the hits beyond
      // them would be lost from it.
      const std::uint64_t total = std::min<std::uint64_t>(expected.size(), kLinesCounted);
      if (expected.size() > kLinesKept) expected.resize(kLinesKept);
      // 4,099 is odd and slightly more than a page, so its cuts drift against blocks of sixteen
      // and buffers of round sizes.
      for (std::size_t chunk : {std::size_t{7}, std::size_t{4'099}, std::size_t{1} << 20}) {
        SCOPED_TRACE(std::to_string(lines_in_file) + " lines, other text " + std::to_string(other_text) +
                     ", reads of " + std::to_string(chunk));
        auto m = ContentMatcher::make("needle", false);
        ASSERT_TRUE(m);
        StringReader r(data, chunk);
        std::atomic<bool> stop{false};
        auto found = search_inside(r, 1 << 30, *m, stop);
        ASSERT_TRUE(found);
        std::vector<std::uint64_t> lines;
        for (const auto& l : found->lines) lines.push_back(l.line);
        EXPECT_EQ(lines, expected);
        EXPECT_EQ(found->total, total);
      }
    }
  }
}

TEST(ContentSearch, AnAsciiPhraseCompilesItsPatternOnlyForOtherText) {
  auto m = ContentMatcher::make("needle", false);
  ASSERT_TRUE(m);
  // The copy is made before any search has run. The accented text is later searched through the
  // copy, and the original then reports the pattern as compiled, which shows that the two share
  // it.
  const ContentMatcher copy = *m;
  std::atomic<bool> stop{false};
  StringReader plain("one\nA NEEDLE\n");
  EXPECT_EQ(search_inside(plain, 1 << 20, *m, stop)->total, 1u);
  EXPECT_FALSE(m->compiled());
  // The literal is split because the letters e and d are hexadecimal digits and would otherwise be
  // read as part of the escape before them.
  StringReader accented(
      "n\xC3\xA9"
      "edle\n");
  EXPECT_EQ(search_inside(accented, 1 << 20, copy, stop)->total, 1u);
  EXPECT_TRUE(m->compiled());
  // A phrase that itself has a character beyond ASCII needs the folded pattern from the start, so
  // it is compiled when made. A case-sensitive one is not.
  EXPECT_TRUE(ContentMatcher::make("n\xC3\xA9"
                                   "edle",
                                   false)
                  ->compiled());
  EXPECT_FALSE(ContentMatcher::make("needle", true)->compiled());

  std::string longest, text;
  // The phrase alternates u and U up to the limit. The text answers with U throughout except for
  // its first letter, an accented one, which forces the search through the folded pattern.
  for (std::size_t i = 0; i < kMaxPattern; ++i) {
    longest += "uU"[i % 2];
    text += i ? "U" : "\xC3\xBC";  // u with diaeresis, in two bytes
  }
  auto big = ContentMatcher::make(longest, false);
  ASSERT_TRUE(big);
  StringReader folded(text + "\n");
  EXPECT_EQ(search_inside(folded, 1 << 20, *big, stop)->total, 1u);
  EXPECT_TRUE(big->compiled());
}

TEST(ContentSearch, BinaryFilesMarksAndTheByteCap) {
  // The explicit length is needed: without it the string would end at the NUL, before its first
  // character.
  auto nul_first = inside(std::string("\0hit\n", 5), "hit");
  EXPECT_TRUE(nul_first.binary);
  EXPECT_EQ(nul_first.total, 0u);
  // A NUL met late marks the file as binary but does not take back the line already found.
  auto nul_late = inside("hit\n" + std::string(100'000, 'x') + std::string(1, '\0'), "hit");
  EXPECT_TRUE(nul_late.binary);
  EXPECT_EQ(nul_late.lines.size(), 1u);

  // Builds UTF-16 in little-endian order: the byte order mark, then each Latin-1 byte followed by
  // a zero byte. Because of the mark these zero bytes do not make the file binary.
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("one\nR\xE9sum\xE9 here\n")) {
    utf16 += c;
    utf16 += '\0';
  }
  auto u = inside(utf16, "resume");
  EXPECT_FALSE(u.binary);
  ASSERT_EQ(u.lines.size(), 1u);
  EXPECT_EQ(u.lines[0].text, "Résumé here");
  EXPECT_EQ(u.lines[0].line, 2u);
  EXPECT_EQ(inside("\xEF\xBB\xBFhit\n", "hit").lines.at(0).text, "hit");

  // With a cap of 5 only "aaaa" and its line feed are read. With 8 the text ends right after
  // "hit", which counts as a last line without a line feed.
  EXPECT_EQ(inside("aaaa\nhit\n", "hit", false, 5).total, 0u);
  EXPECT_EQ(inside("aaaa\nhit\n", "hit", false, 8).total, 1u);
}

TEST(ContentSearch, RefusesUnusableTextAndStops) {
  EXPECT_EQ(ContentMatcher::make(std::string(4097, 'a'), false).error().message, kTooLong);
  // A search goes line by line, so a phrase with a line feed could never match. It is refused
  // instead of silently finding nothing.
  EXPECT_FALSE(ContentMatcher::make("a\nb", false));
  EXPECT_FALSE(ContentMatcher::make(std::string("a\0b", 3), true));
  auto m = ContentMatcher::make("x", false);
  StringReader r("x\n");
  // The flag is up before the search begins, so even a text that would match ends with the stop
  // message and not with a partial result.
  std::atomic<bool> stop{true};
  EXPECT_EQ(search_inside(r, 100, *m, stop).error().message, kSearchStopped);
}

TEST(ContentSearch, OpensOnlyRegularFiles) {
  auto dir = std::filesystem::temp_directory_path() / ("open-regular-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "file") << "hit\n";
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir / "file", dir / "link");
  EXPECT_TRUE(open_regular((dir / "file").string()));
  // A FIFO with no writer would block a plain open forever; here it is refused at once.
  EXPECT_EQ(open_regular((dir / "fifo").string()).error().message, "not a regular file");
  // The link points to a regular file and is still refused: the check is on the path itself, not
  // on what it leads to.
  EXPECT_FALSE(open_regular((dir / "link").string()));
  EXPECT_FALSE(open_regular("/dev/zero"));
  std::filesystem::remove_all(dir);
}

TEST(HostPattern, LiteralAndFoldedForms) {
  // The UTF-8 bytes of the combining marks U+0300 to U+036F: 0xCC leads the first 64 and 0xCD the
  // other 48. Spelling out the bytes lets a letter be followed by any number of marks.
  const std::string marks = "(\xCC[\x80-\xBF]|\xCD[\x80-\xAF])*";
  EXPECT_EQ(*host_pattern("a.b(c)", false), "a\\.b\\(c\\)");
  EXPECT_EQ(*host_pattern("é", false), "é");
  EXPECT_EQ(*host_pattern("", true), "");
  // Only a letter with accented forms in its list is followed by the marks, as a below; k and b
  // get their two cases alone.
  EXPECT_EQ(*host_pattern("k", true), "(k|K)");
  EXPECT_EQ(*host_pattern("7", true), "7");
  EXPECT_EQ(*host_pattern(".", true), "\\.");
  EXPECT_EQ(*host_pattern("ß", true), "(ß|S)");
  const std::string a = "(a|A|à|À|á|Á|â|Â|ã|Ã|ä|Ä|å|Å|ā|Ā|ă|Ă|ą|Ą)" + marks;
  EXPECT_EQ(*host_pattern("a", true), a);
  // An accented letter is reduced to its base letter first, so typing it gives the same pattern as
  // the plain one.
  EXPECT_EQ(*host_pattern("À", true), a);
  EXPECT_EQ(*host_pattern("Ab", true), a + "(b|B)");
  auto i = *host_pattern("i", true);
  EXPECT_EQ(std::count(i.begin(), i.end(), '|'), 18 + 1);  // 19 alternatives, plus the bar of the marks
  // A pattern that begins with "-" reaches grep after "-e"; a NUL cannot be passed at all.
  EXPECT_EQ(grep_pattern_arguments("-rf"), (std::vector<std::string>{"-e", "-rf"}));
  EXPECT_FALSE(host_pattern(std::string("a\0b", 3), true));
}
