// Libraries opened at their first use, checked against the system's zlib.
#include "core/shared_library.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tovrel::core {
namespace {

TEST(SharedLibrary, AMissingLibraryOrFunctionIsNamedInTheFailure) {
  SharedLibrary missing("libtovrel-absent.so.0");
  for (int attempt = 0; attempt < 2; ++attempt) {  // the same answer again, without a second attempt
    auto found = missing.function<int (*)()>("anything");
    ASSERT_FALSE(found);
    EXPECT_TRUE(found.error().message.starts_with("libtovrel-absent.so.0 cannot be loaded: ")) << found.error().message;
    EXPECT_FALSE(missing.is_open());
  }

  SharedLibrary unnamed("");  // would otherwise answer the program's own functions
  auto own = unnamed.function<int (*)()>("main");
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error().message, "a library without a name cannot be loaded");

  SharedLibrary zlib("libz.so.1");
  EXPECT_FALSE(zlib.is_open());  // nothing is opened before a function is asked for
  auto absent = zlib.function<void (*)()>("tovrel_no_such_function");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().message, "libz.so.1 has no tovrel_no_such_function");
  EXPECT_TRUE(zlib.is_open());
}

TEST(SharedLibrary, FunctionsOfAnOpenedLibraryWork) {
  SharedLibrary zlib("libz.so.1");
  auto version = zlib.function<const char* (*)()>("zlibVersion");
  ASSERT_TRUE(version) << version.error().message;
  auto crc = zlib.function<unsigned long (*)(unsigned long, const unsigned char*, unsigned)>("crc32");
  ASSERT_TRUE(crc) << crc.error().message;
  EXPECT_TRUE(std::string((*version)()).starts_with("1."));
  const std::string text = "The quick brown fox jumps over the lazy dog";
  EXPECT_EQ((*crc)(0, reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned>(text.size())),
            0x414fa339ul);  // the well-known CRC-32 of that sentence
}

}  // namespace
}  // namespace tovrel::core
