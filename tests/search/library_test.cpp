// The library document of saved searches and collections: its two JSON forms, reading what people and
// other versions leave in it, and changes from two windows at once.
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "search/library.hpp"

using namespace tovrel;
using namespace tovrel::search::library;

namespace {

class LibraryFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("library-" + std::to_string(::getpid()) + "-" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string text() const {
    std::ifstream in(dir / "library.json");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void write(const std::string& t) const { std::ofstream(dir / "library.json") << t; }
  std::filesystem::path dir;
};

}  // namespace

TEST_F(LibraryFile, MissingFileIsEmptyAndStoredFormIsSorted) {
  Store store = Store::at(dir);
  auto empty = store.load();
  ASSERT_TRUE(empty);
  EXPECT_EQ(to_json(*empty).dump(), R"({"queries":{},"collections":{}})");
  EXPECT_FALSE(std::filesystem::exists(dir / "library.json"));

  write(
      R"({"zeta": [1, 2], "queries": {"b": {"text": "x"}, "A": []}, "collections": {"c": ["local:///a"]}, "alpha": true})");
  auto l = store.change([](Library& lib) {
    lib.queries["new"] = search::Query{};
    return Result<void>{};
  });
  ASSERT_TRUE(l) << l.error().message;
  // The answer: queries, collections, then the other keys in order; queries' keys in field order.
  auto answer = to_json(*l);
  std::vector<std::string> keys;
  for (const auto& [k, v] : answer.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"queries", "collections", "alpha", "zeta"}));
  EXPECT_EQ(answer["queries"].begin().key(), "A");
  EXPECT_EQ(answer["queries"]["b"].begin().key(), "engine");
  // The file: every object's keys in byte order, the unknown keys kept.
  auto stored = text();
  EXPECT_LT(stored.find("\"alpha\""), stored.find("\"collections\""));
  EXPECT_LT(stored.find("\"collections\""), stored.find("\"queries\""));
  EXPECT_LT(stored.find("\"queries\""), stored.find("\"zeta\""));
  EXPECT_LT(stored.find("\"after\""), stored.find("\"before\""));
  EXPECT_EQ(stored.back(), '\n');
  EXPECT_EQ(store.load()->queries.at("b").text, "x");
}

TEST_F(LibraryFile, RefusesWhatIsNotALibrary) {
  Store store = Store::at(dir);
  for (const char* bad : {"[]", R"({"queries": {}, "queries": {}})", R"({"queries": {"q": {"text": 1, "text": 2}}})",
                          R"({"collections": {"c": [1]}})", "{", R"({"queries": {"q": {"limit": -1}}})"}) {
    write(bad);
    auto l = store.load();
    ASSERT_FALSE(l) << bad;
    EXPECT_TRUE(l.error().message.starts_with("Cannot read library: ")) << l.error().message;
  }
  write("[]");
  EXPECT_NE(store.load().error().message.find("struct Library"), std::string::npos);
  // A broken file is never overwritten by a change.
  write("{");
  EXPECT_FALSE(store.change([](Library&) { return Result<void>{}; }));
  EXPECT_EQ(text(), "{");
  // A name given twice inside "queries" keeps its last value.
  write(R"({"queries": {"q": {"text": "one"}, "q": {"text": "two"}}})");
  EXPECT_EQ(store.load()->queries.at("q").text, "two");
}

// Two windows are two processes, each with its own store: the lock file serialises their changes, so
// neither loses the other's.
TEST_F(LibraryFile, ChangesFromTwoStoresAreAllKept) {
  auto add = [&](char prefix) {
    Store store = Store::at(dir);
    for (int i = 0; i < 40; ++i) {
      auto name = std::string(1, prefix) + std::to_string(i);
      auto done = store.change([&](Library& l) {
        l.collections[name] = {"local:///" + name};
        return Result<void>{};
      });
      ASSERT_TRUE(done) << done.error().message;
    }
  };
  std::thread a(add, 'a'), b(add, 'b');
  a.join();
  b.join();
  EXPECT_EQ(Store::at(dir).load()->collections.size(), 80u);
}
