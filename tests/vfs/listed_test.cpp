// What a guarded removal answers when it kept entries, and how a move finds the first of them again.
#include "vfs/listed.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tovrel::vfs {
namespace {

constexpr const char* kChanged =
    " changed since its metadata was captured; leave it intact and review the change before retrying";

// The first kept entry is the one the removal's own answer carries; an error that only reads like that
// answer (a sentence passed on from elsewhere, or one rewritten on the way) names none, and the
// sentence of the answer itself stays as it always was.
TEST(KeptOriginals, TheFirstKeptEntryIsTheOneTheRemovalCarried) {
  struct Case {
    const char* name;
    Error error;
    std::optional<std::string> first;  // the message of the first kept entry; absent for none
  };
  const Case cases[] = {
      {"one", originals_kept({"/src/late.txt"}), std::string("/src/late.txt") + kChanged},
      {"several, first by path", originals_kept({"/src/z.txt", "/src/a; original kept", "/src/sub"}),
       std::string("/src/a; original kept") + kChanged},
      {"a sentence alike", Error(std::string("/src/late.txt") + kChanged + "; original kept"), std::nullopt},
      {"rewritten", Error("SFTP: " + originals_kept({"/src/late.txt"}).message), std::nullopt},
      {"another failure", Error("cannot delete /src/a.txt: Permission denied"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto first = first_kept(c.error);
    ASSERT_EQ(first.has_value(), c.first.has_value());
    if (first) {
      EXPECT_EQ(first->message, *c.first);
    }
  }
  EXPECT_EQ(originals_kept({"/src/z.txt", "/src/a.txt"}).message,
            std::string("/src/a.txt") + kChanged + "; original kept (with 1 more changed or new entries)");
}

}  // namespace
}  // namespace tovrel::vfs
