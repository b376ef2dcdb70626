// The search's own files (snapshot indexes and the library of saved searches) when something other than
// a plain file of a sane size lies at their place.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "search/index.hpp"
#include "search/library.hpp"
#include "support/hostile_files.hpp"

namespace tovrel::search {
namespace {

namespace fs = std::filesystem;

// An index or a library that is a FIFO, a device or past its limit is refused at once, without waiting
// for a writer or reading on.
TEST(StoredSearchFiles, NoPlainFileOrATooLargeOneIsRefusedWithoutWaiting) {
  const fs::path dir = fs::temp_directory_path() / ("stored-search-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path index = dir / "index.json";
  for (const auto& c : testing::hostile_files(kIndexBytes + 1, "")) {
    SCOPED_TRACE("index " + c.name);
    c.make(index);
    auto loaded = testing::answer_of(index, [&] { return index::Indexes::load(index, "local:///data"); });
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message,
              c.reason.empty() ? "Index exceeds the size limit" : "cannot read " + index.string() + ": " + c.reason);
    fs::remove(index);
  }
  const library::Store store(dir / "library.json");
  for (const auto& c : testing::hostile_files((std::uintmax_t{16} << 20) + 1, "larger than 16384 KiB")) {
    SCOPED_TRACE("library " + c.name);
    c.make(store.path());
    auto loaded = testing::answer_of(store.path(), [&] { return store.load(); });
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message, "Cannot read library: " + c.reason);
    fs::remove(store.path());
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tovrel::search
