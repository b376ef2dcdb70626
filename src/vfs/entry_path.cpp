#include "vfs/entry_path.hpp"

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
