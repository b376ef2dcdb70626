#include "archive/index.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <functional>
#include <span>
#include <vector>

#include "archive/lib.hpp"
#include "core/large_pages.hpp"
#include "core/text.hpp"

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

std::string_view folder_of(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

}  // namespace

namespace {

constexpr std::size_t kBlock = 64 * 1024;
// Text reserved per node expected: about a path's length.
constexpr std::size_t kTextPerNode = 32;
// The most nodes the table of positions is made for ahead: it is filled when made, unlike the rest.
constexpr std::size_t kSlotsReserved = 512 * 1024;

std::size_t hash_of(std::string_view path) { return std::hash<std::string_view>{}(path); }

}  // namespace

Tree::Tree() {
  slots_.assign(1024, Node::kNone);
  std::string_view root = keep("/");
  std::size_t hash = hash_of(root);
  make(root, hash, find_slot(root, hash));
  nodes_[0].is_dir = true;
}

std::uint32_t Tree::find_slot(std::string_view path, std::size_t hash) const {
  std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    std::uint32_t id = slots_[at];
    if (id == Node::kNone) return static_cast<std::uint32_t>(at);
    const Node& n = nodes_[id];
    if (n.hash == hash && n.path == path) return static_cast<std::uint32_t>(at);
  }
}

// Every array of the tree is made in fresh room that was reserved empty, so that room of many megabytes
// is first touched in large pages (`core::reserve_large`): each first touch of a small page is a page
// fault, and on a virtual machine those faults are most of what building a large tree costs.
void Tree::reserve(std::size_t nodes) {
  move_nodes(nodes);
  if (std::size_t text = nodes * kTextPerNode; text > free_left_) new_block(text);
  std::size_t slots = std::bit_ceil(2 * std::min(nodes, kSlotsReserved));
  if (slots > slots_.size()) rehash(slots);
}

void Tree::move_nodes(std::size_t nodes) {
  if (nodes <= nodes_.capacity()) return;
  std::vector<Node> room;
  core::reserve_large(room, nodes);
  room.insert(room.end(), nodes_.begin(), nodes_.end());
  nodes_ = std::move(room);
}

void Tree::rehash(std::size_t size) {
  std::vector<std::uint32_t> slots;
  core::reserve_large(slots, size);
  slots.assign(size, Node::kNone);
  std::size_t mask = slots.size() - 1;
  for (std::uint32_t id = 0; id < nodes_.size(); ++id) {
    std::size_t at = nodes_[id].hash & mask;
    while (slots[at] != Node::kNone) at = (at + 1) & mask;
    slots[at] = id;
  }
  slots_ = std::move(slots);
}

// Each block is as large as all before it, so that a large tree's text lies in large pages.
void Tree::new_block(std::size_t room) {
  room = std::max({kBlock, room, kept_});
  blocks_.push_back(std::make_unique_for_overwrite<char[]>(room));
  core::prefer_large_pages(blocks_.back().get(), room);
  free_at_ = blocks_.back().get();
  free_left_ = room;
  kept_ += room;
}

std::string_view Tree::keep(std::string_view text) {
  if (text.size() > free_left_) new_block(text.size());
  char* at = free_at_;
  std::memcpy(at, text.data(), text.size());
  free_at_ += text.size();
  free_left_ -= text.size();
  return {at, text.size()};
}

// Makes a node at a free slot found for its path; the slot is taken by the caller's look-up, which
// stays right because nothing is added in between.
std::uint32_t Tree::make(std::string_view path, std::size_t hash, std::uint32_t slot) {
  auto id = static_cast<std::uint32_t>(nodes_.size());
  if (nodes_.size() == nodes_.capacity()) move_nodes(std::max<std::size_t>(64, nodes_.capacity() * 2));
  Node& node = nodes_.emplace_back();
  node.path = path;
  node.hash = hash;
  slots_[slot] = id;
  // At most half the slots are taken, so that probes stay short.
  if (nodes_.size() * 2 > slots_.size()) rehash(slots_.size() * 2);
  return id;
}

const Node* Tree::find(std::string_view path) const {
  if (slots_.empty()) return nullptr;  // a tree moved away from
  std::uint32_t id = slots_[find_slot(path, hash_of(path))];
  return id == Node::kNone ? nullptr : &nodes_[id];
}

std::optional<std::string_view> Tree::add(const Member& member, Source source) {
  std::string_view name = member.name;
  std::string decoded;
  if (!text::is_valid_utf8(name)) name = decoded = lossy(name);
  if (!member_path_into(name, scratch_)) return std::nullopt;
  bool folder = member.kind == MemberKind::Folder || (!name.empty() && (name.back() == '/' || name.back() == '\\'));
  std::optional<std::uint32_t> mode;
  if (member.mode && (*member.mode & 0777) != 0) mode = *member.mode & 07777;

  std::size_t hash = hash_of(scratch_);
  std::uint32_t slot = find_slot(scratch_, hash);
  std::uint32_t id = slots_[slot];
  if (id == Node::kNone) {
    // A new path: written once; the folders made above it use the front of the same text.
    std::string_view path = keep(scratch_);
    id = make(path, hash, slot);
    for (std::uint32_t child = id;;) {
      std::string_view at = nodes_[child].path;
      auto cut = at.rfind('/');
      std::string_view parent = cut == 0 ? std::string_view(at.data(), 1) : at.substr(0, cut);
      std::size_t parent_hash = hash_of(parent);
      std::uint32_t parent_slot = find_slot(parent, parent_hash);
      std::uint32_t up = slots_[parent_slot];
      bool fresh = up == Node::kNone;
      if (fresh) {
        up = make(parent, parent_hash, parent_slot);
        nodes_[up].is_dir = true;
      }
      Node& p = nodes_[up];
      // A member met earlier as a file at this path becomes an empty folder.
      if (!p.is_dir) {
        p.modified.reset();
        p.source = Source{};
        p.mode.reset();
        p.size = 0;
        p.is_dir = true;
      }
      if (p.last_child == Node::kNone)
        p.first_child = child;
      else
        nodes_[p.last_child].next_sibling = child;
      p.last_child = child;
      ++p.child_count;
      // A folder that was already there is already named in its own parent.
      if (!fresh) break;
      child = up;
    }
  }
  Node& node = nodes_[id];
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
  return node.path;
}

Stash::~Stash() { g_stashed -= bytes_; }

bool Stash::wants(std::string_view path, std::uint64_t size) const {
  std::size_t depth = static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
  if (bytes_ + size > kStashPerArchive || depth > 2 || g_stashed.load() + size > kStashPerProcess) return false;
  std::string_view base = path.substr(path.rfind('/') + 1);
  if (is_readme(base)) return size <= kReadmeLimit;
  if (!is_picture(base) || size > kPictureLimit) return false;
  std::size_t pictures = 0;
  for (const auto& [p, kept] : entries_)
    if (is_picture(p) && folder_of(p) == folder_of(path)) ++pictures;
  return pictures < 4;
}

void Stash::keep(std::string_view at, std::optional<std::int64_t> modified, std::string data) {
  std::string path(at);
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

vfs::FileMeta Index::meta(const Node& node) {
  vfs::FileMeta m;
  std::string_view name = node.name();
  m.name = name.empty() ? std::string_view("/") : name;
  m.path = node.path;
  m.is_dir = node.is_dir;
  m.hidden = m.name.starts_with('.');
  m.size = node.size;
  m.modified = node.modified;
  m.mode = node.mode;
  if (node.is_dir) m.child_count = node.child_count;
  return m;
}

namespace {

Result<Index> list_zip(std::shared_ptr<const ArchiveFile> file) {
  Index index;
  auto dir = TRY(read_zip_directory(*file, kListEntryLimit));
  // The members, and room for folders that no member names.
  index.tree.reserve(dir.entries.size() + dir.entries.size() / 8 + 64);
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
  // Room for as many members as the archive could hold were it stored as plain tar (a header of 512
  // bytes each); it is only reserved, and a tree that outgrows it grows.
  index.tree.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(file->size() / 512 + 64, kListEntryLimit)));
  std::uint64_t ordinal = 0;
  Member m;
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
    auto item = reader->next(m);
    if (!item) {
      if (walks && spent(item.error())) {
        index.complete = false;
        break;
      }
      return fail(item.error());
    }
    if (!*item) break;
    bool readable = m.kind == MemberKind::File || m.kind == MemberKind::ContiguousFile;
    Source source{readable ? Source::Kind::Entry : Source::Kind::Absent, ordinal, reader->decoded()};
    if (m.kind == MemberKind::Special && format.kind == Format::Kind::SevenZip && m.size.value_or(0) > 0)
      source.kind = Source::Kind::Entry;
    auto path = index.tree.add(m, source);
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
