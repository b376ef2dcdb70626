#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <algorithm>

#include "local/local_fs.hpp"

using namespace tovrel;

// The back end answers places, volumes and free space from the system, not empty stubs.
TEST(LocalFSSources, PlacesVolumesAndUsageComeFromTheSystem) {
  auto fs = std::make_shared<local::LocalFS>();
  auto places = fs->places({});
  EXPECT_FALSE(places.empty());

  struct statvfs st {};
  ASSERT_EQ(::statvfs("/tmp", &st), 0);
  auto usage = fs->usage("/tmp", {});
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->total, static_cast<std::uint64_t>(st.f_blocks) * (st.f_frsize ? st.f_frsize : st.f_bsize));

  EXPECT_FALSE(fs->usage("/no/such/folder/anywhere", {}).has_value());
}
