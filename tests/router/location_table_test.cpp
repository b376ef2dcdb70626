/*
 * Checks Location against a shared JSON table and then checks how often location text is parsed.
 * For each table row the text is read both by the constructor, which keeps a parse error inside
 * the object, and by Location::parse, which returns it; the two must agree. The remaining tests
 * use parse_count to show that copies, derived locations and router calls work from the parsed
 * form, and that a bad location's error comes back unchanged from the router.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "memory_fs.hpp"
#include "router/location.hpp"
#include "router/vfs_router.hpp"

using namespace tovrel;
using namespace tovrel::router;

// The table of location texts the page's tests read as well (tests/locations.json).
TEST(LocationTable, EveryCaseReadsAsTheTableSays) {
  // The macro holds the path of the table file and comes from the build.
  std::ifstream in(TOVREL_LOCATION_CASES);
  ASSERT_TRUE(in) << TOVREL_LOCATION_CASES;
  const auto doc = nlohmann::json::parse(in);
  // Without a lower bound, a table that had lost its rows would pass with the loop checking
  // nothing.
  ASSERT_GT(doc["cases"].size(), 40u);
  for (const auto& c : doc["cases"]) {
    const std::string text = c["text"];
    SCOPED_TRACE(text);
    const Location location(text);
    const auto parsed = Location::parse(text);
    if (c.contains("error")) {
      ASSERT_FALSE(location.ok());
      EXPECT_EQ(location.error().message, c["error"].get<std::string>());
      EXPECT_EQ(location.check().error().message, c["error"].get<std::string>());
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().message, c["error"].get<std::string>());
      // A location that failed to parse still answers these calls: it has no server and no local
      // path, and its stored form is the text as given.
      EXPECT_FALSE(location.server_key());
      EXPECT_FALSE(location.local_path());
      EXPECT_EQ(location.stored(), text);
      continue;
    }
    ASSERT_TRUE(location.ok()) << location.error().message;
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(parsed->text(), text);
    EXPECT_EQ(parsed->path(), location.path());
    EXPECT_EQ(location.text(), text);
    EXPECT_EQ(location.kind().name, c["kind"].get<std::string>());
    // Rows without a "server" field read as an empty string, which matches a location that has no
    // server key.
    EXPECT_EQ(location.server_key().value_or(""), c.value("server", ""));
    EXPECT_EQ(location.path(), c["path"].get<std::string>());
    EXPECT_EQ(location.local_path(), location.is_local() ? std::optional(location.path()) : std::nullopt);
    EXPECT_EQ(location.stored(), location.is_local() ? "local://" + location.path() : text);
    if (c.contains("archive")) {
      EXPECT_EQ(location.authority(), c["archive"].get<std::string>());
      EXPECT_EQ(location.archive_file(), c["archive"].get<std::string>());
    }
    // Built from its parts, the location reads back the same.
    const Location rebuilt = Location::beside(location, location.path());
    // The rebuilt text goes through the parser once more, so this fails if building from parts
    // yields text that reads differently.
    const Location reread(rebuilt.text());
    EXPECT_EQ(reread.kind().name, location.kind().name);
    EXPECT_EQ(reread.server_key(), location.server_key());
    EXPECT_EQ(reread.path(), location.path());
    EXPECT_EQ(rebuilt.prefix(), location.prefix());
  }
}

TEST(LocationTable, ALocationIsParsedOnceHoweverItIsUsed) {
  // The count runs on across tests in one process, so only differences are compared.
  const auto before = parse_count();
  const Location location("ssh://box/srv/www");
  const Location copy = location;
  (void)copy.form();
  (void)copy.prefix();
  (void)copy.server_key();
  const Location child = Location::beside(copy, "/srv/www/index.html");
  const Location home = Location::local("/home/ann");
  // The single parse is the constructor of the first location. The copy, the neighbour made by
  // beside and the one made by Location::local add none.
  EXPECT_EQ(parse_count() - before, 1u);
  EXPECT_EQ(child.text(), "ssh://box/srv/www/index.html");
  EXPECT_EQ(home.text(), "local:///home/ann");
}

TEST(LocationTable, EveryRouterCallAnswersTheParseErrorOfABadLocation) {
  auto router = std::make_shared<VfsRouter>(Services{.local = std::make_shared<tovrel::testing::MemoryFs<>>()});
  const Location bad("smb://nas/share");
  const std::string refusal = "smb:// locations are not supported";
  EXPECT_EQ(router->list_dir(bad, {}).error().message, refusal);
  EXPECT_EQ(router->meta(bad, {}).error().message, refusal);
  EXPECT_EQ(router->canonical(bad, {}).error().message, refusal);
  EXPECT_EQ(router->child(bad, "x").error().message, refusal);
  EXPECT_EQ(router->ensure_connected(bad).error().message, refusal);
  // The bad location is tried as the source here and as the destination in the rename below, since
  // either end can carry the error.
  EXPECT_EQ(router->copy_file(bad, Location::local("/x"), vfs::Progress::make(), {}).error().message, refusal);
  EXPECT_EQ(router->rename(Location::local("/x"), bad, {}).error().message, refusal);
  // Through the plain file-system interface the text is parsed on the way and answers the same.
  vfs::FileSystem& plain = *router;
  EXPECT_EQ(plain.list_dir("smb://nas/share", {}).error().message, refusal);
}

TEST(LocationTable, TheRouterParsesNoLocationItIsGiven) {
  auto router = std::make_shared<VfsRouter>(Services{.local = std::make_shared<tovrel::testing::MemoryFs<>>()});
  const Location root = Location::local("/");
  ASSERT_TRUE(router->create_dir(Location::local("/a"), {}));
  // Taken after the setup, so that only the calls below are measured.
  const auto before = parse_count();
  auto child = router->child(root, "a");
  ASSERT_TRUE(child);
  EXPECT_TRUE(router->meta(*child, {}));
  EXPECT_TRUE(router->list_dir(root, {}));
  auto up = router->parent_location(*child, {});
  (void)router->title(*child);
  (void)router->crumbs(*child);
  (void)router->capabilities(*child);
  EXPECT_EQ(parse_count() - before, 0u);
  EXPECT_EQ(child->text(), "local:///a");
  // The outer check is for a call that succeeded, the inner one for a location that has a parent
  // at all.
  ASSERT_TRUE(up && *up);
  EXPECT_EQ((*up)->text(), "local:///");
}
