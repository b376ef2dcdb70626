#pragma once
// Where an entry is. The entries of one listing share their folder's text and each keeps only its own
// name, so that a folder of a million entries does not hold a million copies of the folder's path; a
// path that is no folder's entry (a path examined alone) is kept whole. Either way it reads as one text.
#include <atomic>
#include <compare>
#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace tovrel::vfs {

// A folder's text shared by the paths of its entries: one pointer, counted (copies share the text).
class FolderText {
 public:
  FolderText() = default;
  explicit FolderText(std::string text) : block_(new Block{{1}, std::move(text)}) {}
  FolderText(const FolderText& o) noexcept : block_(o.block_) {
    if (block_) block_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  FolderText(FolderText&& o) noexcept : block_(o.block_) { o.block_ = nullptr; }
  FolderText& operator=(FolderText o) noexcept {
    std::swap(block_, o.block_);
    return *this;
  }
  ~FolderText() { reset(); }

  void reset() noexcept {
    if (block_ && block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete block_;
    block_ = nullptr;
  }
  explicit operator bool() const { return block_ != nullptr; }
  const std::string& operator*() const { return block_->text; }
  const std::string* operator->() const { return &block_->text; }
  // The same shared text (not merely an equal one).
  friend bool operator==(const FolderText& a, const FolderText& b) { return a.block_ == b.block_; }

 private:
  struct Block {
    std::atomic<std::size_t> refs;
    const std::string text;
  };
  Block* block_ = nullptr;
};

class EntryPath {
 public:
  using Folder = FolderText;

  EntryPath() = default;
  EntryPath(std::string text) : tail_(std::move(text)) {}
  EntryPath(std::string_view text) : tail_(text) {}
  EntryPath(const char* text) : tail_(text) {}
  // The entry `name` of `folder`, whose text ends with the separator ("/"); an empty folder is none.
  EntryPath(Folder folder, std::string name) : folder_(std::move(folder)), tail_(std::move(name)) {
    if (folder_ && folder_->empty()) folder_.reset();
  }

  std::string str() const;
  operator std::string() const { return str(); }

  std::size_t size() const { return (folder_ ? folder_->size() : 0) + tail_.size(); }
  bool empty() const { return size() == 0; }
  bool starts_with(std::string_view prefix) const;
  bool ends_with(std::string_view suffix) const;
  std::string substr(std::size_t pos, std::size_t n = std::string::npos) const { return str().substr(pos, n); }
  char back() const { return !tail_.empty() ? tail_.back() : folder_ ? folder_->back() : '\0'; }

  // The shared folder text (with its final separator), or null when the path is kept whole.
  const Folder& folder() const { return folder_; }
  // The text after the folder: the entry's name, or the whole path when there is no folder.
  const std::string& tail() const { return tail_; }

  // The same path under another folder text: `from` (a folder text this path may have) becomes `to`.
  // Answers false, changing nothing, when the path is not an entry of `from`.
  bool rehome(const Folder& from, const Folder& to);

  friend bool operator==(const EntryPath& a, const EntryPath& b);
  friend bool operator==(const EntryPath& a, std::string_view b) { return a.equals(b); }
  friend bool operator==(const EntryPath& a, const std::string& b) { return a.equals(b); }
  friend bool operator==(const EntryPath& a, const char* b) { return a.equals(b); }
  // The order of the texts, byte by byte; neither text is put together for it.
  friend std::strong_ordering operator<=>(const EntryPath& a, const EntryPath& b);

  friend std::string operator+(const EntryPath& a, std::string_view b) { return a.str().append(b); }
  friend std::string operator+(const EntryPath& a, const char* b) { return a.str().append(b); }
  friend std::string operator+(const EntryPath& a, char b) { return a.str() + b; }
  friend std::string operator+(std::string_view a, const EntryPath& b);
  friend std::string operator+(const char* a, const EntryPath& b) { return std::string_view(a) + b; }

 private:
  bool equals(std::string_view text) const;

  Folder folder_;
  std::string tail_;
};

std::ostream& operator<<(std::ostream& out, const EntryPath& p);

// A hash of the path's last component: equal texts hash alike however they are kept.
std::size_t hash_value(const EntryPath& p);

// A JSON value holds the path's text.
template <class JsonValue>
void to_json(JsonValue& j, const EntryPath& p) {
  j = p.str();
}

}  // namespace tovrel::vfs
