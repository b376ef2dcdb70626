/*
 * Pins down how directory records turn into JSON and back, how entry paths compare, and how times
 * become milliseconds. A FileMeta has two writers, to_json(), which builds a document, and
 * append_json(), which adds text straight to a string; the tests hold their output equal and read
 * it back with file_meta_from_json(). Names that are not valid UTF-8 go through a text form that
 * bytes_of_text() undoes. An EntryPath may hold a shared folder text and a name apart, yet must
 * behave as the joined text in comparing, searching and writing. The expected strings are exact,
 * so a change of key order or error wording fails here.
 */
#include "vfs/records.hpp"
#include "core/json_read.hpp"
#include "core/json_text.hpp"
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <nlohmann/json.hpp>

namespace tovrel::vfs {
namespace {

using namespace std::chrono;

// Octal 0100644 is 33188 in decimal, the number that the JSON texts further down carry as "mode".
// The child count stays unset, which makes it null when written.
FileMeta sample() {
  FileMeta m;
  m.name = "notes.txt";
  m.path = "/home/u/notes.txt";
  m.size = 1234;
  m.modified = 1700000000123;
  m.mode = 0100644;
  return m;
}

TEST(FileMetaJson, WritesNineKeysInOrderWithNullsAndNoIdentity) {
  FileMeta m;
  m.name = "docs";
  m.path = "/docs";
  m.is_dir = true;
  // The identity is set here so that a writer that let it out would fail the comparison.
  m.identity = Identity{2049, 77};
  std::string expected = R"({"name":"docs","path":"/docs","is_dir":true,"is_symlink":false,"hidden":false,"size":0,)"
                         R"("modified":null,"mode":null,"child_count":null})";
  EXPECT_EQ(to_json(m).dump(), expected);
  std::string direct;
  append_json(direct, m);
  EXPECT_EQ(direct, expected);

  // Read back: the same record except for the identity, which is never stored.
  auto back = file_meta_from_json(to_json(m));
  ASSERT_TRUE(back.has_value()) << back.error().message;
  FileMeta without_identity = m;
  // Equality of records includes the identity, so it has to be cleared before the record read back
  // can match.
  without_identity.identity.reset();
  EXPECT_EQ(*back, without_identity);
}

TEST(FileMetaJson, DirectWriterMatchesDomForAwkwardValues) {
  // All of these are well-formed UTF-8, because to_json(m).dump() is the reference here and the
  // library's default dump throws on broken sequences. The explicit length 8 keeps the NUL and the
  // four letters after it, which a plain literal would cut off.
  std::vector<std::string> names = {
      "plain",
      "",
      "quote\" back\\slash /slash",
      std::string("nul\0byte", 8),
      "\x01\x02\x07\x08\t\n\x0b\x0c\r\x0e\x1b\x1f \x7f",
      "Ärger ünd ßpaß",
      "e\xcc\x81 combining",  // e + U+0301
      "line\xe2\x80\xa8sep",  // U+2028
      "emoji \xf0\x9f\x98\x80 and \xef\xbf\xbd",
      "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",
  };
  for (const auto& name : names) {
    FileMeta m = sample();
    m.name = name;
    m.path = "/x/" + name;
    m.is_symlink = true;
    m.hidden = true;
    m.child_count = 3;
    std::string direct;
    append_json(direct, m);
    EXPECT_EQ(direct, to_json(m).dump()) << name;
    // and the text is JSON that reads back to the record
    auto back = file_meta_from_json(Json::parse(direct));
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, m) << name;
  }
}

TEST(FileMetaJson, DirectWriterMatchesDomOnExtremeNumbers) {
  FileMeta m = sample();
  for (auto modified :
       {std::numeric_limits<std::int64_t>::min(), std::int64_t{-1}, std::numeric_limits<std::int64_t>::max()}) {
    // These limits lie beyond 2^53, where a double no longer holds every integer, so a writer or
    // reader that went through floating point would change digits.
    m.size = std::numeric_limits<std::uint64_t>::max();
    m.modified = modified;
    m.mode = std::numeric_limits<std::uint32_t>::max();
    // Zero is a count of its own and must not be written as null.
    m.child_count = 0;
    std::string direct;
    append_json(direct, m);
    EXPECT_EQ(direct, to_json(m).dump());
    auto back = file_meta_from_json(Json::parse(direct));
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, m);
  }
}

TEST(FileMetaJson, DirectWriterWritesIllFormedUtf8InItsTextForm) {
  // As the answers to the page are: the value in text form, dumped.
  std::vector<std::string> names = {
      "\xff",              // never valid
      "a\xc3",             // truncated at the end
      "\xe2\x82z",         // truncated in the middle
      "\xe0\x80\x80",      // overlong
      "\xc0\xaf",          // overlong slash
      "\xed\xa0\x80",      // surrogate
      "\xf4\x90\x80\x80",  // above U+10FFFF
      "\x80\x80ok\xbf",    // stray continuation bytes
      "\xf0\x9f\x98",      // three of four bytes
      "\xf4\x8f\xbd\x81",  // U+10FF41, of the escape range itself
  };
  // The document is put into text form before it is dumped, since the raw bytes could not be. The
  // last name is valid UTF-8 but lies in the range used for escapes, so it must be escaped too, or
  // reading it back would mistake it for an escaped byte.
  for (const auto& name : names) {
    FileMeta m = sample();
    m.name = name;
    std::string direct;
    append_json(direct, m);
    Json text = to_json(m);
    tovrel::core::to_text_form(text);
    EXPECT_EQ(direct, text.dump()) << ::testing::PrintToString(name);
    EXPECT_EQ(tovrel::text::bytes_of_text(Json::parse(direct)["name"].get<std::string>()), name);
  }
}

TEST(EntryPaths, AnEntryOfASharedFolderIsItsWholePathInEveryUse) {
  // Folders and names with every kind of awkward byte, ill-formed UTF-8 on either side of the separator.
  struct Case {
    std::string folder;  // with its final separator
    std::string name;
  };
  // In the fourth case the bytes c3 and a9 would form one character if they were adjacent. The
  // slash between them keeps both ill-formed, so a writer that handles folder and name one after
  // the other must not join them.
  const std::vector<Case> cases = {
      {"/", "etc"},
      {"/home/u/", "notes.txt"},
      {"local:///tmp/q\"uo\\te/", "ctl\x01\x1f\n\tname"},
      {"/bad\xc3/", "\xa9name"},  // a lead byte before the separator, a continuation byte after it
      {"/\xff\xfe/", "a\xc3"},
      {"/\xf4\x8f\xbd\x81/", "\xf4\x8f\xbd\x81"},  // of the escape range itself
      {"/Ärger ünd/", "ßpaß \xf0\x9f\x98\x80"},
      {"/d/", std::string("nul\0byte", 8)},
      {"/d/", "a-name-far-longer-than-any-short-string-kept-inline"},
  };
  for (const auto& c : cases) {
    const std::string whole_text = c.folder + c.name;
    // One path keeps folder and name apart and the other holds the joined text; the checks below
    // must not be able to tell them apart.
    const EntryPath shared(FolderText(c.folder), c.name);
    const EntryPath whole(whole_text);
    SCOPED_TRACE(::testing::PrintToString(whole_text));
    EXPECT_EQ(shared.str(), whole_text);
    EXPECT_EQ(std::string(shared), whole_text);
    // Both operand orders are tried, because the split side can stand on the left or on the right.
    EXPECT_EQ(shared, whole);
    EXPECT_EQ(whole, shared);
    EXPECT_EQ(shared, whole_text);
    EXPECT_EQ(shared.size(), whole_text.size());
    EXPECT_TRUE(shared.starts_with(c.folder));
    EXPECT_TRUE(shared.starts_with(whole_text));
    EXPECT_TRUE(shared.ends_with(whole_text));
    // This suffix begins with the last byte of the folder part, so the match has to run across the
    // split.
    EXPECT_TRUE(shared.ends_with("/" + c.name));
    // The prefix is one byte longer than the path and must be refused without reading past the
    // end.
    EXPECT_FALSE(shared.starts_with(whole_text + "x"));
    EXPECT_FALSE(shared == whole_text + "x");
    EXPECT_FALSE(shared == c.name);
    EXPECT_EQ("zip://" + shared, "zip://" + whole_text);
    EXPECT_EQ(shared + "/sub", whole_text + "/sub");

    // Written exactly as the whole path is, in its text form.
    FileMeta a = sample();
    a.name = c.name;
    a.path = shared;
    // Copying the record leaves the split of the path as the only difference between the two.
    FileMeta b = a;
    b.path = whole;
    EXPECT_EQ(a, b);
    std::string written_a, written_b;
    append_json(written_a, a);
    append_json(written_b, b);
    EXPECT_EQ(written_a, written_b);
    Json dom = to_json(a);
    tovrel::core::to_text_form(dom);
    EXPECT_EQ(written_a, dom.dump());
    EXPECT_EQ(tovrel::text::bytes_of_text(Json::parse(written_a)["path"].get<std::string>()), whole_text);
  }

  // Another folder text is another path, even for the same name.
  const EntryPath one(FolderText("/a/"), "x");
  // The names are equal, so a comparison that looked at names alone would call these the same
  // path.
  const EntryPath other(FolderText("/b/"), "x");
  EXPECT_NE(one, other);
  EXPECT_LT(one, other);
}

// Bytes have to compare as unsigned: 0xff taken as a signed char would be negative and sort before
// the letters.
TEST(EntryPaths, PathsOrderAsTheirTextsByteByByteHoweverTheyAreSplit) {
  // Texts that share a prefix up to, across and beyond the folder's part, bytes above 0x7f (ordered
  // after every ASCII byte), a text that is another's prefix, and equal texts split in other places.
  const std::vector<std::string> texts = {
      "/a/b",
      "/a/b/c",
      "/a/bc",
      "/a/b\xff",
      "/a/\xc3\xa9",
      "/a/",
      "/a",
      "/ab/c",
      "/a/b.txt",
      "/a/b/a",
      "/a/b/",
      "/a/b/d",
      "/b",
      "",
      "/",
      "/a/B",
      std::string("/a/\0", 4),
  };
  // Every text whole, and split after each of its separators as a listing shares its folder.
  std::vector<EntryPath> paths;
  // For "/a/b/c" this adds four paths: the whole text, "/" with "a/b/c", "/a/" with "b/c", and
  // "/a/b/" with "c". The empty text adds only itself, and a text that ends in a slash also gives
  // a path with an empty name.
  for (const auto& t : texts) {
    paths.emplace_back(t);
    for (std::size_t i = 0; i < t.size(); ++i)
      if (t[i] == '/') paths.emplace_back(FolderText(t.substr(0, i + 1)), t.substr(i + 1));
  }
  // One shared folder text for several names: compared by their names.
  const FolderText shared("/a/");
  // The splits above build a new folder text for each path. These three are built from the same
  // FolderText object, so equal folders are met both as one object and as separate ones.
  paths.emplace_back(shared, "b");
  paths.emplace_back(shared, "b/c");
  paths.emplace_back(shared, "");
  // Every ordered pair is compared, each path with itself included, so an answer that depended on
  // the side of an operand would show.
  for (const auto& x : paths)
    for (const auto& y : paths) {
      SCOPED_TRACE(::testing::PrintToString(x.str()) + " vs " + ::testing::PrintToString(y.str()));
      // std::string supplies the expected order, as its comparison is by unsigned bytes with a
      // shorter prefix first.
      EXPECT_EQ(x <=> y, x.str() <=> y.str());
      EXPECT_EQ(x == y, x.str() == y.str());
    }
}

TEST(EntryPaths, MovingToTheFolderLocationKeepsTheName) {
  auto folder = FolderText("/data/");
  // A separate object with the same text as the path's folder: rehome() has to match by text and
  // not by object.
  auto same_text = FolderText("/data/");
  auto located = FolderText("local:///data/");
  EntryPath p(folder, "f1");
  // The first argument is the folder the path must be in now. When it differs, the call answers
  // false and the path stays as it was.
  EXPECT_FALSE(p.rehome(FolderText("/other/"), located));
  EXPECT_EQ(p, "/data/f1");
  EXPECT_TRUE(p.rehome(same_text, located));
  EXPECT_EQ(p, "local:///data/f1");
  EXPECT_EQ(p.folder(), located);
  // This path was built from its whole text, so it has no folder part to exchange, although the
  // text does begin with "/data/".
  EntryPath alone("/data/f1");
  EXPECT_FALSE(alone.rehome(folder, located));
  EXPECT_EQ(alone, "/data/f1");
}

TEST(Identities, AreTheDeviceAndInodeNumbers) {
  const std::uint64_t big = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ((Identity{2049, 77}).text(), "2049:77");
  EXPECT_EQ((Identity{0, 0}).text(), "0:0");
  // The largest value of both numbers, 2^64 - 1, takes twenty digits and must print unsigned.
  EXPECT_EQ((Identity{big, big}).text(), "18446744073709551615:18446744073709551615");
  EXPECT_EQ((Identity{1, 2}), (Identity{1, 2}));
  EXPECT_NE((Identity{1, 2}), (Identity{2, 1}));
}

TEST(FileMetaJson, ReadsObjectsInAnyOrderAndArrays) {
  FileMeta expected = sample();

  // Keys are found by name, so their order does not matter and the unknown one is skipped along
  // with its nested value.
  auto shuffled =
      Json::parse(R"({"mode":33188,"size":1234,"unknown":{"deep":[1,2]},"hidden":false,"modified":1700000000123,)"
                  R"("is_symlink":false,"path":"/home/u/notes.txt","is_dir":false,"name":"notes.txt"})");
  auto a = file_meta_from_json(shuffled);
  ASSERT_TRUE(a.has_value()) << a.error().message;
  EXPECT_EQ(*a, expected);

  // In the array form the position stands for the key, in the order in which the writer puts them.
  // The unset child count therefore needs an explicit null to keep the length at nine.
  auto array = Json::parse(R"(["notes.txt","/home/u/notes.txt",false,false,false,1234,1700000000123,33188,null])");
  auto b = file_meta_from_json(array);
  ASSERT_TRUE(b.has_value()) << b.error().message;
  EXPECT_EQ(*b, expected);

  // The optional keys may be missing or null.
  auto sparse = Json::parse(
      R"({"name":"a","path":"/a","is_dir":false,"is_symlink":false,"hidden":true,"size":0,"modified":null})");
  auto c = file_meta_from_json(sparse);
  ASSERT_TRUE(c.has_value()) << c.error().message;
  EXPECT_FALSE(c->modified.has_value());
  EXPECT_FALSE(c->mode.has_value());
  EXPECT_FALSE(c->child_count.has_value());
  EXPECT_TRUE(c->hidden);
}

TEST(FileMetaJson, ReadErrors) {
  struct Case {
    const char* json;
    const char* message;
  };
  // The messages are compared word for word. A null is refused for "size", while the optional
  // fields accept it. The mode 4294967296 is 2^32, one more than a u32 holds. Arrays of eight and
  // of ten elements fail with different messages, one for too few and one for too many.
  const Case cases[] = {
      {R"({"name":"a","path":"/a","is_dir":false,"is_symlink":false,"hidden":false})", "missing field `size`"},
      {R"({"path":"/a","is_dir":false,"is_symlink":false,"hidden":false,"size":1})", "missing field `name`"},
      {R"({"name":1,"path":"/a","is_dir":false,"is_symlink":false,"hidden":false,"size":1})",
       "invalid type: integer `1`, expected a string"},
      {R"({"name":"a","path":"/a","is_dir":"yes","is_symlink":false,"hidden":false,"size":1})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"name":"a","path":"/a","is_dir":false,"is_symlink":false,"hidden":false,"size":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"name":"a","path":"/a","is_dir":false,"is_symlink":false,"hidden":false,"size":null})",
       "invalid type: null, expected u64"},
      {R"({"name":"a","path":"/a","is_dir":false,"is_symlink":false,"hidden":false,"size":1,"mode":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"name":"a","path":"/a","is_dir":false,"is_symlink":false,"hidden":false,"size":1,"modified":1.5})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"name":"a","path":"/a","is_dir":false,"is_symlink":false,"hidden":false,"size":1,"child_count":"3"})",
       "invalid type: string \"3\", expected u32"},
      {R"(["a","/a",false,false,false,1,null,null])", "invalid length 8, expected struct FileMeta with 9 elements"},
      {R"(["a","/a",false,false,false,1,null,null,null,null])", "invalid length 10, expected fewer elements in array"},
      {R"(["a","/a",false,false,false,"1",null,null,null])", "invalid type: string \"1\", expected u64"},
      {R"("a")", "invalid type: string \"a\", expected struct FileMeta"},
      {R"(5)", "invalid type: integer `5`, expected struct FileMeta"},
      {R"(null)", "invalid type: null, expected struct FileMeta"},
  };
  for (const auto& c : cases) {
    auto r = file_meta_from_json(Json::parse(c.json));
    ASSERT_FALSE(r.has_value()) << c.json;
    EXPECT_EQ(r.error().message, c.message) << c.json;
  }
}

// Entries read back from a text (a snapshot index is a list of them): a field given twice is refused, a
// key of no meaning here may repeat.
TEST(FileMetaJson, AFieldGivenTwiceInTheTextIsRefused) {
  // The braces are left out so that each case can add its extra keys, starting with a comma,
  // inside the same object.
  const std::string base = R"("name":"a","path":"/a","is_dir":false,"is_symlink":false,"hidden":false,"size":1)";
  struct Case {
    std::string extra;
    std::string message;  // empty: read
  } cases[] = {
      {"", ""},
      {R"(,"size":2)", "duplicate field `size`"},
      {R"(,"mode":1,"mode":2)", "duplicate field `mode`"},
      {R"(,"note":1,"note":2)", ""},
      {R"(,"note":1,"note":2,"name":"b")", "duplicate field `name`"},
  };
  for (const auto& c : cases) {
    // Each entry in a list after a clean one, as in an index.
    auto doc = json_read::parse<Json>("[{" + base + "},{" + base + c.extra + "}]");
    ASSERT_TRUE(doc) << doc.error().message;
    // The document goes in beside the value, because a JSON object keeps one value per key and no
    // longer shows a repeat. The first entry has to be read even when the second holds a
    // duplicate, so a repeat must count against its own entry only.
    ASSERT_TRUE(file_meta_from_json(doc->value[0], *doc)) << c.extra;
    auto r = file_meta_from_json(doc->value[1], *doc);
    if (c.message.empty()) {
      EXPECT_TRUE(r) << c.extra << ": " << r.error().message;
    } else {
      ASSERT_FALSE(r) << c.extra;
      EXPECT_EQ(r.error().message, c.message);
    }
  }
}

TEST(CapabilitiesJson, RenameIsLeftOutWhenAbsent) {
  Capabilities c;
  // An unset rename drops its key altogether, unlike the optional fields of a FileMeta, which are
  // written as null. Once set, it takes its place after "write".
  EXPECT_EQ(to_json(c).dump(), R"({"write":true,"trash":true,"restore_trash":true,"replace":true,"open_external":true,)"
                               R"("preview":true,"terminal":true,"shell":true,"permissions":true})");
  c.rename = false;
  c.shell = false;
  EXPECT_EQ(to_json(c).dump(),
            R"({"write":true,"rename":false,"trash":true,"restore_trash":true,"replace":true,"open_external":true,)"
            R"("preview":true,"terminal":true,"shell":false,"permissions":true})");
}

TEST(RecordsJson, SmallRecordsKeepTheirKeyOrder) {
  EXPECT_EQ(to_json(Crumb{"home", "/home"}).dump(), R"({"name":"home","path":"/home"})");
  EXPECT_EQ(to_json(Place{"home", "Home", "/home/u"}).dump(), R"({"kind":"home","name":"Home","path":"/home/u"})");
  EXPECT_EQ(to_json(Volume{"Disk", "/mnt", "/dev/sda1", "ext4", 100, 40, true, "usb"}).dump(),
            R"({"name":"Disk","path":"/mnt","device":"/dev/sda1","file_system":"ext4","total":100,"free":40,)"
            R"("removable":true,"kind":"usb"})");
  EXPECT_EQ(to_json(TreeSize{10, 2, 1, true}).dump(), R"({"bytes":10,"files":2,"dirs":1,"partial":true})");
  EXPECT_EQ(to_json(MatchLine{7, "hit"}).dump(), R"({"line":7,"text":"hit"})");
}

TEST(Millis, SecondsAndNanoseconds) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::int64_t seconds, nanoseconds, expected;
  };
  // The nanoseconds count forward from the second, also before 1970, and the result is cut toward
  // zero. So -2 s with 998'999'999 ns is -1001.000001 ms and gives -1001. The second-last row
  // would overflow when multiplied by 1000 and has to stop at the limit.
  const Case cases[] = {
      {0, 0, 0},
      {0, 999'999, 0},
      {0, 1'000'000, 1},
      {1'700'000'000, 123'999'999, 1'700'000'000'123},
      {-1, 999'999'999, 0},   // 1 ns before 1970
      {-1, 998'500'000, -1},  // 1.5 ms before
      {-1, 0, -1000},
      {-2, 999'000'000, -1001},   // 1 s and 1 ms before
      {-2, 998'999'999, -1001},   // a nanosecond more still rounds toward 1970
      {kMax, 999'999'999, kMax},  // beyond the range: the nearest value, not a wrapped one
      {kMin, 0, kMin},
  };
  for (const auto& c : cases)
    EXPECT_EQ(millis(c.seconds, c.nanoseconds), c.expected) << c.seconds << " s " << c.nanoseconds << " ns";
}

TEST(Millis, SystemTimes) {
  using TimePoint = system_clock::time_point;
  const TimePoint epoch{};
  struct Case {
    // The nanosecond offsets below convert to this type only where the clock counts at least that
    // finely; a coarser clock would not compile.
    system_clock::duration offset;
    std::int64_t expected;
  };
  const Case cases[] = {
      {nanoseconds(0), 0},
      {nanoseconds(999'999), 0},
      {nanoseconds(-1), 0},
      {nanoseconds(-1'500'000), -1},
      {-(seconds(1) + milliseconds(1)), -1001},
      {seconds(1'700'000'000) + milliseconds(5), 1'700'000'000'005},
  };
  for (const auto& c : cases) {
    Result<TimePoint> t = epoch + c.offset;
    EXPECT_EQ(millis(t), std::optional<std::int64_t>(c.expected)) << c.offset.count();
  }
  // A time that could not be read becomes an empty optional and not zero, which would mean 1970.
  Result<TimePoint> failed = std::unexpected(Error("no birth time"));
  EXPECT_EQ(millis(failed), std::nullopt);
}

}  // namespace
}  // namespace tovrel::vfs
