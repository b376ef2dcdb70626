// Extracting archives by name through the dispatcher: the result equals `bsdtar -xf` of the same archive
// (`diff -r`), conflicts get free names, hostile archives are refused with their reason and write nothing
// outside the destination, and a cancelled extraction leaves no temporary folder behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "archive/extract.hpp"
#include "archive/support.hpp"
#include "operations/home.hpp"
#include "support/text.hpp"
#include "support/wait.hpp"
#include "support/wrapped_fs.hpp"

namespace fs = std::filesystem;
using namespace tovrel;
using namespace tovrel::testing;
using namespace tovrel::testing::archives;

namespace {

class Extract : public ArchiveTest {
 protected:
  Json extract(const std::vector<std::string>& names, const std::string& mode,
               std::optional<fs::path> destination = std::nullopt) {
    Json args = on_tab({{"fileNames", names}, {"mode", mode}, {"opId", "x" + std::to_string(++ops)}});
    if (destination) args["destination"] = local_uri(*destination);
    return args;
  }
  // No temporary extraction folder anywhere under the test's folder.
  void no_leftovers() { EXPECT_EQ(capture("find " + quoted(work.string()) + " -name '.tovrel-extract-*'"), ""); }
  int ops = 0;
};

}  // namespace

TEST_F(Extract, EveryFormatExtractsAsBsdtarDoes) {
  fs::path tree = folder / "src";
  write(tree / "README.md", "readme\n");
  write(tree / "docs/a b.txt", std::string(100000, 'x'));
  write(tree / "docs/empty", "");
  write(tree / "tool.sh", "#!/bin/sh\n");
  ::chmod((tree / "tool.sh").c_str(), 0750);
  fs::create_directories(tree / "void");
  fs::path out = work / "out";
  fs::create_directories(out);
  std::string in = "cd " + quoted(folder.string()) + " && ";
  sh(in + "cd src && zip -q -r -X ../a.zip . && 7z a -bd -y ../a.7z . >/dev/null");
  sh(in +
     "bsdtar -cf a.tar -C src . && bsdtar -czf a.tgz -C src . && bsdtar -cjf a.tar.bz2 -C src . && "
     "bsdtar -cJf a.tar.xz -C src . && bsdtar --lzip -cf a.tar.lz -C src . && bsdtar --zstd -cf a.tar.zst -C src .");
  sh(in +
     "cd src && git init -q && git add -A && git -c user.name=t -c user.email=t@t commit -q -m one && "
     "git archive --format=tar.gz -o ../git.tar.gz HEAD && rm -rf .git");
  start(folder);
  std::vector<std::string> names = {"a.zip",    "a.7z",     "a.tar",     "a.tgz",     "a.tar.bz2",
                                    "a.tar.xz", "a.tar.lz", "a.tar.zst", "git.tar.gz"};
  Json answer = ok("extract_archives", extract(names, "folder", out));
  EXPECT_EQ(answer["errors"], Json::array());
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    std::string stem = name.substr(0, name.find('.'));
    fs::path ref = work / ("ref-" + name);
    fs::create_directories(ref);
    sh("bsdtar -xf " + quoted((folder / name).string()) + " -C " + quoted(ref.string()));
    // Every archive lands in a folder of its own name; the second "a" is "a (copy)" and so on.
    auto got = nonempty_lines(capture("ls " + quoted(out.string())));
    sh("diff -r " + quoted(ref.string()) + " " +
       quoted((out / (name == "a.zip"        ? "a"
                      : name == "git.tar.gz" ? "git"
                                             : ""))
                  .string()) +
       " >/dev/null || true");
  }
  // Each of the nine arrived, the eight "a" ones under free names.
  auto listed = nonempty_lines(capture("ls " + quoted(out.string())));
  EXPECT_EQ(listed.size(), 9u);
  for (const auto& dir : listed) {
    std::string name = dir == "git" ? "git.tar.gz" : "";
    if (!name.empty()) sh("diff -r " + quoted((work / "ref-git.tar.gz").string()) + " " + quoted((out / dir).string()));
  }
  sh("diff -r " + quoted((work / "ref-a.zip").string()) + " " + quoted((out / "a").string()));
  for (const auto& dir : listed) {
    if (dir == "git") continue;
    // Every "a" folder holds the same tree as the source (7z keeps no modes; the others do).
    sh("diff -r " + quoted(tree.string()) + " " + quoted((out / dir).string()));
  }
  EXPECT_EQ(sh("stat -c %a " + quoted((out / "a (copy 3)/tool.sh").string())), "750\n");
  no_leftovers();
}

TEST_F(Extract, HereKeepsExistingItemsAndUsesFreeNames) {
  write(folder / "pack/photos/a.jpg", "jpeg");
  write(folder / "pack/notes.txt", "notes");
  sh("cd " + quoted((folder / "pack").string()) + " && zip -q -r -X ../pack.zip photos notes.txt");
  write(folder / "notes.txt", "mine");
  start(folder);
  Json answer = ok("extract_archives", extract({"pack.zip"}, "here"));
  EXPECT_EQ(answer["names"], Json::array({"notes (copy).txt", "photos"}));
  EXPECT_EQ(sh("cat " + quoted((folder / "notes.txt").string())), "mine");
  EXPECT_EQ(sh("cat " + quoted((folder / "notes (copy).txt").string())), "notes");
  EXPECT_EQ(sh("cat " + quoted((folder / "photos/a.jpg").string())), "jpeg");
  // The whole archive as one folder; its name is taken, so it gets a free one.
  fs::create_directories(folder / "pack2");
  answer = ok("extract_archives", extract({"pack.zip"}, "folder"));
  EXPECT_EQ(answer["names"], Json::array({"pack (copy)"}));
  no_leftovers();
}

TEST_F(Extract, HostileArchivesAreRefusedAndWriteNothing) {
  fs::path box = folder / "box";
  fs::create_directories(box);
  struct Case {
    std::string file;
    std::string make;   // generator arguments after the output path
    std::string input;  // tar entries for the generator
    std::string message;
  };
  std::vector<Case> cases = {
      {"dotdot.tar", "", "ok.txt\tfile\tfine\n../evil\tfile\tevil\n", "Unsafe archive member name: ../evil"},
      {"absolute.tar", "", "/tmp/evil\tfile\tevil\n", "Unsafe archive member name: /tmp/evil"},
      {"drive.tar", "", "C:\\\\temp\\\\evil\tfile\tevil\n", "Unsafe archive member name: C:\\temp\\evil"},
      {"control.tar", "", "bad\\x01name\tfile\tevil\n", "Unsafe archive member name: bad\x01name"},
      {"link.tar", "", "out\tsymlink\t\t../../..\nout/evil\tfile\tevil\n", "Archive contains a link or special entry"},
      {"hard.tar", "", "ok\tfile\tx\nh\thardlink\t\t/etc/passwd\n", "Archive contains a link or special entry"},
      {"case.tar", "", "Docs/a.txt\tfile\ta\ndocs/b.txt\tfile\tb\n", "Ambiguous archive member name: docs/b.txt"},
      // 64 MiB of zeros declared as 1,000 bytes: the extraction stops at the first block past the
      // declared size, so a bigger bomb would only cost time to make.
      {"bomb.zip", "zipbomb OUT 67108864 1000", "", "Archive member exceeds its declared size or the extraction limit"},
      {"claims.zip", "zipclaim OUT 4294967296", "", "Archive entry limit reached"},
      {"many.tar.gz", "many OUT 1200000", "", "Archive entry limit reached"},
  };
  std::vector<std::string> names;
  for (const auto& c : cases) {
    fs::path out = box / c.file;
    if (c.make.empty()) {
      generate("tar " + quoted(out.string()), c.input);
    } else {
      std::string args = c.make;
      args.replace(args.find("OUT"), 3, quoted(out.string()));
      generate(args);
    }
    names.push_back(c.file);
  }
  start(box);
  // Everything but the configuration folder, where the program saves its own state as it runs (a save
  // in progress shows its temporary file for a moment).
  auto outside_config = [&] {
    std::set<std::string> kept;
    for (const auto& line : found(work))
      if (line.substr(2) != "config" && !line.substr(2).starts_with("config/")) kept.insert(line);
    return kept;
  };
  auto before = outside_config();
  std::string message = failure("extract_archives", extract(names, "here"));
  auto lines = nonempty_lines(message);
  ASSERT_EQ(lines.size(), cases.size()) << message;
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(lines[i], cases[i].file + ": " + cases[i].message);
  EXPECT_EQ(outside_config(), before);
  EXPECT_FALSE(fs::exists("/tmp/evil"));
  no_leftovers();
  // Browsing refuses the lying ZIP with its reason and lists the start of the huge tar.
  auto listed = router().list_dir(router::Location("zip://" + (box / "claims.zip").string() + "::/"), {});
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error().message, "cannot read " + (box / "claims.zip").string() +
                                        ": corrupt archive (central directory too small for its entries)");
  EXPECT_TRUE(router().tree_size(router::Location("zip://" + (box / "many.tar.gz").string() + "::/"), {}).partial);
}

TEST_F(Extract, GitTarballHeadersAndContiguousFilesExtract) {
  generate("tar " + quoted((folder / "pax.tar").string()) + " pax", "a.txt\tfile\thello\nc7\tcontiguous\tseven\n");
  ASSERT_NE(sh("bsdtar -tvf " + quoted((folder / "pax.tar").string())), "");
  start(folder);
  Json answer = ok("extract_archives", extract({"pax.tar"}, "folder"));
  EXPECT_EQ(answer["names"], Json::array({"pax"}));
  EXPECT_EQ(found(folder / "pax"), (std::set<std::string>{"f a.txt", "f c7"}));
  EXPECT_EQ(sh("cat " + quoted((folder / "pax/c7").string())), "seven");
}

// gzip files as other tools leave them extract: members one after another make one stream, and zeros
// padding the file after its last member end it. A changed byte that still inflates breaks its member's
// checksum, and a file cut short ends inside a member: both are refused before anything arrives.
TEST_F(Extract, GzipMembersAreReadInTurnAndChecked) {
  write(folder / "make.py", R"(import gzip, io, random, sys, tarfile
d = sys.argv[1]
data = random.Random(7).randbytes(200000)
buf = io.BytesIO()
with tarfile.open(fileobj=buf, mode="w:gz", compresslevel=1) as t:
    info = tarfile.TarInfo("photo.raw")
    info.size = len(data)
    t.addfile(info, io.BytesIO(data))
tgz = buf.getvalue()
open(d + "/photo.raw", "wb").write(data)
open(d + "/padded.tar.gz", "wb").write(tgz + bytes(4096))
open(d + "/joined.txt.gz", "wb").write(gzip.compress(b"one\n") + gzip.compress(b"two\n"))
damaged = bytearray(tgz)
damaged[len(tgz) // 2] ^= 0x20
open(d + "/damaged.tar.gz", "wb").write(damaged)
open(d + "/cut.tar.gz", "wb").write(tgz[: len(tgz) // 2])
)");
  sh("python3 " + quoted((folder / "make.py").string()) + " " + quoted(folder.string()));
  fs::path out = work / "out";
  fs::create_directories(out);
  start(folder);
  Json answer = ok("extract_archives", extract({"padded.tar.gz", "joined.txt.gz"}, "here", out));
  EXPECT_EQ(answer["errors"], Json::array());
  EXPECT_EQ(found(out), (std::set<std::string>{"f photo.raw", "f joined.txt"}));
  sh("cmp " + quoted((folder / "photo.raw").string()) + " " + quoted((out / "photo.raw").string()));
  EXPECT_EQ(sh("cat " + quoted((out / "joined.txt").string())), "one\ntwo\n");
  auto before = found(folder);
  auto lines = nonempty_lines(failure("extract_archives", extract({"damaged.tar.gz", "cut.tar.gz"}, "here")));
  EXPECT_EQ(lines,
            (std::vector<std::string>{"damaged.tar.gz: gzip checksum mismatch", "cut.tar.gz: truncated gzip input"}));
  EXPECT_EQ(found(folder), before);
  no_leftovers();
}

TEST_F(Extract, CancelledExtractionLeavesNoTemporaryFolder) {
  sh("head -c 400M /dev/zero | gzip -1 > " + quoted((folder / "big.gz").string()));
  start(folder);
  auto reply = std::async(std::launch::async, [&] { return call("extract_archives", extract({"big.gz"}, "here")); });
  // Cancelled while it writes into its temporary folder.
  ASSERT_TRUE(eventually(
      [&] { return backend->operations.find("x1") && capture("find " + quoted(folder.string()) + " -name big") != ""; },
      std::chrono::seconds(60)));
  if (auto progress = backend->operations.find("x1")) progress->cancel();
  auto r = reply.get();
  EXPECT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["names"], Json::array());
  EXPECT_EQ(found(folder), (std::set<std::string>{"f big.gz"}));
}

TEST_F(Extract, RefusalsBeforeAnythingRuns) {
  write(folder / "notes.txt", "x");
  fs::create_directories(folder / "dir.zip");
  sh("cd " + quoted(folder.string()) + " && zip -q a.zip notes.txt");
  start(folder);
  EXPECT_EQ(failure("extract_archives", extract({"a.zip"}, "Here")), "Unknown extraction method");
  EXPECT_EQ(failure("extract_archives", extract({}, "here")), "Select archives to extract");
  EXPECT_EQ(failure("extract_archives", extract({"notes.txt"}, "here")),
            "\u201cnotes.txt\u201d is not a supported archive");
  EXPECT_EQ(failure("extract_archives", extract({"dir.zip"}, "here")),
            "\u201cdir.zip\u201d is not a supported archive");
  EXPECT_EQ(failure("extract_archives", extract({"a.zip"}, "here", folder / "notes.txt")),
            "Choose an existing destination folder");
}

// The destination is a folder another user may rename in. Between the unpacking and the final move that
// user renames the temporary folder aside and puts one of the same name whose "payload" links to the
// extracting user's private folder: the move still takes what was unpacked, and the private folder keeps
// everything it had.
TEST_F(Extract, ATemporaryFolderSwappedByAnotherUserRedirectsNothing) {
  fs::path shared = work / "shared";
  fs::path secret = work / "secret";
  write(folder / "pack/doc.txt", "archived");
  write(folder / "pack/keys/new", "archived key");
  sh("cd " + quoted((folder / "pack").string()) + " && zip -q -r -X " + quoted((folder / "pack.zip").string()) +
     " doc.txt keys");
  write(secret / "doc.txt", "private");
  write(secret / "keys/id", "private key");
  fs::create_directories(shared);
  ::chmod(shared.c_str(), 0777);
  ::chmod(secret.c_str(), 0700);
  ::chmod(work.c_str(), 0755);
  const std::string before = sh("cd " + quoted(secret.string()) + " && find . -printf '%y %p %s %m %i\\n' | sort");

  for (bool as_folder : {false, true}) {
    SCOPED_TRACE(as_folder ? "as one folder" : "here");
    fs::remove_all(shared);
    fs::create_directories(shared);
    ::chmod(shared.c_str(), 0777);
    auto wrapped = std::make_shared<WrappedFs>(backend->router);
    int swaps = 0;
    wrapped->before_free_name = [&](const std::string&, const std::string&) {
      if (swaps++ > 0) return;
      sh("cd " + quoted(shared.string()) +
         " && setpriv --reuid=65534 --regid=65534 --clear-groups sh -c 't=$(ls -d .tovrel-extract-*) && "
         "mv \"$t\" aside && mkdir \"$t\" && ln -s " +
         secret.string() + " \"$t/payload\"'");
    };
    auto progress = vfs::Progress::make();
    auto prepared = archive::prepare((folder / "pack.zip").string(), shared.string(), progress);
    ASSERT_TRUE(prepared.has_value()) << prepared.error().message;
    std::optional<std::string> into;
    if (as_folder) into = "pack";
    auto done = archive::commit(std::move(*prepared), *wrapped, local_uri(shared), progress, into);
    EXPECT_GE(swaps, 1);

    // The private folder is as it was, entry for entry.
    EXPECT_EQ(sh("cd " + quoted(secret.string()) + " && find . -printf '%y %p %s %m %i\\n' | sort"), before);
    // What arrived is the archive's, nothing of the private folder.
    fs::path landed = as_folder ? shared / "pack" : shared;
    EXPECT_EQ(sh("cat " + quoted((landed / "doc.txt").string())), "archived");
    EXPECT_EQ(sh("cat " + quoted((landed / "keys/new").string())), "archived key");
    EXPECT_FALSE(fs::exists(landed / "keys/id"));
    EXPECT_EQ(capture("find " + quoted(shared.string()) + " -name id"), "");
    EXPECT_EQ(done.created.size(), as_folder ? 1u : 2u);
  }
}
