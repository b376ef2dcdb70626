// The ssh configuration reader, destinations and the failure sentences, without a server.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "ssh/command.hpp"
#include "ssh/remote_fs.hpp"
#include "ssh/ssh_config.hpp"
#include "support/env.hpp"
#include "support/hostile_files.hpp"

namespace tovrel::ssh {
namespace {

namespace fs = std::filesystem;
using ssh_config::SshProfile;

// Gives each test an empty home directory of its own making, so that the reader finds only the
// files the test wrote and not the configuration of whoever runs it.
class SshConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("tovrel-ssh-config-" + std::to_string(::getpid()));
    // The path depends on the process alone, so tests run in one process share it. Clearing it
    // first keeps files of an aborted run from being read as includes.
    fs::remove_all(root_);
    fs::create_directories(root_ / ".ssh" / "config.d");
  }
  void TearDown() override { fs::remove_all(root_); }
  void write(const fs::path& rel, const std::string& text) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << text;
  }
  // Writes the main configuration and reads all profiles while HOME and USER point at the test's
  // values. USER is "me", which is what a profile shows when no User line applies to it.
  std::vector<SshProfile> read(const std::string& config) {
    write(".ssh/config", config);
    testing::EnvScope env{{"HOME", root_.string()}, {"USER", "me"}};
    auto all = ssh_config::profiles();
    EXPECT_TRUE(all) << (all ? "" : all.error().message);
    return all ? *all : std::vector<SshProfile>{};
  }
  fs::path root_;
};

TEST_F(SshConfigTest, AliasesComeInFileOrderWithoutPatternsOrRepeats) {
  // Patterns with * or ? and names with ! are no aliases. A # inside a line starts no comment, so
  // it and the word after it are listed. The second "Host web" adds no second entry, and the user
  // of the Match block reaches no profile. Keywords are read in any letter case and a port may
  // carry a plus sign.
  auto all = read(
      "User early\n"
      "Host web db\n  User late\n  User second\n  HostName %h.example.org\n  PORT +2222\n"
      "Host *.internal ?x !bad a # note\n"
      "Host web\n  Port 1\n"
      "Host \"two words\"\n"
      "Match host x\n  User nobody\n"
      "Host bigport\n  Port 70000\nHost negport\n  Port -1\nHost wordport\n  Port ssh\n"
      "Host key\n  IdentityFile \"~/my keys/id\"\n  HostName plain.example.org\n");
  std::vector<std::string> aliases;
  for (const auto& p : all) aliases.push_back(p.alias);
  EXPECT_EQ(aliases, (std::vector<std::string>{"web", "db", "a", "#", "note", "two words", "bigport", "negport",
                                               "wordport", "key"}));
  // A line before the first Host wins over a later block; the first port of the alias's blocks wins.
  EXPECT_EQ(all[0], (SshProfile{"web", "web.example.org", "early", 2222, std::nullopt}));
  // %h stands for the alias being read, so one HostName line gives the two aliases of its block
  // different hosts.
  EXPECT_EQ(all[1].host, "db.example.org");
  // These are bigport, negport and wordport. A port out of range or not a number falls back to 22
  // instead of failing the whole file.
  for (std::size_t i : {6u, 7u, 8u}) EXPECT_EQ(all[i].port, 22) << all[i].alias;
  // Quotes keep the blank in the path of the key, and the tilde is handed on as written, not
  // expanded.
  EXPECT_EQ(all[9], (SshProfile{"key", "plain.example.org", "early", 22, "~/my keys/id"}));
}

TEST_F(SshConfigTest, IncludesReadGlobsInPathOrderAndIgnoreMissingFiles) {
  write(".ssh/config.d/b", "Host from-b\n");
  // A name with a leading dot is matched by the star too, and sorts before "b".
  write(".ssh/config.d/.a", "Host from-dot-a\n  User dotted\n");
  write("extra", "Host from-home\n");
  // Relative names are looked up in the .ssh directory and ~/ in the home directory. The hosts of
  // the included files come where the Include line stands, so "last" follows them.
  auto all = read("Include config.d/* ~/extra missing-file\nHost last\n  User owner\n");
  std::vector<std::string> aliases;
  for (const auto& p : all) aliases.push_back(p.alias);
  EXPECT_EQ(aliases, (std::vector<std::string>{"from-dot-a", "from-b", "from-home", "last"}));
  EXPECT_EQ(all[0].user, "dotted");
  EXPECT_EQ(all[1].user, "me");  // the default user
}

TEST_F(SshConfigTest, ASelfIncludeStopsAtTheNestingLimitAndMissingConfigIsEmpty) {
  // The relative name leads back to the file itself, so reading would never end without a limit on
  // the nesting.
  write(".ssh/config", "Include config\n");
  testing::EnvScope env{"HOME", root_.string()};
  auto all = ssh_config::profiles();
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().message, (root_ / ".ssh" / "config").string() + ": too many nested Include directives");
  // Asking for a single profile fails with the same message, so a broken configuration is not
  // mistaken for one that lacks the alias.
  EXPECT_EQ(ssh_config::profile("x").error().message, all.error().message);

  fs::remove(root_ / ".ssh" / "config");
  testing::EnvScope user{"USER", "someone"};
  // A missing configuration is no error. Any name can still be used as a destination: the name
  // serves as the host, with the current user and port 22.
  EXPECT_TRUE(ssh_config::profiles()->empty());
  EXPECT_EQ(*ssh_config::profile("elsewhere"), (SshProfile{"elsewhere", "elsewhere", "someone", 22, std::nullopt}));
}

// A configuration that is a FIFO, a device or past the limit is refused at once, without waiting for a
// writer or reading on.
TEST_F(SshConfigTest, AConfigurationThatIsNoPlainFileOrTooLargeIsRefusedWithoutWaiting) {
  const fs::path config = root_ / ".ssh" / "config";
  testing::EnvScope env{"HOME", root_.string()};
  // The size is one byte past the limit of 1 MiB, the smallest file that has to be refused.
  for (const auto& c : testing::hostile_files((std::uintmax_t{1} << 20) + 1, "larger than 1024 KiB")) {
    SCOPED_TRACE(c.name);
    c.make(config);
    auto all = testing::answer_of(config, [] { return ssh_config::profiles(); });
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().message, "cannot read " + config.string() + ": " + c.reason);
    // The next case is made at the same path, so this one has to be gone first.
    fs::remove(config);
  }
}

TEST(SshWords, QuotesGroupAndWildcardsMatchByCodePoints) {
  // Text that touches a closing quote belongs to the same word, so "b c" followed by d is one
  // word. An empty pair of quotes gives no word.
  EXPECT_EQ(ssh_config::words("a  \"b c\"d \"\" e"), (std::vector<std::string>{"a", "b cd", "e"}));
  EXPECT_TRUE(ssh_config::words("\"\"").empty());
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {{"*.example.org", "a.example.org", true},
               {"?x", "\u00e9x", true},
               {"a*b*c", "aXbYc", true},
               {"a*b", "a", false},
               {"*", "", true},
               {"A", "a", false}};
  // ? stands for one code point, so it takes the two bytes of an accented e together. A star may
  // match nothing, and letter case counts.
  for (const auto& c : cases) EXPECT_EQ(ssh_config::wildcard(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

TEST(SshDestination, HostileNamesAreRefusedBeforeAnyProcess) {
  // ssh would read a name with a leading dash as an option, and -oProxyCommand runs a command.
  // Blanks of any kind, the no-break space included, slashes and control characters are refused as
  // well.
  for (const char* bad : {"-oProxyCommand=touch /tmp/x", "", "a b", "a/b", "a\tb", "a\u00a0b", "a\nb", "a\x7f"}) {
    auto checked = validate_destination(bad);
    ASSERT_FALSE(checked) << bad;
    EXPECT_EQ(
        checked.error().message,
        std::string("\u201c") + bad + "\u201d is not a valid host: use a name from ~/.ssh/config or user@host[:port]");
  }
  EXPECT_TRUE(validate_destination("me@name:2222"));
  EXPECT_EQ(destination("me@name:2222"), "ssh://me@name:2222");
  EXPECT_EQ(destination("alias"), "alias");
  // A single quote cannot stand inside single quotes, so the quoting is closed, an escaped quote
  // added and the quoting opened again. An empty string needs its pair of quotes, or the shell
  // would drop the argument.
  EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
  EXPECT_EQ(shell_quote(""), "''");

  // The back end refuses on its own too, and starts nothing: no ssh runs for the alias.
  auto refused = RemoteSSHFS::connect(SshProfile{"-oProxyCommand=false", "h", "u", 22, std::nullopt}, {});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("is not a valid host"), std::string::npos);
}

TEST(SshSentences, ConnectFailuresAndRequestFailuresReadAsTheUserSeesThem) {
  // The two profiles differ only in the key file, which decides whether the advice names a file
  // for ssh-add.
  SshProfile work{"work", "work.example.org", "me", 2200, "~/.ssh/id_work"};
  SshProfile plain{"work", "work.example.org", "me", 2200, std::nullopt};
  struct Case {
    const SshProfile* profile;
    std::string detail;
    std::string expected;
  } cases[] = {
      {&work, "me@x: Permission denied (publickey).",
       "Authentication to work (me@work.example.org:2200) failed. Tovrel connects with keys only and cannot ask for a "
       "password or passphrase: load your key into the agent (ssh-add ~/.ssh/id_work), or install one on the server "
       "(ssh-copy-id work). ssh said: me@x: Permission denied (publickey)."},
      {&plain, "Permission denied\nHost key verification failed.",
       "Authentication to work (me@work.example.org:2200) failed. Tovrel connects with keys only and cannot ask for a "
       "password or passphrase: load your key into the agent (ssh-add), or install one on the server (ssh-copy-id "
       "work). ssh said: Permission denied\nHost key verification failed."},
      // ssh's own line ends ("\r\n") become line feeds, and so does a lone carriage return.
      {&plain, "Warning: Permanently added '[h]:22' to the list of known hosts.\r\nme@x: Permission denied.\rbye",
       "Authentication to work (me@work.example.org:2200) failed. Tovrel connects with keys only and cannot ask for a "
       "password or passphrase: load your key into the agent (ssh-add), or install one on the server (ssh-copy-id "
       "work). ssh said: Warning: Permanently added '[h]:22' to the list of known hosts.\nme@x: Permission "
       "denied.\nbye"},
      {&plain, "Host key verification failed.",
       "The host key of work does not match ~/.ssh/known_hosts: the server was reinstalled or someone is intercepting "
       "the connection. Check with `ssh work` in a terminal. ssh said: Host key verification failed."},
      {&plain, "ssh: Could not resolve hostname x: Name or service not known",
       "Cannot find work: ssh: Could not resolve hostname x: Name or service not known"},
      {&plain, "connection or SFTP startup timed out",
       "work (me@work.example.org:2200) did not answer: connection or SFTP startup timed out"},
      {&plain, "permission denied", "Cannot connect to work (me@work.example.org:2200): permission denied"},
  };
  // A denied permission is looked for before the host key, so a text with both reads as failed
  // authentication. The comparison heeds letter case: "permission denied" in small letters gets
  // the general sentence.
  for (const auto& c : cases) EXPECT_EQ(connect_failure(*c.profile, c.detail), c.expected);

  std::atomic<bool> alive{true};
  auto status = [](std::uint32_t code, std::string message) {
    return SftpError{SftpError::Kind::status, code, std::move(message)};
  };
  // For a code with a meaning of its own the sentence is fixed, and the server's text "x" is
  // dropped.
  EXPECT_EQ(describe("h", alive, "read", "/a", status(kFxNoSuchFile, "x")).message,
            "cannot read h:/a: no such file or directory");
  // The general failure code says nothing by itself, so the server's text is used, or "the server
  // refused" when that is empty.
  EXPECT_EQ(describe("h", alive, "delete", "/a", status(kFxFailure, "")).message,
            "cannot delete h:/a: the server refused");
  // The length of 14 carries the NUL and the bytes after it into the message. The text is cut at
  // the NUL and its leading blank removed.
  EXPECT_EQ(describe("h", alive, "write", "/a", status(kFxFailure, std::string(" No space\0junk", 14))).message,
            "cannot write h:/a: No space");
  EXPECT_EQ(describe("h", alive, "copy", "/a", SftpError{SftpError::Kind::extension, 0, "copy-data"}).message,
            "cannot copy h:/a: the server does not support \u201ccopy-data\u201d");
  // Up to here the server has answered, if only to refuse, so the connection still counts as
  // alive. A transport error means it is gone, and describe clears the flag itself, so the order
  // of these checks matters.
  EXPECT_TRUE(alive.load());
  EXPECT_EQ(describe("h", alive, "read", "/a", SftpError::transport("Broken pipe")).message,
            "Connection to h lost (Broken pipe). Open the location again to reconnect.");
  EXPECT_FALSE(alive.load());
}

}  // namespace
}  // namespace tovrel::ssh
