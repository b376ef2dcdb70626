/*
 * Checks how the text of an error becomes a failure with a kind, an optional service and a
 * message. A table of service, message, connected flag and expected kind is run through the
 * classifier twice, first by six threads at once and then in order, with the direct ssh and drive
 * functions compared as well. The later tests cover the steps around it: Failure::from finds the
 * device sentences and shortens long values, Failure::remote adds service and kind to a plain
 * failure, and to_json writes the wire form. The concurrent test has to stay first, because only
 * the first use of the patterns compiles them.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "state/failure.hpp"

using namespace tovrel;
using failure::Kind;
using failure::Service;

namespace {

// U+2019, the typographic apostrophe of the device sentences.
#define RSQUO "\xE2\x80\x99"
// Both sentences are looked for byte for byte. Changing a letter, the apostrophe or the final full
// stop here makes the text an ordinary failure of kind other, as the near misses in
// FromFindsTheDeviceSentencesOnly show.
const std::string kNotResponding =
    "The device isn" RSQUO "t responding. Unlock it if it is a phone, then choose Reconnect.";
const std::string kStillNotResponding = "The device still isn" RSQUO "t responding. Unplug it and plug it back in.";

// connected is an input of the rules, not just context: over ssh, "Permission denied" is a failed
// login (authentication) while it is false and a refused folder (permission) once it is true.
struct Row {
  Service service;
  std::string message;
  bool connected;
  Kind expected;
};

// Used in the assertion messages, so that a failure inside a loop over the table tells which row
// broke. The connected flag is printed too, since some rows differ in nothing else but their
// expected kind.
std::ostream& operator<<(std::ostream& os, const Row& r) {
  return os << failure::wire_name(r.service) << " connected=" << r.connected << " \"" << r.message << "\"";
}

// The first matching rule decides, and each service has its own order of rules, so a message that
// fits two rules shows which of them comes first. Text that fits no rule gets the service's
// default, as the empty messages show: address for S3, WebDAV and FTP, other for Drive and ssh.
// When a rule is added or moved, the rows with overlapping texts are the ones to watch.
const std::vector<Row>& rows() {
  // Built once, even when several threads make the first call together, as the language guarantees
  // for a local static. The same words can end differently by service: "S3 connection failed:
  // bucket not found" is missing_folder, because S3 tries "not found" before the connection rule,
  // while FTP's "Connection lost: file not found" is unreachable, because FTP tries them the other
  // way round.
  static const std::vector<Row> table = {
      // --- S3
      {Service::s3, "ExpiredToken: the provided token has expired", false, Kind::authentication},
      {Service::s3, "S3 request rejected: SignatureDoesNotMatch", false, Kind::authentication},
      {Service::s3, "InvalidAccessKeyId", false, Kind::authentication},
      // credentials before password store
      {Service::s3, "The saved credentials could not be read from the system password store.", false,
       Kind::authentication},
      {Service::s3, "Cannot reach the system password store.", false, Kind::password_store},
      {Service::s3, "S3 request failed (http 403): Access Denied", false, Kind::permission},
      // access denied before not found
      {Service::s3, "Access denied: key not found", false, Kind::permission},
      {Service::s3, "S3 request failed (HTTP 404)", false, Kind::missing_folder},
      // not found before connection failed
      {Service::s3, "S3 connection failed: bucket not found", false, Kind::missing_folder},
      {Service::s3, "S3 connection failed.", true, Kind::unreachable},
      {Service::s3, "The endpoint is not a valid address.", false, Kind::address},
      {Service::s3, "", false, Kind::address},

      // --- WebDAV
      {Service::webdav, "WebDAV authentication failed.", false, Kind::authentication},
      {Service::webdav, "Invalid saved connection.", false, Kind::authentication},
      // a password-store message is an authentication failure for WebDAV
      {Service::webdav, "The password could not be read from the system password store.", false, Kind::authentication},
      {Service::webdav, "Permission denied by the server.", true, Kind::permission},
      {Service::webdav, "The file is LOCKED (423).", false, Kind::permission},
      {Service::webdav, "The file is locked 423.", false, Kind::address},  // the parentheses are literal
      // permission before missing folder
      {Service::webdav, "Permission denied: not found", false, Kind::permission},
      {Service::webdav, "“/docs” is not a collection", false, Kind::missing_folder},
      {Service::webdav, "The path is Not A Folder.", false, Kind::missing_folder},
      // missing folder before unreachable
      {Service::webdav, "WebDAV connection failed: not found", false, Kind::missing_folder},
      {Service::webdav, "Not connected.", true, Kind::unreachable},
      {Service::webdav, "", false, Kind::address},

      // --- FTP
      {Service::ftp, "FTP authentication failed: 530 Login incorrect.", false, Kind::authentication},
      {Service::ftp, "The saved credentials are not in the system password store.", false, Kind::authentication},
      {Service::ftp, "Cannot open the system password store.", false, Kind::password_store},
      // tls before unreachable
      {Service::ftp, "The TLS handshake timed out.", false, Kind::tls},
      {Service::ftp, "The server certificate is not trusted.", false, Kind::tls},
      {Service::ftp, "FTP connection closed by the server.", true, Kind::unreachable},
      // unreachable before not found
      {Service::ftp, "Connection lost: file not found", true, Kind::unreachable},
      {Service::ftp, "Operation timed out", true, Kind::unreachable},
      // the ambiguous answer before plain "not found", in any case
      {Service::ftp, "“/pub/a”: not found, permission denied or name unavailable", true, Kind::ambiguous_access},
      {Service::ftp, "NOT FOUND, PERMISSION DENIED OR NAME UNAVAILABLE", false, Kind::ambiguous_access},
      {Service::ftp, "not found,permission denied", false, Kind::missing_folder},
      {Service::ftp, "File not found", true, Kind::missing_folder},
      {Service::ftp, "", false, Kind::address},

      // --- Drive
      {Service::drive, "Your Google Drive sign-in has expired. Sign in again.", true, Kind::authentication},
      {Service::drive, "Not signed in to Google Drive.", false, Kind::authentication},
      // unreachable before password store
      {Service::drive, "Google Drive connection failed: system password store locked", false, Kind::unreachable},
      {Service::drive, "Google sign-in cannot be reached.", false, Kind::unreachable},
      {Service::drive, "The sign-in could not be kept in the system password store.", false, Kind::password_store},
      {Service::drive, "Google Drive is not set up in this build.", false, Kind::not_configured},
      {Service::drive, "“Report” does not exist in Google Drive.", true, Kind::missing_folder},
      {Service::drive, "The file is no longer in Google Drive.", true, Kind::missing_folder},
      {Service::drive, "You may view this item but not change it.", true, Kind::permission},
      {Service::drive, "Google Drive: insufficient permission for this file", true, Kind::permission},
      // `.` does not cross a line feed; the message falls through to the general rules
      {Service::drive, "Google Drive: request failed\nno permission", true, Kind::other},
      {Service::drive, "Google Drive: request failed\rno permission", true, Kind::permission},
      // general rules
      {Service::drive, "Connection refused", false, Kind::refused},
      {Service::drive, "The operation timed out.", true, Kind::unreachable},
      {Service::drive, "Permission denied", false, Kind::authentication},
      {Service::drive, "Permission denied", true, Kind::permission},
      {Service::drive, "", false, Kind::other},

      // --- ssh: a path error with its reason, whatever `connected` is
      {Service::ssh, "Error: cannot list /home/u/private: permission denied", false, Kind::permission},
      {Service::ssh, "Error: cannot list /home/u/private: permission denied", true, Kind::permission},
      {Service::ssh, "cannot open /srv/gone: No such file or directory", false, Kind::missing_folder},
      {Service::ssh, "cannot open /srv/gone: No such file or directory", true, Kind::missing_folder},
      {Service::ssh, "Error: cannot list /srv/a b\n: Permission denied", false, Kind::permission},
      {Service::ssh, "cannot open /srv/gone:\nno such file or directory", false, Kind::missing_folder},
      {Service::ssh, "cannot read /srv/x\ny: not a directory  ", false, Kind::missing_folder},
      {Service::ssh, "Error:cannot access /x: operation not permitted", false, Kind::permission},
      {Service::ssh, "CANNOT SEARCH /x: ACCESS DENIED", false, Kind::permission},
      {Service::ssh, "cannot canonicalize “/home/ü”: not a directory", false, Kind::missing_folder},
      // the path rule comes before every other rule
      {Service::ssh, "cannot read /host key verification failed: no such file or directory", false,
       Kind::missing_folder},
      {Service::ssh, "cannot open /connection refused/x: permission denied", false, Kind::permission},
      // the reason must end the message; here the login rules decide
      {Service::ssh, "cannot open /x: permission denied (publickey)", true, Kind::authentication},
      // \b is Unicode-aware: "listé" is one word, so this is neither a path error nor a path operation
      {Service::ssh, "cannot listé /x: permission denied", false, Kind::authentication},
      {Service::ssh, "cannot listing /x: permission denied", false, Kind::authentication},
      // \s is Unicode-aware (U+3000 ideographic space)
      {Service::ssh,
       "Error:\xE3\x80\x80"
       "cannot list /x: no such file or directory",
       false, Kind::missing_folder},
      // not at the start: not a path error
      {Service::ssh, "ssh: cannot list /x: permission denied", false, Kind::authentication},
      // a path with bytes that are not UTF-8 is still classified
      {Service::ssh, "cannot open /srv/\xFF\xFE: no such file or directory", false, Kind::missing_folder},

      // --- ssh: connection rules in order
      {Service::ssh, "@@@ WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED! @@@", false, Kind::host_key},
      {Service::ssh, "Host key verification failed.\r\nConnection closed by 10.0.0.2 port 22", false, Kind::host_key},
      {Service::ssh, "The host key of nas does not match the known key.", false, Kind::host_key},
      {Service::ssh, "The host key of nas\ndoes not match the known key.", false, Kind::other},
      {Service::ssh, "Cannot start OpenSSH: no such file", false, Kind::client_missing},
      {Service::ssh, "bash: ssh: command not found", false, Kind::client_missing},
      {Service::ssh, "'ssh' is not recognized as an internal or external command", false, Kind::client_missing},
      {Service::ssh, "OpenSSH is not on the search PATH", false, Kind::client_missing},
      // client missing before address
      {Service::ssh, "ssh not found; could not resolve hostname", false, Kind::client_missing},
      {Service::ssh, "ssh: Could not resolve hostname nas.local: Name or service not known", false, Kind::address},
      {Service::ssh, "nodename nor servname provided, or not known", false, Kind::address},
      {Service::ssh, "No such host is known.", false, Kind::address},
      {Service::ssh, "cannot find nas.local: unknown host", false, Kind::address},
      // address before refused, refused before unreachable
      {Service::ssh, "could not resolve hostname x; connection refused", false, Kind::address},
      {Service::ssh, "ssh: connect to host nas port 22: Connection refused", false, Kind::refused},
      {Service::ssh, "The target machine actively refused it. Connection reset.", false, Kind::refused},
      {Service::ssh, "ssh: connect to host nas port 22: Connection timed out", false, Kind::unreachable},
      {Service::ssh, "The operation time out.", false, Kind::unreachable},
      {Service::ssh, "The server did not answer.", false, Kind::unreachable},
      {Service::ssh, "No route to host", false, Kind::unreachable},
      {Service::ssh, "Network is unreachable", false, Kind::unreachable},
      {Service::ssh, "Connection reset by peer", true, Kind::unreachable},
      {Service::ssh, "write: Broken pipe", true, Kind::unreachable},
      {Service::ssh, "Connection to nas.local lost.", true, Kind::unreachable},
      {Service::ssh, "Connection to nas.local\nlost.", false, Kind::other},
      // unreachable before authentication
      {Service::ssh, "Permission denied (publickey). Connection closed by 10.0.0.2", false, Kind::unreachable},

      // --- ssh: authentication, then path operation or login
      {Service::ssh, "u@nas: Permission denied (publickey,password).", false, Kind::authentication},
      {Service::ssh, "u@nas: Permission denied (publickey,password).", true, Kind::authentication},
      {Service::ssh, "Permission denied, please try again (keyboard-interactive)", true, Kind::authentication},
      {Service::ssh, "Permission denied\npublickey", true, Kind::permission},  // not on the same line
      {Service::ssh, "Authentication to nas failed.", true, Kind::authentication},
      {Service::ssh, "no such identity: /home/u/.ssh/id_nas: No such file or directory", true, Kind::authentication},
      {Service::ssh, "Warning: Identity file /k not accessible: No such file or directory.", true,
       Kind::authentication},
      {Service::ssh, "Enter the passphrase to load your key into the agent", false, Kind::authentication},
      {Service::ssh, "sign_and_send_pubkey: signing failed: agent refused operation", false, Kind::authentication},
      {Service::ssh, "Load key \"/k\": incorrect passphrase supplied to decrypt private key", false,
       Kind::authentication},
      {Service::ssh, "Could not open a connection to your authentication agent.", false, Kind::authentication},
      {Service::ssh, "WARNING: UNPROTECTED PRIVATE KEY FILE!", false, Kind::authentication},
      {Service::ssh, "Permission denied", false, Kind::authentication},
      {Service::ssh, "Permission denied", true, Kind::permission},
      {Service::ssh, "Access denied", false, Kind::other},
      {Service::ssh, "Access denied", true, Kind::permission},
      {Service::ssh, "Operation not permitted", true, Kind::permission},
      {Service::ssh, "No such file", false, Kind::other},
      {Service::ssh, "No such file", true, Kind::missing_folder},
      {Service::ssh, "The folder does not exist", true, Kind::missing_folder},
      {Service::ssh, "/srv is not a folder", true, Kind::missing_folder},
      // permission before missing folder
      {Service::ssh, "permission denied: no such file", true, Kind::permission},
      // a path operation although not connected
      {Service::ssh, "cannot read /data: it does not exist", false, Kind::missing_folder},
      {Service::ssh, "Error: cannot list /data: access denied by policy", false, Kind::permission},
      {Service::ssh, "cannot find the login directory /home/u: no such file", false, Kind::missing_folder},
      {Service::ssh, "Cannot find login directory: permission denied", false, Kind::permission},

      // --- ssh: sftp, after the path rules
      {Service::ssh, "subsystem request failed on channel 0", false, Kind::sftp},
      {Service::ssh, "The SFTP subsystem did not start.", false, Kind::sftp},
      {Service::ssh, "sftp service is disabled", false, Kind::sftp},
      {Service::ssh, "Is the SFTP subsystem enabled?", true, Kind::sftp},
      {Service::ssh, "sftp subsystem failed: permission denied", true, Kind::permission},
      {Service::ssh, "sftp subsystem failed: permission denied", false, Kind::authentication},
      {Service::ssh, "sftp subsystem failed: no such file", false, Kind::sftp},

      {Service::ssh, "", false, Kind::other},
      {Service::ssh, "Something unexpected happened.", true, Kind::other},
  };
  // Returned by reference to the one table, so row i is the same object on each call and can be
  // paired with result i of a thread.
  return table;
}

}  // namespace

// Runs first, so that the patterns are compiled here, by concurrent first uses.
TEST(Failure, ConcurrentFirstUsesAgree) {
  // One result list per thread, all made before the first thread starts. Each lambda keeps a
  // reference to its own element, so the outer vector must not grow while they run; in return the
  // threads need no lock for their results.
  std::vector<std::vector<Kind>> seen(6);
  std::vector<std::jthread> threads;
  for (auto& out : seen)
    threads.emplace_back([&out] {
      // The threads only collect kinds. The comparison waits until they have ended, so a mismatch
      // is reported from the test's own thread with its row.
      for (const Row& r : rows()) out.push_back(failure::remote_kind(r.service, r.message, r.connected));
    });
  // Destroying a jthread joins it, so clearing the vector waits for all six. Without this the loop
  // below would read lists that are still being written.
  threads.clear();
  for (const auto& out : seen) {
    // The sizes must agree before the next line uses i for both lists: a longer result would index
    // past the table, and a shorter one would leave rows unchecked.
    ASSERT_EQ(out.size(), rows().size());
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], rows()[i].expected) << rows()[i];
  }
}

TEST(Failure, RemoteKindFollowsTheOrderedRulesOfEachService) {
  for (const Row& r : rows()) {
    // Compared as wire names, so that a mismatch prints words such as "refused" instead of the
    // number of an enumerator.
    EXPECT_EQ(failure::wire_name(failure::remote_kind(r.service, r.message, r.connected)),
              failure::wire_name(r.expected))
        << r;
    // The direct entry points give the same answers.
    if (r.service == Service::ssh) {
      // For ssh the path rule is tried first. In "cannot open /connection refused/x: permission
      // denied" the words inside the path are passed over and the reason at the end gives
      // permission. The reason has to end the message: "cannot open /x: permission denied
      // (publickey)" goes on after it, so the login rules take over and give authentication.
      EXPECT_EQ(failure::ssh_kind(r.message, r.connected), r.expected) << r;
    }
    // Drive text that none of its own rules takes falls to the general ones, where connected
    // counts as it does for ssh: "Permission denied" is authentication before the connection
    // stands and permission afterwards.
    if (r.service == Service::drive) {
      EXPECT_EQ(failure::drive_kind(r.message, r.connected), r.expected) << r;
    }
  }
}

TEST(Failure, LongPathStillClassified) {
  // A backtracking matcher that recurses for each character can run out of stack on a path this
  // long, so the path rule has to cope with length. ssh_kind is called directly because
  // Failure::from would shorten the path first.
  std::string path(100'000, 'a');
  EXPECT_EQ(failure::ssh_kind("Error: cannot list /" + path + ": permission denied", false), Kind::permission);
  // The line feed belongs to the path here: the rule has to reach across it to find the reason at
  // the end, where a plain dot in a pattern would stop.
  EXPECT_EQ(failure::ssh_kind("cannot open /" + path + "\n: no such file or directory", false), Kind::missing_folder);
}

TEST(Failure, FromFindsTheDeviceSentencesOnly) {
  // A device sentence counts wherever it stands in the text, with words before or after it and
  // even behind a line feed, but it has to be complete and in the same case. "Connection refused"
  // stays other at this stage, because from knows no service; only remote applies the service
  // rules.
  struct Case {
    std::string text;
    Kind kind;
  } cases[] = {
      {kNotResponding, Kind::not_responding},
      {"Cannot list “/media/phone”: " + kNotResponding + " (after 20 s)", Kind::not_responding},
      {kStillNotResponding, Kind::not_responding},
      {"Reconnect failed.\n" + kStillNotResponding, Kind::not_responding},
      {"The device isn't responding. Unlock it if it is a phone, then choose Reconnect.", Kind::other},
      {"the device isn" RSQUO "t responding. Unlock it if it is a phone, then choose Reconnect.", Kind::other},
      {"The device isn" RSQUO "t responding. Unlock it if it is a phone, then choose Reconnect", Kind::other},
      {"Connection refused", Kind::other},
      {"", Kind::other},
  };
  for (const auto& c : cases) {
    // No service is set, and the message is expected unchanged; these texts hold no value long
    // enough to be shortened.
    const Failure expected{c.kind, std::nullopt, c.text};
    EXPECT_EQ(Failure::from(c.text), expected) << c.text;
    EXPECT_EQ(Failure::from(std::string_view(c.text)), expected) << c.text;
    EXPECT_EQ(Failure::from(c.text.c_str()), expected) << c.text;
    // The second argument of Error leaves no trace: the failure equals the one made from the text
    // alone.
    EXPECT_EQ(Failure::from(Error(c.text, 5)), expected) << c.text;
    EXPECT_EQ(Failure::from(c.text).display(), c.text);
  }
}

TEST(Failure, RemoteClassifiesOnlyPlainFailures) {
  // A device failure keeps its kind and gets no service.
  const Failure device = Failure::from(kNotResponding);
  // The device kind wins over the service rules: neither ssh nor the connected flag changes
  // anything, and the service stays empty.
  EXPECT_EQ(Failure::remote(Service::ssh, device, true), device);

  // An already classified failure is never classified again, even one that kept the kind `other`.
  const Failure classified{Kind::other, Service::s3, "Connection refused"};
  // The service is what marks a failure as classified. Going by the kind other instead would send
  // this one through the ssh rules and lose the fact that it came from S3.
  EXPECT_EQ(Failure::remote(Service::ssh, classified, false), classified);
  // FTP classifies this first, and the WebDAV call below returns it untouched. A failure can
  // therefore pass through several layers that each call remote, and the first one decides.
  const Failure twice = Failure::remote(Service::ftp, Failure::from("TLS handshake failed"), false);
  EXPECT_EQ(twice.kind, Kind::tls);
  EXPECT_EQ(Failure::remote(Service::webdav, twice, false), twice);

  // Plain failures get the service and the kind of their message.
  EXPECT_EQ(Failure::remote(Service::s3, Failure::from(""), false), (Failure{Kind::address, Service::s3, ""}));
  EXPECT_EQ(Failure::remote(Service::drive, Failure::from("Connection refused"), false),
            (Failure{Kind::refused, Service::drive, "Connection refused"}));
}

// White space is trimmed for matching only; the failure returns the message with all of it. The
// wide Unicode spaces count too: U+3000 in the first row, U+00A0 and U+2003 in the FTP row. A
// message of nothing but white space behaves like an empty one, so "\t " gives address for S3.
TEST(Failure, RemoteMatchesTheTrimmedMessageAndKeepsTheWhiteSpace) {
  struct Case {
    Service service;
    std::string message;
    bool connected;
    Kind kind;
  } cases[] = {
      // the path rule is anchored at the start: it applies only once the leading white space is gone
      {Service::ssh,
       "\n \xE3\x80\x80"
       "Error: cannot list /x: permission denied\t\n",
       false, Kind::permission},
      {Service::ssh, "  Permission denied  ", true, Kind::permission},
      {Service::s3, "\t ", false, Kind::address},
      {Service::ftp, "\xC2\xA0not found, permission denied or name unavailable\xE2\x80\x83", false,
       Kind::ambiguous_access},
  };
  for (const auto& c : cases) {
    const Failure got = Failure::remote(c.service, Failure::from(c.message), c.connected);
    // c.message is the untrimmed text, so this also fails if the trimmed form were stored.
    EXPECT_EQ(got, (Failure{c.kind, c.service, c.message})) << c.message;
  }
  // Without trimming the anchored rule would not apply.
  EXPECT_EQ(failure::ssh_kind("\n Error: cannot list /x: permission denied", false), Kind::authentication);
}

TEST(Failure, WireNamesAndForm) {
  // A name's position is the numeric value of its enumerator, so this list has to follow the order
  // in which Kind is declared: not_responding is 0 and other is 14. An enumerator put in the
  // middle needs its name at the same place here, or each later name is compared with the wrong
  // kind.
  const char* kinds[] = {"not_responding", "authentication", "host_key",         "address",        "tls",
                         "refused",        "unreachable",    "password_store",   "client_missing", "not_configured",
                         "missing_folder", "permission",     "ambiguous_access", "sftp",           "other"};
  for (size_t i = 0; i < std::size(kinds); ++i) EXPECT_EQ(failure::wire_name(static_cast<Kind>(i)), kinds[i]);
  // The same pairing for Service, from ssh as 0 to drive as 4.
  const char* services[] = {"ssh", "s3", "webdav", "ftp", "drive"};
  for (size_t i = 0; i < std::size(services); ++i) EXPECT_EQ(failure::wire_name(static_cast<Service>(i)), services[i]);

  // Comparing the dumped text fixes the order of the fields as well, and shows that a missing
  // service is written as null, not left out.
  EXPECT_EQ(to_json(Failure::from("Disk full")).dump(), R"({"kind":"other","service":null,"message":"Disk full"})");
  // The spaces at both ends reach the wire although the matching ignored them.
  EXPECT_EQ(to_json(Failure::remote(Service::ftp, Failure::from(" not found, permission denied "), true)).dump(),
            R"({"kind":"ambiguous_access","service":"ftp","message":" not found, permission denied "})");
  // The typographic apostrophe is written as its UTF-8 bytes, not as an escape, which is why the
  // constant can be pasted into the expected text.
  EXPECT_EQ(to_json(Failure::from(kNotResponding)).dump(),
            R"({"kind":"not_responding","service":null,"message":")" + kNotResponding + R"("})");
}

TEST(Failure, MessagesCapWhatTheyQuote) {
  const std::string a300(300, 'a');
  // How a long value is cut: the first 100 characters, an ellipsis and the last 99, so 300 letters
  // become 200 characters. The result is short enough to be left alone when it is capped again.
  const std::string cut = std::string(100, 'a') + "\u2026" + std::string(99, 'a');
  // Each of these letters takes two bytes, so the 300 of them are 600 bytes. The expected result
  // still has 100 and 99 letters around the ellipsis; a cut by bytes would keep half as many and
  // could split one.
  std::string accents;
  for (int i = 0; i < 300; ++i) accents += "\u00e9";
  std::string accents_cut;
  for (int i = 0; i < 100; ++i) accents_cut += "\u00e9";
  accents_cut += "\u2026";
  for (int i = 0; i < 99; ++i) accents_cut += "\u00e9";
  // 500,000 bytes with no long word in them. The cut of single values finds nothing to shorten
  // here, so only the limit on the whole message can act.
  std::string words;
  for (int i = 0; i < 100'000; ++i) words += "word ";
  // Quotes decide what one value is. 150 letters, a space and 150 letters inside quotes are one
  // value of 301 characters and get cut; unquoted, the space separates two short words and both
  // stay.
  struct Case {
    std::string message;
    // An unquoted value runs from white space to white space, so in the path case the slash and
    // the colon count as part of it: the slash and 99 letters make the first 100 characters, and
    // 98 letters and the colon make the last 99. That keeps ": permission denied" intact for the
    // rules that read it.
    std::string capped;
  } cases[] = {
      // Short values and long messages of short words stay as they are.
      {"Cannot open \u201cnotes.txt\u201d: Permission denied", "Cannot open \u201cnotes.txt\u201d: Permission denied"},
      {std::string(150, 'x') + " " + std::string(150, 'y'), std::string(150, 'x') + " " + std::string(150, 'y')},
      // Quoted values of each kind keep their quotes, head and tail.
      {"\u201c" + a300 + "\u201d already exists", "\u201c" + cut + "\u201d already exists"},
      {"unknown variant `" + a300 + "`, expected `left` or `right`",
       "unknown variant `" + cut + "`, expected `left` or `right`"},
      {"invalid type: string \"" + a300 + "\", expected a u64", "invalid type: string \"" + cut + "\", expected a u64"},
      // An escaped quote does not end a value; a value with spaces is one value.
      {"string \"" + a300 + "\\\"" + a300 + "\" end", "string \"" + cut + "\" end"},
      {"\u201c" + std::string(150, 'a') + " " + std::string(150, 'a') + "\u201d", "\u201c" + cut + "\u201d"},
      // Unquoted: a path keeps what follows it, so the message still reads (and classifies) the same.
      {"Error: cannot list /" + a300 + ": permission denied",
       "Error: cannot list /" + std::string(99, 'a') + "\u2026" + std::string(98, 'a') + ": permission denied"},
      {"tab " + a300 + " not found", "tab " + cut + " not found"},
      // Characters, not bytes, are counted, and none is split.
      {"\u201c" + accents + "\u201d", "\u201c" + accents_cut + "\u201d"},
      // A value whose quote never closes is cut up to the end.
      {"bad `" + a300, "bad `" + cut},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure::cap_quoted(c.message), c.capped) << c.message.substr(0, 80);
    // Capping twice must change nothing, because from caps a message and to_json caps it again; a
    // second cut would eat into the text that the first one kept.
    EXPECT_EQ(failure::cap_quoted(c.capped), c.capped) << "cut twice: " << c.message.substr(0, 80);
    // Failure::from applies the cap itself, so the stored message is already the short one.
    EXPECT_EQ(Failure::from(c.message).message, c.capped) << c.message.substr(0, 80);
  }
  // A message of many short words is cut as a whole, keeping its start and its end.
  const std::string whole = failure::cap_quoted("cannot open " + words + ": gone");
  // size() counts bytes, not characters, so this bounds the storage of the message.
  EXPECT_LE(whole.size(), failure::kMessageLimit + 2);
  EXPECT_TRUE(whole.starts_with("cannot open word")) << whole.substr(0, 40);
  // The space before the colon is no slip: words ends in a space, and ": gone" follows it
  // directly. Keeping this end matters because the reason of a failure stands there.
  EXPECT_TRUE(whole.ends_with("word : gone")) << whole.substr(whole.size() - 40);
  // Classified as before, from the capped message.
  EXPECT_EQ(
      Failure::remote(Service::ssh,
                      Failure::from("Error: cannot list /" + std::string(1 << 20, 'p') + ": permission denied"), false)
          .kind,
      Kind::permission);
  // What the page gets is capped as well, however the record was made.
  EXPECT_EQ(to_json(Failure{Kind::other, std::nullopt, "tab " + a300 + " not found"})["message"],
            "tab " + cut + " not found");
}
