/*
 * Checks which back end the router hands an operation to, which path text arrives there, and how
 * paths and errors come back. Work inside one back end shows up in that back end's own calls(),
 * while work between two is handed to the transfer callbacks, which the fixture replaces with
 * recorders that fill one list. Most checks read only the last recorded line, so the order of
 * statements within a test matters. Locations that cannot be routed use either a well-formed
 * server id without a session or text that is no server id at all.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "support/shown.hpp"

using namespace tovrel;
using namespace tovrel::router;
using namespace tovrel::testing;

using tovrel::testing::error_of;

namespace {

// Provides a router with an in-memory local disk and one SSH host "box", each holding one small
// file that the tests refer to by path and size.
class OperationsTest : public RouterTest {
 protected:
  void SetUp() override {
    // The callbacks must be replaced before build() below, which takes the services over by move.
    auto s = services();
    s.transfers.copy = [this](const Routed& from, const Routed& to, const std::shared_ptr<vfs::Progress>&,
                              std::stop_token) -> Result<void> {
      transfers.push_back("copy " + from.prefix + " " + from.inner + " -> " + to.prefix + " " + to.inner);
      return {};
    };
    s.transfers.move_entry = [this](const Routed& from, const Routed& to, const std::shared_ptr<vfs::Progress>&,
                                    std::stop_token) -> Result<void> {
      transfers.push_back("move " + from.prefix + " " + from.inner + " -> " + to.prefix + " " + to.inner);
      return {};
    };
    build(std::move(s));
    box = add_ssh("box");
    box->add_dir("/home/box/docs");
    box->add_file("/home/box/docs/a.txt", 5);
    local->add_dir("/home/ann");
    // The name "a" being taken here is what makes free_name answer "a (copy)" later on.
    local->add_file("/home/ann/a", 3);
  }

  std::shared_ptr<TestSsh> box;
  std::vector<std::string> transfers;
  std::shared_ptr<vfs::Progress> progress = vfs::Progress::make();
  const std::string k = server_id('3');
};

// Turns a capability set into words in a fixed order, so one string comparison covers all flags,
// including those that must be off. rename has three states: unset adds nothing, otherwise its
// value is written out.
std::string flags(const vfs::Capabilities& c) {
  std::string out;
  auto add = [&](bool on, const char* name) {
    if (on) out += std::string(out.empty() ? "" : " ") + name;
  };
  add(c.write, "write");
  add(c.trash, "trash");
  add(c.restore_trash, "restore_trash");
  add(c.replace, "replace");
  add(c.open_external, "open_external");
  add(c.preview, "preview");
  add(c.terminal, "terminal");
  add(c.shell, "shell");
  add(c.permissions, "permissions");
  if (c.rename) out += *c.rename ? " rename=true" : " rename=false";
  return out;
}

}  // namespace

TEST_F(OperationsTest, CapabilitiesComeFromTheTextAlone) {
  // The words must stand in the order in which flags() adds them.
  const std::string all = "write trash restore_trash replace open_external preview terminal shell permissions";
  // No session exists for these hosts and ids, so the answers can only come from the text. A path
  // in a gvfs mount loses trash, restore_trash, replace and permissions, and "gvfsx" shows that
  // the folder name has to match as a whole. Text that does not parse gets no capability.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/home/ann", all},
      {"local://relative", all},
      {"/run/user/1000/gvfs/smb-share:server=nas,share=x/f", "write open_external preview terminal shell"},
      {"local:///run/user/1000/gvfs", "write open_external preview terminal shell"},
      {"/run/user/1000/gvfsx", all},
      {"ssh://nowhere/x", "write preview shell permissions"},
      {"gdrive://ann/x", "write trash preview"},
      {"s3://" + k + "/a", "write preview"},
      {"webdav://" + k, "write preview"},
      {"ftp://" + k, "write preview rename=false"},
      {"zip:///h/a.zip::/", "preview"},
      {"ftp://abc", ""},
      {"file:///x", ""},
  };
  for (const auto& [path, expected] : cases)
    EXPECT_EQ(flags(router->capabilities(router::Location(path))), expected) << path;
  EXPECT_TRUE(router->cached_archives().empty());  // no archive was opened for its capabilities
}

// Questions with a plain answer fall back to a fixed value when routing fails, while those
// returning a Result pass on the routing error. The fallbacks differ by question: exact_size says
// true, skip_search and replaces_files say false, and the host searches return null.
TEST_F(OperationsTest, AnswersOfLocationsThatCannotBeRouted) {
  const std::string gone = "ftp://" + k + "/x";
  EXPECT_TRUE(router->exact_size(router::Location(gone)));
  EXPECT_FALSE(router->skip_search(router::Location(gone)));
  EXPECT_FALSE(router->replaces_files(router::Location(gone)));
  EXPECT_FALSE(router->exists(router::Location(gone), {}));
  EXPECT_FALSE(router->usage(router::Location("ftp://bad"), {}));
  // The size of an unroutable tree is an empty TreeSize, not an error.
  EXPECT_EQ(router->tree_size(router::Location("ftp://bad"), {}), vfs::TreeSize{});
  EXPECT_EQ(router->search_profile(router::Location(gone)).walk_concurrency, 24u);
  EXPECT_EQ(router->host_walk(router::Location(gone), {}, {}), nullptr);
  EXPECT_EQ(router->host_grep(router::Location(gone), {}, {}), nullptr);
  // The two messages tell two cases apart: a valid id whose session is absent asks to reconnect,
  // and "bad", which is no id, asks to add the server.
  EXPECT_EQ(router->meta(router::Location(gone), {}).error().message,
            "FTP: not connected. Open the location again to reconnect");
  EXPECT_EQ(error_of(router->create_dir(router::Location("ftp://bad"), {})),
            "FTP: add this server in Connect to Server first");
  // Back ends that cannot search on their host answer none.
  EXPECT_EQ(router->host_grep(router::Location("/home/ann"), {}, {}), nullptr);
  EXPECT_TRUE(router->exists(router::Location("ssh://box/home/box/docs"), {}));
}

// The back ends know only inner paths such as "/home/box/docs/a.txt"; the router has to put the
// prefix back on every path inside an answer, also in nested entries and stream batches.
TEST_F(OperationsTest, AnswersCarryTheLocationPrefix) {
  auto m = router->meta(router::Location("ssh://box/home/box/docs/a.txt"), {});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->path, "ssh://box/home/box/docs/a.txt");
  EXPECT_EQ(m->size, 5u);

  auto list = router->list_dir(router::Location("ssh://box/home/box/docs"), {});
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->at(0).path, "ssh://box/home/box/docs/a.txt");

  // A plain local path comes back in "local://" form.
  auto local_list = router->scan_dir(router::Location("/home"), {});
  ASSERT_TRUE(local_list);
  EXPECT_EQ(local_list->at(0).path, "local:///home/ann");
  auto entry = router->entry(router::Location("/home/ann/a"), {});
  // The result can fail and can also hold no entry, so both levels are checked before the double
  // dereference.
  ASSERT_TRUE(entry && *entry);
  EXPECT_EQ((*entry)->path, "local:///home/ann/a");
  auto usage = router->disk_usage_dir(router::Location("/home/ann"), {});
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->entries.at(0).meta.path, "local:///home/ann/a");

  auto stream = router->stream_dir(router::Location("zip:///h/a.zip::/docs"), {});
  ASSERT_TRUE(stream);
  auto batch = (*stream)->next({});
  ASSERT_TRUE(batch && *batch);
  // The whole folder arrives in one batch marked complete, after which next() gives nothing more.
  EXPECT_TRUE((*batch)->complete);
  std::vector<std::string> paths;
  for (const auto& e : (*batch)->entries) paths.push_back(e.path);
  // The comparison depends on order: "x" comes before "readme.txt", so the entries are not sorted
  // by name alone.
  EXPECT_EQ(paths, (std::vector<std::string>{"zip:///h/a.zip::/docs/x", "zip:///h/a.zip::/docs/readme.txt"}));
  EXPECT_FALSE((*stream)->next({}));
  auto missing = router->stream_dir(router::Location("zip:///h/a.zip::/none"), {});
  // The failure comes from stream_dir itself, not from the first next(), and names the inner path
  // without the archive prefix.
  EXPECT_EQ(missing.error().message, "no such folder: /none");

  // A link target is the one path that comes back as the back end read it; so is a free name.
  EXPECT_EQ(*router->read_link(router::Location("/home/ann/a"), {}), "../target-of-/home/ann/a");
  EXPECT_EQ(*router->free_name(router::Location("/home/ann"), "a", {}), "a (copy)");
  EXPECT_EQ(*router->get_file_size(router::Location("ssh://box/home/box/docs/a.txt"), {}), 5u);
  EXPECT_EQ(*router->home_dir({}), "local:///home/me");
}

TEST_F(OperationsTest, TwoLocationsMustShareOneBackEnd) {
  // Neither path exists on box; the in-memory back end logs a rename without looking at its tree,
  // so only the routing is tested.
  EXPECT_EQ(error_of(router->rename(router::Location("ssh://box/a"), router::Location("ssh://box/b"), {})), "ok");
  EXPECT_EQ(box->calls().back(), "rename /a /b");
  EXPECT_EQ(error_of(router->rename(router::Location("/home/ann/a"), router::Location("ssh://box/a"), {})),
            "/home/ann/a and ssh://box/a are on different computers: only copying and moving work between them");
  // Two archives count as two back ends although both are zip locations.
  EXPECT_EQ(
      error_of(router->rename(router::Location("zip:///h/a.zip::/x"), router::Location("zip:///h/b.zip::/x"), {})),
      "zip:///h/a.zip::/x and zip:///h/b.zip::/x are on different computers: only copying and moving work "
      "between them");
  EXPECT_EQ(error_of(router->rename(router::Location("/home/ann/a"), router::Location("local:///home/ann/b"), {})),
            "ok");
  EXPECT_EQ(local->calls().back(), "rename /home/ann/a /home/ann/b");

  // The pair is tested second location first; the back end gets the operation's own order.
  EXPECT_EQ(error_of(router->symlink(router::Location("/home/ann/a"), router::Location("ssh://box/l"), {})),
            "ssh://box/l and /home/ann/a are on different computers: only copying and moving work between them");
  EXPECT_EQ(error_of(router->symlink(router::Location("ssh://box/t"), router::Location("ssh://box/l"), {})), "ok");
  EXPECT_EQ(box->calls().back(), "symlink /t /l");
  EXPECT_EQ(error_of(router->replace_file(router::Location("/s"), router::Location("/t"), {})), "ok");
  EXPECT_EQ(local->calls().back(), "replace /s /t");
  EXPECT_EQ(error_of(router->replace_file(router::Location("ssh://box/s"), router::Location("/t"), {})),
            "/t and ssh://box/s are on different computers: only copying and moving work between them");
  // A routing error comes before the refusal.
  EXPECT_EQ(error_of(router->rename(router::Location("/a"), router::Location("ssh://other/b"), {})),
            "Not connected to other. Open the location again or press Ctrl+Shift+S to connect.");
}

// An empty list succeeds without needing a back end. In a mixed list the message names the first
// path and the one that does not match it.
TEST_F(OperationsTest, TrashNeedsOneBackEndForTheWholeList) {
  EXPECT_EQ(error_of(router->trash({}, {})), "ok");
  EXPECT_EQ(error_of(router->trash({"/home/ann/a", "ssh://box/b"}, {})),
            "/home/ann/a and ssh://box/b are on different computers: only copying and moving work between them");
  // The whole log is searched, not just its last line: the refusal has to come before even the
  // local part of the list is trashed.
  for (const auto& call : local->calls()) EXPECT_FALSE(call.starts_with("trash")) << call;
  EXPECT_EQ(error_of(router->trash({"ssh://box/a", "ssh://box/b"}, {})), "ok");
  // Both paths stand in one line, so the list was passed on in a single call and not split.
  EXPECT_EQ(box->calls().back(), "trash /a /b");
}

TEST_F(OperationsTest, CopiesAndMoves) {
  // One back end: its own copy, with the replace choice.
  EXPECT_EQ(error_of(router->copy_file_with_options(router::Location("/home/ann/a"), router::Location("/home/ann/b"),
                                                    progress, true, {})),
            "ok");
  EXPECT_EQ(local->calls().back(), "copy /home/ann/a /home/ann/b replace");
  EXPECT_EQ(error_of(router->move_item(router::Location("ssh://box/a"), router::Location("ssh://box/b"), progress, {})),
            "ok");
  EXPECT_EQ(box->calls().back(), "move /a /b");
  // Two back ends: streamed by the transfer engine, without the replace choice.
  EXPECT_EQ(error_of(router->copy_file_with_options(router::Location("ssh://box/a"), router::Location("/home/ann/a"),
                                                    progress, true, {})),
            "ok");
  EXPECT_EQ(error_of(router->move_item(router::Location("/home/ann/a"), router::Location("ssh://box/a"), progress, {})),
            "ok");
  // Compares the entire list, which also proves that the two operations inside one back end above
  // were not streamed.
  EXPECT_EQ(transfers, (std::vector<std::string>{"copy ssh://box /a -> local:// /home/ann/a",
                                                 "move local:// /home/ann/a -> ssh://box /a"}));
  // Archives are read-only, also inside one archive.
  EXPECT_EQ(error_of(router->move_item(router::Location("zip:///h/a.zip::/x"), router::Location("/home/ann/x"),
                                       progress, {})),
            "Archives can be browsed but not changed");
  EXPECT_EQ(error_of(router->move_item(router::Location("zip:///h/a.zip::/x"), router::Location("zip:///h/a.zip::/y"),
                                       progress, {})),
            "Archives can be browsed but not changed");
  // Reading out of an archive is allowed; only changing one is refused. A move would have to
  // remove its source, so it counts as a change.
  EXPECT_EQ(error_of(router->copy_file(router::Location("zip:///h/a.zip::/docs/readme.txt"),
                                       router::Location("/home/ann/r"), progress, {})),
            "ok");

  // A template on another back end is streamed; without one the back end makes an empty file.
  EXPECT_EQ(error_of(router->create_file(router::Location("/home/ann/new"), std::string("ssh://box/t"), {})), "ok");
  EXPECT_EQ(transfers.back(), "copy ssh://box /t -> local:// /home/ann/new");
  EXPECT_EQ(error_of(router->create_file(router::Location("/home/ann/new"), std::string("/home/ann/a"), {})), "ok");
  // With a template on the same back end the log shows a copy, not a create_file line.
  EXPECT_EQ(local->calls().back(), "copy /home/ann/a /home/ann/new");
  EXPECT_EQ(error_of(router->create_file(router::Location("ssh://box/n"), std::nullopt, {})), "ok");
  // The line has no "from" part, so the back end was given no template.
  EXPECT_EQ(box->calls().back(), "create_file /n");
}

// An S3 back end whose folder entries end in "/", as S3 names prefixes.
class S3Folders : public TestS3 {
 public:
  using TestS3::TestS3;
  // Changes only the metadata answer. The tree underneath still stores "/p", so callers ask for
  // "/p" and get "/p/" back, while entries from list_dir keep their plain form.
  Result<vfs::FileMeta> meta(const std::string& path, std::stop_token stop) override {
    auto m = TRY(TestS3::meta(path, stop));
    // The test for a final slash keeps the root "/" from becoming "//".
    if (m.is_dir && !m.path.ends_with("/")) m.path = m.path + "/";
    return m;
  }
};

TEST_F(OperationsTest, S3PrefixesCannotGoInsideThemselves) {
  auto s3 = std::make_shared<S3Folders>("e", "b", "");
  s3->add_dir("/p/q");
  router->pools.s3.insert(k, s3);
  const std::string p = "s3://" + k;
  // "/p/q/" begins with "/p/", so the destination lies under the prefix being moved.
  EXPECT_EQ(error_of(router->move_item(router::Location(p + "/p/"), router::Location(p + "/p/q/"), progress, {})),
            "S3: cannot move a prefix inside itself");
  EXPECT_EQ(error_of(router->copy_file(router::Location(p + "/p/"), router::Location(p + "/p/q/"), progress, {})),
            "S3: cannot copy a prefix inside itself");
  // Refused before routing: also when the bucket is not connected.
  const std::string gone = "s3://" + server_id('4');
  EXPECT_EQ(error_of(router->copy_file(router::Location(gone + "/p/"), router::Location(gone + "/p/x"), progress, {})),
            "S3: cannot copy a prefix inside itself");
  EXPECT_EQ(error_of(router->copy_file(router::Location(p + "/p/"), router::Location(p + "/r/"), progress, {})), "ok");
  // "/r/" does not begin with "/p/", so the request passes the check and reaches the back end
  // unchanged.
  EXPECT_EQ(s3->calls().back(), "copy /p/ /r/");

  // Across two connections to one bucket the source entry's own path counts: the folder "/p" is the
  // prefix "/p/", so a copy into "/p/q" of the other connection goes inside itself.
  const std::string q = "s3://" + server_id('5');
  // Same endpoint, bucket and empty prefix under another id: the router sees two back ends, yet
  // equal paths name equal keys.
  router->pools.s3.insert(server_id('5'), std::make_shared<TestS3>("e", "b", ""));
  EXPECT_EQ(error_of(router->copy_file(router::Location(p + "/p"), router::Location(q + "/p/q"), progress, {})),
            "S3: cannot copy a prefix inside itself");
  EXPECT_EQ(error_of(router->move_item(router::Location(p + "/p"), router::Location(q + "/p/q"), progress, {})),
            "S3: cannot move a prefix inside itself");
  // The source entry is looked up first, so a missing one ends the move with the back end's own
  // error and nothing is streamed.
  EXPECT_EQ(error_of(router->move_item(router::Location(p + "/nope"), router::Location(q + "/x"), progress, {})),
            "no such file or folder: /nope");
  EXPECT_EQ(error_of(router->copy_file(router::Location(p + "/p"), router::Location(q + "/r"), progress, {})), "ok");
  // Outside the prefix the copy goes to the transfer engine, with the source still written as "/p"
  // and not as the "/p/" of its metadata.
  EXPECT_EQ(transfers.back(), "copy " + p + " /p -> " + q + " /r");
}

TEST_F(OperationsTest, RecoverableTrashAndWatchingAreLocalOnly) {
  EXPECT_EQ(router->trash_recorded(router::Location("ssh://box/a"), {}).error().message,
            "recoverable trash is only supported for local files");
  auto receipt = router->trash_recorded(router::Location("/home/ann/a"), {});
  ASSERT_TRUE(receipt);
  // The back end reported "/home/ann/a"; the router added the prefix to the receipt.
  EXPECT_EQ(receipt->original, "local:///home/ann/a");

  // One remote path refuses the whole batch, with a single error and no receipts, instead of
  // trashing the two local paths.
  auto [none, errors] = router->trash_recorded_batch({"/a", "local:///b", "ssh://box/c"}, {});
  EXPECT_TRUE(none.empty());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, "recoverable trash is only supported for local files");
  EXPECT_EQ(local->calls().back(), "trash_recorded /home/ann/a");  // nothing else was trashed
  auto [receipts, fine] = router->trash_recorded_batch({"/a", "local:///b"}, {});
  ASSERT_EQ(receipts.size(), 2u);
  // Receipts follow the order of the input, so the second one belongs to "/b".
  EXPECT_EQ(receipts[1].original, "local:///b");
  EXPECT_TRUE(fine.empty());

  // Unlike the batch above, the remote path is skipped here and the result is still ok; the local
  // paths arrive as one call.
  EXPECT_EQ(error_of(router->restore_entries({"/x", "ssh://box/y", "local:///z"}, {})), "ok");
  EXPECT_EQ(local->calls().back(), "restore /x /z");
  // Remote folders and archive locations are dropped from the list, and the rest reach the local
  // back end without their prefix.
  router->watch(
      {Location("local:///home/ann"), Location("ssh://box/home"), Location("zip:///a.zip::/"), Location("/tmp")});
  EXPECT_EQ(local->calls().back(), "watch /home/ann /tmp");
  // The SSH back end would report "/x/changed" if it were asked, so no answer means the router did
  // not ask it.
  EXPECT_EQ(router->take_changes(router::Location("ssh://box/x")), std::nullopt);
  EXPECT_EQ(router->take_changes(router::Location("/home/ann")),
            (std::vector<std::string>{"local:///home/ann/changed"}));
}
