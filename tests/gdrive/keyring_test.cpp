// Stored sign-ins in a real password store, cross-checked with secret-tool.
#include <gtest/gtest.h>

#include <cstdio>

#include "gdrive/auth.hpp"
#include "support/keyring.hpp"

namespace tovrel::gdrive::auth {
namespace {

TEST(DriveKeyring, ARefreshTokenStoredBySecretToolIsRead) {
  auto& keyring = testing::Keyring::get();
  keyring.clear("Tovrel Google Drive", "ann@example.com");
  EXPECT_EQ(load_refresh_token(secrets::system_store(), "ann@example.com").value(), std::nullopt);
  ASSERT_TRUE(keyring.store("Tovrel Google Drive", "ann@example.com", "1//0g-refresh"));
  EXPECT_EQ(load_refresh_token(secrets::system_store(), "ann@example.com").value(),
            std::optional<std::string>("1//0g-refresh"));
  // Another account, or the same under another service, is not signed in.
  EXPECT_EQ(load_refresh_token(secrets::system_store(), "Ann@example.com").value(), std::nullopt);
  ASSERT_TRUE(keyring.store("Tovrel S3", "bob@example.com", "not a sign-in"));
  EXPECT_EQ(load_refresh_token(secrets::system_store(), "bob@example.com").value(), std::nullopt);
}

// Without a Secret Service the read says so, with the client's text after ": ". In a process of its
// own, since the store's client is set up once per process.
TEST(DriveKeyring, WithoutAStoreTheReadSaysItIsNotAvailable) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tovrel-no-bus", 1);
        auto read = load_refresh_token(secrets::system_store(), "ann@example.com");
        const std::string prefix = "The system password store is not available: ";
        const bool ok =
            !read && read.error().message.starts_with(prefix) && read.error().message.size() > prefix.size();
        if (!ok) std::fprintf(stderr, "%s\n", read ? "read" : read.error().message.c_str());
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tovrel::gdrive::auth
