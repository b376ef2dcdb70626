// Saved S3 connections: the form's check and normal form, the target id, and the connection store over
// a password store in memory.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "s3/auth.hpp"
#include "support/fake_secrets.hpp"
#include "support/shell.hpp"

namespace tovrel::s3_connection_test {
namespace {

using s3::auth::ConnectionInput;
using s3::auth::ConnectionStore;
using secrets::StoreError;

// These tests drive the S3 credential code from a typed form to a saved secret document and back,
// with expected results written out as literal text. A form is checked and normalized first, its
// normalized fields are hashed into the target id, and that id is the key under which the store
// keeps the document. Everything after that relies on the id: resolve finds saved secrets by it,
// and load computes it again from the stored fields and refuses a document that gives another one.
// The fixture's store works over an in-memory password store whose counters and error slots let a
// test see reads and provoke failures.
constexpr const char* kBucket =
    "S3: enter a general purpose bucket name (3\u201363 lowercase letters, digits, dots or hyphens)";
constexpr const char* kRegion = "S3: enter the bucket region (or the region supplied by your S3 provider)";
constexpr const char* kKey = "S3: invalid access key or session token";
// Expected where the text cannot be read as an absolute address at all, such as s3.example.com,
// which has no scheme, or a host with a space in it.
constexpr const char* kNotUrl = "S3: enter an HTTP(S) endpoint address";
// Expected where the text does parse but is not acceptable, so localhost:4569 lands here and not
// on the message above. A bare question mark with nothing behind it already counts as a query.
constexpr const char* kEndpoint = "S3: endpoint must be HTTP(S), without embedded credentials, a query or a fragment";
constexpr const char* kEndpointPath = "S3: invalid endpoint path";
// Shared by the endpoint path and the key prefix, so a case that expects it does not by itself
// tell which of the two was refused.
constexpr const char* kPath =
    "S3: keys with empty, dot or control-character path components cannot be represented in this folder view";
constexpr const char* kNotSaved =
    "S3: saved credentials are unavailable. Unlock the system password store or enter credentials in Edit Server";
constexpr const char* kInvalidSaved = "S3: invalid saved connection";
constexpr const char* kMismatch = "S3: saved connection does not match its identifier";

// The defaults are values that pass every check, so a case need only spell out the field it is
// about. Arguments follow the order of the members they fill: endpoint, bucket, region, prefix,
// access key.
ConnectionInput form(std::string endpoint, std::string bucket = "photos", std::string region = "us-east-1",
                     std::string prefix = "", std::string access_key = "AKIDEXAMPLE") {
  return {std::move(endpoint), std::move(bucket), std::move(region), std::move(prefix), std::move(access_key)};
}

// The SHA-256 of `text` as sha256sum prints it.
std::string sha256sum(const std::string& text) {
  // The printf format adds no newline, which would change the hash. The output of sha256sum goes
  // on after the digest, so only its 64 hexadecimal digits are kept.
  return testing::capture("printf %s " + testing::quoted(text) + " | sha256sum").substr(0, 64);
}

// Dot segments in the endpoint are resolved before its path is checked, also when written as %2e,
// so /a/./b/../c becomes /a/c/. A prefix gets no such treatment and ../b is refused. Slashes at
// the end of an endpoint collapse into one, but an empty component before a name, as in //a/, is
// an error. The check sees decoded text, which is why %01 counts as a control character.
TEST(S3Credentials, ChecksAndNormalizesTheForm) {
  // The longest bucket name that is accepted; the table adds one more letter to get 64 and expects
  // a refusal.
  const std::string b63(63, 'b');
  // The secret and token default to empty, and such cases still succeed: this step checks the
  // characters of the secrets but does not demand a secret key. That demand is made when the store
  // resolves a form.
  struct Case {
    ConnectionInput input;
    std::string endpoint_or_message;  // the stored endpoint, or the message when `ok` is false
    bool ok;
    std::string secret = "";
    std::string token = "";
  } cases[] = {
      {form("http://localhost:4569"), "http://localhost:4569/", true},
      {form("  HTTPS://S3.Example.COM:443/base/// "), "https://s3.example.com/base/", true},
      {form("https://s3.example.com///"), "https://s3.example.com/", true},
      {form("http://host:80/a/./b/../c"), "http://host/a/c/", true},
      {form("http://host/a/%2e%2E/c/"), "http://host/c/", true},
      {form("http://host/caf\xC3\xA9"), "http://host/caf%C3%A9/", true},
      {form("", "photos", "eu-west-1"), "https://s3.eu-west-1.amazonaws.com/", true},
      {form("", "photos", "cn-north-1"), "https://s3.cn-north-1.amazonaws.com.cn/", true},
      {form(" \t", "photos", "us-east-1"), "https://s3.us-east-1.amazonaws.com/", true},
      // The bucket.
      {form("", b63), "https://s3.us-east-1.amazonaws.com/", true},
      {form("", " my.bucket-1 "), "https://s3.us-east-1.amazonaws.com/", true},
      {form("", b63 + "b"), kBucket, false},
      {form("", "ab"), kBucket, false},
      {form("", "a..b"), kBucket, false},
      {form("", "-abc"), kBucket, false},
      {form("", "abc."), kBucket, false},
      {form("", "abc--x-s3"), kBucket, false},
      {form("", "Photos"), kBucket, false},
      {form("", "my_bucket"), kBucket, false},
      {form("", "my bucket"), kBucket, false},
      {form("ftp://x", "Bad", "us_east_1", "", ""), kBucket, false},  // the first failing step speaks
      // The region.
      {form("", "photos", "us_east_1"), kRegion, false},
      {form("", "photos", "  "), kRegion, false},
      {form("", "photos", "eu-west-1/x"), kRegion, false},
      // The access key, the secret key and the session token.
      {form("", "photos", "us-east-1", "", ""), kKey, false},
      {form("", "photos", "us-east-1", "", "AK ID"), kKey, false},
      {form("", "photos", "us-east-1", "", "AK/ID"), kKey, false},
      {form("", "photos", "us-east-1", "", "AK\tID"), kKey, false},
      {form("", "photos", "us-east-1", "", "AK\xC2\xA0ID"), kKey, false},
      {form("", "photos", "us-east-1", "", "AK\xFF"), kKey, false},
      {form(""), kKey, false, "sec\x7fret"},
      {form(""), kKey, false, "secret", "tok\xC2\x85"},
      {form(""), "https://s3.us-east-1.amazonaws.com/", true, "sec ret/+", "token=="},
      // The endpoint.
      {form("localhost:4569"), kEndpoint, false},  // a scheme named "localhost"
      {form("s3.example.com"), kNotUrl, false},
      {form("http://exa mple.com/"), kNotUrl, false},
      {form("ftp://s3.example.com/"), kEndpoint, false},
      {form("http://user@s3.example.com/"), kEndpoint, false},
      {form("http://user:pw@s3.example.com/"), kEndpoint, false},
      {form("http://s3.example.com/?x=1"), kEndpoint, false},
      {form("http://s3.example.com/?"), kEndpoint, false},
      {form("http://s3.example.com/#top"), kEndpoint, false},
      {form("http://s3.example.com/%FF/"), kEndpointPath, false},
      {form("http://s3.example.com/a//b/"), kPath, false},
      {form("http://s3.example.com//a/"), kPath, false},
      {form("http://s3.example.com/a/%2F/"), kPath, false},
      {form("http://s3.example.com/a%01b/"), kPath, false},
      // The prefix.
      {form("", "photos", "us-east-1", "a//b"), kPath, false},
      {form("", "photos", "us-east-1", "a/./b"), kPath, false},
      {form("", "photos", "us-east-1", "../b"), kPath, false},
      {form("", "photos", "us-east-1", "a\nb"), kPath, false},
  };
  for (const auto& c : cases) {
    // Labels a failure with the form's fields. The secret and the token are left out, so cases
    // that differ only in those print the same label.
    const std::string shown = c.input.endpoint + " | " + c.input.bucket + " | " + c.input.region + " | " +
                              c.input.prefix + " | " + c.input.access_key;
    auto made = s3::auth::credentials(c.input, c.secret, c.token);
    if (!c.ok) {
      // The fatal assertion has to come before the error is read, because a result that holds a
      // value has no error to look at. The success branch below guards its reads in the same way.
      ASSERT_FALSE(made) << shown << " gave " << made->connection.endpoint;
      EXPECT_EQ(made.error().message, c.endpoint_or_message) << shown;
      continue;
    }
    ASSERT_TRUE(made) << shown << ": " << made.error().message;
    EXPECT_EQ(made->connection.endpoint, c.endpoint_or_message) << shown;
    EXPECT_EQ(made->secret_key, c.secret);
    EXPECT_EQ(made->session_token, c.token);
    // The flag is not part of the form; it is derived from whether a session token was given.
    EXPECT_EQ(made->connection.temporary, !c.token.empty());
  }

  // What is stored of the other fields.
  auto made = s3::auth::credentials(form("http://h/", " my.bucket-1 ", " us-east-1 ", "//photos/2024//", "AK"), "", "")
                  .value()
                  .connection;
  EXPECT_EQ(made.bucket, "my.bucket-1");
  EXPECT_EQ(made.region, "us-east-1");
  // Outer slashes of a prefix are dropped and one is put back at the end, so //photos/2024//
  // becomes photos/2024/. Only inner empty components, as in a//b, are errors.
  EXPECT_EQ(made.prefix, "photos/2024/");
  // A prefix of nothing but slashes becomes empty instead of a lone slash, which would be a prefix
  // with an empty component.
  EXPECT_EQ(s3::auth::credentials(form("http://h/", "abc", "r", "///"), "", "")->connection.prefix, "");
  // The connection gives back a form that checks to itself.
  EXPECT_EQ(s3::auth::credentials(made.input(), "", "")->connection, made);
}

TEST(S3Credentials, TheTargetIsTheHashOfTheNormalizedFields) {
  // Taking the value directly makes a form that fails its check end the test, so two refused forms
  // cannot pass as equal targets.
  auto target = [](const ConnectionInput& in, const std::string& secret = "s", const std::string& token = "") {
    return s3::auth::credentials(in, secret, token).value().connection.target;
  };
  const auto base = form("https://s3.example.com/", "photos", "us-east-1", "photos/", "AKID");
  const std::string id = target(base);
  // The hashed text is a JSON array of the five normalized fields in form order, without spaces.
  // Hashing it with an outside program pins the exact bytes: any change to them would give saved
  // connections new ids, and their secrets would no longer be found.
  EXPECT_EQ(id, "s3:" + sha256sum(R"(["https://s3.example.com/","photos","us-east-1","photos/","AKID"])"));

  // Typed differently, the same connection.
  for (const auto& same : {form("HTTPS://S3.EXAMPLE.COM:443///", "photos", " us-east-1", "/photos/", "AKID"),
                           form("https://s3.example.com", " photos ", "us-east-1", "photos", "AKID")})
    EXPECT_EQ(target(same), id) << same.endpoint;
  // Other secrets keep it; any identifying field changes it.
  EXPECT_EQ(target(base, "other secret", "a token"), id);
  // Each form differs from the base in one field. The region is compared with its case kept, so
  // US-east-1 is another connection, although the host in an endpoint is lowercased.
  for (const auto& other : {form("https://s3.example.com/", "photos", "us-east-1", "photos/", "AKID2"),
                            form("http://s3.example.com/", "photos", "us-east-1", "photos/", "AKID"),
                            form("https://s3.example.com/", "photos2", "us-east-1", "photos/", "AKID"),
                            form("https://s3.example.com/", "photos", "us-east-2", "photos/", "AKID"),
                            form("https://s3.example.com/", "photos", "US-east-1", "photos/", "AKID"),
                            form("https://s3.example.com/", "photos", "us-east-1", "", "AKID")})
    EXPECT_NE(target(other), id);

  // Quotation marks and backslashes are escaped in the hashed bytes; other characters stay as UTF-8.
  const auto odd = form("http://h/", "abc", "r", "caf\xC3\xA9", "a\"b\\c");
  EXPECT_EQ(target(odd), "s3:" + sha256sum("[\"http://h/\",\"abc\",\"r\",\"caf\xC3\xA9/\",\"a\\\"b\\\\c\"]"));
}

TEST(S3Credentials, TheFormIsReadAsAnObjectOrAnArray) {
  const ConnectionInput expected = form("http://h/", "abc", "r", "p", "AK");
  // The extra member shows that unknown names in an object are skipped.
  Json object = {{"endpoint", "http://h/"}, {"bucket", "abc"},    {"region", "r"},
                 {"prefix", "p"},           {"access_key", "AK"}, {"extra", 1}};
  EXPECT_EQ(s3::auth::read_input(object).value(), expected);
  // Array elements are taken by position, in the same order as the form's members.
  EXPECT_EQ(s3::auth::read_input(Json::array({"http://h/", "abc", "r", "p", "AK"})).value(), expected);

  Json missing = object;
  missing.erase("prefix");
  EXPECT_EQ(s3::auth::read_input(missing).error().message, "missing field `prefix`");
  Json mistyped = object;
  mistyped["bucket"] = 3;
  EXPECT_FALSE(s3::auth::read_input(mistyped));
  // Four elements are one too few: a short array is refused and the access key is not left empty.
  EXPECT_FALSE(s3::auth::read_input(Json::array({"http://h/", "abc", "r", "p"})));
  EXPECT_FALSE(s3::auth::read_input(Json("http://h/")));
}

// Comparing the whole text of the document fixes the order of its members along with the escaping.
// The connection's target comes first, and the two secrets follow the connection object.
TEST(S3Credentials, TheSecretDocumentAndTheRecordKeepTheirMemberOrder) {
  auto c = s3::auth::credentials(form("http://h/", "abc", "r", "p", "AK"), "se\"cret", "tok").value();
  const std::string& t = c.connection.target;
  EXPECT_EQ(
      s3::auth::secret_document(c),
      R"({"connection":{"target":")" + t +
          R"(","endpoint":"http://h/","bucket":"abc","region":"r","prefix":"p/","access_key":"AK","temporary":true},"secret_key":"se\"cret","session_token":"tok"})");
  Json record = s3::auth::to_json(c.connection);
  // Walking the record gives its members in the order they are held. A map sorted by name would
  // put access_key first and fail here.
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"target", "endpoint", "bucket", "region", "prefix", "access_key", "temporary"}));
  EXPECT_EQ(record["temporary"], true);
  // The record must carry no secret. Searching for the part after the quotation mark finds it
  // whether or not the dump has escaped that mark.
  EXPECT_EQ(record.dump().find("cret"), std::string::npos);
}

class S3StoreTest : public ::testing::Test {
 protected:
  // Must stay declared before the store, which is constructed from it; members are initialized in
  // order of declaration.
  testing::FakeSecretStore fake;
  ConnectionStore store{fake};

  // Checks the input, saves it and hands back the credentials, so that a test can compare what it
  // loads with what went in. The checks are non-fatal because a fatal assertion cannot be used in
  // a function that returns a value.
  s3::auth::Credentials saved(const ConnectionInput& input, const std::string& secret, const std::string& token) {
    auto c = s3::auth::credentials(input, secret, token);
    EXPECT_TRUE(c);
    EXPECT_TRUE(store.save(*c));
    return *c;
  }
};

TEST_F(S3StoreTest, ResolveTakesSavedSecretsOnlyWhereNoneIsGiven) {
  const auto in = form("http://h/");
  // Never saved: both values given is enough, without reading the store; one alone is not.
  auto fresh = store.resolve(in, std::string("sk"), std::string("tk"));
  ASSERT_TRUE(fresh);
  // The counter proves that a complete pair of values bypasses the store, so connecting this way
  // works even when the password store is locked.
  EXPECT_EQ(fake.reads, 0);
  EXPECT_EQ(fresh->secret_key, "sk");
  EXPECT_TRUE(fresh->connection.temporary);
  EXPECT_EQ(store.resolve(in, std::string("sk"), std::nullopt).error().message, kNotSaved);
  EXPECT_EQ(store.resolve(in, std::nullopt, std::string()).error().message, kNotSaved);
  // With both values given nothing is looked up, so the complaint is about the empty key and not
  // about missing saved credentials.
  EXPECT_EQ(store.resolve(in, std::string(""), std::string("")).error().message, "S3: enter a secret access key");

  auto kept = saved(in, "saved-secret", "saved-token");
  // No value means "take the saved one", while an empty string is an answer in itself. An empty
  // token therefore drops the saved token, and the connection stops being temporary.
  struct Case {
    std::optional<std::string> secret, token;
    std::string secret_after, token_after;
  } cases[] = {
      {std::nullopt, std::nullopt, "saved-secret", "saved-token"},
      {std::string("new"), std::nullopt, "new", "saved-token"},
      {std::nullopt, std::string(""), "saved-secret", ""},
      {std::string("new"), std::string("t2"), "new", "t2"},
  };
  for (const auto& c : cases) {
    auto resolved = store.resolve(form("HTTP://H"), c.secret, c.token);
    ASSERT_TRUE(resolved) << resolved.error().message;
    EXPECT_EQ(resolved->secret_key, c.secret_after);
    EXPECT_EQ(resolved->session_token, c.token_after);
    EXPECT_EQ(resolved->connection.temporary, !c.token_after.empty());
    EXPECT_EQ(resolved->connection.target, kept.connection.target);
  }
  // An empty secret key is a value, and not enough even when one is saved.
  EXPECT_EQ(store.resolve(in, std::string(""), std::nullopt).error().message, "S3: enter a secret access key");
  // The secrets are checked too; the form is checked before the store is asked.
  EXPECT_EQ(store.resolve(in, std::string("a\nb"), std::nullopt).error().message, kKey);
  // Compared as a difference, since earlier calls have already read the store. The one-letter
  // bucket must fail before another read happens.
  const int reads = fake.reads;
  EXPECT_EQ(store.resolve(form("http://h/", "x"), std::nullopt, std::nullopt).error().message, kBucket);
  EXPECT_EQ(fake.reads, reads);
}

TEST_F(S3StoreTest, LoadMapsEachStoreOutcome) {
  auto kept = saved(form("http://h/"), "sk", "");
  const std::string& target = kept.connection.target;
  auto loaded = store.load(target);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->connection, kept.connection);
  EXPECT_EQ(loaded->secret_key, "sk");

  std::string upper = target;
  // Only the hexadecimal letters change, as the leading "s3:" contains none of them. This makes an
  // id that differs in case alone, and it must be refused.
  for (char& ch : upper)
    if (ch >= 'a' && ch <= 'f') ch = static_cast<char>(ch - 'a' + 'A');
  // The other bad ids have a foreign scheme, 65 digits instead of 64, and no digits at all.
  for (const std::string& bad : {upper, "ftp:" + target.substr(3), target + "0", std::string("s3:")})
    EXPECT_EQ(store.load(bad).error().message, "S3: invalid connection identifier") << bad;
  // Well formed, so it passes the identifier check and reaches the store, where nothing is saved
  // under it.
  EXPECT_EQ(store.load("s3:" + std::string(64, '0')).error().message, kNotSaved);

  // The three kinds of store error are told apart. A failed read gives the general advice and
  // hides its own text, an unavailable store keeps its text behind an explanation, and other
  // errors pass through unchanged.
  fake.read_error = StoreError::failed("the item is locked");
  EXPECT_EQ(store.load(target).error().message, kNotSaved);
  fake.read_error = StoreError::unavailable("no session bus");
  EXPECT_EQ(store.load(target).error().message, "S3: the system password store is unavailable: no session bus");
  fake.read_error = StoreError::other("background task failed");
  EXPECT_EQ(store.load(target).error().message, "background task failed");
}

TEST_F(S3StoreTest, LoadReadsStoredDocumentsStrictly) {
  auto kept = saved(form("http://h/", "abc", "r", "p"), "sk", "tk");
  const std::string target = kept.connection.target;
  // The fields as they stand after normalizing, with p turned into p/. They have to match the
  // saved form exactly, or the recomputed id would differ and every document built from them would
  // be a mismatch.
  const std::string fields =
      R"("endpoint":"http://h/","bucket":"abc","region":"r","prefix":"p/","access_key":"AKIDEXAMPLE")";
  // Builds an object document around the given connection members. Tests vary the text itself
  // because duplicate or missing members and trailing characters could not be made with the
  // regular writer.
  auto doc = [&](const std::string& connection, const std::string& rest = R"("secret_key":"sk","session_token":"tk")") {
    return R"({"connection":{)" + connection + "}," + rest + "}";
  };
  // Order of the checks matters to the expected message. A document must first have the right
  // shape, then its fields must pass the form's checks, and only then is the id compared: bucket
  // a_b fails as a bucket name, while abd is a valid name that hashes to another id.
  struct Case {
    std::string document;
    std::optional<std::string> message;  // none: loads as saved
  } cases[] = {
      {s3::auth::secret_document(kept), std::nullopt},
      // The stored target and temporary flag are not trusted; extra members are skipped; arrays and
      // white space are read, and the stored fields are normalized again.
      {doc(R"("target":"s3:zz",)" + fields + R"(,"temporary":false,"note":1)",
           R"("secret_key":"sk","session_token":"tk","x":[])"),
       std::nullopt},
      {R"( [["x","HTTP://H:80///","abc"," r","/p","AKIDEXAMPLE",true],"sk","tk"] )", std::nullopt},
      {doc(R"("target":"x",)" + fields + R"(,"temporary":true)") + " trailing", kInvalidSaved},
      {doc(R"("target":"x",)" + fields + R"(,"temporary":"yes")"), kInvalidSaved},
      {doc(R"("target":"x",)" + fields), kInvalidSaved},
      {doc(R"("target":"x",)" + fields + R"(,"temporary":true)", R"("secret_key":"sk")"), kInvalidSaved},
      {doc(R"("target":"x",)" + fields + R"(,"temporary":true)", R"("secret_key":1,"session_token":"tk")"),
       kInvalidSaved},
      {doc(R"("target":"x",)" + fields + R"(,"temporary":true,"bucket":"abc")"), kInvalidSaved},
      {R"([["x","http://h/","abc","r","p/","AKIDEXAMPLE"],"sk","tk"])", kInvalidSaved},
      {"not json", kInvalidSaved},
      // An edited identifying field gives another id; a field that no longer checks gives its message.
      {doc(R"("target":"x","endpoint":"http://h/","bucket":"abd","region":"r","prefix":"p/","access_key":"AKIDEXAMPLE","temporary":true)"),
       kMismatch},
      {doc(R"("target":"x","endpoint":"http://h/","bucket":"a_b","region":"r","prefix":"p/","access_key":"AKIDEXAMPLE","temporary":true)"),
       kBucket},
      {doc(R"("target":"x",)" + fields + R"(,"temporary":true)", R"("secret_key":"s\nk","session_token":"tk")"), kKey},
  };
  for (const auto& c : cases) {
    // Writes the document straight into the fake under the service name the store uses, replacing
    // the previous case's text without passing through save.
    fake.put("Tovrel S3", target, c.document);
    auto loaded = store.load(target);
    if (!c.message) {
      ASSERT_TRUE(loaded) << c.document << ": " << loaded.error().message;
      // Equality covers the target and the temporary flag as well. The document that says s3:zz
      // and false must therefore come back with the real id and with true, since it has a session
      // token.
      EXPECT_EQ(loaded->connection, kept.connection) << c.document;
      EXPECT_EQ(loaded->secret_key, "sk");
      EXPECT_EQ(loaded->session_token, "tk");
    } else {
      ASSERT_FALSE(loaded) << c.document;
      EXPECT_EQ(loaded.error().message, *c.message) << c.document;
    }
  }
}

TEST_F(S3StoreTest, SaveAndForgetTellStoreErrors) {
  auto c = s3::auth::credentials(form("http://h/"), "sk", "").value();
  fake.write_error = StoreError::unavailable("no bus");
  EXPECT_EQ(store.save(c).error().message, "S3: the system password store is unavailable: no bus");
  fake.write_error = StoreError::failed("prompt dismissed");
  EXPECT_EQ(store.save(c).error().message,
            "S3: cannot save credentials in the system password store: prompt dismissed");
  // Neither refused write may leave a document behind.
  EXPECT_EQ(fake.size(), 0u);
  fake.write_error.reset();

  ASSERT_TRUE(store.save(c));
  fake.remove_error = StoreError::failed("locked");
  EXPECT_EQ(store.forget(c.connection.target).error().message,
            "S3: cannot remove credentials from the system password store: locked");
  fake.remove_error = StoreError::unavailable("no bus");
  EXPECT_EQ(store.forget(c.connection.target).error().message, "S3: the system password store is unavailable: no bus");
  // After two failed removals the document must still be there, so an error from forget means the
  // secrets remain saved.
  EXPECT_TRUE(fake.get("Tovrel S3", c.connection.target));
  fake.remove_error.reset();
  // The error slot is already cleared here, so the refusal comes from the identifier check.
  EXPECT_EQ(store.forget("s3:1234").error().message, "S3: invalid connection identifier");
  ASSERT_TRUE(store.forget(c.connection.target));
  EXPECT_FALSE(fake.get("Tovrel S3", c.connection.target));
  EXPECT_TRUE(store.forget(c.connection.target));  // nothing left: still a success
}

TEST_F(S3StoreTest, ASaveWithoutTheSavedSecretsWritesNothing) {
  // The free function resolves the form against the given password store and writes the outcome,
  // returning the connection without its secrets.
  auto first = s3::auth::save(fake, form("http://h/"), std::string("sk"), std::string(""));
  ASSERT_TRUE(first);
  // A changed access key is another connection, which has nothing saved to take the secret from.
  auto edited = s3::auth::save(fake, form("http://h/", "photos", "us-east-1", "", "AK2"), std::nullopt, std::nullopt);
  // The new access key changes the hash, so the lookup misses and the save stops before writing.
  // The entry count below shows that the first document is the only one.
  EXPECT_EQ(edited.error().message, kNotSaved);
  EXPECT_EQ(fake.size(), 1u);
  // A new secret key replaces the document of the same target.
  auto again = s3::auth::save(fake, form("http://h"), std::string("sk2"), std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->target, first->target);
  EXPECT_EQ(fake.size(), 1u);
  EXPECT_EQ(store.load(first->target)->secret_key, "sk2");
}

}  // namespace
}  // namespace tovrel::s3_connection_test
