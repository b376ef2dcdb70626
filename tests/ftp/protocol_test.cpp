/*
 * Drives the FTP control and data dialogue against scripted peers, without a network. The first
 * tests give the reply readers and text parsers bytes or lines directly. The session tests build a
 * Script from a greeting and the expected commands with their answers, open a Session on a
 * FakeConnector through open_with, and then look at the result, the lines sent and the connections
 * made. Exchanges are listed in the order the session sends its commands, so a change to that
 * order means changing the scripts too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_connector.hpp"
#include "ftp/protocol.hpp"

namespace tovrel::ftp::protocol {
namespace {

using scripted::address;
using scripted::Exchange;
using scripted::FakeConnector;
using scripted::Script;
using scripted::ScriptedStream;
using scripted::Transcript;

// The reply's lines joined by "|" after its code, or "error: " and the message.
std::string reply_text(const Result<Reply>& r) {
  // Failures and replies share one text form, so a table can hold both in the same column.
  if (!r) return "error: " + r.error().message;
  std::string out = std::to_string(r->code);
  for (const auto& line : r->lines) out += "|" + line;
  return out;
}

std::string text_of(const Result<std::string>& r) { return r ? *r : "error: " + r.error().message; }

TEST(FtpReplies, RepliesAreReadWholeAndChecked) {
  // A multi-line reply runs until its own code followed by a space, so "2301 y" stays inside the
  // 230 reply. In the row with "221 next" only the first reply is returned. A bare line feed ends
  // a line as well, and extra carriage returns before it are dropped. A last line without an end
  // counts as a closed connection, never as a short reply.
  const std::pair<std::string, std::string> cases[] = {
      {"230-a\r\n230-b\r\n230 c\r\n", "230|230-a|230-b|230 c"},
      // Only the code and a space end a reply.
      {"230-a\r\n230-x\r\n2301 y\r\n230 end\r\n", "230|230-a|230-x|2301 y|230 end"},
      {"220 ok\n", "220|220 ok"},
      {"220 ok\r\r\n", "220|220 ok"},
      {"220 ok\r\n221 next\r\n", "220|220 ok"},
      {"220\r\n", "error: FTP: malformed server reply"},
      {"22 x\r\n", "error: FTP: malformed server reply"},
      {"2a0 x\r\n", "error: FTP: malformed server reply"},
      {"220_x\r\n", "error: FTP: malformed server reply"},
      {"220-open\r\n", "error: FTP: connection closed before a complete reply"},
      {"220 no line end", "error: FTP: connection closed before a complete reply"},
      {"", "error: FTP: connection closed before a complete reply"},
      {"220 caf\xe9\r\n", "error: FTP: server replies must use UTF-8"},
  };
  // Pieces of 1 and 3 bytes split codes and line ends across reads, while 1 << 20 is larger than
  // any text here and delivers it at once. The result must not depend on how the bytes arrive.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 20}) {
    for (const auto& [bytes, shown] : cases) {
      // A reader is built for each row, so bytes left over from one reply cannot reach the next.
      ControlReader reader(std::make_unique<ScriptedStream>(Script{bytes, {}}, std::make_shared<Transcript>(), piece));
      EXPECT_EQ(reply_text(read_reply(reader, std::chrono::seconds(5), {})), shown)
          << bytes << " in pieces of " << piece;
    }
  }
}

TEST(FtpReplies, ReplyOf64KiBIsTheLargestAccepted) {
  // "200-" lines of 100 bytes each, then a last line that brings the whole to the size wanted.
  auto reply_of = [](std::size_t size) {
    // Each filler line is 4 + 94 + 2 = 100 bytes. The loop stops with 101 to 200 bytes still to
    // fill, which leaves room for the last line.
    std::string text;
    while (size - text.size() > 200) text += "200-" + std::string(94, 'x') + "\r\n";
    // For 65536 bytes, 654 filler lines leave 136, so the last line is "200 ", 130 times y and the
    // line end.
    const std::size_t last = size - text.size();
    return text + "200 " + std::string(last - 6, 'y') + "\r\n";
  };
  // Here code is not a reply code: it says whether a reply of that size must be accepted. The two
  // sizes sit on either side of the limit.
  for (const auto& [size, code] : {std::pair{std::size_t{65536}, true}, std::pair{std::size_t{65537}, false}}) {
    const std::string text = reply_of(size);
    // Guards the arithmetic of reply_of; a wrong size would make the limit check meaningless.
    ASSERT_EQ(text.size(), size);
    ControlReader reader(std::make_unique<ScriptedStream>(Script{text, {}}, std::make_shared<Transcript>()));
    const auto reply = read_reply(reader, std::chrono::seconds(5), {});
    if (code)
      EXPECT_TRUE(reply) << reply.error().message;
    else
      EXPECT_EQ(reply_text(reply), "error: FTP: server reply is too large");
  }
}

TEST(FtpReplies, RefusedCodesNameActionCategoryAndCode) {
  // The category follows from the code alone. Codes without a category of their own, such as 503,
  // fall to the general rejection, and so does 120, which is no failure in itself but is not among
  // the codes expected.
  const std::pair<std::uint16_t, std::string> cases[] = {
      {421, "connection failed"},
      {425, "connection failed"},
      {426, "connection failed"},
      {500, "operation unsupported by the server"},
      {504, "operation unsupported by the server"},
      {530, "authentication failed"},
      {532, "authentication failed"},
      {550, "not found, permission denied or name unavailable"},
      {553, "not found, permission denied or name unavailable"},
      {503, "server rejected the operation"},
      {120, "server rejected the operation"},
  };
  // The accepted codes are the same for each row and contain none of the codes above, so every row
  // must fail.
  for (const auto& [code, category] : cases)
    EXPECT_EQ(reply_text(Reply::expect(Reply{{"x"}, code}, {200, 250}, "sign in")),
              "error: FTP: sign in: " + category + " (" + std::to_string(code) + ")");
  // An accepted reply comes back unchanged, with its lines, for the caller to parse.
  EXPECT_EQ(reply_text(Reply::expect(Reply{{"250 ok"}, 250}, {200, 250}, "x")), "250|250 ok");
}

TEST(FtpReplies, LoginDirectoryAndServerPaths) {
  // The path is taken from the last line, so the quoted text in "257-first" is ignored. A doubled
  // quote stands for one quote inside the path: "/a""b" gives /a"b. For the same reason "/open""
  // is incomplete, since its final pair is a quote character and not the end. Text after the
  // closing quote does not matter.
  const std::pair<std::vector<std::string>, std::string> quoted[] = {
      {{"257 \"/home/u\" is the current directory"}, "/home/u"},
      {{"257-first \"/ignored\"", "257 \"/a\"\"b\" created"}, "/a\"b"},
      {{"257 \"/end\""}, "/end"},
      {{"257 \"/a\"x"}, "/a"},
      {{"257 \"/open"}, "error: FTP: incomplete quoted login directory"},
      {{"257 \"/open\"\""}, "error: FTP: incomplete quoted login directory"},
      {{"257 /no/quotes"}, "error: FTP: expected a quoted login directory"},
      {{}, "error: FTP: expected a quoted login directory"},
  };
  for (const auto& [lines, path] : quoted) EXPECT_EQ(text_of(quoted_path(lines)), path) << lines.size();

  const char* bad = "error: FTP: enter an absolute slash-separated path without control characters";
  // Columns are the login directory, the path as the user sees it and the path sent to the server.
  // The path is normalized before it is joined, so /a/../b/. under /h becomes /h/b. Exactly one
  // slash joins the two, whether or not the login directory ends in one, and the user's root is
  // the login directory as it stands.
  const std::tuple<std::string, std::string, std::string> native[] = {
      {"/srv/ftp/", "/docs", "/srv/ftp/docs"},
      {"/srv/ftp/", "/", "/srv/ftp/"},
      {"/", "/docs", "/docs"},
      {"/", "/", "/"},
      {"/h", "/a/../b/.", "/h/b"},
      {"/h", "docs", bad},
      {"/h", "", bad},
      {"/h", "/a\\b", bad},
  };
  for (const auto& [home, path, server] : native) EXPECT_EQ(text_of(Session::native(home, path)), server) << path;
}

TEST(FtpReplies, PassivePortsFromEpsvAndPasv) {
  auto port = [](const std::string& line, bool extended) {
    // The extra first line has no port, so these cases also check that the last line of a reply is
    // the one parsed.
    const auto p = passive_port({"150 first", line}, extended);
    return p ? std::to_string(*p) : "error: " + p.error().message;
  };
  // An EPSV body is three delimiters, the port and the delimiter again; the delimiter may be
  // another character such as "!", but not a space. A PASV port is the fifth number times 256 plus
  // the sixth: 19 * 256 + 137 = 5001. Port 0, ports above 65535 and a signed port are refused. The
  // body must lie between an opening and a later closing bracket, so ")|||1|(" is malformed.
  const std::tuple<std::string, bool, std::string> cases[] = {
      {"229 Entering Extended Passive Mode (|||6446|)", true, "6446"},
      {"229 (!!!6446!)", true, "6446"},
      {"229 (   6446 )", true, "error: FTP: invalid EPSV delimiter"},
      {"229 (|||6446)", true, "error: FTP: malformed EPSV reply"},
      {"229 (||1|6446|)", true, "error: FTP: malformed EPSV reply"},
      {"229 ()", true, "error: FTP: malformed EPSV reply"},
      {"229 (|||0|)", true, "error: FTP: invalid passive port"},
      {"229 (|||70000|)", true, "error: FTP: invalid passive port"},
      {"229 (|||+80|)", true, "error: FTP: invalid passive port"},
      {"229 no body", true, "error: FTP: malformed passive reply"},
      {"229 )|||1|(", true, "error: FTP: malformed passive reply"},
      {"227 Entering Passive Mode (10,0,0,1,19,137).", false, "5001"},
      {"227 (10, 0, 0, 1, 19, 137)", false, "error: FTP: malformed PASV reply"},
      {"227 (10,0,0,1,19)", false, "error: FTP: malformed PASV reply"},
      {"227 (10,0,0,256,19,137)", false, "error: FTP: malformed PASV reply"},
      {"227 (10,0,0,1,0,0)", false, "error: FTP: invalid passive port"},
  };
  for (const auto& [line, extended, shown] : cases) EXPECT_EQ(port(line, extended), shown) << line;
  // A reply with no lines has no last line to read and must give an error.
  EXPECT_EQ(passive_port({}, true).error().message, "FTP: empty passive reply");
}

// Sessions against scripted peers.

auth::Credentials credentials(std::string security = "plain", std::string root = "", std::string password = "pw") {
  // The defaults fit the sign_in script: user u, password pw, no TLS and no root folder. A test
  // that changes one of them must script the commands that follow from it.
  return auth::Credentials{{"ftp:0", "ftp.example.org", 21, "u", std::move(security), std::move(root)},
                           std::move(password)};
}

// The pwd argument is the server's whole answer including the line end, so a test can choose
// another login directory.
std::vector<Exchange> after_sign_in(std::string pwd = "257 \"/home/u\" is the current directory\r\n") {
  return {{"TYPE I", "200 Binary\r\n"}, {"OPTS UTF8 ON", "200 Always in UTF8 mode.\r\n"}, {"PWD", std::move(pwd)}};
}

// Starts with the password dialogue, so it suits only a plain session with a non-empty password;
// the greeting is not part of it.
std::vector<Exchange> sign_in(std::vector<Exchange> more = {}) {
  std::vector<Exchange> all{{"USER u", "331 Password please\r\n"}, {"PASS pw", "230 Welcome\r\n"}};
  for (auto& e : after_sign_in()) all.push_back(std::move(e));
  for (auto& e : more) all.push_back(std::move(e));
  return all;
}

// The connector is kept beside the session so that a test can still read what was sent when
// opening failed and there is no session.
struct Opened {
  std::shared_ptr<FakeConnector> connector;
  Result<Session> session;
};

// Each string in data is the content of one data connection, in the order they are opened. The
// address in ip is the control connection's peer, which data connections are compared with.
Opened open_with(Script script, const auth::Credentials& c = credentials(), std::vector<std::string> data = {},
                 std::optional<std::string> start = {}, std::string ip = "192.0.2.7") {
  auto connector = std::make_shared<FakeConnector>(std::move(script), std::move(data), address(ip, 21));
  auto session = Session::open(c, connector, start);
  // The pointer is shared with the session, so the transcript read by the test is the one the
  // session goes on writing to.
  return {connector, std::move(session)};
}

std::string sent(const FakeConnector& connector) {
  std::string out;
  // Lines already carry their line ends, so nothing is added between them and the expected strings
  // show the exact bytes.
  for (const auto& line : connector.lines()) out += line;
  return out;
}

TEST(FtpSession, OpeningSignsInAndReadsTheLoginDirectory) {
  // One "service ready later" greeting is passed over; an empty root sends no CWD.
  auto [connector, session] = open_with({"120 Soon\r\n220-Hello\r\n220 Ready\r\n", sign_in()});
  // The message after << is evaluated only if the assertion fails, so error() is not called on a
  // session that opened.
  ASSERT_TRUE(session) << session.error().message;
  EXPECT_EQ(session->home(), "/home/u");
  EXPECT_EQ(sent(*connector), "USER u\r\nPASS pw\r\nTYPE I\r\nOPTS UTF8 ON\r\nPWD\r\n");
  // The host is passed on as the name given in the credentials, and opening makes no connection
  // but this one.
  EXPECT_EQ(connector->calls(), (std::vector<std::string>{"connect ftp.example.org 21"}));
  EXPECT_FALSE(session->secure());
}

// Each row checks how far the dialogue got as well as its outcome: where a step fails, the sent
// text ends with the command that was refused, which proves that nothing followed it.
TEST(FtpSession, OpeningSteps) {
  struct Case {
    std::string name;
    Script script;
    auth::Credentials credentials;
    std::optional<std::string> start;
    std::string outcome;  // the login directory or the error
    std::string sent;
  };
  // The exchanges after a successful sign-in are the same in several rows; with() puts a row's own
  // opening in front of them.
  const auto tail = after_sign_in();
  auto with = [&](std::vector<Exchange> head) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // A 230 after USER skips PASS, and an empty password sends PASS without a trailing space. For
  // the UTF-8 option a 502 is tolerated, because the server merely lacks the command, but a 503
  // ends the opening. A start folder replaces the root from the credentials. The login directory
  // loses its trailing slash. Bytes that arrive behind the 234 reply are refused, since they came
  // before encryption and must not be read as replies inside it. PBSZ and PROT follow the sign-in,
  // and a refused PROT fails the opening instead of going on with unprotected data.
  const Case cases[] = {
      {"two greetings of 120",
       {"120 Soon\r\n120 Later\r\n", {}},
       credentials(),
       {},
       "FTP: connect: server rejected the operation (120)",
       ""},
      {"a server that refuses",
       {"421 Too many users\r\n", {}},
       credentials(),
       {},
       "FTP: connect: connection failed (421)",
       ""},
      {"user accepted without password",
       {"220 Hi\r\n", with({{"USER u", "230 In\r\n"}})},
       credentials(),
       {},
       "/home/u",
       "USER u\r\nTYPE I\r\nOPTS UTF8 ON\r\nPWD\r\n"},
      {"wrong password",
       {"220 Hi\r\n", {{"USER u", "331 Pw\r\n"}, {"PASS pw", "530 Login incorrect.\r\n"}}},
       credentials(),
       {},
       "FTP: sign in: authentication failed (530)",
       "USER u\r\nPASS pw\r\n"},
      {"account wanted",
       {"220 Hi\r\n", {{"USER u", "332 Account\r\n"}}},
       credentials(),
       {},
       "FTP: sign in: server rejected the operation (332)",
       "USER u\r\n"},
      {"empty password",
       {"220 Hi\r\n", with({{"USER u", "331 Pw\r\n"}, {"PASS", "230 In\r\n"}})},
       credentials("plain", "", ""),
       {},
       "/home/u",
       "USER u\r\nPASS\r\nTYPE I\r\nOPTS UTF8 ON\r\nPWD\r\n"},
      {"no UTF-8 option",
       {"220 Hi\r\n",
        {{"USER u", "230 In\r\n"}, {"TYPE I", "200 ok\r\n"}, {"OPTS UTF8 ON", "502 No\r\n"}, {"PWD", "257 \"/\"\r\n"}}},
       credentials(),
       {},
       "/",
       "USER u\r\nTYPE I\r\nOPTS UTF8 ON\r\nPWD\r\n"},
      {"UTF-8 option refused",
       {"220 Hi\r\n", {{"USER u", "230 In\r\n"}, {"TYPE I", "200 ok\r\n"}, {"OPTS UTF8 ON", "503 Bad\r\n"}}},
       credentials(),
       {},
       "FTP: set UTF-8 names: server rejected the operation (503)",
       "USER u\r\nTYPE I\r\nOPTS UTF8 ON\r\n"},
      {"root folder entered",
       {"220 Hi\r\n",
        {{"USER u", "230 In\r\n"},
         {"TYPE I", "200 ok\r\n"},
         {"OPTS UTF8 ON", "200 ok\r\n"},
         {"CWD /srv/pub", "250 ok\r\n"},
         {"PWD", "257 \"/srv/pub/\"\r\n"}}},
       credentials("plain", "/srv/pub"),
       {},
       "/srv/pub",
       "USER u\r\nTYPE I\r\nOPTS UTF8 ON\r\nCWD /srv/pub\r\nPWD\r\n"},
      {"start folder over the root",
       {"220 Hi\r\n",
        {{"USER u", "230 In\r\n"},
         {"TYPE I", "200 ok\r\n"},
         {"OPTS UTF8 ON", "200 ok\r\n"},
         {"CWD /home/u", "550 No\r\n"}}},
       credentials("plain", "/srv/pub"),
       "/home/u",
       "FTP: open root folder: not found, permission denied or name unavailable (550)",
       "USER u\r\nTYPE I\r\nOPTS UTF8 ON\r\nCWD /home/u\r\n"},
      {"login directory not absolute",
       {"220 Hi\r\n",
        {{"USER u", "230 In\r\n"},
         {"TYPE I", "200 ok\r\n"},
         {"OPTS UTF8 ON", "200 ok\r\n"},
         {"PWD", "257 \"C:\\\"\r\n"}}},
       credentials(),
       {},
       "FTP: enter an absolute slash-separated path without control characters",
       "USER u\r\nTYPE I\r\nOPTS UTF8 ON\r\nPWD\r\n"},
      {"explicit TLS",
       {"220 Hi\r\n",
        {{"AUTH TLS", "234 Go ahead\r\n"},
         {"USER u", "230 In\r\n"},
         {"PBSZ 0", "200 ok\r\n"},
         {"PROT P", "200 ok\r\n"},
         {"TYPE I", "200 ok\r\n"},
         {"OPTS UTF8 ON", "200 ok\r\n"},
         {"PWD", "257 \"/\"\r\n"}}},
       credentials("explicit"),
       {},
       "/",
       "AUTH TLS\r\nUSER u\r\nPBSZ 0\r\nPROT P\r\nTYPE I\r\nOPTS UTF8 ON\r\nPWD\r\n"},
      {"plaintext after AUTH TLS",
       {"220 Hi\r\n", {{"AUTH TLS", "234 Go ahead\r\n230 Sneaked in\r\n"}}},
       credentials("explicit"),
       {},
       "FTP: unexpected plaintext after AUTH TLS",
       "AUTH TLS\r\n"},
      {"protection refused",
       {"220 Hi\r\n", {{"USER u", "230 In\r\n"}, {"PBSZ 0", "200 ok\r\n"}, {"PROT P", "536 No\r\n"}}},
       credentials("implicit"),
       {},
       "FTP: protect data: server rejected the operation (536)",
       "USER u\r\nPBSZ 0\r\nPROT P\r\n"},
  };
  for (const auto& c : cases) {
    auto [connector, session] = open_with(c.script, c.credentials, {}, c.start);
    // Unlike the text helpers above, this adds no "error: " in front, so the outcome column holds
    // a bare path or a bare message.
    EXPECT_EQ(session ? session->home() : session.error().message, c.outcome) << c.name;
    EXPECT_EQ(sent(*connector), c.sent) << c.name;
    // Catches trouble recorded by the connector that would not show in the outcome or in the text
    // sent.
    EXPECT_EQ(connector->faults(), "") << c.name;
  }
}

TEST(FtpSession, TlsIsStartedWhereTheSecurityAsks) {
  // There is no AUTH TLS in this script: with implicit TLS the connection is encrypted from the
  // start, and only the data protection has to be requested.
  const std::vector<Exchange> secured{{"USER u", "230 In\r\n"},       {"PBSZ 0", "200 ok\r\n"},
                                      {"PROT P", "200 ok\r\n"},       {"TYPE I", "200 ok\r\n"},
                                      {"OPTS UTF8 ON", "200 ok\r\n"}, {"PWD", "257 \"/\"\r\n"}};
  auto [implicit, opened] = open_with({"220 Hi\r\n", secured}, credentials("implicit"));
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_TRUE(opened->secure());
  // Implicit TLS starts before the greeting is read.
  EXPECT_EQ(implicit->calls(), (std::vector<std::string>{"connect ftp.example.org 21", "secure ftp.example.org"}));
}

TEST(FtpSession, CommandsWithControlCharactersAreNotSent) {
  auto [connector, session] = open_with({"220 Hi\r\n", sign_in()});
  ASSERT_TRUE(session);
  // The count is taken after the sign-in, so the check at the end concerns only the refused
  // commands.
  const std::size_t before = connector->lines().size();
  // A line break inside an argument would end the command and turn the rest, here "PASS x", into a
  // second one. The explicit length 3 keeps the zero byte in the string, and c2 9b is a control
  // character beyond ASCII.
  for (const std::string& argument :
       std::vector<std::string>{"a\tb", "a\nPASS x", "a\rb", std::string("a\0b", 3), "a\x7f", "a\xc2\x9b"})
    EXPECT_EQ(reply_text(session->command("CWD", argument)),
              "error: FTP: control characters are not allowed in commands");
  // The error alone would not show that the refusal came before the write; an unchanged count
  // does.
  EXPECT_EQ(connector->lines().size(), before);
}

// A listing's session: signed in, then the exchanges of the listing.
Opened listing_session(std::vector<Exchange> listing, std::vector<std::string> data,
                       const std::string& ip = "192.0.2.7", const std::string& security = "plain") {
  // The user is accepted without a password, which keeps PASS out of the script.
  std::vector<Exchange> all{{"USER u", "230 In\r\n"}};
  // Fits "plain" and "implicit" only: an "explicit" session sends AUTH TLS first, and this script
  // has no exchange for it.
  if (security != "plain") {
    all.push_back({"PBSZ 0", "200 ok\r\n"});
    all.push_back({"PROT P", "200 ok\r\n"});
  }
  // The login directory ends in a slash here, while the listing scripts expect "CWD /home/u/pub",
  // so a doubled slash would be noticed.
  for (auto& e : after_sign_in("257 \"/home/u/\"\r\n")) all.push_back(std::move(e));
  for (auto& e : listing) all.push_back(std::move(e));
  return open_with({"220 Hi\r\n", std::move(all)}, credentials(security), std::move(data), {}, ip);
}

std::string listed(const Result<std::vector<vfs::FileMeta>>& r) {
  if (!r) return "error: " + r.error().message;
  std::string out;
  // A slash marks a folder, so the kind is visible without another column. Times are left out.
  for (const auto& e : *r) out += e.path.str() + (e.is_dir ? "/ " : " ") + std::to_string(e.size) + "\n";
  return out;
}

TEST(FtpSession, ListingsOverPassiveConnections) {
  struct Case {
    std::string name;
    std::vector<Exchange> exchanges;
    std::vector<std::string> data;
    std::string ip;
    std::string security;
    std::string outcome;
    std::vector<std::string> calls;
  };
  // The MLSD text and the LIST text below describe the same folder, so both ways must give the
  // same entries.
  const std::string mlsd = "type=dir; docs\r\ntype=file;size=3; a.txt\r\n";
  // The file comes before the folder and the folder has a size of 4096, so the expected text also
  // checks the sorting and the dropped size.
  const std::string list = "-rw-r--r-- 1 0 0 3 Dec 16 02:58 a.txt\r\ndrwxr-xr-x 2 0 0 4096 Dec 16 02:58 docs\r\n";
  // Paths start at /pub, not at /home/u/pub: the login directory appears in commands but not in
  // the entries returned.
  const std::string entries = "/pub/docs/ 0\n/pub/a.txt 3\n";
  // A refused MLSD has already used up its data connection, so the LIST rows give an empty first
  // string and put the listing in the second. EPSV is tried again for the second connection. PASV
  // is the fallback only when EPSV is unsupported (500 or 502 here) and the peer has an IPv4
  // address, as its reply has no room for an IPv6 one; a 503 ends the attempt. A complete listing
  // is still an error when the closing reply is 426, because the server says that the transfer did
  // not finish.
  const Case cases[] = {
      {"MLSD over EPSV",
       {{"CWD /home/u/pub", "250 ok\r\n"},
        {"EPSV", "229 Entering Extended Passive Mode (|||6446|)\r\n"},
        {"MLSD", "150 Here\r\n226 Done\r\n"}},
       {mlsd},
       "192.0.2.7",
       "plain",
       entries,
       {"connect ftp.example.org 21", "connect 192.0.2.7 6446"}},
      // The data connection goes to the control peer, not to the address PASV names; a server without
      // MLSD is listed with LIST over a second data connection.
      {"LIST over PASV",
       {{"CWD /home/u/pub", "250 ok\r\n"},
        {"EPSV", "502 No\r\n"},
        {"PASV", "227 Passive (10,0,0,1,19,137).\r\n"},
        {"MLSD", "500 Unknown command.\r\n"},
        {"EPSV", "500 No\r\n"},
        {"PASV", "227 (10,0,0,1,19,138)\r\n"},
        {"LIST", "150 Here\r\n226 Done\r\n"}},
       {"", list},
       "192.0.2.7",
       "plain",
       entries,
       {"connect ftp.example.org 21", "connect 192.0.2.7 5001", "connect 192.0.2.7 5002"}},
      {"LIST after refused MLSD",
       {{"CWD /home/u/pub", "250 ok\r\n"},
        {"EPSV", "229 (|||7000|)\r\n"},
        {"MLSD", "502 No\r\n"},
        {"EPSV", "229 (|||7001|)\r\n"},
        {"LIST", "125 Open\r\n250 Done\r\n"}},
       {"", list},
       "192.0.2.7",
       "plain",
       entries,
       {"connect ftp.example.org 21", "connect 192.0.2.7 7000", "connect 192.0.2.7 7001"}},
      {"PASV refused over IPv6",
       {{"CWD /home/u/pub", "250 ok\r\n"}, {"EPSV", "502 No\r\n"}},
       {},
       "2001:db8::7",
       "plain",
       "error: FTP: open passive connection: operation unsupported by the server (502)",
       {"connect ftp.example.org 21"}},
      {"EPSV rejected",
       {{"CWD /home/u/pub", "250 ok\r\n"}, {"EPSV", "503 Bad sequence\r\n"}},
       {},
       "192.0.2.7",
       "plain",
       "error: FTP: open passive connection: server rejected the operation (503)",
       {"connect ftp.example.org 21"}},
      {"IPv6 peer",
       {{"CWD /home/u/pub", "250 ok\r\n"}, {"EPSV", "229 (|||6446|)\r\n"}, {"MLSD", "150 Here\r\n226 Done\r\n"}},
       {mlsd},
       "2001:db8::7",
       "plain",
       entries,
       {"connect ftp.example.org 21", "connect 2001:db8::7 6446"}},
      {"missing folder",
       {{"CWD /home/u/pub", "550 Failed to change directory.\r\n"}},
       {},
       "192.0.2.7",
       "plain",
       "error: FTP: open folder: not found, permission denied or name unavailable (550)",
       {"connect ftp.example.org 21"}},
      {"transfer aborted",
       {{"CWD /home/u/pub", "250 ok\r\n"},
        {"EPSV", "229 (|||6446|)\r\n"},
        {"MLSD", "150 Here\r\n426 Connection closed; transfer aborted.\r\n"}},
       {mlsd},
       "192.0.2.7",
       "plain",
       "error: FTP: finish transfer: connection failed (426)",
       {"connect ftp.example.org 21", "connect 192.0.2.7 6446"}},
      {"names not UTF-8",
       {{"CWD /home/u/pub", "250 ok\r\n"}, {"EPSV", "229 (|||6446|)\r\n"}, {"MLSD", "150 Here\r\n226 Done\r\n"}},
       {"type=file; caf\xe9\r\n"},
       "192.0.2.7",
       "plain",
       "error: FTP: this server must use UTF-8 file names",
       {"connect ftp.example.org 21", "connect 192.0.2.7 6446"}},
      // With TLS the data connection is secured after the preliminary reply.
      {"secured data",
       {{"CWD /home/u/pub", "250 ok\r\n"}, {"EPSV", "229 (|||6446|)\r\n"}, {"MLSD", "150 Here\r\n226 Done\r\n"}},
       {mlsd},
       "192.0.2.7",
       "implicit",
       entries,
       {"connect ftp.example.org 21", "secure ftp.example.org", "connect 192.0.2.7 6446", "secure ftp.example.org"}},
  };
  for (const auto& c : cases) {
    auto [connector, session] = listing_session(c.exchanges, c.data, c.ip, c.security);
    // A session that failed to open would make the listing check below meaningless, so the test
    // stops here and names the row.
    ASSERT_TRUE(session) << c.name << ": " << session.error().message;
    EXPECT_EQ(listed(session->listing("/pub")), c.outcome) << c.name;
    // The calls show the address and port of each data connection and where TLS starts, none of
    // which the entries reveal.
    EXPECT_EQ(connector->calls(), c.calls) << c.name;
  }
}

TEST(FtpSession, DataConnectionMustReachTheControlPeer) {
  // The script ends after EPSV: the session is expected to give up before it sends MLSD.
  auto [connector, session] = listing_session({{"CWD /home/u", "250 ok\r\n"}, {"EPSV", "229 (|||6446|)\r\n"}}, {""});
  ASSERT_TRUE(session);
  connector->set_data_peer(address("192.0.2.8", 6446));
  EXPECT_EQ(listed(session->listing("/")), "error: FTP: passive connection changed server address");
}

TEST(FtpSession, ListingOf16MiBIsTheLargestAccepted) {
  // MLSD lines of 4 KiB with distinct names, filled up to the size wanted.
  auto listing_of = [](std::size_t size) {
    std::string text;
    text.reserve(size);
    // The running number makes each name distinct; equal names would be refused as duplicates
    // before the size could matter.
    for (std::size_t i = 0; text.size() < size; ++i) {
      // Once less than two lines' worth is left, the last line takes all of it, so no remainder is
      // ever too short for a valid line. For 16 MiB + 1 the last line is 4097 bytes.
      const std::size_t left = size - text.size();
      std::string line = "type=file; " + std::to_string(i) + "-";
      // The 1 taken off is the line feed, so the line including its end has exactly the length
      // chosen.
      line += std::string((left < 8192 ? left : 4096) - line.size() - 1, 'n') + "\n";
      text += line;
    }
    return text;
  };
  for (const auto& [size, accepted] :
       {std::pair{std::size_t{16} << 20, true}, std::pair{(std::size_t{16} << 20) + 1, false}}) {
    const std::string text = listing_of(size);
    // The limit is tested to the byte, so the text built must have exactly the size asked for.
    ASSERT_EQ(text.size(), size);
    auto [connector, session] = listing_session(
        {{"CWD /home/u", "250 ok\r\n"}, {"EPSV", "229 (|||6446|)\r\n"}, {"MLSD", "150 Here\r\n226 Done\r\n"}}, {text});
    ASSERT_TRUE(session);
    const auto entries = session->listing("/");
    if (accepted) {
      ASSERT_TRUE(entries) << entries.error().message;
      // 16 MiB in lines of 4096 bytes is 4096 entries, so the listing was read to its end and not
      // cut at the limit.
      EXPECT_EQ(entries->size(), size / 4096);
    } else {
      // One byte too many refuses the listing as a whole; no shortened list is returned that could
      // pass for a complete folder.
      EXPECT_EQ(listed(entries), "error: FTP: directory listing is too large");
    }
  }
}

}  // namespace
}  // namespace tovrel::ftp::protocol
