// The kind of a remote failure comes from the reply the back end read (its code or status), not from the
// words of the message: each stand-in (a scripted FTP peer, S3 and WebDAV transports, a Drive error
// answer) answers with wording that names another kind, and the kind stays the same when the message is
// replaced by a sentence that names none.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "ftp/fake_connector.hpp"
#include "ftp/ftp_fs.hpp"
#include "ftp/protocol.hpp"
#include "gdrive/api.hpp"
#include "s3/bucket_fs.hpp"
#include "s3/s3fs.hpp"
#include "state/failure.hpp"
#include "webdav/fake_transport.hpp"

namespace tovrel {
namespace {

using failure::Kind;
using failure::Service;

// The error of an FTP sign-in that the server refuses with `reply`.
Error ftp_sign_in(std::string reply) {
  ftp::scripted::Script control{"220 Hi\r\n", {{"USER u", std::move(reply)}}};
  auto connector =
      std::make_shared<ftp::scripted::FakeConnector>(std::vector{control}, ftp::scripted::address("192.0.2.7", 21));
  ftp::auth::Credentials credentials;
  credentials.connection = {.target = "ftp:0", .host = "ftp.example.org", .username = "u", .security = "plain"};
  credentials.password = "pw";
  auto created = ftp::FtpFS::create(credentials, connector);
  return created ? Error("signed in") : created.error();
}

// Answers one prepared response.
class OneAnswer final : public remote::Transport {
 public:
  OneAnswer(int status, std::string body) : status_(status), body_(std::move(body)) {}
  Result<remote::HttpResponse> execute(remote::HttpRequest, std::stop_token) override {
    return remote::HttpResponse::of_text(status_, {}, body_);
  }

 private:
  int status_;
  std::string body_;
};

// The error of reading an object's record when the S3 server answers `status` with `body`.
Error s3_meta(int status, std::string body) {
  s3::auth::Credentials c;
  c.connection.endpoint = "http://127.0.0.1:9000/";
  c.connection.bucket = "b";
  c.connection.region = "us-east-1";
  c.connection.access_key = "AKIDEXAMPLE";
  c.secret_key = "secret";
  s3::S3FS fs(std::move(c), nullptr, std::make_shared<OneAnswer>(status, std::move(body)));
  auto got = fs.head("/a.txt", {});
  return got ? Error("found") : got.error();
}

std::string s3_error_body(std::string_view code, std::string_view message) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + std::string(code) + "</Code><Message>" +
         std::string(message) + "</Message></Error>";
}

// The error of reading an entry's record when the WebDAV server answers `status` with `body`.
Error webdav_meta(int status, std::string body) {
  auto transport = std::make_shared<testing::FakeTransport>(
      std::deque<testing::ScriptedAnswer>{{status, {{"Content-Type", "text/plain"}}, std::move(body), std::nullopt}});
  auto fs = MUST(webdav::WebDavFS::with_transport(testing::credentials_for("http://h/dav/", "ann", "pw"), transport));
  auto got = fs->meta("/a.txt", {});
  return got ? Error("found") : got.error();
}

TEST(ReplyKinds, TheKindComesFromTheReplyNotFromItsWords) {
  struct Case {
    const char* name;
    Service service;
    bool connected;
    std::function<Error()> reply;
    int status;
    Kind expected;
  };
  const Case cases[] = {
      {"FTP 530", Service::ftp, false, [] { return ftp_sign_in("530 Not found: connection timed out\r\n"); }, 530,
       Kind::authentication},
      {"FTP 550", Service::ftp, true, [] { return ftp_sign_in("550 Login incorrect\r\n"); }, 550,
       Kind::ambiguous_access},
      {"S3 403", Service::s3, true,
       [] { return s3_meta(403, s3_error_body("NoSuchKey", "The specified key does not exist")); }, 403,
       Kind::permission},
      {"S3 403 with a refused key", Service::s3, false,
       [] { return s3_meta(403, s3_error_body("InvalidAccessKeyId", "Not found")); }, 403, Kind::authentication},
      {"S3 404", Service::s3, true, [] { return s3_meta(404, s3_error_body("AccessDenied", "Access Denied")); }, 404,
       Kind::missing_folder},
      {"WebDAV 401", Service::webdav, false, [] { return webdav_meta(401, "Not found"); }, 401, Kind::authentication},
      {"WebDAV 412", Service::webdav, true, [] { return webdav_meta(412, "Permission denied"); }, 412, Kind::address},
      {"WebDAV 423", Service::webdav, true, [] { return webdav_meta(423, "Not found"); }, 423, Kind::permission},
      // Drive's own message is part of the sentence.
      {"Drive 403", Service::drive, true, [] { return gdrive::api::failure(403, "", "File not found").error(); }, 403,
       Kind::permission},
      {"Drive 404", Service::drive, true, [] { return gdrive::api::failure(404, "", "Permission denied").error(); },
       404, Kind::missing_folder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Error error = c.reply();
    EXPECT_EQ(error.status, c.status) << error.message;
    const Failure record = Failure::remote(c.service, error, c.connected);
    EXPECT_EQ(failure::wire_name(record.kind), failure::wire_name(c.expected)) << error.message;
    EXPECT_EQ(record.service, c.service);
    EXPECT_EQ(record.message, error.message);  // the sentence is kept as it was

    Error reworded = error;
    reworded.message = "The server said something else.";
    EXPECT_EQ(failure::wire_name(Failure::remote(c.service, reworded, c.connected).kind),
              failure::wire_name(c.expected));
  }
}

// Fails every request as a transport that cannot reach its server.
class NoAnswer final : public remote::Transport {
 public:
  Result<remote::HttpResponse> execute(remote::HttpRequest, std::stop_token) override {
    return fail(Error("Connection refused"));
  }
};

// Every fixed sentence a back end makes with a kind set where it read the reply says what the words of
// the sentence say by themselves: the page sees the same kind whichever of the two decides.
TEST(ReplyKinds, TheKindSetAtTheSourceIsTheKindOfItsWords) {
  struct Made {
    Service service;
    Error error;
  };
  std::vector<Made> made;
  // Every action an FTP refusal names, with every reply code that sets a kind and one that sets none.
  for (const char* action : {"connect", "start TLS", "sign in", "protect data", "set binary transfers",
                             "set UTF-8 names", "open root folder", "read login directory", "open passive connection",
                             "open folder", "list folder", "finish transfer", "RETR", "STOU", "MKD", "RMD", "DELE"})
    for (std::uint16_t code : {421, 425, 426, 500, 503, 530, 532, 550, 553}) {
      ftp::protocol::Reply reply;
      reply.code = code;
      made.push_back({Service::ftp, ftp::protocol::Reply::expect(reply, {}, action).error()});
    }
  for (int status : {301, 307, 400, 401, 403, 404, 409, 412, 423, 500, 503})
    made.push_back({Service::webdav, webdav_meta(status, "")});
  {
    auto transport = std::make_shared<testing::FakeTransport>(
        std::deque<testing::ScriptedAnswer>{{200, {}, "", std::string("Connection refused")}});
    auto fs = MUST(webdav::WebDavFS::with_transport(testing::credentials_for("http://h/dav/", "ann", "pw"), transport));
    made.push_back({Service::webdav, fs->meta("/a.txt", {}).error()});
  }
  for (int status : {301, 400, 401, 403, 404, 409, 412, 500})
    for (const char* code : {"", "AccessDenied", "NoSuchKey", "ExpiredToken", "InvalidToken", "InvalidAccessKeyId",
                             "SignatureDoesNotMatch"})
      made.push_back({Service::s3, s3_meta(status, *code ? s3_error_body(code, "") : "")});
  made.push_back({Service::s3, Error(s3::kNotFound, FailureKind::missing_folder, 404)});
  {
    s3::auth::Credentials c;
    c.connection.endpoint = "http://127.0.0.1:9000/";
    c.connection.bucket = "b";
    c.connection.region = "us-east-1";
    s3::S3FS fs(std::move(c), nullptr, std::make_shared<NoAnswer>());
    made.push_back({Service::s3, fs.head("/a.txt", {}).error()});
  }
  for (int status : {400, 401, 403, 404, 429, 500, 503})
    for (const char* reason : {"", "storageQuotaExceeded", "teamDriveFileLimitExceeded", "insufficientPermissions",
                               "insufficientFilePermissions", "rateLimitExceeded"})
      made.push_back({Service::drive, gdrive::api::failure(status, reason, "").error()});
  made.push_back({Service::drive, gdrive::api::network(Error("Connection refused")).error()});
  made.push_back({Service::drive, gdrive::api::network(Error("Could not resolve host: www.googleapis.com")).error()});

  int with_kind = 0;
  for (const Made& m : made) {
    if (!m.error.kind) continue;
    ++with_kind;
    for (bool connected : {false, true}) {
      SCOPED_TRACE(m.error.message);
      EXPECT_EQ(failure::wire_name(failure::remote_kind(m.service, m.error.message, connected)),
                failure::wire_name(*m.error.kind))
          << "connected: " << connected;
    }
  }
  EXPECT_GT(with_kind, 100);
}

// An error whose kind nobody set is still classified by its words; one that names a device that does not
// answer keeps that kind whatever its code.
TEST(ReplyKinds, WordsDecideOnlyWhereNoKindWasSet) {
  EXPECT_EQ(Failure::remote(Service::ftp, Error("FTP: sign in: authentication failed (530)"), false).kind,
            Kind::authentication);
  EXPECT_EQ(Failure::remote(Service::webdav, Error("The server said something else."), false).kind, Kind::address);
  const Error device("The device isn\xE2\x80\x99t responding. Unlock it if it is a phone, then choose Reconnect.",
                     FailureKind::unreachable);
  const Failure record = Failure::remote(Service::webdav, device, true);
  EXPECT_EQ(record.kind, Kind::not_responding);
  EXPECT_FALSE(record.service);
}

}  // namespace
}  // namespace tovrel
