// Archives made on and unpacked into a full memory file system through the dispatcher: each failure
// names the archive, or the member and the folder it was unpacked for, and nothing is left behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/headless.hpp"
#include "support/shell.hpp"
#include "support/shown.hpp"
#include "transfer_support.hpp"

namespace tovrel::full_volume_archives_test {
namespace {

namespace fs = std::filesystem;
using testing::capture;
using testing::local_uri;
using testing::quoted;
using testing::sh;

class FullVolumeArchives : public testing::HeadlessTest {};

// Runs only as the child the next test starts, with a 16 MB memory file system mounted.
TEST_F(FullVolumeArchives, Child) {
  const char* mounted = std::getenv(testing::kVolumeVar);
  if (!mounted) return;
  const fs::path volume(mounted);
  const std::string tab = ok("init_state")["left_pane"]["tabs"][0]["id"];
  auto show = [&](const fs::path& dir) {
    ok("change_dir", {{"paneId", "left"}, {"tabId", tab}, {"newPath", local_uri(dir)}, {"onUpdate", "ch"}});
  };

  // A zip of 10 MB of noise beside it does not fit.
  sh("head -c 10M /dev/urandom > " + quoted((volume / "noise.bin").string()));
  show(volume);
  EXPECT_EQ(failure("create_archive", {{"paneId", "left"},
                                       {"tabId", tab},
                                       {"fileNames", {"noise.bin"}},
                                       {"name", "noise.zip"},
                                       {"format", "zip"},
                                       {"policy", "error"},
                                       {"password", nullptr},
                                       {"opId", "made"}}),
            "cannot create " + (volume / "noise.zip").string() + ": No space left on device (os error 28)");
  EXPECT_EQ(capture("ls -A " + quoted(volume.string())), "noise.bin\n");

  // A member of 20 MB does not fit in what is left.
  sh("rm " + quoted((volume / "noise.bin").string()));
  sh("mkdir -p " + quoted((folder / "src").string()) + " && head -c 20M /dev/urandom > " +
     quoted((folder / "src" / "big.bin").string()) + " && cd " + quoted((folder / "src").string()) +
     " && tar -cf ../pack.tar big.bin");
  show(folder);
  const std::string said = failure("extract_archives", {{"paneId", "left"},
                                                        {"tabId", tab},
                                                        {"fileNames", {"pack.tar"}},
                                                        {"mode", "here"},
                                                        {"destination", local_uri(volume)},
                                                        {"opId", "unpacked"}});
  EXPECT_EQ(said, "pack.tar: cannot extract big.bin to " + volume.string() + ": No space left on device (os error 28)");
  EXPECT_EQ(said.find(".tovrel-"), std::string::npos) << said;
  EXPECT_EQ(capture("ls -A " + quoted(volume.string())), "");
}

TEST(FullVolumeArchivesRun, AnArchiveMadeOrUnpackedOnAFullVolumeNamesWhatDidNotFit) {
  testing::in_private_volume("FullVolumeArchives.Child", "16m");
}

}  // namespace
}  // namespace tovrel::full_volume_archives_test
