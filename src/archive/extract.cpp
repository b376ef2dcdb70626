#include "archive/extract.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive/format.hpp"
#include "archive/lib.hpp"
#include "archive/zip.hpp"
#include "core/text.hpp"
#include "platform/fd.hpp"
#include "platform/folder_walk.hpp"
#include "platform/leftovers.hpp"
#include "platform/os_error.hpp"
#include "platform/remove_tree.hpp"
#include "platform/rename.hpp"

namespace tovrel::archive {

namespace {

constexpr std::size_t kMaxDepth = 128;

std::string quoted_debug(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u{%x}", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The UTF-8 decoding error of a name, in the decoder's words; absent for valid UTF-8.
std::optional<std::string> utf8_error(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0) return "invalid utf-8 sequence of 1 bytes from index " + std::to_string(i);
    if (i + len > s.size()) {
      bool prefix_ok = true;
      for (std::size_t k = i + 1; k < s.size(); ++k)
        if ((static_cast<unsigned char>(s[k]) & 0xC0) != 0x80) prefix_ok = false;
      if (prefix_ok) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
    }
    if (!text::is_valid_utf8(s.substr(i, std::min(len, s.size() - i))))
      return "invalid utf-8 sequence of 1 bytes from index " + std::to_string(i);
    i += len;
  }
  if (!text::is_valid_utf8(s)) return "invalid utf-8 sequence of 1 bytes from index 0";
  return std::nullopt;
}

bool unsafe_part(std::string_view part) {
  if (part == "..") return true;
  if (part.find_first_of(":<>\"|?*") != std::string_view::npos) return true;
  if (part.back() == '.' || part.back() == ' ') return true;
  std::string stem(part.substr(0, part.find('.')));
  for (char& c : stem)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (const char* reserved : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (stem == reserved) return true;
  if (stem.starts_with("COM") || stem.starts_with("LPT")) {
    std::string rest = stem.substr(3);
    if (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '9') return true;
    if (rest == "\u00b9" || rest == "\u00b2" || rest == "\u00b3") return true;
  }
  return false;
}

bool has_control(std::string_view utf8) {
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t cp = text::next_code_point(utf8, pos);
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return true;
  }
  return false;
}

using platform::Fd;

Error os_failure(int code) { return Error(platform::os_error_text(code), code); }

// Opens the folder `name` of the open folder `at`, making it first when missing; an entry of another kind
// (a link too) fails with the system's already-exists error.
Result<Fd> folder_at(int at, const std::string& name) {
  if (::mkdirat(at, name.c_str(), 0777) != 0 && errno != EEXIST) return fail(os_failure(errno));
  int fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return fail(os_failure(EEXIST));
    return fail(os_failure(errno));
  }
  return Fd(fd);
}

class Extractor {
 public:
  // Writes below the open folder `root`; `shown` is the folder the members are unpacked for, which
  // messages name with the member.
  Extractor(int root, std::string shown, std::shared_ptr<vfs::Progress> progress, bool apply_modes)
      : root_(root), shown_(std::move(shown)), progress_(std::move(progress)), apply_modes_(apply_modes) {}

  // The current member's next piece of data; absent at its end.
  using Pull = std::function<Result<std::optional<DataBlock>>()>;

  Result<void> member(const Member& m, const Pull& pull) {
    if (m.kind != MemberKind::File && m.kind != MemberKind::Folder)
      return fail(Error("Archive contains a link or special entry"));
    if (auto bad = utf8_error(m.name)) return fail(Error(*bad));
    TRY(progress_->checkpoint());
    const std::string& name = m.name;
    auto unsafe = [&] { return fail(Error("Unsafe archive member name: " + name)); };
    if (name.starts_with('/') || name.starts_with('\\') || has_control(name)) return unsafe();
    std::string slashed = name;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= slashed.size()) {
      auto slash = slashed.find('/', start);
      if (slash == std::string::npos) slash = slashed.size();
      std::string part = slashed.substr(start, slash - start);
      start = slash + 1;
      if (part.empty() || part == ".") continue;
      if (unsafe_part(part)) return unsafe();
      parts.push_back(std::move(part));
    }
    if (parts.size() > kMaxDepth) return unsafe();
    if (parts.empty()) {
      if (m.kind == MemberKind::Folder) return {};
      return fail(Error("Empty archive member name"));
    }
    // Each path and the folders above it once under their case-folded text; a path met before was
    // checked with all of its folders then.
    for (std::size_t n = parts.size(); n > 0; --n) {
      std::string path;
      for (std::size_t k = 0; k < n; ++k) path += (k ? "/" : "") + parts[k];
      std::string key = text::to_lower(path);
      auto [it, inserted] = seen_.emplace(std::move(key), path);
      if (!inserted && it->second != path) return fail(Error("Ambiguous archive member name: " + name));
      if (!inserted) break;
    }
    // A failure of the system while the member is written, in the member's and the destination's names.
    auto named = [&](int code) {
      return fail(Error("cannot extract " + name + " to " + shown_ + ": " + platform::os_error_text(code), code));
    };
    auto folder_of = [&](std::size_t count) -> Result<int> {
      auto made = folder(parts, count);
      if (!made && made.error().os_code != 0) return named(made.error().os_code);
      return made;
    };
    progress_->set_current(name);
    progress_->items.fetch_add(1);
    if (m.kind == MemberKind::Folder) {
      (void)TRY(folder_of(parts.size()));
      progress_->processed.fetch_add(1);
      return {};
    }
    if (m.size) {
      std::uint64_t left = written_ >= kExtractLimit ? 0 : kExtractLimit - written_;
      if (*m.size > left) return fail(Error("Archive exceeds the extraction size limit"));
      progress_->total.fetch_add(*m.size);
    }
    int parent = TRY(folder_of(parts.size() - 1));
    int fd = ::openat(parent, parts.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return named(errno);
    Fd file(fd);
    // The member's length so far (holes included), and how far its bytes were written.
    std::uint64_t count = 0;
    std::uint64_t extent = 0;
    for (;;) {
      TRY(progress_->checkpoint());
      auto block = TRY(pull());
      if (!block) break;
      std::uint64_t end = block->offset + block->bytes.size();
      if (end < block->offset) return fail(Error("Archive member exceeds its declared size or the extraction limit"));
      std::uint64_t grown = end > count ? end - count : 0;
      count += grown;
      written_ += grown;
      if (written_ > kExtractLimit || (m.size && count > *m.size))
        return fail(Error("Archive member exceeds its declared size or the extraction limit"));
      // The library's block goes to the file as it is, at its place.
      std::size_t off = 0;
      while (off < block->bytes.size()) {
        ssize_t w =
            ::pwrite(fd, block->bytes.data() + off, block->bytes.size() - off, static_cast<off_t>(block->offset + off));
        if (w < 0) {
          if (errno == EINTR) continue;
          return named(errno);
        }
        off += static_cast<std::size_t>(w);
      }
      if (!block->bytes.empty()) extent = std::max(extent, end);
      if (!m.size) progress_->total.fetch_add(grown);
      progress_->done.fetch_add(grown);
    }
    if (m.size && *m.size != count) return fail(Error("Truncated archive member"));
    // A hole at the end has no bytes that would have made the file this long.
    if (extent < count && ::ftruncate(fd, static_cast<off_t>(count)) != 0) return named(errno);
    if (apply_modes_ && m.mode) ::fchmod(fd, static_cast<mode_t>((*m.mode | 0600) & 0777));
    progress_->processed.fetch_add(1);
    return {};
  }

 private:
  // The folder `parts[0, count)` below the root, made where missing. The folders of the last member's
  // path stay open, so that members in one folder reach it without opening its path again.
  Result<int> folder(const std::vector<std::string>& parts, std::size_t count) {
    std::size_t same = 0;
    while (same < count && same < open_.size() && open_names_[same] == parts[same]) ++same;
    open_.resize(same);
    open_names_.resize(same);
    for (std::size_t k = same; k < count; ++k) {
      Fd next = TRY(folder_at(k == 0 ? root_ : open_.back().get(), parts[k]));
      open_.push_back(std::move(next));
      open_names_.push_back(parts[k]);
    }
    return count == 0 ? root_ : open_[count - 1].get();
  }

  int root_;
  std::string shown_;
  std::shared_ptr<vfs::Progress> progress_;
  bool apply_modes_;
  std::unordered_map<std::string, std::string> seen_;
  std::uint64_t written_ = 0;
  std::vector<Fd> open_;                 // the open folders of the last path, from the root down
  std::vector<std::string> open_names_;  // their names
};

Result<void> unpack(const std::string& archive, const Format& format, int root, const std::string& shown,
                    const std::shared_ptr<vfs::Progress>& progress) {
  auto file = TRY(ArchiveFile::open(archive));
  std::uint64_t count = 0;
  ReadHook checked = [&](std::uint64_t n) -> Result<void> {
    TRY(progress->checkpoint());
    count += n;
    if (count > kExtractLimit) return fail(Error("Archive exceeds the 100 GiB extraction limit"));
    return {};
  };
  Extractor extractor(root, shown, progress, format.kind != Format::Kind::SevenZip);
  if (format.kind == Format::Kind::Zip) {
    auto dir = TRY(read_zip_directory(*file, kExtractEntryLimit + 1, check_count, checked));
    std::vector<std::byte> buffer(65536);
    for (const auto& entry : dir.entries) {
      auto m = TRY(zip_member(entry));
      std::shared_ptr<ZipData> data = TRY(ZipData::open(file, entry, checked));
      std::uint64_t at = 0;
      TRY(extractor.member(m, [&]() -> Result<std::optional<DataBlock>> {
        auto n = TRY(data->read(buffer));
        if (n == 0) return std::optional<DataBlock>();
        DataBlock block{at, std::span(buffer).first(n)};
        at += n;
        return block;
      }));
    }
    return progress->checkpoint();
  }
  bool tar = format.kind == Format::Kind::Tar || format.tar;
  if (format.kind == Format::Kind::Compressed && !tar) tar = TRY(sniff_tar(file, format.compression, checked));
  auto reader = TRY(EntryReader::open(file, format, tar, checked));
  auto pull = [&] { return reader->block(); };
  if (format.kind == Format::Kind::Compressed && !tar) {
    auto first = TRY(reader->next());
    Member m;
    m.name = single_member_name(archive);
    if (first) {
      TRY(extractor.member(m, pull));
    } else {
      TRY(extractor.member(m, [] { return Result<std::optional<DataBlock>>(); }));
    }
    return progress->checkpoint();
  }
  Member member;
  for (std::uint64_t items = 1;; ++items) {
    auto item = reader->next(member);
    if (items > kExtractEntryLimit && (!item || *item)) return fail(Error(kEntryLimitReached));
    if (!item) return fail(item.error());
    if (!*item) break;
    TRY(extractor.member(member, pull));
  }
  return progress->checkpoint();
}

// The names in the open folder, sorted.
Result<std::vector<std::string>> names_in(int at) {
  platform::filesystem::FolderWalk walk(1);
  if (!TRY(walk.enter_root(at, "."))) return fail(os_failure(ENOTDIR));
  std::vector<std::string> out;
  while (auto e = walk.next()) out.push_back(std::move(e->name));
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

Prepared::Prepared(Prepared&& o) noexcept
    : destination_(std::move(o.destination_)),
      folder_(std::move(o.folder_)),
      work_(std::move(o.work_)),
      payload_(std::exchange(o.payload_, -1)) {
  o.work_.reset();
}

Prepared::~Prepared() {
  (void)remove();  // a drop without commit: best effort
}

Result<void> Prepared::discard() && { return remove(); }

// Empties the temporary folder through its descriptor and removes it from the destination while the
// entry of its name there is still this folder (one renamed away stays, empty).
Result<void> Prepared::remove() {
  if (payload_ >= 0) ::close(std::exchange(payload_, -1));
  if (!work_) return {};
  auto removed = work_->remove();
  work_.reset();
  if (!removed) return fail(Error("Temporary folder remains at " + folder_ + ": " + removed.error().message));
  return {};
}

Result<Prepared> prepare(const std::string& archive, const std::string& destination,
                         const std::shared_ptr<vfs::Progress>& progress) {
  auto format = Format::of(archive);
  if (!format) return fail(Error("Unsupported archive format"));
  Fd dest(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dest.get() < 0)
    return fail(Error(platform::os_error_text(errno) + " at path " + quoted_debug(destination), errno));
  // Private: nobody else can reach what it holds while it is filled.
  auto work = platform::leftovers::WorkFolder::make(dest.get(), destination, platform::leftovers::kExtract);
  if (!work) return fail(Error(work.error().message, work.error().os_code));
  // The folder just made, not one put under its name meanwhile.
  auto listed = names_in(work->fd());
  if (!listed || !listed->empty())
    return fail(Error("temporary folder " + quoted_debug(work->path()) + " was replaced"));
  Prepared prepared(std::move(dest), std::move(*work));
  auto step = [&]() -> Result<void> {
    Fd payload = TRY(folder_at(prepared.work_->fd(), "payload"));
    prepared.payload_ = payload.release();
    return unpack(archive, *format, prepared.payload_, destination, progress);
  }();
  if (!step) {
    auto removed = std::move(prepared).discard();
    if (!removed)
      return fail(Error(step.error().message + "; temporary folder could not be removed: " + removed.error().message));
    return fail(step.error());
  }
  return prepared;
}

// What commit reaches of a prepared archive.
struct Committing {
  static int destination(const Prepared& p) { return p.destination_.get(); }
  static int held(const Prepared& p) { return p.work_->fd(); }
  static int payload(const Prepared& p) { return p.payload_; }
};

Committed commit(Prepared prepared, vfs::FileSystem& fs, const std::string& destination,
                 const std::shared_ptr<vfs::Progress>& progress, const std::optional<std::string>& folder) {
  Committed out;
  // Each item as the folder it lies in (held open) and its name there, with the name it is to take.
  struct Item {
    int from;
    std::string name;
    std::string as;
  };
  std::vector<Item> items;
  auto listed = [&]() -> Result<void> {
    if (folder) {
      items.push_back({Committing::held(prepared), "payload", *folder});
      return {};
    }
    for (auto& name : TRY(names_in(Committing::payload(prepared)))) {
      if (!text::is_valid_utf8(name)) return fail(Error("Invalid member name"));
      items.push_back({Committing::payload(prepared), name, name});
    }
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.as < b.as; });
    return {};
  }();
  if (!listed) {
    out.errors.push_back(listed.error().message);
  } else {
    const std::string shown = prepared.folder() + (folder ? "" : "/payload");
    for (const auto& item : items) {
      auto moved = [&]() -> Result<std::string> {
        TRY(progress->checkpoint());
        // The free name is looked up by path; the move itself never replaces, so a name taken meanwhile
        // only sends it on to the next free one.
        for (int attempt = 0;; ++attempt) {
          auto free = TRY(fs.free_name(destination, item.as, {}));
          auto to = TRY(fs.join(destination, free));
          auto renamed =
              platform::filesystem::rename_no_replace_at(item.from, item.name, Committing::destination(prepared), free);
          if (renamed) return to;
          if (renamed.error().os_code == EEXIST && attempt < 16) continue;
          return fail(Error("cannot rename " + shown + "/" + item.name + " to " + to + ": " + renamed.error().message,
                            renamed.error().os_code));
        }
      }();
      if (!moved) {
        out.errors.push_back(moved.error().message);
        break;
      }
      out.created.push_back(std::move(*moved));
    }
  }
  if (auto removed = std::move(prepared).discard(); !removed) out.errors.push_back(removed.error().message);
  return out;
}

}  // namespace tovrel::archive
