// Making archives by name through the dispatcher: what we write passes `unzip -t`, `7z t` (an AES-256
// ZIP with its password too) and `bsdtar -tf`, and extracts with the peers to the same bytes and modes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/support.hpp"
#include "files/archives.hpp"
#include "support/text.hpp"
#include "support/wrapped_fs.hpp"

namespace fs = std::filesystem;
using namespace tovrel;
using namespace tovrel::testing;
using namespace tovrel::testing::archives;

namespace {

class Create : public ArchiveTest {
 protected:
  void SetUp() override {
    ArchiveTest::SetUp();
    write(folder / "proj/README.md", "readme\n");
    write(folder / "proj/src/main.c", std::string(200000, 'c'));
    write(folder / "proj/src/empty", "");
    write(folder / "proj/run.sh", "#!/bin/sh\n");
    ::chmod((folder / "proj/run.sh").c_str(), 0755);
    fs::create_directories(folder / "proj/void");
    write(folder / "other/o.txt", "other\n");
    write(folder / "file.txt", "file\n");
    start(folder);
  }
  Json create(const std::vector<std::string>& names, const std::string& name, const std::string& format,
              const std::string& policy = "keep_both", std::optional<std::string> password = std::nullopt) {
    Json args = on_tab({{"fileNames", names},
                        {"name", name},
                        {"format", format},
                        {"policy", policy},
                        {"opId", "c" + std::to_string(++ops)}});
    args["password"] = password ? Json(*password) : Json(nullptr);
    return args;
  }
  // Extracts with bsdtar (or 7z with a password) and compares with the sources.
  void same_as_sources(const fs::path& archive, const std::string& password = "") {
    fs::path ref = work / ("ref-" + archive.filename().string());
    fs::create_directories(ref);
    if (password.empty())
      sh("bsdtar -xf " + quoted(archive.string()) + " -C " + quoted(ref.string()));
    else
      sh("cd " + quoted(ref.string()) + " && 7z x -bd -y -p" + quoted(password) + " " + quoted(archive.string()) +
         " >/dev/null");
    sh("diff -r " + quoted((folder / "proj").string()) + " " + quoted((ref / "proj").string()));
    sh("cmp " + quoted((folder / "file.txt").string()) + " " + quoted((ref / "file.txt").string()));
    EXPECT_EQ(sh("stat -c %a " + quoted((ref / "proj/run.sh").string())), "755\n");
  }
  int ops = 0;
};

}  // namespace

TEST_F(Create, ZipTarAndTarGzPassThePeersTests) {
  for (const std::string format : {"zip", "tar", "tar.gz"}) {
    SCOPED_TRACE(format);
    Json answer = ok("create_archive", create({"proj", "file.txt"}, "out." + format, format));
    EXPECT_EQ(answer["names"], Json::array({"out." + format}));
    fs::path archive = folder / ("out." + format);
    sh("bsdtar -tf " + quoted(archive.string()) + " >/dev/null");
    sh("7z t -bd " + quoted(archive.string()) + " >/dev/null");
    if (format == "zip") sh("unzip -tq " + quoted(archive.string()));
    same_as_sources(archive);
  }
  EXPECT_EQ(capture("find " + quoted(folder.string()) + " -name '.tovrel-archive-*'"), "");
}

TEST_F(Create, EncryptedZipOpensWithItsPasswordOnly) {
  ok("create_archive", create({"proj", "file.txt"}, "secret.zip", "zip", "keep_both", "s3cret pass"));
  fs::path archive = folder / "secret.zip";
  sh("7z t -bd -p's3cret pass' " + quoted(archive.string()) + " >/dev/null");
  EXPECT_NE(sh("7z l -slt " + quoted(archive.string())).find("AES-256"), std::string::npos);
  int status = 0;
  capture("7z t -bd -pwrong " + quoted(archive.string()) + " >/dev/null 2>&1", &status);
  EXPECT_NE(status, 0);
  same_as_sources(archive, "s3cret pass");
  // Every entry but a folder is encrypted, the empty file too, as 7z lists them.
  std::string listing = sh("7z l -slt -p's3cret pass' " + quoted(archive.string()));
  std::vector<std::string> plain;
  std::size_t entries = 0;
  // The entries follow the line of dashes; the block before it describes the archive.
  for (std::size_t at = listing.find("\nPath = ", listing.find("\n----------")); at != std::string::npos;
       at = listing.find("\nPath = ", at + 1)) {
    std::size_t end = listing.find("\n\n", at + 1);
    std::string block = listing.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    if (block.find("\nFolder = +") != std::string::npos) continue;
    ++entries;
    if (block.find("\nEncrypted = +") == std::string::npos) plain.push_back(block.substr(7, block.find('\n') - 7));
  }
  EXPECT_EQ(entries, 5u) << listing;
  EXPECT_EQ(plain, std::vector<std::string>{}) << listing;
}

TEST_F(Create, RefusalsAndFreeNames) {
  struct Case {
    Json args;
    std::string message;
  };
  std::vector<Case> cases = {
      {create({"proj"}, "a.zip", "ZIP"), "Unknown archive format"},
      {create({"proj"}, "a.tgz", "tgz"), "Unknown archive format"},
      {create({"proj"}, "a.tar.gz", "tar.gz", "keep_both", "pw"), "Only ZIP archives can be encrypted"},
      {create({"proj"}, "a.tar", "tar", "keep_both", ""), "The password cannot be empty"},
      {create({}, "a.zip", "zip"), "Select entries to archive"},
      {create({"proj"}, "file.txt", "zip", "replace"), "Archive name already exists"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure("create_archive", c.args), c.message) << c.args.dump();
  EXPECT_EQ(sh("cat " + quoted((folder / "file.txt").string())), "file\n");
  Json answer = ok("create_archive", create({"proj"}, "file.txt", "zip"));
  EXPECT_EQ(answer["names"], Json::array({"file (copy).txt"}));
  // One archive per folder, beside each; a taken name gets a free one.
  write(folder / "proj.tar.gz", "taken");
  answer = ok("compress_folders",
              on_tab({{"fileNames", {"proj", "other"}}, {"format", "tar.gz"}, {"password", nullptr}, {"opId", "cf"}}));
  EXPECT_EQ(answer["names"], Json::array({"proj (copy).tar.gz", "other.tar.gz"}));
  sh("bsdtar -tf " + quoted((folder / "other.tar.gz").string()) + " | grep -qx other/o.txt");
  EXPECT_EQ(
      failure("compress_folders",
              on_tab({{"fileNames", {"proj", "file.txt"}}, {"format", "zip"}, {"password", nullptr}, {"opId", "cf2"}})),
      "\u201cfile.txt\u201d is not a folder");
  EXPECT_EQ(failure("compress_folders",
                    on_tab({{"fileNames", {"proj", "other"}}, {"format", "tar"}, {"password", "pw"}, {"opId", "cf3"}})),
            "proj: Only ZIP archives can be encrypted\nother: Only ZIP archives can be encrypted");
}

// The target folder is one another user may rename in. Once the archive is written and before it takes
// its name, that user renames the work folder aside and puts in its place a link to the user's private
// folder, which holds a "payload" of its own. The archive still takes its name from the folder it was
// written in, the private folder keeps everything, and no work folder is left in the target folder.
TEST_F(Create, AWorkFolderSwappedByAnotherUserRedirectsNothing) {
  const fs::path shared = work / "shared", secret = work / "secret";
  write(secret / "payload", "private payload");
  write(secret / "keys/id", "private key");
  fs::create_directories(shared);
  ::chmod(shared.c_str(), 0777);
  ::chmod(secret.c_str(), 0700);
  ::chmod(work.c_str(), 0755);
  auto listing = [](const fs::path& root) {
    return capture("cd " + quoted(root.string()) + " && find . -printf '%y %p %s %m %i\\n' | sort");
  };
  const std::string before = listing(secret);

  auto wrapped = std::make_shared<WrappedFs>(backend->router);
  int swaps = 0;
  // Each member is looked at again once the archive is written: the work folder is there then.
  wrapped->before_meta = [&](const std::string&) {
    if (swaps > 0 || capture("ls -a " + quoted(shared.string()) + " | grep -c '^.tovrel-archive-'") != "1\n") return;
    ++swaps;
    sh("cd " + quoted(shared.string()) +
       " && setpriv --reuid=65534 --regid=65534 --clear-groups sh -c 't=$(ls -d .tovrel-archive-*) && "
       "mv \"$t\" aside && ln -s " +
       secret.string() + " \"$t\"'");
  };
  auto source = backend->router->meta(router::Location(local_uri(folder / "proj")), {});
  ASSERT_TRUE(source.has_value()) << source.error().message;
  auto progress = vfs::Progress::make();
  auto made =
      files::create_archive_file(*wrapped, {*source}, local_uri(shared / "out.zip"), "zip", std::nullopt, progress);
  ASSERT_TRUE(made.has_value()) << made.error().message;
  EXPECT_EQ(swaps, 1);
  EXPECT_EQ(listing(secret), before);
  sh("unzip -tq " + quoted((shared / "out.zip").string()));
  EXPECT_EQ(capture("unzip -Z1 " + quoted((shared / "out.zip").string()) + " | sort | head -1"), "proj/\n");
  EXPECT_EQ(capture("find " + quoted(shared.string()) + " -name 'payload'"), "");
}
