#include "vfs/entry_path.hpp"

#include <algorithm>
#include <functional>
#include <ostream>

namespace tovrel::vfs {

std::string EntryPath::str() const {
  if (!folder_) return tail_;
  std::string out;
  out.reserve(folder_->size() + tail_.size());
  out += *folder_;
  out += tail_;
  return out;
}

bool EntryPath::equals(std::string_view text) const {
  if (!folder_) return tail_ == text;
  const std::string& f = *folder_;
  return text.size() == f.size() + tail_.size() && text.starts_with(f) && text.substr(f.size()) == tail_;
}

bool EntryPath::starts_with(std::string_view prefix) const {
  if (!folder_) return tail_.starts_with(prefix);
  const std::string& f = *folder_;
  if (prefix.size() <= f.size()) return std::string_view(f).starts_with(prefix);
  return prefix.starts_with(f) && std::string_view(tail_).starts_with(prefix.substr(f.size()));
}

bool EntryPath::ends_with(std::string_view suffix) const {
  if (!folder_ || suffix.size() <= tail_.size()) return tail_.ends_with(suffix);
  return suffix.ends_with(tail_) &&
         std::string_view(*folder_).ends_with(suffix.substr(0, suffix.size() - tail_.size()));
}

bool EntryPath::rehome(const Folder& from, const Folder& to) {
  if (!folder_ || !from || (folder_ != from && *folder_ != *from)) return false;
  folder_ = to;
  return true;
}

bool operator==(const EntryPath& a, const EntryPath& b) {
  if (a.folder_ == b.folder_ || (a.folder_ && b.folder_ && *a.folder_ == *b.folder_)) return a.tail_ == b.tail_;
  if (!b.folder_) return a.equals(b.tail_);
  if (!a.folder_) return b.equals(a.tail_);
  return a.size() == b.size() && a.str() == b.str();
}

std::strong_ordering operator<=>(const EntryPath& a, const EntryPath& b) {
  if (a.folder_ == b.folder_) return a.tail_ <=> b.tail_;
  // Each text as its folder's part and its own, compared as far as the shorter piece at hand reaches.
  struct Pieces {
    std::string_view now, then;
    explicit Pieces(const EntryPath& p)
        : now(p.folder_ ? std::string_view(*p.folder_) : std::string_view()), then(p.tail_) {}
    // Whether bytes are left, moving on to the second piece once the first is used up.
    bool more() {
      if (now.empty()) std::swap(now, then);
      return !now.empty();
    }
  };
  Pieces x(a), y(b);
  for (;;) {
    const bool left = x.more();
    const bool right = y.more();
    if (!left || !right) return left <=> right;
    const std::size_t n = std::min(x.now.size(), y.now.size());
    if (int c = x.now.substr(0, n).compare(y.now.substr(0, n)); c != 0) return c <=> 0;
    x.now.remove_prefix(n);
    y.now.remove_prefix(n);
  }
}

std::string operator+(std::string_view a, const EntryPath& b) {
  std::string out;
  out.reserve(a.size() + b.size());
  out += a;
  if (b.folder_) out += *b.folder_;
  out += b.tail_;
  return out;
}

std::size_t hash_value(const EntryPath& p) {
  // The last component only: it is the same however the text is split (a folder's text ends with its
  // separator), and it tells apart the entries of one folder, which is what the tables hold.
  std::string_view tail = p.tail();
  if (auto slash = tail.rfind('/'); slash != std::string_view::npos) tail.remove_prefix(slash + 1);
  return std::hash<std::string_view>{}(tail);
}

std::ostream& operator<<(std::ostream& out, const EntryPath& p) { return out << p.str(); }

}  // namespace tovrel::vfs
