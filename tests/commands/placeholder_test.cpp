// The placeholder folder of create_folder_path while another program writes into it: over a back end
// that writes a file into the placeholder right after any listing of it and right before any removal
// of it, the file must survive, the placeholder with it, and the new folder still be made.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "files/create.hpp"
#include "local/local_fs.hpp"
#include "router/vfs_router.hpp"
#include "state/backend.hpp"
#include "support/headless.hpp"
#include "support/wrapped_fs.hpp"

namespace fs = std::filesystem;
using namespace tovrel;

using tovrel::testing::write;

TEST(FolderPathPlaceholder, WhatIsWrittenIntoItMeanwhileIsKept) {
  std::string tmpl = (fs::temp_directory_path() / "placeholder-XXXXXX").string();
  const fs::path work = fs::canonical(::mkdtemp(tmpl.data()));
  const fs::path placeholder = work / "New folder";
  fs::create_directory(placeholder);

  auto wrapped = std::make_shared<tovrel::testing::WrappedFs>(std::make_shared<local::LocalFS>());
  state::Backend backend{router::VfsRouter::create(wrapped)};
  auto listing = backend.router->list_dir(router::Location(tovrel::testing::local_uri(work)), {});
  ASSERT_TRUE(listing) << listing.error().message;
  state::AppState app;
  app.left_pane.tabs.push_back(
      backend.make_tab(router::Location(tovrel::testing::local_uri(work)), std::move(*listing)));
  const std::string tab = app.left_pane.tabs.back().id;
  *backend.state.lock() = std::move(app);

  auto late_writer = [&](const std::string& path) {
    if (path == placeholder.string() && !fs::exists(placeholder / "late.txt")) write(placeholder / "late.txt", "late");
  };
  wrapped->after_listing = late_writer;
  wrapped->before_removal = late_writer;

  auto made = files::make_folder_path(backend, state::PaneId::left, tab, "New folder", "made");
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_TRUE(fs::is_directory(work / "made"));
  std::ifstream in(placeholder / "late.txt");
  std::stringstream kept;
  kept << in.rdbuf();
  EXPECT_EQ(kept.str(), "late");

  std::error_code ec;
  fs::remove_all(work, ec);
}
