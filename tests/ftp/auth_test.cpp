// Saved FTP servers: the form's check and normal form, the target id, and the connection store over a
// password store in memory and over a real keyring.
#include "ftp/auth.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "support/fake_secrets.hpp"
#include "support/keyring.hpp"
#include "support/shell.hpp"

namespace tovrel::ftp_auth_test {
namespace {

using ftp::auth::ConnectionInput;
using ftp::auth::ConnectionStore;
using secrets::StoreError;

// The tests compare whole messages, so rewording one in the FTP code means changing it here too.
// kEnterHost covers several causes: an empty host, a forbidden character and port 0.
constexpr const char* kEnterHost = "FTP: enter a host name and a port from 1 to 65535";
constexpr const char* kBrackets = "FTP: invalid bracketed IPv6 address";
constexpr const char* kBadHost = "FTP: invalid host name or port";
constexpr const char* kSecurity = "FTP: choose explicit TLS, implicit TLS or plain FTP";
constexpr const char* kUsername = "FTP: enter a username; credentials cannot contain control characters";
constexpr const char* kNotSaved = "FTP: saved credentials are unavailable. Edit Server to enter them again";
constexpr const char* kInvalidSaved = "FTP: invalid saved connection";
constexpr const char* kMismatch = "FTP: saved connection does not match its identifier";

// The defaults pass the check together with a good host, so a case spells out just the fields it
// is about. An empty root is a value of its own and differs from "/".
ConnectionInput form(std::string host, std::uint16_t port = 21, std::string username = "alice",
                     std::string security = "explicit", std::string root = "") {
  return ConnectionInput{std::move(host), port, std::move(username), std::move(security), std::move(root)};
}

// The SHA-256 of `text` as sha256sum prints it.
std::string sha256sum(const std::string& text) {
  // printf %s adds no newline, which would otherwise be hashed too. The tool prints 64 hex digits
  // and then a file name column, so the first 64 characters are the digest.
  return testing::capture("printf %s " + testing::quoted(text) + " | sha256sum").substr(0, 64);
}

TEST(FtpCredentials, ChecksAndNormalizesTheForm) {
  struct Case {
    ConnectionInput input;
    std::string password;
    std::string host_or_message;  // the stored host, or the message when `ok` is false
    bool ok;
  } cases[] = {
      {form("  FTP.Example.ORG \t"), "", "ftp.example.org", true},
      {form("[2001:DB8:0::1]"), "", "2001:db8::1", true},
      {form("2001:db8::1"), "", "2001:db8::1", true},
      {form("[::FFFF:1.2.3.4]"), "", "::ffff:102:304", true},
      {form("0x7f.1"), "", "127.0.0.1", true},
      {form("b\xC3\xBC"
            "cher.de"),
       "", "xn--bcher-kva.de", true},
      {form(""), "", kEnterHost, false},
      {form(" \u3000 "), "", kEnterHost, false},
      {form("[2001:db8::1"), "", kBrackets, false},
      {form("["), "", kBrackets, false},
      {form("[]"), "", kBrackets, false},
      {form("[example.com]"), "", kBrackets, false},
      {form("2001:db8::1]"), "", kBrackets, false},
      {form("a@b"), "", kEnterHost, false},
      {form("ftp example.org"), "", kEnterHost, false},
      {form("a/b"), "", kEnterHost, false},
      {form("a\\b"), "", kEnterHost, false},
      {form("a?b"), "", kEnterHost, false},
      {form("a#b"), "", kEnterHost, false},
      {form("a\x01"
            "b"),
       "", kEnterHost, false},
      {form("a\xC2\x85"
            "b"),
       "", kEnterHost, false},
      {form("example.org", 0), "", kEnterHost, false},
      {form("example.org:21"), "", kBadHost, false},
      {form("a<b"), "", kBadHost, false},
      {form("1.2.3.256"), "", kBadHost, false},
      {form("example.org", 21, "alice", "Explicit"), "", kSecurity, false},
      {form("example.org", 21, "alice", " plain"), "", kSecurity, false},
      {form("example.org", 21, "alice", "tls"), "", kSecurity, false},
      {form("example.org", 21, ""), "", kUsername, false},
      {form("example.org", 21,
            "al\x1f"
            "ice"),
       "", kUsername, false},
      {form("example.org", 21, "alice"), "pass\x7f", kUsername, false},
      {form("example.org", 21, "alice"), "pass\xC2\x9F", kUsername, false},
      {form("example.org", 21, "alice", "plain", "relative"), "",
       "FTP: enter an absolute slash-separated path without control characters", false},
  };
  for (const auto& c : cases) {
    auto made = ftp::auth::credentials(c.input, c.password);
    // A wrong outcome ends the test here, because the branches below read the value or the error,
    // and just one of them exists.
    ASSERT_EQ(made.has_value(), c.ok) << c.input.host << " " << (made ? "" : made.error().message);
    if (c.ok) {
      EXPECT_EQ(made->connection.host, c.host_or_message) << c.input.host;
    } else {
      EXPECT_EQ(made.error().message, c.host_or_message) << c.input.host;
    }
  }
}

TEST(FtpCredentials, TheTargetIsTheHashOfTheNormalizedFields) {
  // This input needs each kind of normalizing: the host is trimmed and put in lower case, and
  // "/data/../pub/" loses its dot segment and its last slash to become "/pub". The quote and
  // backslash in the username must survive JSON escaping.
  auto typed = ftp::auth::credentials(form("  FTP.Example.ORG ", 2121, "a\"b\\c", "implicit", "/data/../pub/"), "pw");
  ASSERT_TRUE(typed) << typed.error().message;
  const auto& c = typed->connection;
  // Written out by hand because the exact bytes matter: member order, no white space, and the
  // escapes. A change to any of them changes the hash, and a form would then no longer lead to the
  // entry saved for it before.
  const std::string identifying =
      R"({"host":"ftp.example.org","port":2121,"username":"a\"b\\c","security":"implicit","root":"/pub"})";
  EXPECT_EQ(ftp::auth::identifying_json(c), identifying);
  // The expected digest comes from a separate program, so the test does not repeat the code it
  // checks.
  EXPECT_EQ(c.target, "ftp:" + sha256sum(identifying));
  EXPECT_EQ(c.root, "/pub");
  EXPECT_EQ(c.username, "a\"b\\c");
  EXPECT_EQ(typed->password, "pw");

  // The same server typed plainly has the same id; the username and root are taken as typed.
  auto plain = ftp::auth::credentials(form("ftp.example.org", 2121, "a\"b\\c", "implicit", "/pub"), "");
  // The password differs here ("" against "pw") and the target does not, so a new password
  // replaces the entry of the same server instead of adding one.
  EXPECT_EQ(plain->connection.target, c.target);
  auto v6a = ftp::auth::credentials(form("[2001:DB8::1]"), "");
  auto v6b = ftp::auth::credentials(form("2001:db8::1"), "");
  EXPECT_EQ(v6a->connection.target, v6b->connection.target);
  auto no_root = ftp::auth::credentials(form("example.org"), "");
  auto slash_root = ftp::auth::credentials(form("example.org", 21, "alice", "explicit", "/"), "");
  // An empty root and "/" are both kept as given and therefore name two different saved servers.
  EXPECT_EQ(no_root->connection.root, "");
  EXPECT_EQ(slash_root->connection.root, "/");
  EXPECT_NE(no_root->connection.target, slash_root->connection.target);
  // Unlike the host, the username keeps its case, so "Alice" and "alice" get separate targets.
  auto other_user = ftp::auth::credentials(form("example.org", 21, "Alice"), "");
  EXPECT_NE(no_root->connection.target, other_user->connection.target);

  // The record the dialog sees, in order, without the password.
  Json shown = ftp::auth::to_json(c);
  // The keys are collected in iteration order, so the test also fails if the JSON type sorts its
  // members; sorted, "host" would come first.
  std::vector<std::string> keys;
  for (auto it = shown.begin(); it != shown.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"target", "host", "port", "username", "security", "root"}));
  // The stored document adds the target to the connection and puts the password beside it, not
  // inside it. The raw string is cut in two to insert the computed target.
  EXPECT_EQ(
      ftp::auth::secret_document(*typed),
      R"({"connection":{"target":")" + c.target +
          R"(","host":"ftp.example.org","port":2121,"username":"a\"b\\c","security":"implicit","root":"/pub"},"password":"pw"})");
}

// Each test gets a fresh fixture and so starts with an empty password store. Tests set errors on
// `fake` or write to it directly, and see the effect through `store`.
class FtpStoreTest : public ::testing::Test {
 protected:
  // Declared before `store`, because members are built in this order and `store` is built on it.
  testing::FakeSecretStore fake;
  ConnectionStore store{fake};

  // Goes through credentials() so that the entry lies under the target of the normalized form,
  // where resolve() will look for it. The checks are EXPECT and not ASSERT, since ASSERT returns
  // without a value and does not compile in a function that returns one.
  ftp::auth::Credentials saved(const ConnectionInput& input, const std::string& password) {
    auto c = ftp::auth::credentials(input, password);
    EXPECT_TRUE(c);
    EXPECT_TRUE(store.save(*c));
    return *c;
  }
};

// No password (nullopt) and an empty password are different answers: the first asks for the saved
// one, the second is itself the password.
TEST_F(FtpStoreTest, ResolveTakesTheSavedPasswordOnlyWhenNoneIsGiven) {
  auto never = store.resolve(form("never.example.org"), std::nullopt);
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error().message, kNotSaved);

  // The count is compared with this snapshot and not with zero, as the resolve above may already
  // have read the store.
  const int reads = fake.reads;
  auto empty = store.resolve(form("never.example.org"), std::string());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->password, "");
  EXPECT_EQ(fake.reads, reads);  // a given password is used without reading the store

  auto kept = saved(form("ftp.example.org"), "s3cret");
  // The host is typed in another case, but the lookup uses the normalized target and finds the
  // entry.
  auto resolved = store.resolve(form("FTP.EXAMPLE.ORG"), std::nullopt);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->password, "s3cret");
  EXPECT_EQ(resolved->connection, kept.connection);
  // The port is part of the target, so the same host on 2121 has no saved password.
  EXPECT_EQ(store.resolve(form("ftp.example.org", 2121), std::nullopt).error().message, kNotSaved);

  // A password is saved for this server, yet a bad one that was given is refused and not replaced
  // by the saved one. The three cases are a newline, DEL and U+0080. The message names just the
  // password, unlike the shared one from credentials().
  for (std::string bad : {"a\nb", "\x7f", "\xC2\x80"})
    EXPECT_EQ(store.resolve(form("ftp.example.org"), bad).error().message,
              "FTP: password cannot contain control characters");
  // The form is checked before the store is asked.
  EXPECT_EQ(store.resolve(form("a@b"), std::nullopt).error().message, kEnterHost);
}

// The kind of the store's error decides the text: a failed read becomes the hint to enter the
// credentials again and drops the reason, an unavailable store keeps its reason, and other errors
// pass through unchanged.
TEST_F(FtpStoreTest, LoadMapsEachStoreOutcome) {
  auto kept = saved(form("ftp.example.org"), "pw");
  const std::string& target = kept.connection.target;
  auto loaded = store.load(target);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->connection, kept.connection);
  EXPECT_EQ(loaded->password, "pw");

  // Puts the letters a to f in upper case, including the f of the "ftp:" prefix. Such an id is
  // refused by its form, although an entry exists under the lower case one.
  std::string upper = target;
  for (char& ch : upper)
    if (ch >= 'a' && ch <= 'f') ch = static_cast<char>(ch - 'a' + 'A');
  EXPECT_EQ(store.load(upper).error().message, "FTP: invalid connection identifier");

  // An injected error stays set until it is replaced or reset, so each assignment here takes over
  // from the one before.
  fake.read_error = StoreError::failed("the item is locked");
  EXPECT_EQ(store.load(target).error().message, kNotSaved);
  fake.read_error = StoreError::unavailable("no session bus");
  EXPECT_EQ(store.load(target).error().message, "FTP: the system password store is unavailable: no session bus");
  fake.read_error = StoreError::other("background task failed");
  EXPECT_EQ(store.load(target).error().message, "background task failed");
}

// A stored document is parsed, put through the form's check again, and then its recomputed target
// is compared with the id asked for. Each stage has its own message. Port 70000 does not fit 16
// bits and fails the parse, port 0 parses and fails the form's check, and another host passes both
// but gives another hash.
TEST_F(FtpStoreTest, LoadReadsStoredDocumentsStrictly) {
  auto kept = saved(form("ftp.example.org", 21, "bob", "plain", "/pub"), "pw");
  const std::string target = kept.connection.target;
  // Leaves out the target so that each case can supply its own. In the array form the same values
  // stand by position, with the target first.
  const std::string fields = R"("host":"ftp.example.org","port":21,"username":"bob","security":"plain","root":"/pub")";
  struct Case {
    std::string document;
    std::optional<std::string> message;  // none: loads with password "pw"
  } cases[] = {
      {R"({"connection":{"target":")" + target + "\"," + fields + R"(},"password":"pw"})", std::nullopt},
      // The stored target is not trusted; extra members are skipped; arrays and white space are read.
      {R"({"connection":{"target":"ftp:zz",)" + fields + R"(,"note":1},"password":"pw","extra":[1]})", std::nullopt},
      {R"( [["x","FTP.example.org",21,"bob","plain","/pub/./"],"pw"] )", std::nullopt},
      {R"({"connection":{"target":"x",)" + fields + R"(},"password":"pw"} trailing)", kInvalidSaved},
      {R"({"connection":{"target":"x",)" + fields + R"(}})", kInvalidSaved},
      {R"({"connection":{"target":"x",)" + fields + R"(},"password":7})", kInvalidSaved},
      {R"({"connection":{"target":"x","host":"ftp.example.org","port":70000,"username":"bob","security":"plain","root":"/pub"},"password":"pw"})",
       kInvalidSaved},
      {"not json", kInvalidSaved},
      {R"({"connection":{"target":"x","host":"other.example.org","port":21,"username":"bob","security":"plain","root":"/pub"},"password":"pw"})",
       kMismatch},
      {R"({"connection":{"target":"x","host":"ftp.example.org","port":21,"username":"bob","security":"plain","root":""},"password":"pw"})",
       kMismatch},
      {R"({"connection":{"target":"x","host":"ftp.example.org","port":0,"username":"bob","security":"plain","root":"/pub"},"password":"pw"})",
       kEnterHost},
      {R"({"connection":{"target":"x",)" + fields + R"(},"password":"p\nw"})", kUsername},
  };
  for (const auto& c : cases) {
    // Writes past ConnectionStore::save, which could not produce most of these texts. Every case
    // uses the same service and target, so each document replaces the last.
    fake.put("Tovrel FTP", target, c.document);
    auto loaded = store.load(target);
    if (!c.message) {
      ASSERT_TRUE(loaded) << c.document << ": " << loaded.error().message;
      // Equality includes the target, so "ftp:zz" or "x" in the document must have given way to
      // the computed one.
      EXPECT_EQ(loaded->connection, kept.connection);
      EXPECT_EQ(loaded->password, "pw");
    } else {
      ASSERT_FALSE(loaded) << c.document;
      EXPECT_EQ(loaded.error().message, *c.message) << c.document;
    }
  }
}

// Errors are injected one at a time, and the store's content is checked after the failures: a
// refused write leaves no entry and a refused removal leaves the entry in place.
TEST_F(FtpStoreTest, SaveAndForgetTellStoreErrors) {
  auto c = ftp::auth::credentials(form("ftp.example.org"), "pw").value();
  fake.write_error = StoreError::unavailable("no bus");
  EXPECT_EQ(store.save(c).error().message, "FTP: the system password store is unavailable: no bus");
  fake.write_error = StoreError::failed("prompt dismissed");
  EXPECT_EQ(store.save(c).error().message,
            "FTP: cannot save credentials in the system password store: prompt dismissed");
  EXPECT_EQ(fake.size(), 0u);
  // Without this reset the save below would fail with the last injected error.
  fake.write_error.reset();

  ASSERT_TRUE(store.save(c));
  fake.remove_error = StoreError::failed("locked");
  EXPECT_EQ(store.forget(c.connection.target).error().message,
            "FTP: cannot remove credentials from the system password store: locked");
  fake.remove_error = StoreError::unavailable("no bus");
  EXPECT_EQ(store.forget(c.connection.target).error().message, "FTP: the system password store is unavailable: no bus");
  EXPECT_TRUE(fake.get("Tovrel FTP", c.connection.target));
  fake.remove_error.reset();
  // Too short for an id, so it is refused, whereas a well-formed id with no entry counts as
  // forgotten.
  EXPECT_EQ(store.forget("ftp:1234").error().message, "FTP: invalid connection identifier");
  ASSERT_TRUE(store.forget(c.connection.target));
  EXPECT_FALSE(fake.get("Tovrel FTP", c.connection.target));
  EXPECT_TRUE(store.forget(c.connection.target));  // nothing left: still a success
}

TEST_F(FtpStoreTest, SaveOfTheDialogKeepsThePasswordAndLeavesOldTargets) {
  // This free function takes the form as the dialog has it, finds the password as resolve() does,
  // and saves. It works on the same `fake` as the fixture's store, so `store` can read back the
  // result.
  auto first = ftp::auth::save(fake, form("ftp.example.org"), std::string("pw"));
  ASSERT_TRUE(first);
  // Saved again without a password: the stored one stays.
  auto again = ftp::auth::save(fake, form("ftp.example.org"), std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_EQ(store.load(again->target)->password, "pw");
  // An edited host without a password: nothing stored under the new id, so nothing is written.
  auto edited = ftp::auth::save(fake, form("ftp2.example.org"), std::nullopt);
  EXPECT_EQ(edited.error().message, kNotSaved);
  EXPECT_EQ(fake.size(), 1u);
  // With a password it is a new server, and the old one stays.
  ASSERT_TRUE(ftp::auth::save(fake, form("ftp2.example.org"), std::string("pw2")));
  EXPECT_EQ(fake.size(), 2u);
  // Saving an edited server does not remove the entry under its former target; that takes a
  // separate forget().
  EXPECT_TRUE(store.load(first->target));
}

// Against a real keyring: the document lies under the service and the target id as secret-tool sees it.
TEST(FtpSystemStore, SavesLoadsAndForgetsInTheKeyring) {
  auto& keyring = testing::Keyring::get();
  ConnectionStore store(secrets::system_store());
  // The quote, the space and the non-ASCII letter check that JSON escaping and UTF-8 survive the
  // way through the keyring and back.
  auto c = ftp::auth::credentials(form("Keyring.Example.org", 990, "carol", "implicit", "/srv"), "p\"w é");
  ASSERT_TRUE(c);
  ASSERT_TRUE(store.save(*c));
  // Read with a separate lookup and compared as text, so a fault shared by save and load cannot
  // hide.
  EXPECT_EQ(keyring.lookup("Tovrel FTP", c->connection.target), ftp::auth::secret_document(*c));
  auto loaded = store.load(c->connection.target);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->connection, c->connection);
  EXPECT_EQ(loaded->password, "p\"w é");
  ASSERT_TRUE(store.forget(c->connection.target));
  EXPECT_EQ(keyring.lookup("Tovrel FTP", c->connection.target), std::nullopt);
  EXPECT_EQ(store.load(c->connection.target).error().message, kNotSaved);
}

// A locked keyring refuses the write itself: the save names the failed action and the store's text.
// In a process of its own, since the keyring stays locked.
TEST(FtpSystemStore, ASaveIntoALockedKeyringNamesTheFailedAction) {
  // In this style the child runs the test binary anew up to the statement below instead of going
  // on from a bare fork, which matters when the process has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The first save must succeed before the keyring is locked, so that the second refusal comes
  // from the lock. The size check demands some text from the store after the prefix. An exit code
  // of 0 means all of it held; on failure the message goes to stderr.
  EXPECT_EXIT(
      {
        auto& keyring = testing::Keyring::get();
        ConnectionStore store(secrets::system_store());
        auto c = ftp::auth::credentials(form("locked.example.org"), "pw").value();
        bool ok = store.save(c).has_value() && keyring.lock_default();
        auto refused = store.save(c);
        const std::string prefix = "FTP: cannot save credentials in the system password store: ";
        ok = ok && !refused && refused.error().message.starts_with(prefix) &&
             refused.error().message.size() > prefix.size();
        if (!ok) std::fprintf(stderr, "%s\n", refused ? "saved" : refused.error().message.c_str());
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Without a Secret Service the load says so, with the client's text after ": ".
TEST(FtpSystemStore, ALoadWithoutSecretServiceSaysTheStoreIsUnavailable) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The bus address is changed in the child alone, so other tests keep theirs, and before the
  // store is made, so that it meets the dead address. The id has the right form, "ftp:" and 64 hex
  // digits, so the load gets past the id check and reaches the store.
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tovrel-no-bus", 1);
        ConnectionStore store(secrets::system_store());
        auto loaded = store.load("ftp:" + std::string(64, '0'));
        const std::string prefix = "FTP: the system password store is unavailable: ";
        bool ok =
            !loaded && loaded.error().message.starts_with(prefix) && loaded.error().message.size() > prefix.size();
        if (!ok) std::fprintf(stderr, "%s\n", loaded ? "loaded" : loaded.error().message.c_str());
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tovrel::ftp_auth_test
