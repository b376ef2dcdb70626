/*
 * Checks how a PROPFIND answer becomes a list of entries, in two stages. The WebDavListing tests
 * feed XML text straight to the parser and its helpers for status lines and dates; the
 * WebDavPropfind tests send real requests through WebDavFS::properties, first to a scripted peer
 * and then to Apache. The XML is built from nested helpers, properties inside a response inside a
 * multistatus, and summary() flattens the parsed entries into strings that can be compared at
 * once.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "remote/http_peer.hpp"
#include "webdav/apache_peer.hpp"
#include "webdav/fake_transport.hpp"
#include "webdav/webdav_fs.hpp"

namespace tovrel::webdav {
namespace {

using testing::credentials_for;

using namespace std::chrono_literals;

// Nothing is escaped, so callers can pass markup. The d: prefix is bound only by multistatus(),
// and a fragment has to end up inside it to be well formed.
std::string ok_propstat(const std::string& props) {
  return "<d:propstat><d:prop>" + props + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>";
}
// extra follows the successful propstat, which lets a test add a second propstat to the same
// resource.
std::string response(const std::string& href, const std::string& props, const std::string& extra = "") {
  return "<d:response><d:href>" + href + "</d:href>" + ok_propstat(props) + extra + "</d:response>";
}
std::string multistatus(const std::string& responses) {
  return R"(<?xml version="1.0" encoding="utf-8"?><d:multistatus xmlns:d="DAV:">)" + responses + "</d:multistatus>";
}
// An empty resourcetype means a plain file, but the element must be there: an entry without it is
// an error and not taken for a file.
const std::string kFolder = "<d:resourcetype><d:collection/></d:resourcetype>";
const std::string kFile = "<d:resourcetype/>";

remote::HttpUrl url_of(const char* text) { return MUST(remote::HttpUrl::parse(text)); }

// One entry written compactly: path, "/" for a folder, size, "h" when hidden.
std::vector<std::string> summary(const std::vector<Listed>& entries) {
  // The slash is added to whatever path a folder has, so the endpoint's root, whose path and name
  // are both "/", reads "// / 0".
  std::vector<std::string> out;
  for (const auto& e : entries)
    out.push_back(e.meta.path.str() + (e.meta.is_dir ? "/" : "") + " " + e.meta.name + " " +
                  std::to_string(e.meta.size) + (e.meta.hidden ? " h" : ""));
  return out;
}

TEST(WebDavListing, KeepsTheAnsweredResourceAndItsDirectMembers) {
  // Left out without an error are deeper members, the parent folder, paths outside the endpoint,
  // another host or scheme, and addresses with a query, a fragment or a login. A relative address
  // is resolved against the answered URL, so rel.txt lands in /a/. x.txt comes twice and the first
  // one counts, hence the size 6 and not 99.
  const std::string text = multistatus(
      response("/dav/a/", kFolder) + response("/dav/a/x.txt", kFile + "<d:getcontentlength>6</d:getcontentlength>") +
      response("/dav/a/sub/", kFolder) + response("/dav/a/sub/deep.txt", kFile) +
      response("http://h/dav/a/full.txt", kFile) + response("rel.txt", kFile) + response("/dav/a/b%20c.txt", kFile) +
      response("http://other/dav/a/o.txt", kFile) + response("https://h/dav/a/s.txt", kFile) +
      response("/dav/a/q.txt?x=1", kFile) + response("/dav/a/f.txt#f", kFile) +
      response("http://u:p@h/dav/a/u.txt", kFile) + response("/elsewhere/z", kFile) + response("/dav/", kFolder) +
      response("/dav/a/x.txt", kFile + "<d:getcontentlength>99</d:getcontentlength>") +
      response("/dav/a/.hidden", kFile) + "<d:other>ignored</d:other>");
  auto entries = MUST(parse_listing(text, url_of("http://h/dav/"), url_of("http://h/dav/a/")));
  EXPECT_EQ(summary(entries),
            (std::vector<std::string>{"/a/ a 0", "/a/x.txt x.txt 6", "/a/sub/ sub 0", "/a/full.txt full.txt 0",
                                      "/a/rel.txt rel.txt 0", "/a/b c.txt b c.txt 0", "/a/.hidden .hidden 0 h"}));

  // The endpoint's own root, and an endpoint at the server's root.
  const std::string root = multistatus(response("/dav/", kFolder) + response("/dav/a/", kFolder));
  EXPECT_EQ(summary(MUST(parse_listing(root, url_of("http://h/dav/"), url_of("http://h/dav/")))),
            (std::vector<std::string>{"// / 0", "/a/ a 0"}));
  // The folder is named without its final slash, both in the answer and in the URL asked for, and
  // /a/b must still count as its member.
  const std::string top = multistatus(response("/a", kFolder) + response("/a/b", kFile));
  EXPECT_EQ(summary(MUST(parse_listing(top, url_of("http://h/"), url_of("http://h/a")))),
            (std::vector<std::string>{"/a/ a 0", "/a/b b 0"}));
}

// One answer covers the property rules, and the entries are checked by position: 0 is the folder
// itself, 1 to 7 are a, b, c, big, over, plus and frac.
TEST(WebDavListing, PropertiesComeFromSuccessfulPropstatsOnly) {
  const std::string missing_length =
      "<d:propstat><d:prop><d:getcontentlength>77</d:getcontentlength><d:getetag>\"bad\"</d:getetag></d:prop>"
      "<d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>";
  const std::string second_ok =
      ok_propstat("<d:getetag>\"second\"</d:getetag><d:getcontentlength>5</d:getcontentlength>");
  const std::string text = multistatus(
      response(
          "/d/",
          kFolder +
              "<d:getetag>W/\"weak\"</d:getetag><d:getlastmodified>Tue, 15 Nov 1994 12:45:26 GMT</d:getlastmodified>") +
      response("/d/a", kFile, missing_length) +
      response("/d/b", kFile + "<d:getetag> \"first\" </d:getetag>", second_ok) +
      response("/d/c", kFile + "<d:getetag/><d:getlastmodified>yesterday</d:getlastmodified>") +
      response("/d/big", kFile + "<d:getcontentlength>18446744073709551615</d:getcontentlength>") +
      response("/d/over", kFile + "<d:getcontentlength>18446744073709551616</d:getcontentlength>") +
      response("/d/plus", kFile + "<d:getcontentlength> +12 </d:getcontentlength>") +
      response("/d/frac", kFile + "<d:getcontentlength>1.5</d:getcontentlength>"));
  auto entries = MUST(parse_listing(text, url_of("http://h/"), url_of("http://h/d/")));
  // Stops here on a wrong count, since the lines below index up to 7.
  ASSERT_EQ(entries.size(), 8u);
  // The W/ mark is kept as part of the tag.
  EXPECT_EQ(entries[0].etag, "W/\"weak\"");
  EXPECT_EQ(entries[0].meta.modified, 784903526000);
  EXPECT_EQ(entries[1].meta.size, 0u);  // its length came in a failed propstat
  EXPECT_EQ(entries[1].etag, std::nullopt);
  // The first successful propstat that has a property decides it, with the white space trimmed.
  // The size was absent there, so the 5 is taken from the second.
  EXPECT_EQ(entries[2].etag, "\"first\"");
  EXPECT_EQ(entries[2].meta.size, 5u);
  // An empty element gives an empty tag, which differs from the nullopt of a tag that was not
  // sent. A date that cannot be read becomes nullopt and does not fail the listing.
  EXPECT_EQ(entries[3].etag, "");
  EXPECT_EQ(entries[3].meta.modified, std::nullopt);
  // The largest value 64 bits can hold. The next row is one more and gives 0 instead of wrapping
  // or failing.
  EXPECT_EQ(entries[4].meta.size, 18446744073709551615ull);
  EXPECT_EQ(entries[5].meta.size, 0u);
  // Surrounding spaces and a plus sign are accepted, but "1.5" is no whole number and gives 0, not
  // 1.
  EXPECT_EQ(entries[6].meta.size, 12u);
  EXPECT_EQ(entries[7].meta.size, 0u);
}

// A direct member that cannot be understood fails the whole listing, so a caller never takes a
// partial list for a complete one.
TEST(WebDavListing, RefusesTheWholeAnswerForAnyBadMember) {
  struct Case {
    std::string text;
    const char* message;
  };
  // An encoded slash would decode to a name holding a separator, and %FF is not UTF-8. A resource
  // type counts only from a propstat with a success status, so a 404 and a missing status give the
  // same message. A status on the response itself is quoted, trimmed, in the error. Elements
  // outside the DAV: namespace and a root other than multistatus are refused.
  const Case cases[] = {
      {multistatus(response("/a/x%2Fy", kFile)), "WebDAV: invalid resource address"},
      {multistatus(response("/a/%FF", kFile)), "WebDAV: invalid UTF-8 in resource address"},
      {multistatus(response("http://[::1/a/b", kFile)), "WebDAV: invalid resource address"},
      {multistatus("<d:response>" + ok_propstat(kFile) + "</d:response>"),
       "WebDAV: response is missing its resource address"},
      {multistatus("<d:response><d:href>/a/x</d:href><d:propstat><d:prop>" + kFile +
                   "</d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat></d:response>"),
       "WebDAV: server did not provide the resource type"},
      {multistatus("<d:response><d:href>/a/x</d:href><d:propstat><d:prop>" + kFile +
                   "</d:prop></d:propstat></d:response>"),
       "WebDAV: server did not provide the resource type"},
      {multistatus(response("/a/", kFolder) +
                   "<d:response><d:href>/a/x</d:href><d:status> HTTP/1.1 403 Forbidden </d:status></d:response>"),
       "WebDAV: resource unavailable (HTTP/1.1 403 Forbidden)"},
      {"<multistatus><response/></multistatus>", "WebDAV: Invalid service XML response"},
      {R"(<d:error xmlns:d="DAV:"/>)", "WebDAV: Invalid service XML response"},
  };
  for (const Case& c : cases) {
    auto listed = parse_listing(c.text, url_of("http://h/"), url_of("http://h/a/"));
    // Without this stop, error() below would be read from a result that has none.
    ASSERT_FALSE(listed) << c.text;
    EXPECT_EQ(listed.error().message, c.message) << c.text;
  }
  // A bad member that is skipped anyway (deeper down) fails nothing.
  EXPECT_TRUE(parse_listing(
      multistatus(response("/a/", kFolder) +
                  "<d:response><d:href>/a/b/c</d:href><d:status>HTTP/1.1 403 Forbidden</d:status></d:response>"),
      url_of("http://h/"), url_of("http://h/a/")));
}

TEST(WebDavListing, StatusLinesAndDates) {
  // Only the second word is judged: the reason may be missing, a tab may separate the words, a
  // plus sign is allowed and the first word can be anything.
  for (const char* yes : {"HTTP/1.1 200 OK", "HTTP/1.1 207", "  HTTP/1.1\t+204 No Content", "x 299 y"})
    EXPECT_TRUE(success(yes)) << yes;
  // "200" alone has no second word, and "2OO" is written with letters. 65736 is 65536 + 200, which
  // would pass as 200 if it were cut to 16 bits. 300 and 199 lie just outside the accepted range.
  for (const char* no : {"HTTP/1.1 404 Not Found", "200", "", "HTTP/1.1 2OO OK", "HTTP/1.1 65736 OK", "HTTP/1.1 300",
                         "HTTP/1.1 199", "HTTP/1.1 -200"})
    EXPECT_FALSE(success(no)) << no;

  struct Date {
    const char* text;
    std::optional<std::int64_t> ms;
  };
  // Zones are converted to UTC: 14:45:26 at +0200 and 07:45:26 EST are both 12:45:26 GMT. Weekday
  // and seconds may be left out; without the 26 seconds the value is 26000 ms lower. A weekday
  // that is given must fit the date, and the 31st of November is refused, not carried into
  // December.
  for (const Date& d :
       {Date{"Tue, 15 Nov 1994 12:45:26 GMT", 784903526000}, Date{"15 Nov 1994 12:45:26 GMT", 784903526000},
        Date{"Tue, 15 Nov 1994 14:45:26 +0200", 784903526000}, Date{"Tue, 15 Nov 1994 07:45:26 EST", 784903526000},
        Date{"Tue, 15 Nov 1994 12:45 UT", 784903500000}, Date{"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        Date{"Wed, 16 Dec 2026 03:20:52 GMT", 1797391252000},
        Date{"Wed, 15 Nov 1994 12:45:26 GMT", std::nullopt},  // the wrong day of the week
        Date{"Tue, 31 Nov 1994 12:45:26 GMT", std::nullopt}, Date{"Tue, 15 Nov 1994 25:45:26 GMT", std::nullopt},
        Date{"1994-11-15T12:45:26Z", std::nullopt}, Date{"", std::nullopt}})
    EXPECT_EQ(parse_date(d.text), d.ms) << d.text;
}

TEST(WebDavPropfind, SendsTheRequestAndBoundsTheAnswer) {
  const std::string small = multistatus(response("/dav/r/", kFolder) + response("/dav/r/m.txt", kFile));
  // The plain route returns the same valid body with status 200, so only the status can be the
  // cause of its refusal.
  testing::HttpPeer peer({
      {"PROPFIND /dav/r", {{"status", 301}, {"headers", {{"Location", "/dav/r/"}}}}},
      {"PROPFIND /dav/r/", {{"status", 207}, {"body", small}}},
      {"PROPFIND /dav/plain/", {{"status", 200}, {"body", small}}},
      {"PROPFIND /dav/latin/", {{"status", 207}, {"body", "<d:multistatus xmlns:d=\"DAV:\">\xC3\xA9</d:multistatus>"}}},
  });
  auto fs = MUST(WebDavFS::create(credentials_for(peer.url("/dav"), "anna", "pw")));

  // The redirected answer lists the collection: its URL decides which resource was asked for.
  auto listed = fs->properties("/r", "1", {});
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(summary(*listed), (std::vector<std::string>{"/r/ r 0", "/r/m.txt m.txt 0"}));
  EXPECT_EQ(fs->properties("/plain/", "0", {}).error().message, "WebDAV: expected a Multi-Status response to PROPFIND");
  // The wanted size travels in the path. A body of exactly kMaxListing bytes is accepted and one
  // byte more is refused, which pins the limit on both sides.
  const std::string exact = "/padded-" + std::to_string(kMaxListing) + "/";
  const std::string over = "/padded-" + std::to_string(kMaxListing + 1) + "/";
  // The expected name is the path without its first and last slash.
  EXPECT_EQ(summary(MUST(fs->properties(exact, "1", {}))),
            (std::vector<std::string>{exact + " " + exact.substr(1, exact.size() - 2) + " 0"}));
  EXPECT_EQ(fs->properties(over, "1", {}).error().message, "WebDAV: folder listing is too large");
  EXPECT_EQ(fs->properties("/latin/", "1", {}).error().message, "WebDAV: folder listing is not UTF-8");

  // The first two requests both belong to the "/r" call: the original and the one that followed
  // the redirect. The checks on the second show that body, depth and login are sent again.
  const auto sent = peer.requests();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0]["path"], "/dav/r");
  EXPECT_EQ(sent[1]["path"], "/dav/r/");
  EXPECT_EQ(sent[1]["body"], std::string(kPropfindBody));
  EXPECT_EQ(std::string(kPropfindBody).size(), 165u);
  std::map<std::string, std::string> headers;
  for (const auto& h : sent[1]["headers"]) headers[h[0]] = h[1];
  EXPECT_EQ(headers["Depth"], "1");
  EXPECT_EQ(headers["Content-Type"], "application/xml; charset=utf-8");
  // Basic authentication sends the base64 form of username, colon and password, here "anna:pw".
  EXPECT_EQ(headers["Authorization"], "Basic YW5uYTpwdw==");
}

// Cut to whole seconds because the HTTP date it is compared with carries no fraction: a time of
// 12.7 s gives 12000. If stat fails, the expectation records it and the zeroed struct gives 0.
std::int64_t mtime_ms(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000;
}

TEST(WebDavPropfind, ListsAnApacheModDavServer) {
  // The password holds a colon and a letter outside ASCII. Basic authentication splits at the
  // first colon, so one in the password must come through intact.
  testing::ApachePeer apache("anna", "p@ss:w\xC3\xB6rd");
  const std::string dav = apache.files() + "/dav";
  // The tree is filled before start(), which passes it to the server's user.
  std::filesystem::create_directories(dav + "/a/sub");
  std::ofstream(dav + "/a/x.txt") << "hello\n";
  std::ofstream(dav + "/a/b c.txt") << "sp";
  std::ofstream(dav + "/a/sub/deep.txt") << "deep";
  std::ofstream(dav + "/a/.h\xC3\xA9") << "";
  apache.start();

  auto fs = MUST(WebDavFS::create(credentials_for(apache.url("/dav/"), "anna", "p@ss:w\xC3\xB6rd")));
  auto listed = fs->properties("/a/", "1", {});
  ASSERT_TRUE(listed) << listed.error().message;
  auto entries = *listed;
  // The server may list members in any order, so they are sorted by path for the comparison. The
  // folder itself comes first and stays outside the sort.
  std::sort(entries.begin() + 1, entries.end(),
            [](const Listed& x, const Listed& y) { return x.meta.path.str() < y.meta.path.str(); });
  EXPECT_EQ(summary(entries), (std::vector<std::string>{"/a/ a 0", "/a/.h\xC3\xA9 .h\xC3\xA9 0 h",
                                                        "/a/b c.txt b c.txt 2", "/a/sub/ sub 0", "/a/x.txt x.txt 6"}));
  EXPECT_EQ(entries[4].meta.modified, mtime_ms(dav + "/a/x.txt"));
  // The tag is dereferenced below, so the test must stop here if there is none. It opens with the
  // file size in hex, 6 for "hello" and its newline.
  ASSERT_TRUE(entries[4].etag);
  // Apache marks the tag of a file changed within the last second as weak.
  EXPECT_TRUE(entries[4].etag->starts_with("\"6-") || entries[4].etag->starts_with("W/\"6-")) << *entries[4].etag;

  // Depth 0 asks for the resource alone, so a file gives a single entry.
  auto one = MUST(fs->properties("/a/x.txt", "0", {}));
  EXPECT_EQ(summary(one), (std::vector<std::string>{"/a/x.txt x.txt 6"}));
  auto root = MUST(fs->properties("/", "1", {}));
  EXPECT_EQ(summary(root), (std::vector<std::string>{"// / 0", "/a/ a 0"}));
  EXPECT_EQ(fs->properties("/missing/", "1", {}).error().message, "WebDAV: folder or file not found (404)");
  // A 404 concerns one path only and leaves the connection usable, unlike the refused login below.
  EXPECT_TRUE(fs->live());

  // Creating the file system succeeds even with a wrong password; the refusal appears with the
  // first request, and from then on live() is false.
  auto wrong = MUST(WebDavFS::create(credentials_for(apache.url("/dav/"), "anna", "nope")));
  EXPECT_EQ(wrong->properties("/a/", "1", {}).error().message,
            "WebDAV: authentication failed (401). Edit Server to check your username and app password");
  EXPECT_FALSE(wrong->live());
}

}  // namespace
}  // namespace tovrel::webdav
