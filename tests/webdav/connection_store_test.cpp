// Saved WebDAV servers: the target id, the form's check and the secret documents, over a password store
// in memory.
#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fake_secrets.hpp"
#include "webdav/connection_store.hpp"

namespace tovrel::webdav::saved_test {
namespace {

using testing::FakeSecretStore;

// Expected both when nothing is stored under an id and when the store fails to read an entry.
constexpr const char* kNotSaved = "WebDAV: saved credentials are unavailable. Edit Server to enter them again";

// Computes the digest apart from the code under test, so the expected target does not rest on that
// code. Each byte gives two lower-case digits, high half first: 0xAF becomes "af", and 32 bytes
// become 64 characters.
std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// Pins the id byte by byte, because saved passwords are filed under it: a change in how it is
// derived would leave existing entries unreachable.
TEST(WebDavSaved, TheTargetIdHashesTheEndpointANulAndTheUsername) {
  auto c = MUST(credentials("https://files.example.com/dav", "ann", "pw"));
  EXPECT_EQ(c.connection.endpoint, "https://files.example.com/dav/");
  // The NUL is appended as a single char; inside a string literal it would end the text there and
  // "ann" would be lost.
  const std::string bytes = std::string("https://files.example.com/dav/") + '\0' + "ann";
  EXPECT_EQ(identifying_bytes(c.connection.endpoint, "ann"), bytes);
  // 30 bytes of endpoint, one NUL and three of username.
  EXPECT_EQ(c.connection.endpoint.size() + 4, 34u);
  EXPECT_EQ(c.connection.target, "webdav:" + sha256_hex(bytes));
  // Seven characters of "webdav:" and 64 hex digits.
  EXPECT_EQ(c.connection.target.size(), 71u);
  // A 25-byte endpoint and "ann": 29 identifying bytes.
  auto short_one = MUST(credentials("http://ab.example.org:81", "ann", ""));
  EXPECT_EQ(short_one.connection.endpoint.size(), 25u);
  EXPECT_EQ(identifying_bytes(short_one.connection.endpoint, "ann").size(), 29u);

  // Aliases, white space, capitals in the host, default ports and slashes make no new server; the
  // username's case and the path do; the password is no part of it.
  const std::string same[] = {"davs://FILES.example.com/dav", " https://files.example.com:443/dav// ",
                              "webdavs://files.example.com/dav/"};
  // The password differs from the first one on purpose, which shows that it does not enter the
  // hash.
  for (const auto& typed : same)
    EXPECT_EQ(MUST(credentials(typed, "ann", "other")).connection.target, c.connection.target) << typed;
  EXPECT_NE(MUST(credentials("https://files.example.com/dav", "Ann", "pw")).connection.target, c.connection.target);
  EXPECT_NE(MUST(credentials("https://files.example.com/dav2", "ann", "pw")).connection.target, c.connection.target);
  // The scheme counts as well: the same host and path over plain HTTP is another server.
  EXPECT_NE(MUST(credentials("http://files.example.com/dav", "ann", "pw")).connection.target, c.connection.target);
}

TEST(WebDavSaved, TheFormIsChecked) {
  const char* kUsername = "WebDAV: the username cannot contain a colon or control characters";
  struct Case {
    const char* endpoint;
    std::string username;
    const char* error;
  };
  // Each rejected row has a single fault, so its message can come from one check only. The bytes
  // C2 85 are U+0085, a control character outside ASCII, which a test for bytes below 0x20 would
  // miss. The row with a NUL passes its length explicitly, as the text would otherwise stop at "a"
  // and be accepted. An empty username and letters outside ASCII are allowed.
  const Case cases[] = {
      {"https://h/dav", "a:b", kUsername},
      {"https://h/dav", "a\tb", kUsername},
      {"https://h/dav", "a\xC2\x85", kUsername},
      {"https://h/dav", std::string("a\0b", 3), kUsername},
      {"ftp://h/dav", "ann", "WebDAV: use an HTTP(S) address without a query, fragment or embedded credentials"},
      {"", "ann", "WebDAV: enter an HTTP or HTTPS address"},
      {"https://h/dav", "", ""},
      {"https://h/dav", "Ünïcode user", ""},
  };
  for (const Case& c : cases) {
    auto checked = credentials(c.endpoint, c.username, "");
    // A success is turned into an empty string, so one comparison covers both outcomes; a row with
    // an empty error expects acceptance.
    EXPECT_EQ(checked ? std::string() : checked.error().message, c.error) << c.endpoint << " " << c.username;
  }
}

// Follows one server through its life in the store. The optional password carries the meaning:
// nullopt asks for the saved one, while a string, even an empty one, is used as given.
TEST(WebDavSaved, SavesResolvesLoadsAndForgets) {
  FakeSecretStore store;
  ConnectionStore saved(store);
  EXPECT_EQ(saved.resolve("https://h/dav", "ann", std::nullopt).error().message, kNotSaved);
  // An empty password is a password.
  EXPECT_EQ(MUST(saved.resolve("https://h/dav", "ann", std::string())).password, "");

  // The quote in the password checks the JSON escaping, and the alias with a capital host checks
  // that the normalized endpoint is what gets stored.
  auto connection = MUST(save(store, "davs://H/dav", "ann", std::string("s\"cret")));
  EXPECT_EQ(connection.endpoint, "https://h/dav/");
  // The entry is filed under a fixed service name, with the target id as the key.
  const auto document = store.get("Tovrel WebDAV", connection.target);
  ASSERT_TRUE(document);
  // Compared as exact text, so the order of the members is pinned too: target, endpoint, username,
  // then the password outside the connection.
  EXPECT_EQ(*document, R"({"connection":{"target":")" + connection.target +
                           R"(","endpoint":"https://h/dav/","username":"ann"},"password":"s\"cret"})");
  // The connection on its own serializes without the password.
  EXPECT_EQ(to_json(connection).dump(),
            R"({"target":")" + connection.target + R"(","endpoint":"https://h/dav/","username":"ann"})");

  // Without a password the saved one is taken, with the connection computed from the form.
  auto resolved = MUST(saved.resolve("https://h/dav/", "ann", std::nullopt));
  EXPECT_EQ(resolved.password, "s\"cret");
  EXPECT_EQ(resolved.connection.target, connection.target);
  // load() needs only the id; endpoint and username come out of the stored document.
  EXPECT_EQ(MUST(saved.load(connection.target)).connection.endpoint, "https://h/dav/");

  ASSERT_TRUE(saved.forget(connection.target));
  EXPECT_FALSE(store.get("Tovrel WebDAV", connection.target));
  EXPECT_TRUE(saved.forget(connection.target));  // nothing left to remove
  EXPECT_EQ(saved.load(connection.target).error().message, kNotSaved);
}

// The stored target is "x" in every row that has one, and such rows still load: the id is computed
// again from the stored endpoint and username and compared with the id asked for. That is why
// "other server" fails although its document is well formed.
TEST(WebDavSaved, StoredDocumentsAreReadBackStrictly) {
  FakeSecretStore store;
  ConnectionStore saved(store);
  const auto c = MUST(credentials("https://h/dav", "ann", "pw")).connection;
  const std::string t = c.target;
  struct Case {
    const char* what;
    std::string document;
    const char* error;  // "" when it loads
  };
  // Objects and plain arrays are both accepted, unknown members are ignored, and an endpoint
  // without its final slash is normalized before the comparison. A repeated member, a missing one
  // or text after the document makes it invalid.
  const Case cases[] = {
      {"object", R"({"connection":{"target":"x","endpoint":"https://h/dav/","username":"ann"},"password":"pw"})", ""},
      {"arrays", R"([["x","https://h/dav","ann"],"pw"])", ""},
      {"extra member",
       R"({"connection":{"target":"x","endpoint":"https://h/dav/","username":"ann","port":1},"password":"pw"})", ""},
      {"other server",
       R"({"connection":{"target":"x","endpoint":"https://other/dav/","username":"ann"},"password":"pw"})",
       "WebDAV: saved connection does not match its identifier"},
      {"bad endpoint", R"({"connection":{"target":"x","endpoint":"ftp://h/","username":"ann"},"password":"pw"})",
       "WebDAV: use an HTTP(S) address without a query, fragment or embedded credentials"},
      {"not json", "not json", "WebDAV: invalid saved connection"},
      {"trailing text", R"([["x","https://h/dav","ann"],"pw"] x)", "WebDAV: invalid saved connection"},
      {"missing password", R"({"connection":{"target":"x","endpoint":"https://h/dav/","username":"ann"}})",
       "WebDAV: invalid saved connection"},
      {"twice",
       R"({"connection":{"target":"x","endpoint":"https://h/dav/","endpoint":"https://h/dav/","username":"ann"},"password":"pw"})",
       "WebDAV: invalid saved connection"},
  };
  for (const Case& k : cases) {
    // Every row is stored under the same id, so only the document differs between the loads.
    store.put("Tovrel WebDAV", t, k.document);
    auto loaded = saved.load(t);
    EXPECT_EQ(loaded ? std::string() : loaded.error().message, k.error) << k.what;
    if (loaded) {
      EXPECT_EQ(loaded->password, "pw") << k.what;
    }
  }
  // The length is right but the digits are capitals, and ids are written in lower case. The next
  // id is simply too short.
  std::string upper = "webdav:" + std::string(64, 'A');
  EXPECT_EQ(saved.load(upper).error().message, "WebDAV: invalid connection identifier");
  EXPECT_EQ(saved.forget("webdav:1234").error().message, "WebDAV: invalid connection identifier");

  // A failed read is reported like a missing entry and its detail is dropped, whereas an
  // unavailable store is named along with its reason.
  store.read_error = secrets::StoreError::failed("locked");
  EXPECT_EQ(saved.load(t).error().message, kNotSaved);
  store.read_error = secrets::StoreError::unavailable("no bus");
  EXPECT_EQ(saved.load(t).error().message, "WebDAV: the system password store is unavailable: no bus");
  // The read error set above is still in place, so this also shows that saving reports the failed
  // write and not the failed read.
  store.write_error = secrets::StoreError::failed("denied");
  EXPECT_EQ(save(store, "https://h/dav", "ann", std::string("pw")).error().message,
            "WebDAV: cannot save credentials in the system password store: denied");
  store.remove_error = secrets::StoreError::failed("denied");
  EXPECT_EQ(saved.forget(t).error().message,
            "WebDAV: cannot remove credentials from the system password store: denied");
}

}  // namespace
}  // namespace tovrel::webdav::saved_test
