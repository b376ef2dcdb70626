#pragma once
// Saved searches and collections: the user's named queries and named lists of locations, kept in one
// document, "library.json" in the configuration folder. Nothing is cached: every load reads the file
// and every change rewrites it whole (atomically). Changes are serialised within the process by the
// store's mutex and across processes (two windows) by an advisory lock on "library.json.lock", held
// from before the library is read until after it is written.
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "search/query.hpp"

namespace tovrel::search::library {

struct Library {
  std::map<std::string, Query> queries;
  std::map<std::string, std::vector<std::string>> collections;
  std::map<std::string, Json> extra;  // every other top-level key, kept unchanged
};

inline constexpr std::size_t kMaxItems = 200;
inline constexpr std::size_t kMaxCollection = 10'000;
inline constexpr std::size_t kMaxName = 120;

// The answer form: "queries", "collections", then the other keys.
Json to_json(const Library& l);
// The stored form (every object's keys in byte order).
SortedJson to_sorted_json(const Library& l);
// Reads a library document. Errors: "Cannot read library: " and the reader's message.
Result<Library> library_from_text(std::string_view text);

class Store {
 public:
  explicit Store(std::filesystem::path path) : path_(std::move(path)) {}
  static Store at(const std::filesystem::path& config_dir) { return Store(config_dir / "library.json"); }

  const std::filesystem::path& path() const { return path_; }

  // The library as the file holds it; empty when there is no file. Blocks.
  Result<Library> load() const;
  // Writes the library. Blocks.
  Result<void> save(const Library& l) const;
  // Loads, applies `change` and saves, holding the store's lock and the file lock throughout; the
  // changed library. A failing change leaves the file as it was.
  Result<Library> change(const std::function<Result<void>(Library&)>& change);

 private:
  std::filesystem::path path_;
  std::mutex mu_;
};

}  // namespace tovrel::search::library
