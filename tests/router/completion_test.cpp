/*
 * Checks path completion at two levels. The first test drives completion_input alone from a table,
 * turning a base location and typed text into the location to complete. The others call
 * complete_path on a router whose in-memory disk and single SSH session are filled before each
 * test. Their offers are joined into one string, so a single comparison settles which folders are
 * offered and in what order.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "support/shown.hpp"

using namespace tovrel;
using namespace tovrel::router;
using namespace tovrel::testing;

using tovrel::testing::show;

namespace {

class CompletionTest : public RouterTest {
 protected:
  void SetUp() override {
    // The base SetUp builds the router, and add_ssh below puts its session into that router's
    // pool, so this call has to come first.
    RouterTest::SetUp();
    for (const char* d : {"/home/u/Documents", "/home/u/Downloads", "/home/u/.config", "/usr/local", "/usr/lib"})
      local->add_dir(d);
    // Shares the prefix "Doc" with a folder, so a query for it shows that files are left out.
    local->add_file("/home/u/Doc.txt");
    local->add_file("/home/u/a.zip");
    local->home = "/home/u";
    auto host = add_ssh("host");
    // Replaces the "/home/host" that add_ssh sets, so an expanded "~" on the server can be told
    // from the local home.
    host->home = "/home/me";
    for (const char* d : {"/srv/www/logs", "/srv/www/lib", "/home/me/Documents", "/home/me/Dotfiles"}) host->add_dir(d);
  }

  // The values offered, or the error.
  std::string values(const std::string& base, const std::string& query, bool hidden = false, std::size_t limit = 50) {
    auto r = router->complete_path(base, query, hidden, limit, {});
    if (!r) return "error: " + r.error().message;
    std::string out;
    for (const auto& c : *r) out += (out.empty() ? "" : " ") + c.value;
    return out;
  }
};

}  // namespace

TEST(CompletionInput, ResolvesTheTypedTextAgainstTheBase) {
  const std::string k = server_id('b');
  const std::vector<std::pair<std::pair<std::string, std::string>, std::string>> cases = {
      {{"local:///home/u", "Doc"}, "local:///home/u/Doc"},
      {{"/home/u/", "Doc"}, "local:///home/u/Doc"},
      {{"local://", "Doc"}, "local://Doc"},
      {{"local:///home/u", "  Doc "}, "local:///home/u/Doc "},
      {{"local:///home/u", "/usr/lo"}, "/usr/lo"},
      {{"local:///home/u", "local://x"}, "local://x"},
      {{"local:///home/u", "~"}, "~"},
      {{"local:///home/u", "~/Do"}, "~/Do"},
      {{"local:///home/u", "~x"}, "local:///home/u/~x"},
      {{"ssh://host/srv/www/", "lo"}, "ssh://host/srv/www/lo"},
      {{"ssh://host/", "lo"}, "ssh://host/lo"},
      {{"ssh://host", "lo"}, "ssh://host/~/lo"},
      {{"gdrive://ann", "Rep"}, "gdrive://ann/Rep"},
      {{"ftp://" + k + "/pub//", "x"}, "ftp://" + k + "/pub/x"},
      {{"zip:///a.zip::/docs/", "x"}, "zip:///a.zip::/docs/x"},
      {{"zip:///a.zip", "x"}, "zip:///a.zip::/x"},
      {{"/anything", "ssh://host/~/Do"}, "ssh://host/~/Do"},
      {{"/anything", "\u00a0\t/usr"}, "/usr"},
      {{"ftp://bad", "/usr"}, "/usr"},
      {{"ftp://bad", "x"}, "error: FTP: add this server in Connect to Server first"},
      {{"/a", "smb://nas"}, "error: smb:// locations are not supported"},
  };
  for (const auto& [in, expected] : cases)
    EXPECT_EQ(show(completion_input(in.first, in.second)), expected) << in.first << " + " << in.second;
}

TEST_F(CompletionTest, OffersMatchingFoldersOfEveryKindOfLocation) {
  auto r = router->complete_path("local:///home/u", "Doc", false, 50, {});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);  // Doc.txt is a file
  EXPECT_EQ(r->at(0), (PathCompletion{"local:///home/u/Documents", "/home/u/Documents/"}));
  EXPECT_EQ(to_json(r->at(0)).dump(), R"({"path":"local:///home/u/Documents","value":"/home/u/Documents/"})");

  EXPECT_EQ(values("local:///home/u", "/usr/lo"), "/usr/local/");
  EXPECT_EQ(values("/x", "~/"), "/home/u/Documents/ /home/u/Downloads/");
  EXPECT_EQ(values("/x", "~"), "/home/u/Documents/ /home/u/Downloads/");
  EXPECT_EQ(values("/x", "~/", true), "/home/u/.config/ /home/u/Documents/ /home/u/Downloads/");
  // A typed leading dot brings in hidden folders without the hidden flag.
  EXPECT_EQ(values("/x", "~/.c"), "/home/u/.config/");
  EXPECT_EQ(values("ssh://host/srv/www", "lo"), "ssh://host/srv/www/logs/");
  EXPECT_EQ(values("/x", "ssh://host/~/Do"), "ssh://host/home/me/Documents/ ssh://host/home/me/Dotfiles/");
  EXPECT_EQ(values("ssh://host", "Doc"), "ssh://host/home/me/Documents/");
  EXPECT_EQ(values("/x", "zip:///home/u/a.zip::/docs/x"), "zip:///home/u/a.zip::/docs/x/");
  EXPECT_EQ(values("zip:///home/u/a.zip::/", "d"), "zip:///home/u/a.zip::/docs/");
}

TEST_F(CompletionTest, OrderAndLimit) {
  for (const char* d : {"/w/Docs", "/w/doc2", "/w/DOCX", "/w/docs b", "/w/Ödön", "/w/ödön", "/w/other"})
    local->add_dir(d);
  local->add_file("/w/doc-file");
  // Names that match the typed case come first, then the other matches; within each group the sort
  // ignores case. For "doc" that puts doc2 and "docs b" ahead of Docs and DOCX.
  EXPECT_EQ(values("/w", "doc"), "/w/doc2/ /w/docs b/ /w/Docs/ /w/DOCX/");
  EXPECT_EQ(values("/w", "DOC"), "/w/DOCX/ /w/doc2/ /w/Docs/ /w/docs b/");
  EXPECT_EQ(values("/w", "ö"), "/w/ödön/ /w/Ödön/");
  EXPECT_EQ(values("/w", "Ö"), "/w/Ödön/ /w/ödön/");
  // The limit cuts after sorting, so the two exact-case names are the ones kept.
  EXPECT_EQ(values("/w", "doc", false, 2), "/w/doc2/ /w/docs b/");
  EXPECT_EQ(values("/w", "/w/"), "/w/doc2/ /w/Docs/ /w/docs b/ /w/DOCX/ /w/other/ /w/Ödön/ /w/ödön/");
}

TEST_F(CompletionTest, EmptyQueriesAndErrors) {
  // A blank query gives an empty list before the base is looked at, so the unusable base reports
  // its error only once "x" is typed.
  EXPECT_EQ(values("ftp://bad", ""), "");
  EXPECT_EQ(values("ftp://bad", "  \t\u3000"), "");
  EXPECT_EQ(values("ftp://bad", "x"), "error: FTP: add this server in Connect to Server first");
  EXPECT_EQ(values("/", "file:///x"), "error: file:// locations are not supported");
  EXPECT_EQ(values("/", "/nowhere/x"), "error: cannot resolve /nowhere/");
  EXPECT_EQ(values("/", "ssh://other/x"),
            "error: Not connected to other. Open the location again or press Ctrl+Shift+S to connect.");
}
