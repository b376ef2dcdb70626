/*
 * Tests the layer that moves configuration documents between memory and disk: parsing, reading,
 * and writing by way of a temporary file. Failures come back as results whose messages are
 * compared, including path and system error. Reading has a third outcome besides error and
 * document, an empty success for an absent file, hence the double dereference in many checks.
 * Permission cases run through as_nobody, since permission bits do not hold back root. The last
 * test kills a second process while it writes and checks that the file is still one whole
 * document.
 */
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "config/json_file.hpp"
#include "config/settings.hpp"
#include "helper/crash_documents.hpp"
#include "support.hpp"

using namespace tovrel;
using namespace tovrel::config_test;

TEST(ReadJson, AbsentNullSyntaxErrorsAndUnreadableFiles) {
  TempDir dir;
  // An absent file is a success without a document, so a caller can tell it from a broken one and
  // create it.
  auto absent = config::read_json(dir / "none.json");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);

  spit(dir / "null.json", "null");
  // A file holding null does contain a document, and must not be mistaken for an absent file.
  auto null = config::read_json(dir / "null.json");
  ASSERT_TRUE(null && *null);
  EXPECT_TRUE((*null)->is_null());

  struct Case {
    const char* text;
    const char* fragment;  // part of the reader's message
  } broken[] = {
      {"", "unexpected end of input"},     {"  \n\t", "line 2, column 2"},       {"{} x", "expected end of input"},
      {"{\"a\": 1,}", "line 1, column 9"}, {"[1, 2", "unexpected end of input"}, {"\"\xff\"", "invalid"},
  };
  for (const auto& c : broken) {
    spit(dir / "bad.json", c.text);
    auto r = config::read_json(dir / "bad.json");
    ASSERT_FALSE(r) << c.text;
    std::string prefix = (dir / "bad.json").string() + ": parse error at line ";
    EXPECT_EQ(r.error().message.rfind(prefix, 0), 0u) << r.error().message;
    EXPECT_NE(r.error().message.find(c.fragment), std::string::npos) << r.error().message;
  }

  fs::create_directory(dir / "folder.json");
  auto folder = config::read_json(dir / "folder.json");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message, "cannot read " + (dir / "folder.json").string() + ": Is a directory (os error 21)");

  spit(dir / "secret.json", "{}");
  ::chmod((dir / "secret.json").c_str(), 0600);
  std::string denied = as_nobody([&] {
    auto r = config::read_json(dir / "secret.json");
    return r ? std::string("read") : r.error().message;
  });
  EXPECT_EQ(denied, "cannot read " + (dir / "secret.json").string() + ": Permission denied (os error 13)");
}

TEST(ReadJson, NumbersKeepTheirKind) {
  // 1.0 and 1e2 stay floating point although their values are whole, and -0 does not become
  // unsigned. The big number is 2^64 - 1, the largest that std::uint64_t can hold.
  auto doc = config::parse_document(R"({"u": 1, "i": -1, "z": -0, "f": 1.0, "e": 1e2, "big": 18446744073709551615})");
  ASSERT_TRUE(doc);
  const SortedJson& v = doc->value;
  EXPECT_TRUE(v["u"].is_number_unsigned());
  EXPECT_TRUE(v["i"].is_number_integer() && !v["i"].is_number_unsigned());
  EXPECT_FALSE(v["z"].is_number_unsigned());
  EXPECT_TRUE(v["f"].is_number_float());
  EXPECT_TRUE(v["e"].is_number_float());
  EXPECT_EQ(v["big"].get<std::uint64_t>(), 18446744073709551615ull);
}

TEST(ReadJson, DocumentsRememberNamesGivenTwice) {
  auto doc = config::parse_document(
      R"({"a": {"x": 1, "x": 2}, "b": [{"y": 1}, {"y": 1, "y": {"z": 1, "z": 2}}],
          "k": {"d": 1, "d": 2}, "k": {"e": 1}, "clean": {"p": 1}})");
  ASSERT_TRUE(doc);
  const SortedJson& v = doc->value;
  EXPECT_EQ(v["a"]["x"], 2);  // the last value stays
  // twice speaks for the object it is given and not for those inside it: the root reports its own
  // "k", not the "x" repeated within "a".
  EXPECT_EQ(doc->twice(v["a"]), "x");
  EXPECT_EQ(doc->twice(v), "k");
  EXPECT_FALSE(doc->twice(v["b"][0]));
  EXPECT_EQ(doc->twice(v["b"][1]), "y");
  EXPECT_EQ(doc->twice(v["b"][1]["y"]), "z");
  EXPECT_FALSE(doc->twice(v["k"]));  // the replaced object's duplicate went with it
  EXPECT_FALSE(doc->twice(v["clean"]));

  // The memory moves with the document.
  config::Document moved = std::move(*doc);
  EXPECT_EQ(moved.twice(moved.value["a"]), "x");
}

TEST(WriteJson, PrettyFormMatchesAnIndependentWriter) {
  TempDir dir;
  auto doc = config::parse_document(R"({
    "zoom": 2, "alpha": {"nested": {}, "list": [], "mixed": [1, -2, 0.5, 1e300, 100.0, true, null]},
    "text": "tab\there \"quoted\" \\ é ✓ \u001f \u007f", "Upper": "sorted before lower", "": "empty key"
  })");
  ASSERT_TRUE(doc);
  // The folder "sub" does not exist yet; write_json has to make it.
  fs::path file = dir / "sub" / "doc.json";
  ASSERT_TRUE(config::write_json(file, doc->value));
  std::string written = slurp(file);

  // Python's own writer, asked for the same form: two-space indent, sorted keys, UTF-8 text.
  spit(dir / "in.json", written);
  // Python reads the written text and writes it out again, so equal bytes show that the file is
  // valid JSON and that order, indent, number form and escaping all agree.
  std::string python =
      "python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
      "sys.stdout.write(json.dumps(d, indent=2, sort_keys=True, ensure_ascii=False) + \"\\n\")' " +
      (dir / "in.json").string() + " > " + (dir / "python.json").string();
  ASSERT_EQ(shell(python), 0);
  EXPECT_EQ(written, slurp(dir / "python.json"));

  // The empty key sorts before all others, so it must open the file.
  EXPECT_EQ(written.substr(0, 16), "{\n  \"\": \"empty k");
  EXPECT_NE(written.find("\"nested\": {}"), std::string::npos);
  EXPECT_NE(written.find("\"list\": []"), std::string::npos);
  EXPECT_TRUE(written.ends_with("}\n") && !written.ends_with("}\n\n"));
  EXPECT_EQ(mode_of(file), 0600u);
}

TEST(WriteJson, BytesThatAreNotUtf8AreStoredInTextFormAndReadBack) {
  TempDir dir;
  // A path of any bytes, also as a key, and a code point of the escape range itself.
  SortedJson doc = {{"bad", std::string("\xff")}, {std::string("k\xfe"), std::string("\xf4\x8f\xbd\x81")}};
  ASSERT_TRUE(config::write_json(dir / "x.json", doc));
  std::string written = slurp(dir / "x.json");
  EXPECT_NE(written.find("\"bad\": \"\xf4\x8f\xbf\xbf\""), std::string::npos) << written;
  auto back = config::read_json(dir / "x.json");
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, doc);
}

TEST(AtomicWrite, ReplaceOffKeepsAnExistingFileAndLeavesNoTemporaryFile) {
  TempDir dir;
  fs::path file = dir / "f.json";
  ASSERT_TRUE(config::atomic_write(file, "new\n", false));
  EXPECT_EQ(slurp(file), "new\n");
  // With replace off, an existing file is no error: the call succeeds and the new text is dropped.
  // A caller cannot tell from the result whether its text was written.
  ASSERT_TRUE(config::atomic_write(file, "newer\n", false));
  EXPECT_EQ(slurp(file), "new\n");
  ASSERT_TRUE(config::atomic_write(file, "replaced\n", true));
  EXPECT_EQ(slurp(file), "replaced\n");
  std::vector<std::string> names;
  // Lists the whole folder after a skipped and two finished writes, so a temporary file left by
  // either kind would show up here.
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"f.json"});
}

TEST(AtomicWrite, FoldersAndFailures) {
  TempDir dir;
  // Missing folders are made with mode 0700; existing ones keep theirs.
  ::chmod(dir.path().c_str(), 0751);
  // The temporary folder has mode 0751 so that it differs from the 0700 given to new folders; a
  // chmod of existing folders would be noticed.
  ASSERT_TRUE(config::atomic_write(dir / "a" / "b" / "c.json", "x", true));
  EXPECT_EQ(mode_of(dir / "a"), 0700u);
  EXPECT_EQ(mode_of(dir / "a" / "b"), 0700u);
  EXPECT_EQ(mode_of(dir.path()), 0751u);

  auto root = config::atomic_write("/", "x", true);
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().message, "configuration file has no parent");

  // A file where a folder should be.
  spit(dir / "plain", "x");
  auto under_file = config::atomic_write(dir / "plain" / "x.json", "x", true);
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error().message,
            "cannot save " + (dir / "plain" / "x.json").string() + ": File exists (os error 17)");

  // A folder the writer may not write into: the error names the temporary file; the old file stays.
  fs::create_directory(dir / "locked");
  spit(dir / "locked" / "s.json", "old");
  ::chmod((dir / "locked").c_str(), 0755);
  ::chmod((dir / "locked" / "s.json").c_str(), 0666);
  // The file itself is writable for everyone and only its folder is not. The save must fail all
  // the same, because it has to create its temporary file in that folder; writing into the old
  // file directly would have succeeded.
  std::string message = as_nobody([&] {
    auto r = config::write_json(dir / "locked" / "s.json", SortedJson::object());
    return r ? std::string("written") : r.error().message;
  });
  std::string expected = "cannot save " + (dir / "locked" / "s.json").string() +
                         ": Permission denied (os error 13) at path \"" + (dir / "locked").string() + "/.tmp";
  EXPECT_EQ(message.rfind(expected, 0), 0u) << message;
  EXPECT_EQ(message.size(), expected.size() + 7) << message;  // six letters and the closing quote
  EXPECT_EQ(slurp(dir / "locked" / "s.json"), "old");
}

TEST(LoadOrCreate, CreatesFromTheDefaultAndThenKeepsWhatIsOnDisk) {
  TempDir dir;
  fs::path cfg = dir / "fresh" / "tovrel";
  auto doc = config::load_or_create(cfg / "settings.json", config::default_settings());
  ASSERT_TRUE(doc) << doc.error().message;
  EXPECT_EQ(*doc, config::default_settings());
  EXPECT_EQ(mode_of(dir / "fresh"), 0700u);
  EXPECT_EQ(mode_of(cfg), 0700u);
  std::string text = slurp(cfg / "settings.json");
  EXPECT_EQ(text.rfind("{\n  \"checkUpdates\": true,\n", 0), 0u);
  EXPECT_TRUE(text.ends_with("  \"zoom\": 2\n}\n"));

  // A different default is passed on purpose: once the file exists, its content is returned and
  // the default is ignored.
  SortedJson other = {{"schemaVersion", 1}, {"zoom", 4}};
  auto again = config::load_or_create(cfg / "settings.json", other);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, config::default_settings());

  // A settings default that fails its own check is never written; other files are not checked.
  auto refused = config::load_or_create(dir / "other" / "settings.json", SortedJson{{"schemaVersion", 1}, {"zoom", 9}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "settings.json: invalid value for zoom");
  EXPECT_FALSE(fs::exists(dir / "other" / "settings.json"));
  // The check depends on the file's name: under keymaps.json even an unknown member is written as
  // given.
  auto unchecked = config::load_or_create(dir / "other" / "keymaps.json", SortedJson{{"anything", 9}});
  ASSERT_TRUE(unchecked);
  EXPECT_EQ((*unchecked)["anything"], 9);

  // A file that cannot be parsed is reported and not treated as absent; otherwise the default
  // would take the place of what the user had.
  spit(dir / "broken.json", "{");
  auto broken = config::load_or_create(dir / "broken.json", SortedJson::object());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message.rfind((dir / "broken.json").string() + ": parse error", 0), 0u);
}

// A writer that is killed at any instant leaves the old or the new document, whole.
TEST(AtomicWrite, KilledWritersNeverLeaveATornFile) {
  TempDir dir;
  fs::path file = dir / "doc.json";
  const SortedJson docs[2] = {config_test::crash_document(0), config_test::crash_document(1)};
  // Writes a first document here, so that a writer killed before its first write still leaves
  // something whole to read.
  ASSERT_TRUE(config::write_json(file, docs[0]));

  // The kills are spread over the writer's whole cycle: after a random number of finished writes and a
  // random pause of up to about one write's duration (estimated from the writes seen so far).
  std::mt19937 random(20240601);
  // A first guess of 20 ms per write, replaced bit by bit by measurements. A measured 10000 moves
  // it to 0.8 * 20000 + 0.2 * 10000 = 18000.
  double write_us = 20000;
  int seen[2] = {0, 0};
  int mid_write = 0;
  for (int round = 0; round < 80; ++round) {
    Child writer({helper_path(), "write-loop", file.string()});
    // The helper builds both documents before it prints "ready", so the pause below falls into its
    // writing and not into its start.
    ASSERT_EQ(writer.line(), "ready");
    int finished = std::uniform_int_distribution<int>(0, 2)(random);
    auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < finished; ++i) ASSERT_EQ(writer.line(), "wrote");
    if (finished > 0) {
      double took = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count();
      write_us = 0.8 * write_us + 0.2 * (took / finished);
    }
    // The pause may last 1.2 times the estimate, up to 24 ms at first, so that kills also fall
    // around the end of a write and the start of the next.
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<int>(0, static_cast<int>(write_us * 1.2))(random)));
    writer.kill_now();
    int status = writer.wait();
    // Makes sure that the kill ended the writer. After a failed write the helper returns 3 by
    // itself, and the round would then prove nothing.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer stopped by itself: " << status;

    auto read = config::read_json(file);
    ASSERT_TRUE(read) << read.error().message;
    ASSERT_TRUE(*read);
    int which = (**read)["which"].get<int>();
    ASSERT_TRUE(which == 0 || which == 1);
    // The member "which" picks the document to compare with. As the two differ in every member, a
    // mix of both would match neither.
    ASSERT_EQ(**read, docs[which]) << "round " << round;
    ++seen[which];

    // A temporary file left behind marks a kill during a write; it is never read, and removed here so
    // that the next round counts afresh.
    for (const auto& e : fs::directory_iterator(dir.path())) {
      if (e.path().filename().string().starts_with(".tmp")) {
        ++mid_write;
        fs::remove(e.path());
      }
    }
  }
  // These counts are printed and not checked, because how many kills hit a write depends on
  // timing.
  std::printf("found the first document %d times, the second %d times; %d kills hit a write\n", seen[0], seen[1],
              mid_write);
}
