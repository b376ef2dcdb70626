#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/stop.hpp"
#include "core/text.hpp"
#include "local/local_fs.hpp"
#include "support.hpp"
#include "support/shell.hpp"
#include "support/wait.hpp"
#include "vfs/posix.hpp"

using namespace tovrel;
using namespace tovrel::local_test;
using namespace std::chrono_literals;

namespace {

// What find says of one entry of a folder.
struct Found {
  char type = '?';          // %y without following links
  char target_type = '?';   // %y with -L: the target's type, or 'l' for a dangling link
  std::uint64_t size = 0;   // %s with -L
  std::int64_t millis = 0;  // %T@ with -L, in milliseconds, truncated
  std::uint32_t mode = 0;   // %m with -L
};

// "1700000000.1234567890" in milliseconds, truncated.
std::int64_t seconds_text_to_millis(const std::string& t) {
  auto dot = t.find('.');
  std::int64_t seconds = std::stoll(t.substr(0, dot));
  std::string fraction = dot == std::string::npos ? "" : t.substr(dot + 1);
  fraction = (fraction + "000").substr(0, 3);
  return seconds * 1000 + std::stoll(fraction);
}

// find's view of a folder's entries, keyed by their names.
std::map<std::string, Found> find_entries(const std::string& dir) {
  std::map<std::string, Found> out;
  auto plain = split0(run("find " + tovrel::testing::quoted(dir) + " -mindepth 1 -maxdepth 1 -printf '%f\\0%y\\0'"));
  for (std::size_t i = 0; i + 1 < plain.size(); i += 2) out[plain[i]].type = plain[i + 1][0];
  auto followed = split0(run("find -L " + tovrel::testing::quoted(dir) +
                             " -mindepth 1 -maxdepth 1 -printf '%f\\0%y\\0%s\\0%T@\\0%m\\0' 2>/dev/null"));
  for (std::size_t i = 0; i + 4 < followed.size(); i += 5) {
    Found& f = out[followed[i]];
    f.target_type = followed[i + 1][0];
    f.size = std::stoull(followed[i + 2]);
    f.millis = seconds_text_to_millis(followed[i + 3]);
    f.mode = static_cast<std::uint32_t>(std::stoul(followed[i + 4], nullptr, 8));
  }
  return out;
}

// The number of entries find sees inside each folder of `dir` (links to folders followed), by name.
std::map<std::string, std::uint32_t> find_child_counts(const std::string& dir) {
  std::map<std::string, std::uint32_t> out;
  for (const auto& parent : split0(
           run("find -L " + tovrel::testing::quoted(dir) + " -mindepth 2 -maxdepth 2 -printf '%h\\0' 2>/dev/null"))) {
    ++out[parent.substr(parent.rfind('/') + 1)];
  }
  return out;
}

// A folder of `n` entries of every kind, made with system calls: files of many sizes, modes and times,
// folders with a few entries each, links to files and to folders, dangling links, hidden names,
// backup names and names that are not UTF-8.
void make_big_folder(const std::string& dir, std::size_t n) {
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dfd, 0);
  make_file(dir + "/target_file", 4321, 0600);
  make_dir(dir + "/target_dir", 0711);
  for (int i = 0; i < 3; ++i) make_file(dir + "/target_dir/t" + std::to_string(i), 1);
  const mode_t modes[] = {0644, 0600, 0755, 0444, 04755, 02750};
  for (std::size_t i = 0; i < n; ++i) {
    const std::string num = std::to_string(i);
    switch (i % 50) {
      case 0: {  // a folder with 0 to 4 entries
        std::string name = "dir" + num;
        ASSERT_EQ(::mkdirat(dfd, name.c_str(), 0755), 0);
        for (std::size_t k = 0; k < (i / 50) % 5; ++k) make_file(dir + "/" + name + "/e" + std::to_string(k), k);
        if (i % 150 == 0) ::fchmodat(dfd, name.c_str(), 01777, 0);
        continue;
      }
      case 1: ASSERT_EQ(::symlinkat("target_file", dfd, ("lf" + num).c_str()), 0); continue;
      case 2: ASSERT_EQ(::symlinkat("target_dir", dfd, ("ld" + num).c_str()), 0); continue;
      case 3: ASSERT_EQ(::symlinkat(("gone/" + num).c_str(), dfd, ("dangling" + num).c_str()), 0); continue;
      default: break;
    }
    std::string name;
    switch (i % 50) {
      case 4: name = ".hidden" + num; break;
      case 5: name = "backup" + num + "~"; break;
      case 6: name = "caf\xE9" + num; break;
      case 7: name = "\xFF\xFE" + num + ".bin"; break;
      case 8: name = "Mixed Case " + num; break;
      default: name = "f" + num; break;
    }
    int fd = ::openat(dfd, name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>((i * 7919) % 100000)), 0);
    ::fchmod(fd, modes[i % 6]);
    struct timespec times[2] = {
        {1'600'000'000 + static_cast<time_t>(i), static_cast<long>((i * 123457) % 1'000'000'000)},
        {1'500'000'000 + static_cast<time_t>(i * 3), static_cast<long>((i * 7654321) % 1'000'000'000)}};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
  }
  ::close(dfd);
}

// Every item of a stream, in order.
std::vector<vfs::ListingItem> drain(vfs::ListingStream& stream) {
  std::vector<vfs::ListingItem> items;
  while (auto item = stream.next({})) items.push_back(std::move(*item));
  return items;
}

// The listing a stream's batches describe: later records of a path replace earlier ones; sorted.
std::vector<vfs::FileMeta> merge_batches(const std::vector<vfs::ListingItem>& items) {
  std::vector<vfs::FileMeta> order;
  std::map<std::string, std::size_t> at;
  for (const auto& item : items) {
    if (!item) continue;
    for (const auto& m : item->entries) {
      auto [it, fresh] = at.emplace(m.path, order.size());
      if (fresh)
        order.push_back(m);
      else
        order[it->second] = m;
    }
  }
  vfs::sort_entries(order);
  return order;
}

class LocalListing : public ::testing::Test {
 protected:
  std::shared_ptr<local::LocalFS> fs = std::make_shared<local::LocalFS>();
  TempDir dir;
};

}  // namespace

TEST_F(LocalListing, HundredThousandEntriesAgreeWithFind) {
  constexpr std::size_t kEntries = 100'000;
  make_big_folder(dir.path(), kEntries);
  auto listed = fs->list_dir(dir.path(), {});
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_EQ(listed->size(), kEntries + 2);

  const auto found = find_entries(dir.path());
  const auto counts = find_child_counts(dir.path());
  ASSERT_EQ(found.size(), kEntries + 2);
  std::set<std::string> seen;
  std::size_t links = 0, dangling = 0, folders = 0, hidden = 0, lossy = 0;
  for (const auto& m : *listed) {
    auto it = found.find(m.name);
    ASSERT_NE(it, found.end()) << m.name;
    const Found& f = it->second;
    SCOPED_TRACE(m.name);
    seen.insert(m.name);
    EXPECT_EQ(m.path, dir.path() + "/" + m.name);
    EXPECT_EQ(m.is_symlink, f.type == 'l');
    EXPECT_EQ(m.is_dir, f.target_type == 'd');
    EXPECT_EQ(m.size, m.is_dir ? 0 : f.size);
    EXPECT_EQ(m.modified, f.millis);
    EXPECT_EQ(m.mode, f.mode);
    EXPECT_EQ(m.hidden, m.name.front() == '.' || m.name.back() == '~');
    if (m.is_dir) {
      auto c = counts.find(m.name);
      EXPECT_EQ(m.child_count, c == counts.end() ? 0u : c->second);
    } else {
      EXPECT_FALSE(m.child_count);
    }
    links += m.is_symlink;
    dangling += m.is_symlink && f.target_type == 'l';
    folders += m.is_dir && !m.is_symlink;
    hidden += m.hidden;
    lossy += !text::is_valid_utf8(m.name);
  }
  EXPECT_EQ(seen.size(), kEntries + 2);
  // The folder really holds every kind.
  EXPECT_EQ(folders, kEntries / 50 + 1);
  EXPECT_EQ(links, 3 * kEntries / 50);
  EXPECT_EQ(dangling, kEntries / 50);
  EXPECT_EQ(hidden, 2 * kEntries / 50);
  EXPECT_EQ(lossy, 2 * kEntries / 50);

  // Sorted: folders first, then by name.
  auto sorted = *listed;
  vfs::sort_entries(sorted);
  EXPECT_TRUE(sorted == *listed);

  // The streamed listing describes the same entries, with the same counts.
  auto stream = fs->stream_dir(dir.path(), {});
  ASSERT_TRUE(stream);
  auto items = drain(**stream);
  ASSERT_FALSE(items.empty());
  for (const auto& item : items) ASSERT_TRUE(item) << item.error().message;
  EXPECT_TRUE(items.back()->complete);
  for (std::size_t i = 0; i + 1 < items.size(); ++i) EXPECT_FALSE(items[i]->complete);
  EXPECT_TRUE(merge_batches(items) == *listed);

  // Entries first, without counts, in batches that double from 256 up to 2,048; then the folders
  // again, with their counts, at most 64 at a time.
  std::set<std::string> sent;
  std::vector<vfs::FileMeta> entry_phase;
  std::size_t limit = 256, entry_batches = 0;
  for (const auto& item : items) {
    if (item->entries.empty()) continue;
    bool fresh = sent.insert(item->entries.front().path.str()).second;
    if (fresh) {
      EXPECT_LE(item->entries.size(), limit);
      limit = std::min<std::size_t>(limit * 2, 2048);
      ++entry_batches;
      for (const auto& m : item->entries) {
        EXPECT_FALSE(m.child_count);
        sent.insert(m.path.str());
        entry_phase.push_back(m);
      }
    } else {
      EXPECT_LE(item->entries.size(), 64u);
      for (const auto& m : item->entries) EXPECT_TRUE(m.is_dir);
    }
  }
  EXPECT_GE(entry_batches, 51u);  // 256 + 512 + 1,024, then 48 batches of at most 2,048

  // Though their statuses are read on several threads, the entries come in the folder's own order
  // (as the one-thread scan reads it), each record the same as the scan's, identity included.
  auto scanned = fs->scan_dir(dir.path(), {});
  ASSERT_TRUE(scanned) << scanned.error().message;
  ASSERT_EQ(entry_phase.size(), scanned->size());
  for (std::size_t i = 0; i < entry_phase.size(); ++i) {
    ASSERT_EQ(entry_phase[i].name, (*scanned)[i].name) << i;
    EXPECT_TRUE(entry_phase[i] == (*scanned)[i]) << (*scanned)[i].name;
    ASSERT_TRUE(entry_phase[i].identity);
  }
}

TEST_F(LocalListing, StreamOfSmallFolders) {
  // An empty folder: one batch, complete.
  make_dir(dir / "empty");
  auto empty = fs->stream_dir(dir / "empty", {});
  ASSERT_TRUE(empty);
  auto items = drain(**empty);
  ASSERT_EQ(items.size(), 1u);
  ASSERT_TRUE(items[0]);
  EXPECT_TRUE(items[0]->entries.empty());
  EXPECT_TRUE(items[0]->complete);

  // A missing folder: starting works, the stream's only item is the error.
  auto missing = fs->stream_dir(dir / "missing", {});
  ASSERT_TRUE(missing);
  items = drain(**missing);
  ASSERT_EQ(items.size(), 1u);
  ASSERT_FALSE(items[0]);
  EXPECT_EQ(items[0].error().message, "cannot read " + (dir / "missing") + ": No such file or directory (os error 2)");

  // 1,000 files: every batch within its limit, the last one empty and complete.
  make_dir(dir / "files");
  for (int i = 0; i < 1000; ++i) make_file(dir / ("files/" + std::to_string(i)), 0);
  auto files = fs->stream_dir(dir / "files", {});
  ASSERT_TRUE(files);
  items = drain(**files);
  ASSERT_GE(items.size(), 4u);
  std::size_t total = 0, limit = 256;
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    ASSERT_TRUE(items[i]);
    EXPECT_LE(items[i]->entries.size(), limit);
    EXPECT_FALSE(items[i]->complete);
    total += items[i]->entries.size();
    limit *= 2;
  }
  EXPECT_EQ(total, 1000u);
  EXPECT_TRUE(items.back()->entries.empty());
  EXPECT_TRUE(items.back()->complete);

  // Sub-folders come twice: first without a count, at the end with it; a link to a folder too.
  make_dir(dir / "mixed");
  make_dir(dir / "mixed/sub");
  make_file(dir / "mixed/sub/a", 0);
  make_file(dir / "mixed/sub/b", 0);
  make_link("sub", dir / "mixed/link");
  make_file(dir / "mixed/file", 3);
  auto mixed = fs->stream_dir(dir / "mixed", {});
  ASSERT_TRUE(mixed);
  items = drain(**mixed);
  std::vector<std::pair<std::string, std::optional<std::uint32_t>>> order;
  for (const auto& item : items) {
    ASSERT_TRUE(item);
    for (const auto& m : item->entries) order.emplace_back(m.name, m.child_count);
  }
  ASSERT_EQ(order.size(), 5u);
  std::multiset<std::string> first_three;
  for (int i = 0; i < 3; ++i) {
    first_three.insert(order[i].first);
    EXPECT_FALSE(order[i].second);
  }
  EXPECT_EQ(first_three, (std::multiset<std::string>{"sub", "link", "file"}));
  std::set<std::string> counted{order[3].first, order[4].first};
  EXPECT_EQ(counted, (std::set<std::string>{"sub", "link"}));
  EXPECT_EQ(order[3].second, 2u);
  EXPECT_EQ(order[4].second, 2u);
  EXPECT_TRUE(items.back()->complete);
}

TEST_F(LocalListing, ScanAndUsageKeepTheFolderOrder) {
  for (const char* name : {"b", "A", "c", "dir"}) make_file(dir / name, 10);
  ::unlink((dir / "dir").c_str());
  make_dir(dir / "dir");
  make_file(dir / "dir/x", 1);

  // The folder's own order, as readdir gives it.
  std::vector<std::string> order;
  DIR* d = ::opendir(dir.path().c_str());
  ASSERT_NE(d, nullptr);
  while (auto* e = ::readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") order.push_back(e->d_name);
  ::closedir(d);

  auto scanned = fs->scan_dir(dir.path(), {});
  ASSERT_TRUE(scanned);
  std::vector<std::string> names;
  for (const auto& m : *scanned) {
    names.push_back(m.name);
    EXPECT_FALSE(m.child_count);
  }
  EXPECT_EQ(names, order);

  auto usage = fs->disk_usage_dir(dir.path(), {});
  ASSERT_TRUE(usage);
  names.clear();
  for (const auto& e : usage->entries) names.push_back(e.meta.name);
  EXPECT_EQ(names, order);

  auto missing = fs->scan_dir(dir / "missing", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "cannot read " + (dir / "missing") + ": No such file or directory (os error 2)");
}

TEST_F(LocalListing, ListingErrors) {
  make_file(dir / "file", 1);
  auto not_dir = fs->list_dir(dir / "file", {});
  ASSERT_FALSE(not_dir);
  EXPECT_EQ(not_dir.error().message, "cannot read " + (dir / "file") + ": Not a directory (os error 20)");
  auto usage = fs->disk_usage_dir(dir / "missing", {});
  ASSERT_FALSE(usage);
  EXPECT_EQ(usage.error().message, "cannot read " + (dir / "missing") + ": No such file or directory (os error 2)");

  // Without read permission.
  make_dir(dir / "closed", 0700);
  std::string answer = run_as_nobody("list " + (dir / "closed"));
  EXPECT_EQ(Json::parse(answer), "cannot read " + (dir / "closed") + ": Permission denied (os error 13)");
}

TEST_F(LocalListing, DiskUsageAgreesWithDuAndFind) {
  make_file(dir / "small", 10);
  make_file(dir / "big", 300'000);
  make_file(dir / "\xFFodd", 5000);
  ASSERT_EQ(::link((dir / "big").c_str(), (dir / "big_again").c_str()), 0);
  make_link("big", dir / "to_big");
  make_link("sub", dir / "to_sub");
  make_dir(dir / "sub");
  {
    int fd = ::open((dir / "sparse").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 50'000'000), 0);
    ::close(fd);
  }

  auto usage = fs->disk_usage_dir(dir.path(), {});
  ASSERT_TRUE(usage) << usage.error().message;

  // find's view: allocated blocks, device, inode, link count and type of each entry.
  auto fields = split0(run("find " + tovrel::testing::quoted(dir.path()) +
                           " -mindepth 1 -maxdepth 1 -printf '%f\\0%b\\0%D\\0%i\\0%n\\0%y\\0'"));
  std::map<std::string, std::vector<std::string>> found;
  for (std::size_t i = 0; i + 5 < fields.size(); i += 6)
    found[fields[i]] = {fields[i + 1], fields[i + 2], fields[i + 3], fields[i + 4], fields[i + 5]};
  ASSERT_EQ(usage->entries.size(), found.size());
  std::uint64_t sum = 0;
  for (const auto& e : usage->entries) {
    SCOPED_TRACE(e.meta.name);
    auto it = found.find(e.meta.name);
    ASSERT_NE(it, found.end());
    const auto& f = it->second;
    EXPECT_EQ(e.allocated, std::stoull(f[0]) * 512);
    EXPECT_EQ(e.device, std::stoull(f[1]));
    // Links are never followed: a link to a folder is no folder here.
    EXPECT_EQ(e.meta.is_dir, f[4] == "d");
    EXPECT_EQ(e.meta.is_symlink, f[4] == "l");
    EXPECT_FALSE(e.meta.child_count);
    if (f[4] != "d" && std::stoul(f[3]) >= 2)
      EXPECT_EQ(e.hard_link, (std::pair<std::uint64_t, std::uint64_t>(std::stoull(f[1]), std::stoull(f[2]))));
    else
      EXPECT_FALSE(e.hard_link);
    sum += e.allocated;
  }
  EXPECT_EQ(usage->entries.size(), 8u);
  // du counts the folder itself and everything once per name (-l); the sub-folder is empty.
  std::string du = run("du -s -l -B1 " + tovrel::testing::quoted(dir.path()) + " | cut -f1");
  EXPECT_EQ(usage->allocated + sum, std::stoull(du));
  EXPECT_EQ(std::to_string(usage->device.value()) + "\n", run("stat -c %d " + tovrel::testing::quoted(dir.path())));
}

TEST_F(LocalListing, TreeSizeAgreesWithDuAndFind) {
  // A tree with depth, links, hard links, an empty folder and a non-UTF-8 folder name.
  for (int a = 0; a < 6; ++a) {
    std::string top = dir / ("top" + std::to_string(a));
    make_dir(top);
    for (int b = 0; b < 5; ++b) {
      std::string mid = top + "/mid" + std::to_string(b);
      make_dir(mid);
      for (int c = 0; c < 20; ++c)
        make_file(mid + "/f" + std::to_string(c), static_cast<std::size_t>(a * 1000 + b * 100 + c));
    }
  }
  make_dir(dir / "empty");
  make_dir(dir / "\xFFodd");
  make_file(dir / "\xFFodd/inside", 777);
  make_dir(dir / "\xFFodd/deeper");
  make_file(dir / "\xFFodd/deeper/x", 33);
  make_link("top0", dir / "link_to_dir");
  make_link("nowhere", dir / "dangling");
  ASSERT_EQ(::link((dir / "top1/mid1/f3").c_str(), (dir / "hard").c_str()), 0);

  auto size = fs->tree_size(dir.path(), {});
  const std::string q = tovrel::testing::quoted(dir.path());
  auto bytes = std::stoull(run("find " + q + " -mindepth 1 ! -type d -printf '%s\\n' | awk '{s+=$1} END {print s+0}'"));
  auto files = std::stoull(run("find " + q + " -mindepth 1 ! -type d | wc -l"));
  auto dirs = std::stoull(run("find " + q + " -mindepth 1 -type d | wc -l"));
  EXPECT_EQ(size, (vfs::TreeSize{bytes, files, dirs, false}));
  // du's apparent size counts folders too (the root included) and every hard link (-l).
  auto du = std::stoull(run("du -s -l -b " + q + " | cut -f1"));
  auto folder_bytes = std::stoull(run("find " + q + " -type d -printf '%s\\n' | awk '{s+=$1} END {print s+0}'"));
  EXPECT_EQ(size.bytes, du - folder_bytes);
}

TEST_F(LocalListing, TreeSizeOfOtherRoots) {
  make_file(dir / "file", 1234);
  make_dir(dir / "folder");
  make_file(dir / "folder/x", 10);
  make_link("folder", dir / "link");
  EXPECT_EQ(fs->tree_size(dir / "file", {}), (vfs::TreeSize{1234, 1, 0, false}));
  // A link to a folder is one file of the link's own size.
  EXPECT_EQ(fs->tree_size(dir / "link", {}), (vfs::TreeSize{6, 1, 0, false}));
  // Nothing can be counted of a missing path: the answer is marked incomplete.
  EXPECT_EQ(fs->tree_size(dir / "missing", {}), (vfs::TreeSize{0, 0, 0, true}));
  // Cancelled before it began.
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_EQ(fs->tree_size(dir / "folder", stopped.get_token()), (vfs::TreeSize{0, 0, 0, true}));
  EXPECT_EQ(fs->tree_size(dir / "folder", {}), (vfs::TreeSize{10, 1, 0, false}));
}

TEST_F(LocalListing, TreeSizeStoppedIsPartial) {
  for (int a = 0; a < 20; ++a) {
    std::string sub = dir / ("d" + std::to_string(a));
    make_dir(sub);
    for (int b = 0; b < 5; ++b) make_file(sub + "/" + std::to_string(b), 1);
  }
  EXPECT_EQ(fs->tree_size(dir.path(), {}), (vfs::TreeSize{100, 100, 20, false}));
  // A stopped token stops the walk: what was counted is not the whole.
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(fs->tree_size(dir.path(), stop.get_token()), (vfs::TreeSize{0, 0, 0, true}));
}

TEST_F(LocalListing, TreeSizeWithUnreadableFolderIsPartial) {
  make_dir(dir / "open");
  make_file(dir / "open/a", 100);
  make_dir(dir / "closed", 0700);
  make_file(dir / "closed/secret", 50);
  make_dir(dir / "closed/inner");
  auto answer = Json::parse(run_as_nobody("tree " + dir.path()));
  // Everything else counted, the closed folder itself counted among the folders.
  EXPECT_EQ(answer, Json::parse(R"({"bytes":100,"files":1,"dirs":2,"partial":true})"));
}

TEST_F(LocalListing, GvfsLookupsGiveUp) {
  make_dir(dir / "mount");
  make_dir(dir / "mount/docs");
  const std::string entry = dir / "mount/docs";
  // Finding a folder and reading an entry's record wait for a device no longer than a listing does.
  auto patient = std::make_shared<local::LocalFS>(local::LocalOptions{{dir / "mount"}, std::chrono::seconds(30)});
  auto impatient = std::make_shared<local::LocalFS>(local::LocalOptions{{dir / "mount"}, std::chrono::seconds(0)});
  EXPECT_TRUE(patient->canonicalize(entry, {}));
  EXPECT_TRUE(patient->meta(entry, {}));
  auto found = impatient->canonicalize(entry, {});
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message, vfs::kDeviceNotResponding);
  auto read = impatient->meta(entry, {});
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, vfs::kDeviceNotResponding);
  // Elsewhere there is no limit.
  EXPECT_TRUE(impatient->canonicalize(dir.path(), {}));
}

TEST_F(LocalListing, GvfsListingsGiveUp) {
  make_dir(dir / "mount");
  make_file(dir / "mount/a", 1);
  // Folders below a GVfs root answer within the limit as usual.
  auto patient = std::make_shared<local::LocalFS>(local::LocalOptions{{dir / "mount"}, std::chrono::seconds(30)});
  EXPECT_TRUE(patient->is_gvfs_path(dir / "mount/a"));
  EXPECT_FALSE(patient->is_gvfs_path(dir / "mountain"));
  auto listed = patient->list_dir(dir / "mount", {});
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1u);

  // A device that takes longer than the limit: with a limit of zero no device is quick enough.
  auto impatient = std::make_shared<local::LocalFS>(local::LocalOptions{{dir / "mount"}, std::chrono::seconds(0)});
  auto late = impatient->list_dir(dir / "mount", {});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message,
            "The device isn\u2019t responding. Unlock it if it is a phone, then choose Reconnect.");
  // A streamed listing gives up at the first batch that is not there at once: whatever arrived before,
  // the stream ends with the device sentence and never completes.
  for (int i = 0; i < 30000; ++i) make_file(dir / ("mount/" + std::to_string(i)), 0);
  auto stream = impatient->stream_dir(dir / "mount", {});
  ASSERT_TRUE(stream);
  auto items = drain(**stream);
  ASSERT_FALSE(items.empty());
  ASSERT_FALSE(items.back());
  EXPECT_EQ(items.back().error().message, vfs::kDeviceNotResponding);
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    ASSERT_TRUE(items[i]);
    EXPECT_FALSE(items[i]->complete);
  }
  auto whole = patient->stream_dir(dir / "mount", {});
  ASSERT_TRUE(whole);
  items = drain(**whole);
  ASSERT_TRUE(items.back());
  EXPECT_TRUE(items.back()->complete);

  // Folders elsewhere have no limit.
  make_dir(dir / "local");
  EXPECT_TRUE(impatient->list_dir(dir / "local", {}));
}
