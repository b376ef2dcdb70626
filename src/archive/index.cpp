#include "archive/index.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <span>
#include <vector>

#include "archive/lib.hpp"
#include "vfs/posix.hpp"

namespace tovrel::archive {

std::atomic<std::uint64_t> g_stashed{0};

namespace {

constexpr std::uint64_t kStashPerArchive = 48ull << 20;
constexpr std::uint64_t kStashPerProcess = 128ull << 20;
constexpr std::uint64_t kReadmeLimit = 1ull << 20;
constexpr std::uint64_t kPictureLimit = 12ull << 20;
constexpr std::uint64_t kBudgetBytes = 2ull << 30;
constexpr auto kBudgetTime = std::chrono::seconds(10);
constexpr auto kSupersedeAfter = std::chrono::milliseconds(500);
constexpr const char* kSpent = "listing budget spent";

std::atomic<std::uint64_t> g_generation{0};

// The limits of a listing that walks the archive from its start.
struct Budget {
  std::uint64_t generation = ++g_generation;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  Result<void> check(std::uint64_t read) const {
    auto elapsed = std::chrono::steady_clock::now() - started;
    if (elapsed > kSupersedeAfter && g_generation.load() != generation)
      return fail(Error("listing superseded by another archive"));
    if (read > kBudgetBytes || elapsed > kBudgetTime) return fail(Error(kSpent));
    return {};
  }
};

bool spent(const Error& e) { return e.message == kSpent; }

std::string folder_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

}  // namespace

Tree::Tree() {
  Node root;
  root.is_dir = true;
  nodes_.emplace("/", std::move(root));
}

const Node* Tree::find(std::string_view path) const {
  auto it = nodes_.find(path);
  return it == nodes_.end() ? nullptr : &it->second;
}

void Tree::link(Nodes::iterator made) {
  for (;;) {
    std::string_view path = made->first;
    auto slash = path.rfind('/');
    std::string_view parent = slash == 0 ? std::string_view("/") : path.substr(0, slash);
    auto it = nodes_.find(parent);
    bool fresh = it == nodes_.end();
    if (fresh) it = nodes_.emplace(std::string(parent), Node{.is_dir = true}).first;
    Node& p = it->second;
    if (!p.is_dir) p = Node{.is_dir = true};
    p.children.push_back(&*made);
    // A folder that was already there is already named in its own parent.
    if (!fresh) return;
    made = it;
  }
}

const std::string* Tree::add(const Member& member, Source source) {
  std::string text = lossy(member.name);
  auto path = member_path(text);
  if (!path) return nullptr;
  bool folder = member.kind == MemberKind::Folder || (!text.empty() && (text.back() == '/' || text.back() == '\\'));
  std::optional<std::uint32_t> mode;
  if (member.mode && (*member.mode & 0777) != 0) mode = *member.mode & 07777;
  auto [it, made] = nodes_.try_emplace(std::move(*path));
  // References to the map's elements stay valid while `link` adds the folders above.
  Node& node = it->second;
  if (made) link(it);
  if (folder) {
    node.is_dir = true;
    node.modified = member.modified;
    node.mode = mode;
    node.source = Source{};
    node.size = 0;
  } else if (!node.is_dir) {
    node.modified = member.modified;
    node.source = source;
    node.mode = mode;
    node.size = source.kind == Source::Kind::Absent ? 0 : member.size.value_or(0);
  }
  return &it->first;
}

Stash::~Stash() { g_stashed -= bytes_; }

bool Stash::wants(const std::string& path, std::uint64_t size) const {
  std::size_t depth = static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
  if (bytes_ + size > kStashPerArchive || depth > 2 || g_stashed.load() + size > kStashPerProcess) return false;
  std::string base = path.substr(path.rfind('/') + 1);
  if (is_readme(base)) return size <= kReadmeLimit;
  if (!is_picture(base) || size > kPictureLimit) return false;
  std::size_t pictures = 0;
  for (const auto& [p, kept] : entries_)
    if (is_picture(p) && folder_of(p) == folder_of(path)) ++pictures;
  return pictures < 4;
}

void Stash::keep(const std::string& path, std::optional<std::int64_t> modified, std::string data) {
  std::uint64_t n = data.size();
  auto old = entries_.find(path);
  if (old != entries_.end()) {
    bytes_ -= old->second.data->size();
    g_stashed -= old->second.data->size();
  }
  entries_[path] = Kept{modified, std::make_shared<const std::string>(std::move(data))};
  bytes_ += n;
  g_stashed += n;
}

std::shared_ptr<const std::string> Stash::find(const std::string& path) const {
  auto it = entries_.find(path);
  return it == entries_.end() ? nullptr : it->second.data;
}

namespace {

vfs::FileMeta record(const std::string& path, std::string_view name, const Node& node) {
  vfs::FileMeta m;
  m.name = name;
  m.path = path;
  m.is_dir = node.is_dir;
  m.hidden = m.name.starts_with('.');
  m.size = node.size;
  m.modified = node.modified;
  m.mode = node.mode;
  if (node.is_dir) m.child_count = static_cast<std::uint32_t>(node.children.size());
  return m;
}

}  // namespace

vfs::FileMeta Index::meta(const std::string& path, const Node& node) {
  auto name = vfs::posix::file_name(path);
  return record(path, name && !name->empty() ? std::string_view(*name) : std::string_view("/"), node);
}

vfs::FileMeta Index::meta(const std::pair<const std::string, Node>& child) {
  // A child's path in the tree is its folder's path, "/" and its name.
  const std::string& path = child.first;
  return record(path, std::string_view(path).substr(path.rfind('/') + 1), child.second);
}

namespace {

Result<Index> list_zip(std::shared_ptr<const ArchiveFile> file) {
  Index index;
  auto dir = TRY(read_zip_directory(*file, kListEntryLimit));
  for (std::uint64_t i = 0; i < dir.entries.size(); ++i) {
    const auto& e = dir.entries[i];
    auto member = TRY(zip_member(e));
    if (e.encrypted() && e.aes_method) {
      std::uint64_t salt = e.aes_strength == 1 ? 8 : e.aes_strength == 2 ? 12 : 16;
      if (e.compressed < salt + 2 + 10) return fail(Error("Compressed size of AES data is invalid"));
      return fail(Error("AES-encrypted ZIP archives require an external application"));
    }
    index.tree.add(member, Source{Source::Kind::Zip, i, 0, e.encrypted()});
  }
  index.complete = dir.complete;
  index.zip = std::make_shared<const ZipDirectory>(std::move(dir));
  return index;
}

// Reads the current entry's data to its end, handing each piece to `take`.
Result<void> drain(EntryReader& reader, const std::function<void(std::span<const std::byte>)>& take) {
  std::vector<std::byte> buf(65536);
  for (;;) {
    auto n = TRY(reader.read(buf));
    if (n == 0) return {};
    take(std::span(buf).first(n));
  }
}

// Tar, compressed streams, 7z and cabinets: one walk through the format's reader.
Result<Index> list_entries(const std::string& archive_path, std::shared_ptr<const ArchiveFile> file,
                           const Format& format, std::stop_token stop) {
  Index index;
  bool walks = format.kind == Format::Kind::Tar || format.kind == Format::Kind::Compressed;
  std::optional<Budget> budget;
  if (walks) budget.emplace();
  std::uint64_t read = 0;
  ReadHook hook = [&](std::uint64_t n) -> Result<void> {
    if (stop.stop_requested()) return fail(Error::cancelled());
    if (budget) TRY(budget->check(read));
    read += n;
    return {};
  };
  bool tar = format.kind == Format::Kind::Tar || format.tar;
  if (format.kind == Format::Kind::Compressed && !tar) tar = TRY(sniff_tar(file, format.compression, hook));
  index.tar = tar;
  auto reader = TRY(EntryReader::open(file, format, tar, hook));
  if (format.kind == Format::Kind::Compressed && !tar) {
    auto first = reader->next();
    std::uint64_t size = 0;
    if (first && *first) {
      auto read = drain(*reader, [&](std::span<const std::byte> piece) { size += piece.size(); });
      if (!read) {
        if (!spent(read.error())) return fail(read.error());
        index.complete = false;
      }
    } else if (!first && !spent(first.error())) {
      return fail(first.error());
    }
    Member m;
    m.name = single_member_name(archive_path);
    m.size = size;
    if (auto t = file->modified(); t && t->first >= 0) m.modified = t->first * 1000 + t->second / 1'000'000;
    index.tree.add(m, Source{Source::Kind::Stream});
    return index;
  }
  std::uint64_t ordinal = 0;
  for (;; ++ordinal) {
    if (walks && ordinal >= kListEntryLimit) {
      index.complete = false;
      break;
    }
    if (budget) {
      if (auto b = budget->check(reader->decoded()); !b) {
        if (!spent(b.error())) return fail(b.error());
        index.complete = false;
        break;
      }
    }
    auto item = reader->next();
    if (!item) {
      if (walks && spent(item.error())) {
        index.complete = false;
        break;
      }
      return fail(item.error());
    }
    if (!*item) break;
    Member& m = **item;
    bool readable = m.kind == MemberKind::File || m.kind == MemberKind::ContiguousFile;
    Source source{readable ? Source::Kind::Entry : Source::Kind::Absent, ordinal, reader->decoded()};
    if (m.kind == MemberKind::Special && format.kind == Format::Kind::SevenZip && m.size.value_or(0) > 0)
      source.kind = Source::Kind::Entry;
    const std::string* path = index.tree.add(m, source);
    if (format.kind == Format::Kind::Compressed && readable) {
      std::uint64_t size = m.size.value_or(0);
      if (path && index.stash->wants(*path, size)) {
        std::string data;
        auto read = drain(*reader, [&](std::span<const std::byte> piece) {
          data.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        });
        if (!read) {
          if (!spent(read.error())) return fail(read.error());
          index.complete = false;
          return index;
        }
        if (data.size() == size) index.stash->keep(*path, m.modified, std::move(data));
      }
    }
  }
  return index;
}

}  // namespace

Result<Index> list(const std::string& archive_path, std::shared_ptr<const ArchiveFile> file, const Format& format,
                   std::stop_token stop) {
  Index index =
      format.kind == Format::Kind::Zip ? TRY(list_zip(file)) : TRY(list_entries(archive_path, file, format, stop));
  index.size = file->size();
  index.modified = file->modified();
  return index;
}

}  // namespace tovrel::archive
