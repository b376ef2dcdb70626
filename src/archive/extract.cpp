#include "archive/extract.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <random>
#include <vector>

#include "archive/format.hpp"
#include "archive/lib.hpp"
#include "archive/zip.hpp"
#include "core/text.hpp"
#include "platform/os_error.hpp"
#include "platform/remove_tree.hpp"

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

Result<void> make_dirs(const std::string& root, const std::string& rel) {
  std::string at = root;
  std::size_t start = 0;
  while (start < rel.size()) {
    auto slash = rel.find('/', start);
    if (slash == std::string::npos) slash = rel.size();
    at += '/';
    at.append(rel, start, slash - start);
    if (::mkdir(at.c_str(), 0777) != 0 && errno != EEXIST) return fail(Error(platform::os_error_text(errno), errno));
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return fail(Error(platform::os_error_text(EEXIST), EEXIST));
    start = slash + 1;
  }
  return {};
}

class Extractor {
 public:
  Extractor(std::string root, std::shared_ptr<vfs::Progress> progress, bool apply_modes)
      : root_(std::move(root)), progress_(std::move(progress)), apply_modes_(apply_modes) {}

  using Pull = std::function<Result<std::size_t>(std::span<std::byte>)>;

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
    std::string rel;
    for (const auto& p : parts) rel += (rel.empty() ? "" : "/") + p;
    for (std::size_t n = parts.size(); n > 0; --n) {
      std::string path;
      for (std::size_t k = 0; k < n; ++k) path += (k ? "/" : "") + parts[k];
      std::string key = text::to_lower(path);
      auto [it, inserted] = seen_.emplace(key, path);
      if (!inserted && it->second != path) return fail(Error("Ambiguous archive member name: " + name));
    }
    progress_->set_current(name);
    progress_->items.fetch_add(1);
    if (m.kind == MemberKind::Folder) {
      TRY(make_dirs(root_, rel));
      progress_->processed.fetch_add(1);
      return {};
    }
    if (m.size) {
      std::uint64_t left = written_ >= kExtractLimit ? 0 : kExtractLimit - written_;
      if (*m.size > left) return fail(Error("Archive exceeds the extraction size limit"));
      progress_->total.fetch_add(*m.size);
    }
    auto slash = rel.rfind('/');
    if (slash != std::string::npos) TRY(make_dirs(root_, rel.substr(0, slash)));
    std::string target = root_ + "/" + rel;
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return fail(Error(platform::os_error_text(errno) + " at path " + quoted_debug(target), errno));
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{fd};
    std::vector<std::byte> buf(65536);
    std::uint64_t count = 0;
    for (;;) {
      TRY(progress_->checkpoint());
      auto n = TRY(pull(buf));
      if (n == 0) break;
      count += n;
      written_ += n;
      if (written_ > kExtractLimit || (m.size && count > *m.size))
        return fail(Error("Archive member exceeds its declared size or the extraction limit"));
      std::size_t off = 0;
      while (off < n) {
        ssize_t w = ::write(fd, buf.data() + off, n - off);
        if (w < 0) {
          if (errno == EINTR) continue;
          return fail(Error(platform::os_error_text(errno), errno));
        }
        off += static_cast<std::size_t>(w);
      }
      if (!m.size) progress_->total.fetch_add(n);
      progress_->done.fetch_add(n);
    }
    if (m.size && *m.size != count) return fail(Error("Truncated archive member"));
    if (apply_modes_ && m.mode) ::fchmod(fd, static_cast<mode_t>((*m.mode | 0600) & 0777));
    progress_->processed.fetch_add(1);
    return {};
  }

 private:
  std::string root_;
  std::shared_ptr<vfs::Progress> progress_;
  bool apply_modes_;
  std::map<std::string, std::string> seen_;
  std::uint64_t written_ = 0;
};

Result<void> unpack(const std::string& archive, const Format& format, const std::string& root,
                    const std::shared_ptr<vfs::Progress>& progress) {
  auto file = TRY(ArchiveFile::open(archive));
  std::uint64_t count = 0;
  ReadHook checked = [&](std::uint64_t n) -> Result<void> {
    TRY(progress->checkpoint());
    count += n;
    if (count > kExtractLimit) return fail(Error("Archive exceeds the 100 GiB extraction limit"));
    return {};
  };
  Extractor extractor(root, progress, format.kind != Format::Kind::SevenZip);
  if (format.kind == Format::Kind::Zip) {
    auto dir = TRY(read_zip_directory(*file, kExtractEntryLimit + 1, check_count, checked));
    for (const auto& entry : dir.entries) {
      auto m = TRY(zip_member(entry));
      std::shared_ptr<ZipData> data = TRY(ZipData::open(file, entry, checked));
      TRY(extractor.member(m, [&](std::span<std::byte> into) { return data->read(into); }));
    }
    return progress->checkpoint();
  }
  bool tar = format.kind == Format::Kind::Tar || format.tar;
  if (format.kind == Format::Kind::Compressed && !tar) tar = TRY(sniff_tar(file, format.compression, checked));
  auto reader = TRY(EntryReader::open(file, format, tar, checked));
  auto pull = [&](std::span<std::byte> into) { return reader->read(into); };
  if (format.kind == Format::Kind::Compressed && !tar) {
    auto first = TRY(reader->next());
    Member m;
    m.name = single_member_name(archive);
    if (first) {
      TRY(extractor.member(m, pull));
    } else {
      TRY(extractor.member(m, [](std::span<std::byte>) -> Result<std::size_t> { return 0; }));
    }
    return progress->checkpoint();
  }
  std::uint64_t items = 0;
  for (;;) {
    ++items;
    auto item = reader->next();
    if (items > kExtractEntryLimit && (!item || *item)) return fail(Error(kEntryLimitReached));
    if (!item) return fail(item.error());
    if (!*item) break;
    TRY(extractor.member(**item, pull));
  }
  return progress->checkpoint();
}

std::string random_suffix() {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string out;
  for (int i = 0; i < 6; ++i) out += kChars[rng() % 62];
  return out;
}

}  // namespace

Prepared::~Prepared() {
  if (!folder_.empty()) (void)platform::filesystem::remove_tree(folder_);  // a drop without commit: best effort
}

Result<void> Prepared::discard() && { return cleanup(std::move(*this).release()); }

Result<void> cleanup(const std::string& folder) {
  auto removed = platform::filesystem::remove_tree(folder);
  if (!removed) return fail(Error("Temporary folder remains at " + folder + ": " + removed.error().message));
  return {};
}

Result<Prepared> prepare(const std::string& archive, const std::string& destination,
                         const std::shared_ptr<vfs::Progress>& progress) {
  auto format = Format::of(archive);
  if (!format) return fail(Error("Unsupported archive format"));
  std::string folder;
  for (int attempt = 0;; ++attempt) {
    if (attempt >= 65536) return fail(Error("too many temporary files exist at path " + quoted_debug(destination)));
    folder = destination + "/" + std::string(kExtractPrefix) + random_suffix();
    if (::mkdir(folder.c_str(), 0777) == 0) break;
    if (errno != EEXIST) return fail(Error(platform::os_error_text(errno) + " at path " + quoted_debug(folder), errno));
  }
  Prepared prepared(folder, folder + "/payload");
  auto step = [&]() -> Result<void> {
    if (::mkdir(prepared.payload().c_str(), 0777) != 0) return fail(Error(platform::os_error_text(errno), errno));
    return unpack(archive, *format, prepared.payload(), progress);
  }();
  if (!step) {
    auto removed = std::move(prepared).discard();
    if (!removed)
      return fail(Error(step.error().message + "; temporary folder could not be removed: " + removed.error().message));
    return fail(step.error());
  }
  return prepared;
}

Committed commit(Prepared prepared, vfs::FileSystem& fs, const std::string& destination,
                 const std::shared_ptr<vfs::Progress>& progress, const std::optional<std::string>& folder) {
  Committed out;
  std::vector<std::pair<std::string, std::string>> items;  // path, name
  auto listed = [&]() -> Result<void> {
    if (folder) {
      items.emplace_back(prepared.payload(), *folder);
      return {};
    }
    std::error_code ec;
    for (std::filesystem::directory_iterator it(prepared.payload(), ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (!text::is_valid_utf8(name)) return fail(Error("Invalid member name"));
      items.emplace_back(it->path().string(), name);
    }
    if (ec) return fail(Error(ec.message()));
    return {};
  }();
  if (!listed) {
    out.errors.push_back(listed.error().message);
  } else {
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    for (const auto& [path, name] : items) {
      auto moved = [&]() -> Result<std::string> {
        TRY(progress->checkpoint());
        auto free = TRY(fs.free_name(destination, name, {}));
        auto to = TRY(fs.join(destination, free));
        TRY(fs.rename("local://" + lossy(path), to, {}));
        return to;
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
