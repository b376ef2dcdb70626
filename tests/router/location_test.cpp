/*
 * Pins down how location text is split into a kind and its parts, and the exact wording when it is
 * refused. Most tests flatten the result of parse into one line, so a whole form or error can be
 * compared as a string. The rest go through Location and the prefix functions, checking that
 * server keys, stored forms and archive paths agree with the parser and that prefix plus path
 * gives the original text back.
 */
#include <gtest/gtest.h>

#include "memory_fs.hpp"
#include "router/location.hpp"

using namespace tovrel;
using namespace tovrel::router;
using tovrel::testing::server_id;

namespace {

// The parse result as one line: "Variant|field|field" or "error: <message>".
std::string parsed(std::string_view text) {
  auto r = parse(text);
  if (!r) return "error: " + r.error().message;
  // There is one overload for each kind and no catch-all, so a kind added to the variant stops
  // this from compiling until it is given a line format.
  struct Visitor {
    std::string operator()(const Local& l) const { return "Local|" + std::string(l.path); }
    std::string operator()(const Ssh& l) const { return "Ssh|" + std::string(l.host) + "|" + std::string(l.path); }
    std::string operator()(const GDrive& l) const {
      return "GDrive|" + std::string(l.account) + "|" + std::string(l.path);
    }
    std::string operator()(const Server& l) const {
      return "Server|" + std::string(label(l.kind)) + "|" + std::string(l.id) + "|" + std::string(l.path);
    }
    std::string operator()(const Archive& l) const {
      return "Archive|" + std::string(l.archive) + "|" + std::string(l.inner);
    }
  };
  return std::visit(Visitor{}, *r);
}

struct Case {
  std::string text;
  std::string expected;
};

}  // namespace

TEST(Location, ParsesEveryForm) {
  const std::string k = server_id('a');
  const std::vector<Case> cases = {
      {"", "Local|"},
      {"local://", "Local|"},
      {"docs", "Local|docs"},
      {"local://docs", "Local|docs"},
      {"local:///home/ann/Music", "Local|/home/ann/Music"},
      {"/home/ann/Music", "Local|/home/ann/Music"},
      {"ssh://box", "Ssh|box|~"},
      {"ssh://box/", "Ssh|box|/"},
      {"ssh://box/~", "Ssh|box|~"},
      {"ssh://box/~/", "Ssh|box|~/"},
      {"ssh://box/~/src", "Ssh|box|~/src"},
      {"ssh://box/~ann", "Ssh|box|/~ann"},
      {"ssh://box/etc", "Ssh|box|/etc"},
      {"ssh://box:2222/srv", "Ssh|box:2222|/srv"},
      {"ssh://ann@box/srv", "Ssh|ann@box|/srv"},
      {"ssh://box/a%20b", "Ssh|box|/a%20b"},
      {"s3://" + k, "Server|S3|" + k + "|/"},
      {"webdav://" + k + "/a/b/", "Server|WebDAV|" + k + "|/a/b/"},
      {"ftp://" + k + "/pub", "Server|FTP|" + k + "|/pub"},
      {"gdrive://ann", "GDrive|ann|/"},
      {"gdrive://ann@example.com/Reports", "GDrive|ann@example.com|/Reports"},
      {"gdrive:/x", "Local|gdrive:/x"},
      {"zip:///home/a.zip", "Archive|/home/a.zip|/"},
      {"zip:///home/a.zip::", "Archive|/home/a.zip|/"},
      {"zip:///home/ann/a.tar.gz::/docs", "Archive|/home/ann/a.tar.gz|/docs"},
      {"zip://local:///home/a.zip::/d", "Archive|/home/a.zip|/d"},
      {"zip:///home/a.zip::/x::/y", "Archive|/home/a.zip|/x::/y"},
      {"zip://~/a.zip::/", "Archive|~/a.zip|/"},
      {"://x", "Local|://x"},
      {"/home/ann/a://b", "Local|/home/ann/a://b"},
      {"my file://x", "Local|my file://x"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.text), c.expected) << c.text;
}

TEST(Location, RefusesWithExactTexts) {
  const std::string k = server_id('0');
  std::string upper = k;
  // Otherwise a valid id, so the capital letter alone causes the refusal.
  upper[10] = 'A';
  const std::vector<Case> cases = {
      {"ssh://", "error: ssh://: missing host name"},
      {"ssh:///etc", "error: ssh:///etc: missing host name"},
      {"s3://" + upper, "error: S3: add this bucket in Connect to Server first"},
      {"s3://" + k.substr(1), "error: S3: add this bucket in Connect to Server first"},
      {"s3://" + k + "0", "error: S3: add this bucket in Connect to Server first"},
      {"s3://", "error: S3: add this bucket in Connect to Server first"},
      {"webdav://xyz/a", "error: WebDAV: invalid connection identifier"},
      {"ftp://abc", "error: FTP: add this server in Connect to Server first"},
      {"gdrive:///x", "error: gdrive:///x: missing Google account"},
      {"zip://a.zip::x", "error: zip://a.zip::x: expected zip://<archive>::/<path>"},
      {"zip://::/x", "error: zip://::/x: expected zip://<archive>::/<path>"},
      {"zip://", "error: zip://: expected zip://<archive>::/<path>"},
      {"zip://ssh://box/a.zip::/", "error: zip://ssh://box/a.zip::/: only archives on this computer can be opened"},
      {"zip://zip:///home/a.zip::/b.zip::/c",
       "error: zip://zip:///home/a.zip::/b.zip::/c: only archives on this computer can be opened"},
      {"SSH://box", "error: SSH:// locations are not supported"},
      {"LOCAL://x", "error: LOCAL:// locations are not supported"},
      {"file:///tmp", "error: file:// locations are not supported"},
      {"smb://nas/share", "error: smb:// locations are not supported"},
      {"git+ssh.v2-x://h", "error: git+ssh.v2-x:// locations are not supported"},
      {std::string("/tmp/dst\0hidden", 15), "error: /tmp/dst\\0hidden: a location cannot contain a NUL character"},
      {std::string("ssh://box/a\0/b", 14), "error: ssh://box/a\\0/b: a location cannot contain a NUL character"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.text), c.expected) << c.text;
}

// A host part is handed to the ssh client: nothing in it may read as an option or split into words.
TEST(Location, RefusesSshHostsThatCouldBeReadAsOptions) {
  const std::string why = ": a host name cannot begin with \"-\" or contain blanks or control characters";
  // The dash is refused at the start of the host, of the user name and of the host after "@".
  // Blanks and control characters count beyond ASCII as well: U+00A0, U+2003 and U+0085 are among
  // the rows.
  for (std::string text : {"ssh://-oProxyCommand=touch%20x/", "ssh://-p", "ssh://ann@-oProxyCommand=x/etc",
                           "ssh://-ann@box/", "ssh://box -oX=y/", "ssh://box\t/", "ssh://bo\nx", "ssh://box\x7f/",
                           "ssh://box\u00a0/", "ssh://b\u2003ox", "ssh://box\u0085"})
    EXPECT_EQ(parsed(text), "error: " + text + why) << text;
  // Dashes elsewhere are ordinary host and user names.
  EXPECT_EQ(parsed("ssh://build-box/etc"), "Ssh|build-box|/etc");
  EXPECT_EQ(parsed("ssh://ann-b@my-box/"), "Ssh|ann-b@my-box|/");
  // The rule covers the host part only; a path may hold blanks, and a dash after its leading
  // slash.
  EXPECT_EQ(parsed("ssh://box/-rf dir"), "Ssh|box|/-rf dir");
}

TEST(Location, HelpersAgreeWithTheParser) {
  const std::string k = server_id('f');
  // Each helper builds a Location from the text and asks it one question, so a text that does not
  // parse can be put to them as well.
  auto server_of = [](const std::string& text) { return Location(text).server_key(); };
  auto normalize = [](const std::string& text) { return Location(text).stored(); };
  auto local_path = [](const std::string& text) { return Location(text).local_path(); };
  auto archive_path = [](const std::string& text) { return Location(text).archive_file(); };
  // An SSH key is the bare host, while other servers carry their kind in front, as in gdrive:ann.
  // Local paths, archives and refused texts have no key.
  EXPECT_EQ(server_of("ssh://box/x"), "box");
  EXPECT_EQ(server_of("gdrive://ann/x"), "gdrive:ann");
  EXPECT_EQ(server_of("ftp://" + k + "/pub"), "ftp:" + k);
  EXPECT_EQ(server_of("s3://" + k), "s3:" + k);
  EXPECT_EQ(server_of("webdav://" + k + "/"), "webdav:" + k);
  EXPECT_EQ(server_of("/home"), std::nullopt);
  EXPECT_EQ(server_of("zip:///home/a.zip::/d"), std::nullopt);
  EXPECT_EQ(server_of("ftp://bad"), std::nullopt);

  EXPECT_EQ(normalize("ssh://box"), "ssh://box");
  EXPECT_EQ(normalize("relative/dir"), "local://relative/dir");
  EXPECT_EQ(normalize(""), "local://");
  EXPECT_EQ(normalize("/home/ann"), "local:///home/ann");
  EXPECT_EQ(normalize("local:///home/ann"), "local:///home/ann");
  EXPECT_EQ(normalize("ftp://x"), "ftp://x");
  EXPECT_EQ(normalize("zip:///a.zip"), "zip:///a.zip");

  EXPECT_EQ(local_path("local:///a b"), "/a b");
  EXPECT_EQ(local_path("/a"), "/a");
  EXPECT_EQ(local_path("ssh://box/a"), std::nullopt);
  EXPECT_EQ(local_path("file:///a"), std::nullopt);
  EXPECT_EQ(archive_path("zip://local:///h/a.zip::/x"), "/h/a.zip");
  EXPECT_EQ(archive_path("/h/a.zip"), std::nullopt);

  // The prefix ends in "::" and the inner path begins with "/", so joining the two forms the "::/"
  // separator the parser looks for.
  EXPECT_EQ(zip_prefix("/h/a.zip"), "zip:///h/a.zip::");
  EXPECT_EQ(uri_prefix(SavedKind::S3, k), "s3://" + k);
  EXPECT_EQ(uri_prefix(SavedKind::WebDav, k), "webdav://" + k);
  EXPECT_EQ(uri_prefix(SavedKind::Ftp, k), "ftp://" + k);
}

// A location's prefix followed by its path gives it back in stored form whenever the path is absolute.
TEST(Location, PrefixAndPathGiveTheLocationBack) {
  const std::string k = server_id('7');
  for (std::string text :
       std::vector<std::string>{"local:///h/x", "ssh://box/etc", "gdrive://ann/My Drive", "zip:///h/a.zip::/d",
                                std::string("ftp://") + k + "/pub", std::string("s3://") + k + "/a/"}) {
    auto parsed = parse(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(prefixed(prefix_of(*parsed), inner_path(*parsed)), text);
  }
  // The SSH home forms come back as locations too.
  EXPECT_EQ(prefixed("ssh://box", "~"), "ssh://box/~");
  EXPECT_EQ(prefixed("ssh://box", "~/src"), "ssh://box/~/src");
  // An SSH prefix gets a slash put before "~", since the host has to end somewhere. The local
  // prefix gets none, because a slash would turn the relative "~" into the absolute path "/~".
  EXPECT_EQ(prefixed("local://", "~"), "local://~");
}
