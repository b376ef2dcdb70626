// LocalFS: the operations that change the disk or hand out file contents.
#include "local/file_ops.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "core/blocking.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "local/copy.hpp"
#include "local/held_copy.hpp"
#include "local/held_folder.hpp"
#include "local/listed.hpp"
#include "local/local_fs.hpp"
#include "local/parallel_copy.hpp"
#include "local/paths.hpp"
#include "platform/fd.hpp"
#include "platform/metadata_copy.hpp"
#include "platform/native_path.hpp"
#include "platform/os_error.hpp"
#include "platform/remove_tree.hpp"
#include "platform/rename.hpp"
#include "transfer/coordinator.hpp"
#include "transfer/move_removal.hpp"
#include "vfs/listed.hpp"

namespace tovrel::local {

namespace {

std::string shown(const std::string& path) { return text::lossy_utf8(path); }

// "{what} {path}: {reason}", keeping the reason's error number.
Error named(std::string_view what, const std::string& path, const Error& reason) {
  return Error(std::string(what) + " " + shown(path) + ": " + reason.message, reason.os_code);
}

// "{what} {from} to {to}: {reason}".
Error named_pair(std::string_view what, const std::string& from, const std::string& to, const Error& reason) {
  return Error(std::string(what) + " " + shown(from) + " to " + shown(to) + ": " + reason.message, reason.os_code);
}

Result<struct ::stat> link_status(const std::string& path) {
  const char* p = TRY(platform::posix::native_path(path));
  struct ::stat st {};
  if (::lstat(p, &st) != 0) return fail(platform::system_error(errno));
  return st;
}

Result<struct ::stat> target_status(const std::string& path) {
  const char* p = TRY(platform::posix::native_path(path));
  struct ::stat st {};
  if (::stat(p, &st) != 0) return fail(platform::system_error(errno));
  return st;
}

// Block memory handed round between a file's reader or writer and its job, so that a long copy does
// not map fresh memory (and fault it in) for every block.
class Spares {
 public:
  std::vector<std::byte> take() {
    if (free_.empty()) return {};
    auto block = std::move(free_.back());
    free_.pop_back();
    return block;
  }
  void give(std::vector<std::byte>&& block) {
    block.clear();
    if (block.capacity() > 0 && free_.size() < 3) free_.push_back(std::move(block));
  }

 private:
  std::vector<std::vector<std::byte>> free_;
};

// An open file that blocking work on the runtime may still hold after its reader or writer is gone.
struct OpenFile {
  int fd = -1;
  explicit OpenFile(int f) : fd(f) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

// A file read ahead of its reader. What the page cache already holds is read on the caller's thread,
// straight into the caller's buffer, whenever nothing read ahead is waiting: such a read never waits for
// the disk, and a copy from a cached file then costs no hand-over between threads. Bytes that would
// have to come from the disk are read elsewhere: the first read is answered as asked (a caller that
// wants only the head of a file reads no more); from the second on, a job on the runtime reads the file
// in order in blocks of kReadBlock, at most kBlocksAhead blocks ahead of the reader, which hands out
// their bytes (where the file system can read from the cache without waiting, the job reads up to
// kBlocksAhead blocks at a time and the cache is asked again once they are handed out). The runtime is then woken once
// per block rather than once per chunk, and a copy's disk reads overlap its writes. A failed read ends the reading; the
// reader answers that error from then on.
constexpr std::size_t kReadBlock = 128 * 1024;
constexpr std::size_t kBlocksAhead = 4;

struct ReadAhead {
  explicit ReadAhead(int fd) : file(fd) {}
  OpenFile file;
  std::mutex mu;
  std::condition_variable_any cv;
  std::deque<Result<std::vector<std::byte>>> ready;  // blocks read, oldest first; an empty one is the end
  Spares spares;
  bool reading = false;    // a job is reading ahead
  bool ended = false;      // the end or an error was reached
  bool abandoned = false;  // the reader is gone
};

Result<std::size_t> read_some(int fd, std::span<std::byte> into) {
  for (;;) {
    ssize_t n = ::read(fd, into.data(), into.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(platform::system_error(errno));
  }
}

// The job: reads blocks until enough wait, the file ends, a read fails or the reader is gone.
void read_ahead(const std::shared_ptr<ReadAhead>& file) {
  std::unique_lock lock(file->mu);
  while (!file->ended && !file->abandoned && file->ready.size() < kBlocksAhead) {
    std::vector<std::byte> block = file->spares.take();
    lock.unlock();
    block.resize(kReadBlock);
    std::size_t have = 0;
    Result<void> failed;
    while (have < block.size()) {  // a regular file answers short only at its end
      auto n = read_some(file->file.fd, std::span(block).subspan(have));
      if (!n) {
        failed = fail(std::move(n.error()));
        break;
      }
      if (*n == 0) break;
      have += *n;
    }
    block.resize(have);
    lock.lock();
    if (!failed) {
      file->ready.emplace_back(std::unexpect, std::move(failed.error()));
      file->ended = true;
    } else {
      if (have < kReadBlock) file->ended = true;
      if (have > 0) file->ready.emplace_back(std::move(block));
      if (have < kReadBlock) file->ready.emplace_back(std::vector<std::byte>{});
    }
    file->cv.notify_all();
  }
  file->reading = false;
  file->cv.notify_all();
}

class FileReader final : public vfs::Reader {
 public:
  explicit FileReader(int fd) : file_(std::make_shared<ReadAhead>(fd)) {}
  ~FileReader() override {
    std::lock_guard lock(file_->mu);
    file_->abandoned = true;
  }

  Result<std::size_t> read(std::span<std::byte> into, std::stop_token stop) override {
    if (into.empty()) return std::size_t{0};
    if (at_ >= current_.size() && !failure_ && !ended_) {
      if (auto cached = read_cached(into)) return *cached;
    }
    if (!started_) {
      started_ = true;
      return first_read(into, stop);
    }
    while (at_ >= current_.size()) {
      if (failure_) return fail(*failure_);
      if (ended_) return std::size_t{0};
      std::unique_lock lock(file_->mu);
      file_->spares.give(std::move(current_));  // every byte of it has been handed out
      current_ = {};
      at_ = 0;
      // Once the job's blocks are handed out, the page cache is asked again before the job reads more:
      // the kernel's own read-ahead has often brought the next bytes in by then.
      const bool top_up = !cached_reads_ || file_->ready.empty();
      if (!file_->reading && !file_->ended && file_->ready.size() < kBlocksAhead && top_up) {
        file_->reading = true;
        core::spawn([file = file_] { read_ahead(file); });
      }
      if (!file_->cv.wait(lock, stop, [&] { return !file_->ready.empty() || !file_->reading; }))
        return fail(Error::cancelled());
      if (file_->ready.empty()) {
        if (file_->ended) ended_ = true;
        continue;  // the job ended with room left: start another
      }
      auto next = std::move(file_->ready.front());
      file_->ready.pop_front();
      if (!next) {
        failure_ = std::move(next.error());
      } else if (next->empty()) {
        ended_ = true;
      } else {
        current_ = std::move(*next);
      }
    }
    const std::size_t n = std::min(into.size(), current_.size() - at_);
    std::memcpy(into.data(), current_.data() + at_, n);
    at_ += n;
    return n;
  }
  // The system calls run on the runtime; a stopped caller is answered at once.
  bool stops_promptly() const override { return true; }

 private:
  Result<std::size_t> first_read(std::span<std::byte> into, std::stop_token stop) {
    auto got = core::run_blocking(
        [file = file_, size = into.size()]() -> Result<std::vector<std::byte>> {
          std::vector<std::byte> buf(size);
          auto n = TRY(read_some(file->file.fd, buf));
          buf.resize(n);
          return buf;
        },
        stop);
    if (!got) return fail(std::move(got.error()));
    std::copy(got->begin(), got->end(), into.begin());
    return got->size();
  }

  // Reads into `into` what the page cache holds from the file's position, when no block read ahead is
  // waiting or being read (the position is then the caller's). Answers nothing when the bytes are not
  // all at hand, at the end of the file, or on a file system that cannot read without waiting: the
  // other path then reads, and it also answers the end and any error.
  std::optional<std::size_t> read_cached(std::span<std::byte> into) {
    if (!cached_reads_) return std::nullopt;
    {
      std::lock_guard lock(file_->mu);
      if (file_->reading || !file_->ready.empty()) return std::nullopt;
    }
    iovec part{into.data(), into.size()};
    for (;;) {
      const ssize_t n = ::preadv2(file_->file.fd, &part, 1, -1, RWF_NOWAIT);
      if (n > 0) return static_cast<std::size_t>(n);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) cached_reads_ = false;
      return std::nullopt;
    }
  }

  std::shared_ptr<ReadAhead> file_;
  bool cached_reads_ = true;
  bool started_ = false;
  std::vector<std::byte> current_;
  std::size_t at_ = 0;
  bool ended_ = false;
  std::optional<Error> failure_;
};

// A file written in blocks of kWriteBlock, the caller's small pieces gathered into blocks. Where the
// file lies on a local disk or in memory (`writes_at_once`) the caller's thread writes, and a piece of
// half a block or more goes as it comes, without a copy: such a write only fills the page cache and
// ends by itself within moments (at worst the kernel paces it while the disk catches up), and a copy
// then costs no hand-over between threads, which a busy machine makes dear. Anywhere else (a network or
// user-space file system, which may stop answering) the file is written behind: a job on the runtime
// writes the blocks in order while the caller goes on, woken once per block; at most kBlocksQueued
// blocks wait, and a writer that finds them all waiting waits for room with its token. Either way the
// first failed write is kept: nothing after it is written, and every later call (a `write` or the
// `shutdown` that completes the file) answers it.
constexpr std::size_t kWriteBlock = 128 * 1024;
constexpr std::size_t kBlocksQueued = 4;

// Whether writes to the open file land in the page cache of a local disk or of memory.
bool writes_at_once(int fd) {
  struct ::statfs st {};
  if (::fstatfs(fd, &st) != 0) return false;
  switch (static_cast<unsigned long>(st.f_type)) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC: return true;
    default: return false;
  }
}

struct WriteBehind {
  explicit WriteBehind(int fd) : file(fd) {}
  OpenFile file;
  std::mutex mu;
  std::condition_variable_any cv;
  std::deque<std::vector<std::byte>> queue;  // blocks handed over, oldest first
  Spares spares;
  bool writing = false;  // a job is writing the queue
  std::optional<Error> failure;
};

// The job: writes queued blocks until none is left or one fails.
void write_queued(const std::shared_ptr<WriteBehind>& file) {
  std::unique_lock lock(file->mu);
  while (!file->queue.empty() && !file->failure) {
    std::vector<std::byte> block = std::move(file->queue.front());
    file->queue.pop_front();
    lock.unlock();
    auto written = platform::write_all(file->file.fd, block);
    lock.lock();
    if (!written) file->failure = std::move(written.error());
    file->spares.give(std::move(block));
    file->cv.notify_all();
  }
  file->queue.clear();
  file->writing = false;
  file->cv.notify_all();
}

class FileWriter final : public vfs::Writer {
 public:
  explicit FileWriter(int fd) : file_(std::make_shared<WriteBehind>(fd)), at_once_(writes_at_once(fd)) {}
  // What was written stays written, and what was still gathered goes to the disk too: a writer dropped
  // before its end leaves the partial file.
  ~FileWriter() override {
    if (!filling_.empty()) (void)hand_over({}, false);
  }

  Result<void> write(std::span<const std::byte> data, std::stop_token stop) override {
    {
      std::lock_guard lock(file_->mu);
      if (file_->failure) return fail(*file_->failure);
    }
    if (at_once_ && filling_.empty() && data.size() >= kWriteBlock / 2) return write_now(data);
    while (!data.empty()) {
      if (filling_.capacity() < kWriteBlock) filling_.reserve(kWriteBlock);
      const std::size_t take = std::min(data.size(), kWriteBlock - filling_.size());
      filling_.insert(filling_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(take));
      data = data.subspan(take);
      if (filling_.size() >= kWriteBlock) TRY(pass_on(stop));
    }
    return {};
  }
  // Complete once every block is on the disk.
  Result<void> shutdown(std::stop_token stop) override {
    if (!filling_.empty()) TRY(pass_on(stop));
    std::unique_lock lock(file_->mu);
    if (!file_->cv.wait(lock, stop, [&] { return !file_->writing; })) return fail(Error::cancelled());
    if (file_->failure) return fail(*file_->failure);
    return {};
  }
  // A write on the caller's thread ends by itself; the other waits (for room, for the disk) end with
  // the token.
  bool stops_promptly() const override { return true; }

 private:
  // The gathered block goes to the disk: on this thread where the file takes it at once, else to the job.
  Result<void> pass_on(std::stop_token stop) {
    if (!at_once_) return hand_over(stop, true);
    auto written = write_now(filling_);
    filling_.clear();
    return written;
  }

  // Writes `data` on this thread; a failure is kept for every later call.
  Result<void> write_now(std::span<const std::byte> data) {
    auto written = platform::write_all(file_->file.fd, data);
    if (written) return {};
    std::lock_guard lock(file_->mu);
    file_->failure = written.error();
    return fail(std::move(written.error()));
  }

  // Queues the gathered block, waiting for room when `wait` is set, and starts the job if none runs.
  Result<void> hand_over(std::stop_token stop, bool wait) {
    std::unique_lock lock(file_->mu);
    if (wait && !file_->cv.wait(lock, stop, [&] { return file_->failure || file_->queue.size() < kBlocksQueued; }))
      return fail(Error::cancelled());
    if (file_->failure) return fail(*file_->failure);
    file_->queue.push_back(std::move(filling_));
    filling_ = file_->spares.take();
    if (!file_->writing) {
      file_->writing = true;
      core::spawn([file = file_] { write_queued(file); });
    }
    return {};
  }

  std::shared_ptr<WriteBehind> file_;
  const bool at_once_;
  std::vector<std::byte> filling_;
};

// A file of a streamed copy written under a hidden work name beside its place: `shutdown` completes
// it and only then renames it into place, never over an existing entry; dropped before that, the work
// file goes. Messages name the final path.
class PlacedWriter final : public vfs::Writer {
 public:
  PlacedWriter(int fd, std::string work, std::string path)
      : inner_(fd), work_(std::move(work)), path_(std::move(path)) {}
  ~PlacedWriter() override {
    if (!placed_) ::unlink(work_.c_str());  // what the inner writer still writes goes to no name
  }

  Result<void> write(std::span<const std::byte> data, std::stop_token stop) override {
    return inner_.write(data, std::move(stop));
  }
  Result<void> shutdown(std::stop_token stop) override {
    TRY(inner_.shutdown(stop));
    auto placed = core::run_blocking([work = work_, path = path_] { return place_work_file(work, path); }, stop);
    if (!placed) return fail(named("cannot create", path_, placed.error()));
    placed_ = true;
    return {};
  }
  bool stops_promptly() const override { return true; }

 private:
  FileWriter inner_;
  std::string work_;
  std::string path_;
  bool placed_ = false;
};

}  // namespace

std::unique_ptr<vfs::Reader> file_reader(int fd) { return std::make_unique<FileReader>(fd); }
std::unique_ptr<vfs::Writer> file_writer(int fd) { return std::make_unique<FileWriter>(fd); }

Result<void> rename_without_replacing(const std::string& from, const std::string& to, std::stop_token stop) {
  return core::run_blocking([from, to] { return platform::rename(from, to); }, stop);
}

// ---- creating ------------------------------------------------------------------------------------------

Result<void> LocalFS::create_dir(const std::string& path, std::stop_token stop) {
  return core::run_blocking(
      [path]() -> Result<void> {
        auto p = platform::posix::native_path(path);
        if (!p) return fail(named("cannot create", path, p.error()));
        if (::mkdir(*p, 0777) != 0) return fail(platform::os_error("cannot create", path, errno));
        return {};
      },
      stop);
}

Result<void> LocalFS::create_file(const std::string& path, const std::optional<std::string>& template_path,
                                  std::stop_token stop) {
  if (template_path) return copy_file(*template_path, path, vfs::Progress::make(), stop);
  return core::run_blocking(
      [path]() -> Result<void> {
        auto p = platform::posix::native_path(path);
        if (!p) return fail(named("cannot create", path, p.error()));
        int fd = ::open(*p, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) return fail(platform::os_error("cannot create", path, errno));
        ::close(fd);
        return {};
      },
      stop);
}

Result<void> LocalFS::symlink(const std::string& target, const std::string& link, std::stop_token stop) {
  return core::run_blocking(
      [target, link]() -> Result<void> {
        auto t = platform::posix::native_path(target);
        if (!t) return fail(named("cannot create link", link, t.error()));
        auto l = platform::posix::native_path(link);
        if (!l) return fail(named("cannot create link", link, l.error()));
        if (::symlink(*t, *l) != 0) return fail(platform::os_error("cannot create link", link, errno));
        return {};
      },
      stop);
}

// ---- renaming, moving, deleting --------------------------------------------------------------------------

Result<void> LocalFS::rename(const std::string& from, const std::string& to, std::stop_token stop) {
  auto r = rename_without_replacing(from, to, stop);
  if (!r) return fail(named_pair("cannot rename", from, to, r.error()));
  return {};
}

Result<void> LocalFS::move_item(const std::string& from, const std::string& to,
                                const std::shared_ptr<vfs::Progress>& given, std::stop_token stop) {
  auto progress = given ? given : vfs::Progress::make();
  if (!progress->checkpoint(stop)) return fail(Error::cancelled());
  auto size = core::run_blocking(
      [from]() -> Result<std::uint64_t> {
        auto st = link_status(from);
        return st ? static_cast<std::uint64_t>(st->st_size) : 0;
      },
      stop);
  if (!progress->checkpoint(stop)) return fail(Error::cancelled());

  auto renamed = rename_without_replacing(from, to, stop);
  if (renamed) {
    progress->done.fetch_add(size ? *size : 0);
    return {};
  }
  if (renamed.error().is_cancelled()) return fail(Error::cancelled());
  if (renamed.error().os_code != EXDEV) return fail(named_pair("cannot move", from, to, renamed.error()));
  auto ends = core::run_blocking([this, from, to] { return ends_of_paths(from, to, "cannot move"); }, stop);
  if (!ends) return fail(std::move(ends).error());
  return move_across(*ends, progress, stop);
}

// Across devices: copy, prove the source unchanged, then remove it entry by entry, each checked once
// more right before it goes. The source is stamped and recorded where the copy reads it: below its open
// folder, no link followed.
Result<void> LocalFS::move_across(const Ends& ends, const std::shared_ptr<vfs::Progress>& progress,
                                  std::stop_token stop) {
  const transfer::MoveTexts texts{"cannot move " + shown(ends.from) + " to " + shown(ends.to) + ": ",
                                  "Copied to " + shown(ends.to) + ", but original kept: ",
                                  "copied to " + shown(ends.to) + ", but the original could not be removed: ", true};
  std::shared_ptr<vfs::FileSystem> held;
  if (ends.source_folder >= 0) {
    auto folder = core::run_blocking([at = ends.source_folder] { return OpenFolder::open_in(at, "."); }, stop);
    if (!folder) return fail(named("cannot read", ends.from, folder.error()));
    held = std::make_shared<HeldFolder>(std::move(*folder), *paths::parent(ends.from), std::nullopt);
  }
  vfs::FileSystem& source_fs = held ? *held : static_cast<vfs::FileSystem&>(*this);
  auto copy = [&]() -> Result<void> {
    TRY(copy_between(ends, progress, stop));
    if (!progress->checkpoint(stop)) return fail(Error::cancelled());
    return {};
  };
  return transfer::move_by_copy(source_fs, ends.from, true, copy, texts, stop);
}

// A move to another back end records the source tree before the copy and removes it entry by entry
// from that record, as a move across devices does (the record travels as the move's snapshot).
Result<vfs::MoveSnapshot> LocalFS::prepare_move_removal(const std::string& path, std::stop_token stop) {
  return core::run_blocking(
      [path]() -> Result<vfs::MoveSnapshot> {
        if (auto native = platform::posix::native_path(path); !native)
          return fail(named("cannot read", path, native.error()));
        auto record = TreeRecord::take(AT_FDCWD, path);
        if (!record) return fail(named("cannot read", path, record.error()));
        return record->snapshot(path);
      },
      stop);
}

Result<void> LocalFS::remove_moved(const std::string& path, bool, const vfs::MoveSnapshot& snapshot,
                                   std::stop_token stop) {
  return core::run_blocking(
      [path, snapshot]() -> Result<void> {
        auto record = TreeRecord::of_snapshot(path, snapshot);
        if (!record) return fail(Error("cannot delete " + shown(path) + ": invalid source-removal record"));
        auto kept = TRY(record->remove_keeping(AT_FDCWD, path, path));
        if (kept.empty()) return {};
        return fail(vfs::originals_kept(std::move(kept)));
      },
      stop);
}

Result<void> LocalFS::delete_item(const std::string& path, bool recursive, std::stop_token stop) {
  return core::run_blocking(
      [path, recursive]() -> Result<void> {
        auto st = link_status(path);
        if (!st) return fail(named("cannot delete", path, st.error()));
        if (S_ISLNK(st->st_mode) || !recursive) {
          if (::unlink(path.c_str()) != 0) return fail(platform::os_error("cannot delete", path, errno));
          return {};
        }
        auto removed = platform::filesystem::remove_tree(path);
        if (!removed) return fail(named("cannot delete", path, removed.error()));
        return {};
      },
      stop);
}

Result<void> LocalFS::remove_empty_folder(const std::string& path, std::stop_token stop) {
  return core::run_blocking(
      [path]() -> Result<void> {
        const char* native = TRY(platform::posix::native_path(path));
        if (::rmdir(native) != 0) return fail(platform::os_error("cannot delete", path, errno));
        return {};
      },
      stop);
}

// ---- copying ---------------------------------------------------------------------------------------------

Result<void> LocalFS::copy_file(const std::string& from, const std::string& to,
                                const std::shared_ptr<vfs::Progress>& progress, std::stop_token stop) {
  return copy_file_with_options(from, to, progress, false, stop);
}

Result<void> LocalFS::copy_file_with_options(const std::string& from, const std::string& to,
                                             const std::shared_ptr<vfs::Progress>& given, bool, std::stop_token stop) {
  // The replace flag changes nothing here: a local copy never lands on an existing entry. The folders
  // are opened and the destination checked in one step on the runtime.
  auto ends = core::run_blocking(
      [this, from, to]() -> Result<Ends> {
        auto ends = TRY(ends_of_paths(from, to, "cannot copy"));
        TRY(check_ends(ends));
        return ends;
      },
      stop);
  if (!ends) return fail(std::move(ends).error());
  return copy_between(*ends, given, stop, true);
}

namespace {

// Whether the source of a copy between open folders may go to its destination: nothing may be at the
// new name, and a folder may not go inside itself, which the destination folder's ancestry tells (each
// ".." opened in turn up to the root), whatever the paths say.
Result<void> check_held(int source_folder, const std::string& source_name, int into, const std::string& to_name,
                        const std::string& from, const std::string& to) {
  struct ::stat st {};
  if (::fstatat(into, to_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    return fail(Error(shown(to) + " already exists", EEXIST));
  if (errno != ENOENT) return fail(platform::os_error("cannot check", to, errno));
  struct ::stat source {};
  if (::fstatat(source_folder, source_name.c_str(), &source, AT_SYMLINK_NOFOLLOW) != 0)
    return fail(platform::os_error("cannot read", from, errno));
  if (!S_ISDIR(source.st_mode)) return {};
  auto inside = [&] { return Error("cannot put " + shown(from) + " inside itself"); };
  platform::Fd at(::openat(into, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (at.get() < 0 || ::fstat(at.get(), &st) != 0)
    return fail(platform::os_error("cannot resolve parent of", to, errno));
  for (;;) {
    if (st.st_dev == source.st_dev && st.st_ino == source.st_ino) return fail(inside());
    platform::Fd up(::openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct ::stat above {};
    if (up.get() < 0 || ::fstat(up.get(), &above) != 0)
      return fail(platform::os_error("cannot resolve parent of", to, errno));
    if (above.st_dev == st.st_dev && above.st_ino == st.st_ino) return {};  // the root
    at = std::move(up);
    st = above;
  }
}

}  // namespace

Result<LocalFS::Ends> LocalFS::ends_of_paths(const std::string& from, const std::string& to,
                                             std::string_view what) const {
  if (is_gvfs_path(text::lossy_utf8(from)) || is_gvfs_path(text::lossy_utf8(to))) return Ends{from, to};
  struct Held {
    platform::Fd source, into;
  };
  auto held = std::make_shared<Held>();
  Ends ends{from, to};
  // A folder that cannot be opened fails as the check of the destination words it.
  for (auto [path, fd, name, words] : {std::tuple{&from, &held->source, &ends.source_name, "cannot read"},
                                       std::tuple{&to, &held->into, &ends.to_name, "cannot resolve parent of"}}) {
    auto base = paths::file_name(*path);
    if (!base) return fail(named_pair(what, from, to, platform::system_error(EINVAL)));
    const std::string folder = paths::parent(*path).value_or(".");
    const char* native = TRY(platform::posix::native_path(folder));
    *fd = platform::Fd(::open(native, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (fd->get() < 0) return fail(platform::os_error(words, *path, errno));
    *name = std::string(*base);
  }
  ends.source_folder = held->source.get();
  ends.into = held->into.get();
  ends.keep = std::move(held);
  return ends;
}

Result<void> LocalFS::check_ends(const Ends& ends) {
  if (ends.source_folder < 0) return check_destination(ends.from, ends.to);
  return check_held(ends.source_folder, ends.source_name, ends.into, ends.to_name, ends.from, ends.to);
}

Result<void> LocalFS::copy_between(const Ends& ends, const std::shared_ptr<vfs::Progress>& given, std::stop_token stop,
                                   bool checked) {
  auto progress = given ? given : vfs::Progress::make();
  auto failed = [&](const Error& reason) { return named_pair("cannot copy", ends.from, ends.to, reason); };
  if (!checked) TRY(core::run_blocking([&ends] { return check_ends(ends); }, stop));
  if (ends.source_folder < 0) {
    // A GVfs mount: its own steps, on the paths.
    LocalCopy local([this](std::string_view path) { return is_gvfs_path(path); }, ends.from);
    auto copied = transfer::coordinator::copy(local, ends.from, ends.to, progress, stop);
    if (copied) return {};
    if (copied.error().is_cancelled()) return fail(Error::cancelled());
    return fail(failed(copied.error()));
  }
  HeldCopy held(CopyEnd{ends.source_folder, ends.source_name, ends.from}, ends.identity,
                CopyEnd{ends.into, ends.to_name, ends.to});
  // The files of a tree go side by side.
  ParallelFiles backend(held, copy_workers(), [](const std::string&, const std::string&) { return true; });
  auto copied = transfer::coordinator::copy(backend, ends.from, ends.to, progress, stop);
  if (copied) return {};
  if (copied.error().is_cancelled()) return fail(Error::cancelled());
  return fail(failed(copied.error()));
}

Result<void> LocalFS::check_destination(const std::string& from, const std::string& to) {
  auto there = link_status(to);
  if (there) return fail(Error(shown(to) + " already exists", EEXIST));
  if (there.error().os_code != ENOENT) return fail(named("cannot check", to, there.error()));
  auto source = link_status(from);
  if (!source) return fail(named("cannot read", from, source.error()));
  if (!S_ISDIR(source->st_mode)) return {};
  auto real_source = real_path(from);
  if (!real_source) return fail(named("cannot resolve", from, real_source.error()));
  auto parent = paths::parent(to);
  std::string folder = parent && !parent->empty() ? *parent : std::string(".");
  auto real_parent = real_path(folder);
  if (!real_parent) return fail(named("cannot resolve parent of", to, real_parent.error()));
  if (paths::is_within(*real_parent, *real_source)) return fail(Error("cannot put " + shown(from) + " inside itself"));
  return {};
}

Result<std::string> LocalFS::real_path(const std::string& path) {
  const char* p = TRY(platform::posix::native_path(path));
  char* real = ::realpath(p, nullptr);
  if (!real) return fail(platform::system_error(errno));
  std::string out(real);
  std::free(real);
  return out;
}

// ---- contents --------------------------------------------------------------------------------------------

Result<std::unique_ptr<vfs::Reader>> LocalFS::get_reader(const std::string& path, std::stop_token stop) {
  return core::run_blocking(
      [path]() -> Result<std::unique_ptr<vfs::Reader>> {
        auto st = target_status(path);
        if (!st) return fail(named("cannot open", path, st.error()));
        if (!S_ISREG(st->st_mode)) return fail(Error("cannot open " + shown(path) + ": not a regular file"));
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return fail(platform::os_error("cannot open", path, errno));
        (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);  // a wider read-ahead of the kernel's own
        return std::unique_ptr<vfs::Reader>(std::make_unique<FileReader>(fd));
      },
      stop);
}

Result<std::unique_ptr<vfs::Writer>> LocalFS::get_writer(const std::string& path, std::stop_token stop) {
  return core::run_blocking(
      [path]() -> Result<std::unique_ptr<vfs::Writer>> {
        auto p = platform::posix::native_path(path);
        if (!p) return fail(named("cannot create", path, p.error()));
        int fd = ::open(*p, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) return fail(platform::os_error("cannot create", path, errno));
        return std::unique_ptr<vfs::Writer>(std::make_unique<FileWriter>(fd));
      },
      stop);
}

Result<std::unique_ptr<vfs::Writer>> LocalFS::get_private_writer(const std::string& path, std::stop_token stop) {
  return core::run_blocking(
      [path]() -> Result<std::unique_ptr<vfs::Writer>> {
        auto p = platform::posix::native_path(path);
        if (!p) return fail(named("cannot create", path, p.error()));
        int fd = ::open(*p, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return fail(platform::os_error("cannot create", path, errno));
        return std::unique_ptr<vfs::Writer>(std::make_unique<FileWriter>(fd));
      },
      stop);
}

Result<vfs::Controlled<vfs::Writer>> LocalFS::get_controlled_writer(const std::string& path, std::stop_token stop) {
  auto writer = TRY(core::run_blocking(
      [path]() -> Result<std::unique_ptr<vfs::Writer>> {
        auto work = work_file_for(path);
        if (!work) return fail(named("cannot create", path, work.error()));
        platform::leftovers::making(*work);
        int fd = ::open(work->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) return fail(platform::os_error("cannot create", path, errno));
        platform::leftovers::made_open(fd, *work);
        return std::unique_ptr<vfs::Writer>(std::make_unique<PlacedWriter>(fd, std::move(*work), path));
      },
      stop));
  return vfs::Controlled<vfs::Writer>{std::move(writer), nullptr};
}

Result<std::uint64_t> LocalFS::get_file_size(const std::string& path, std::stop_token stop) {
  return core::run_blocking(
      [path]() -> Result<std::uint64_t> {
        auto st = target_status(path);
        if (!st) return fail(named("cannot read", path, st.error()));
        return static_cast<std::uint64_t>(st->st_size);
      },
      stop);
}

Result<bool> LocalFS::has_extended_attributes(const std::string& path, std::stop_token stop) {
  TRY(platform::posix::native_path(path));
  auto names = TRY(core::run_blocking([path] { return platform::xattrs::names(path); }, stop));
  return !names.empty();
}

Result<std::string> LocalFS::read_link(const std::string& path, std::stop_token stop) {
  return core::run_blocking(
      [path]() -> Result<std::string> {
        auto p = platform::posix::native_path(path);
        if (!p) return fail(named("cannot read link", path, p.error()));
        std::string target(256, '\0');
        for (;;) {
          ssize_t n = ::readlink(*p, target.data(), target.size());
          if (n < 0) return fail(platform::os_error("cannot read link", path, errno));
          if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
          }
          target.resize(target.size() * 2);
        }
      },
      stop);
}

Result<void> LocalFS::set_mode(const std::string& path, std::uint32_t mode, std::stop_token stop) {
  return core::run_blocking(
      [path, mode]() -> Result<void> {
        auto p = platform::posix::native_path(path);
        if (!p) return fail(named("cannot change permissions of", path, p.error()));
        if (::chmod(*p, static_cast<mode_t>(mode)) != 0)
          return fail(platform::os_error("cannot change permissions of", path, errno));
        return {};
      },
      stop);
}

// ---- acting on what was listed ------------------------------------------------------------------------

Result<void> LocalFS::delete_listed(const vfs::FileMeta& listed, bool recursive, std::stop_token stop) {
  return core::run_blocking(
      [listed, recursive]() -> Result<void> {
        const std::string& path = listed.path;
        auto entry =
            TRY(open_listed(listed, [&path](const Error& reason) { return named("cannot delete", path, reason); }));
        if (S_ISLNK(entry.status.st_mode) || !recursive) {
          if (::unlinkat(entry.folder.fd(), entry.name.c_str(), 0) != 0)
            return fail(platform::os_error("cannot delete", path, errno));
          return {};
        }
        auto removed = platform::filesystem::remove_tree_at(entry.folder.fd(), entry.name);
        if (!removed) return fail(named("cannot delete", path, removed.error()));
        return {};
      },
      stop);
}

Result<void> LocalFS::rename_listed(const vfs::FileMeta& listed, const std::string& to, std::stop_token stop) {
  return core::run_blocking(
      [listed, to]() -> Result<void> {
        const std::string& from = listed.path;
        auto failed = [&](const Error& reason) { return named_pair("cannot rename", from, to, reason); };
        auto entry = TRY(open_listed(listed, failed));
        std::optional<OpenFolder> other;
        auto place = place_for(entry, to, other);
        if (!place) return fail(failed(place.error()));
        auto renamed =
            platform::filesystem::rename_no_replace_at(entry.folder.fd(), entry.name, place->folder, place->name);
        if (!renamed && renamed.error().os_code == EEXIST && !other) {
          // Perhaps only the letter case changes on a file system that ignores it: the rename that knows
          // how, inside the open folder.
          renamed = platform::rename_in(entry.folder.fd(), entry.name, place->name);
        }
        if (!renamed) return fail(failed(renamed.error()));
        return {};
      },
      stop);
}

Result<void> LocalFS::symlink_listed(const vfs::FileMeta& listed, const std::string& link, std::stop_token stop) {
  return core::run_blocking(
      [listed, link]() -> Result<void> {
        auto failed = [&link](const Error& reason) { return named("cannot create link", link, reason); };
        const std::string target_text = listed.path;  // the text the link's target points into
        auto target = platform::posix::native_path(target_text);
        if (!target) return fail(failed(target.error()));
        auto entry = TRY(open_listed(listed, failed));
        std::optional<OpenFolder> other;
        auto place = place_for(entry, link, other);
        if (!place) return fail(failed(place.error()));
        if (::symlinkat(*target, place->folder, place->name.c_str()) != 0)
          return fail(platform::os_error("cannot create link", link, errno));
        return {};
      },
      stop);
}

Result<void> LocalFS::set_mode_listed(const vfs::FileMeta& listed, std::uint32_t mode, std::stop_token stop) {
  return core::run_blocking(
      [listed, mode]() -> Result<void> {
        const std::string& path = listed.path;
        auto entry = TRY(open_listed(
            listed, [&path](const Error& reason) { return named("cannot change permissions of", path, reason); }));
        // A link's target takes the mode, as chmod gives it.
        if (::fchmodat(entry.folder.fd(), entry.name.c_str(), static_cast<mode_t>(mode), 0) != 0)
          return fail(platform::os_error("cannot change permissions of", path, errno));
        return {};
      },
      stop);
}

namespace {

// The open folders a listed copy or move works in: the entry's own, checked against its record, and the
// destination folder, checked against its record; with the ends the operations use.
struct HeldEnds {
  ListedEntry source;
  OpenFolder into;
  std::string to_name;
};

Result<std::shared_ptr<const HeldEnds>> hold_ends(const vfs::FileMeta& listed, const vfs::FileMeta& into,
                                                  const std::string& to, std::string_view what) {
  auto failed = [&](const Error& reason) { return named_pair(what, listed.path, to, reason); };
  auto folder = paths::parent(to);
  auto name = paths::file_name(to);
  if (!folder || !name || *folder != into.path.str()) return fail(failed(platform::system_error(EINVAL)));
  auto entry = TRY(open_listed(listed, failed));
  auto destination = TRY(open_recorded_folder(into, failed));
  return std::make_shared<const HeldEnds>(HeldEnds{std::move(entry), std::move(destination), std::string(*name)});
}

}  // namespace

LocalFS::Ends LocalFS::ends_through(const std::shared_ptr<const void>& held_ends, const std::string& from,
                                    const std::string& to) const {
  const auto& held = *static_cast<const HeldEnds*>(held_ends.get());
  // A GVfs mount is the user's own, and its steps may outlive a cancelled copy on the runtime: its paths
  // are used as they are once checked.
  if (is_gvfs_path(from) || is_gvfs_path(to)) return Ends{from, to};
  const auto& status = held.source.status;
  return Ends{from,
              to,
              held.source.folder.fd(),
              held.source.name,
              vfs::Identity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)},
              held.into.fd(),
              held.to_name,
              held_ends};
}

Result<void> LocalFS::copy_listed(const vfs::FileMeta& listed, const vfs::FileMeta& into, const std::string& to,
                                  const std::shared_ptr<vfs::Progress>& progress, bool, std::stop_token stop) {
  // The folders are held and the destination checked in one step on the runtime.
  const bool paths_only = is_gvfs_path(listed.path.str()) || is_gvfs_path(to);
  auto held = TRY(core::run_blocking(
      [listed, into, to, paths_only]() -> Result<std::shared_ptr<const HeldEnds>> {
        auto held = TRY(hold_ends(listed, into, to, "cannot copy"));
        if (paths_only)
          TRY(check_destination(listed.path.str(), to));
        else
          TRY(check_held(held->source.folder.fd(), held->source.name, held->into.fd(), held->to_name, listed.path.str(),
                         to));
        return held;
      },
      stop));
  return copy_between(ends_through(held, listed.path, to), progress, stop, true);
}

Result<void> LocalFS::move_listed(const vfs::FileMeta& listed, const vfs::FileMeta& into, const std::string& to,
                                  const std::shared_ptr<vfs::Progress>& given, std::stop_token stop) {
  auto progress = given ? given : vfs::Progress::make();
  if (!progress->checkpoint(stop)) return fail(Error::cancelled());
  auto held = TRY(core::run_blocking([listed, into, to] { return hold_ends(listed, into, to, "cannot move"); }, stop));
  if (!progress->checkpoint(stop)) return fail(Error::cancelled());
  auto renamed = core::run_blocking(
      [held] {
        return platform::filesystem::rename_no_replace_at(held->source.folder.fd(), held->source.name, held->into.fd(),
                                                          held->to_name);
      },
      stop);
  if (renamed) {
    progress->done.fetch_add(static_cast<std::uint64_t>(held->source.status.st_size));
    return {};
  }
  if (renamed.error().is_cancelled()) return fail(Error::cancelled());
  if (renamed.error().os_code != EXDEV) return fail(named_pair("cannot move", listed.path, to, renamed.error()));
  return move_across(ends_through(held, listed.path, to), progress, stop);
}

bool LocalFS::replaces_files(const std::string&) { return true; }

Result<void> LocalFS::replace_file(const std::string& staged, const std::string& target, std::stop_token stop) {
  return core::run_blocking(
      [staged, target]() -> Result<void> {
        auto s = platform::posix::native_path(staged);
        if (!s) return fail(named("cannot save", target, s.error()));
        auto t = platform::posix::native_path(target);
        if (!t) return fail(named("cannot save", target, t.error()));
        // Both names are taken in one open folder, so the staged file and the file it replaces are in
        // the same folder whatever happens to the path meanwhile; the rename replaces the entry itself
        // and never follows a link that was put in its place.
        std::string folder = std::filesystem::path(*t).parent_path().string();
        std::string staged_name = std::filesystem::path(*s).filename().string();
        std::string target_name = std::filesystem::path(*t).filename().string();
        if (std::filesystem::path(*s).parent_path().string() != folder || target_name.empty())
          return fail(platform::os_error("cannot save", target, EXDEV));
        int dir = ::open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) return fail(platform::os_error("cannot save", target, errno));
        struct stat old {};
        if (::fstatat(dir, target_name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode)) {
          // The replaced file's owner and group stay where this process may give them (the owner only
          // as root); a refusal keeps the saving user's.
          if (::fchownat(dir, staged_name.c_str(), old.st_uid, old.st_gid, AT_SYMLINK_NOFOLLOW) != 0)
            (void)::fchownat(dir, staged_name.c_str(), static_cast<uid_t>(-1), old.st_gid, AT_SYMLINK_NOFOLLOW);
        }
        int renamed = ::renameat(dir, staged_name.c_str(), dir, target_name.c_str());
        int error = errno;
        ::close(dir);
        if (renamed != 0) return fail(platform::os_error("cannot save", target, error));
        return {};
      },
      stop);
}

}  // namespace tovrel::local
