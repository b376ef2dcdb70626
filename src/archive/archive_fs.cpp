/*
 * Presents the contents of an archive as a read-only style tree of paths, answering listings,
 * metadata, sizes and member reads. Path queries that need the contents go through index(), which
 * lists the archive once and reuses that snapshot under a mutex until the file's size or
 * modification time changes. look_up() pairs a node with the snapshot that owns it, so a query
 * keeps working on its own snapshot if another thread installs a newer one. get_reader() then
 * picks a decoder by the node's source kind and hands back a reader that owns what it needs after
 * the call returns.
 */
#include "archive/archive_fs.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "archive/lib.hpp"
#include "archive/zip.hpp"
#include "platform/os_error.hpp"
#include "vfs/posix.hpp"

namespace tovrel::archive {

namespace {

constexpr std::uint64_t kReachable = 256ull << 20;

// A member's bytes with its indexed size enforced: more bytes than the size stop at once, fewer or
// more at the end fail.
class LimitedReader : public vfs::Reader {
 public:
  using Pull = std::function<Result<std::size_t>(std::span<std::byte>)>;
  // With no limit neither size check applies, which suits sources whose length is unknown until
  // decoded.
  LimitedReader(Pull pull, std::optional<std::uint64_t> limit) : pull_(std::move(pull)), limit_(limit) {}
  Result<std::size_t> read(std::span<std::byte> into, std::stop_token stop) override {
    // This must come before the pull: a zero-byte result means end of data below, so an empty
    // buffer would look like a truncated member.
    if (into.empty()) return 0;
    if (stop.stop_requested()) return fail(Error::cancelled());
    auto n = TRY(pull_(into));
    if (n == 0) {
      if (limit_ && written_ != *limit_) return fail(Error("corrupt archive (member size mismatch)"));
      return 0;
    }
    written_ += n;
    // With a limit of 10, pulls of 6 and 6 bring the total to 12 and the second read fails, while
    // 6 followed by 0 fails as a size mismatch above.
    if (limit_ && written_ > *limit_) return fail(Error("corrupt archive (member exceeds its declared size)"));
    return n;
  }

 private:
  Pull pull_;
  std::optional<std::uint64_t> limit_;
  std::uint64_t written_ = 0;
};

class BufferReader : public vfs::Reader {
 public:
  explicit BufferReader(std::shared_ptr<const std::string> data) : data_(std::move(data)) {}
  Result<std::size_t> read(std::span<std::byte> into, std::stop_token) override {
    // at_ never passes the buffer's size, so the subtraction cannot wrap; once all bytes are given
    // out it yields 0, the end mark.
    std::size_t n = std::min(into.size(), data_->size() - at_);
    std::memcpy(into.data(), data_->data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::shared_ptr<const std::string> data_;
  std::size_t at_ = 0;
};

// Keeps the nanoseconds, so two writes within one second can still be told apart when the snapshot
// is checked.
std::optional<std::pair<std::int64_t, std::int64_t>> stat_key(const struct stat& st) {
  return std::pair<std::int64_t, std::int64_t>{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

}  // namespace

// The limit itself is accepted. The message rounds down to whole MiB, so an offset of 314572800
// bytes is reported as 300 MiB.
Result<void> reachable(std::uint64_t offset) {
  if (offset <= kReachable) return {};
  return fail(Error("too far into a compressed archive to read here (after " + std::to_string(offset >> 20) +
                    " MiB of other data)"));
}

// format_ is worked out from the member archive_, since the parameter has been moved from;
// archive_ must therefore be declared before format_. An unrecognised format falls back to ZIP.
ArchiveFS::ArchiveFS(std::string archive)
    : archive_(std::move(archive)), format_(Format::of(archive_).value_or(Format{Format::Kind::Zip})) {}

// Does not touch the archive, so a missing or damaged file is reported by the first call that
// needs the index.
Result<vfs::FileSystemPtr> ArchiveFS::open(const std::string& archive) {
  return std::static_pointer_cast<vfs::FileSystem>(std::make_shared<ArchiveFS>(archive));
}

std::string ArchiveFS::describe(const std::string& archive, const std::string& inner, const std::string& detail) {
  return lossy(archive) + ": " + inner + ": " + detail;
}

Result<std::shared_ptr<const Index>> ArchiveFS::index(std::stop_token stop) {
  auto cannot = [&](const std::string& why) { return Error("cannot read " + lossy(archive_) + ": " + why); };
  struct stat st {};
  if (::stat(archive_.c_str(), &st) != 0) return fail(cannot(platform::os_error_text(errno)));
  // Held through the listing as well, so callers arriving together wait for one listing and then
  // reuse it instead of each decoding the archive.
  std::lock_guard lock(mu_);
  if (latest_ && latest_->size == static_cast<std::uint64_t>(st.st_size) && latest_->modified == stat_key(st))
    return latest_;
  auto file = ArchiveFile::open(archive_);
  if (!file) return fail(cannot(file.error().message));
  auto listed = list(archive_, *file, format_, stop);
  if (!listed) return fail(cannot(listed.error().message));
  latest_ = std::make_shared<const Index>(std::move(*listed));
  return latest_;
}

// The node points into the index's tree, so callers must hold the returned index for as long as
// they use the node. Moving the shared pointer into the pair leaves the node's address unchanged.
Result<std::pair<std::shared_ptr<const Index>, const Node*>> ArchiveFS::look_up(const std::string& path,
                                                                                std::stop_token stop) {
  auto index = TRY(this->index(stop));
  const Node* node = index->tree.find(path);
  if (!node) return fail(described(path, "no such file or folder"));
  return std::pair{std::move(index), node};
}

vfs::Capabilities ArchiveFS::capabilities(const std::string&) {
  return vfs::Capabilities{false, std::nullopt, false, false, false, false, false, false, false, false};
}

Result<std::vector<vfs::FileMeta>> ArchiveFS::list_dir(const std::string& path, std::stop_token stop) {
  auto [index, node] = TRY(look_up(path, stop));
  if (!node->is_dir) return fail(described(path, "not a folder"));
  std::vector<vfs::FileMeta> out;
  out.reserve(node->child_count);
  index->tree.children(*node, [&](const Node& child) { out.push_back(Index::meta(child)); });
  vfs::sort_entries(out);
  return out;
}

Result<std::optional<std::string>> ArchiveFS::parent(const std::string& path, std::stop_token) {
  return vfs::posix::parent(path);
}

Result<std::string> ArchiveFS::canonicalize(const std::string& path, std::stop_token stop) {
  std::string normal = vfs::posix::normalize(path);
  auto index = TRY(this->index(stop));
  if (!index->tree.find(normal)) return fail(described(normal, "no such file or folder"));
  return normal;
}

// An archive that cannot be listed gives false, just like a missing path.
bool ArchiveFS::exists(const std::string& path, std::stop_token stop) {
  auto index = this->index(stop);
  return index && (*index)->tree.find(path) != nullptr;
}

Result<vfs::FileMeta> ArchiveFS::meta(const std::string& path, std::stop_token stop) {
  auto [index, node] = TRY(look_up(path, stop));
  return Index::meta(*node);
}

// The lookup only serves to fail for a missing path; the result carries no details.
Result<vfs::EntryStat> ArchiveFS::stat(const std::string& path, std::stop_token stop) {
  (void)TRY(look_up(path, stop));
  return vfs::EntryStat{};
}

// Walks with an explicit stack, so deep nesting does not use up the call stack. The starting
// folder is not counted: one holding files of 10 and 5 bytes and an empty subfolder gives 2 files,
// 1 folder and 15 bytes.
vfs::TreeSize ArchiveFS::tree_size(const std::string& path, std::stop_token stop) {
  vfs::TreeSize out;
  if (stop.stop_requested()) return out;
  auto index = this->index(stop);
  if (!index) return out;
  // Set before the walk, because totals from an incomplete index cover only the members that were
  // listed.
  out.partial = !(*index)->complete;
  const Tree& tree = (*index)->tree;
  const Node* top = tree.find(path);
  if (!top) return out;
  std::vector<const Node*> stack{top};
  std::size_t taken = 0;
  while (!stack.empty()) {
    const Node* node = stack.back();
    stack.pop_back();
    if (++taken % 256 == 0) std::this_thread::yield();
    if (stop.stop_requested()) return out;
    if (node->is_dir) {
      if (node != top) ++out.dirs;
      tree.children(*node, [&](const Node& child) { stack.push_back(&child); });
    } else {
      ++out.files;
      out.bytes += node->size;
    }
  }
  return out;
}

Result<std::uint64_t> ArchiveFS::get_file_size(const std::string& path, std::stop_token stop) {
  auto [index, node] = TRY(look_up(path, stop));
  return node->size;
}

Result<std::string> ArchiveFS::read_link(const std::string& path, std::stop_token) {
  return fail(described(path, "not a symbolic link"));
}

Result<std::unique_ptr<vfs::Reader>> ArchiveFS::get_reader(const std::string& path, std::stop_token stop) {
  auto [index, node] = TRY(look_up(path, stop));
  if (node->source.kind == Source::Kind::Absent) return fail(described(path, "not a file"));
  // Bytes already held in memory are served without opening the archive; the reader shares their
  // ownership.
  if (auto kept = index->stash->find(path)) return std::unique_ptr<vfs::Reader>(std::make_unique<BufferReader>(kept));
  auto opened = ArchiveFile::open(archive_);
  if (!opened) return fail(described(path, opened.error().message));
  std::shared_ptr<const ArchiveFile> file = std::move(*opened);
  // Captures the stop token by value because the decoder can call the hook after this function has
  // returned.
  ReadHook hook = [stop](std::uint64_t) -> Result<void> {
    if (stop.stop_requested()) return fail(Error::cancelled());
    return {};
  };
  const Source& source = node->source;
  switch (source.kind) {
    case Source::Kind::Zip: {
      if (source.encrypted) return fail(described(path, "encrypted members are not supported"));
      if (!index->zip) return fail(described(path, "missing ZIP table"));
      // The ZIP entry comes from the snapshot but the file has just been opened again. If the two
      // differ, the entry could describe the wrong bytes, so the opened file itself is compared.
      if (file->size() != index->size || file->modified() != index->modified)
        return fail(described(path, "archive changed while opening this member"));
      if (source.index >= index->zip->entries.size()) return fail(described(path, "missing ZIP table"));
      std::shared_ptr<ZipData> data = TRY(ZipData::open(file, index->zip->entries[source.index], hook));
      // The lambda's shared pointer keeps the decoder alive for the reader's lifetime;
      // std::function also needs a copyable callable.
      return std::unique_ptr<vfs::Reader>(
          std::make_unique<LimitedReader>([data](std::span<std::byte> into) { return data->read(into); }, node->size));
    }
    case Source::Kind::Entry: {
      // Only a compressed tar is decoded from its start to reach a member; 7z and cabinet readers start
      // at the member's block or folder.
      if (format_.kind == Format::Kind::Compressed) {
        if (auto far = reachable(source.offset); !far) return fail(described(path, far.error().message));
      }
      bool tar = format_.kind == Format::Kind::Tar || index->tar;
      std::shared_ptr<EntryReader> reader = TRY(EntryReader::open(file, format_, tar, hook));
      // Members are matched by position, not name. For index 2, next() runs three times and the
      // loop stops with the reader on that member, ready for read().
      for (std::uint64_t i = 0;; ++i) {
        auto item = TRY(reader->next());
        if (!item) return fail(described(path, "member missing from the archive"));
        if (i == source.index) break;
      }
      return std::unique_ptr<vfs::Reader>(std::make_unique<LimitedReader>(
          [reader](std::span<std::byte> into) { return reader->read(into); }, node->size));
    }
    case Source::Kind::Stream: {
      std::shared_ptr<EntryReader> reader = TRY(EntryReader::open(file, format_, false, hook));
      auto item = TRY(reader->next());
      // A stream that yields no item is treated as an empty file, not as an error.
      if (!item)
        return std::unique_ptr<vfs::Reader>(std::make_unique<BufferReader>(std::make_shared<const std::string>()));
      return std::unique_ptr<vfs::Reader>(std::make_unique<LimitedReader>(
          [reader](std::span<std::byte> into) { return reader->read(into); }, std::nullopt));
    }
    case Source::Kind::Absent: break;
  }
  return fail(described(path, "not a file"));
}

}  // namespace tovrel::archive
