#pragma once
// The one way every file of the configuration folder is read and written. Stored documents are plain
// JSON values whose object members are kept in ascending byte order of their names; they are written
// in the pretty form (two-space indent, one final newline) and replaced atomically, so that a reader
// (in this or another process) sees either the old file or the complete new one.
//
// These functions keep no state and take no lock: callers serialise their own read-modify-write
// sequences. They block, so callers run them on the runtime, never on the main thread.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tovrel::config {

// A parsed JSON text that also remembers, for each object in it, the first member name the text gave
// twice (the value keeps the last one). Record readers use it to refuse duplicate fields. The value may
// be moved out together with the document; copies of its nodes lose the memory of duplicates.
class Document {
 public:
  Document() = default;
  Document(Document&&) = default;
  Document& operator=(Document&&) = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  SortedJson value;

  // The first member name given twice in `object`, a node of `value`; none when there was none.
  std::optional<std::string> twice(const SortedJson& object) const;

 private:
  friend Result<Document> parse_document(std::string_view text);
  std::unordered_map<const void*, std::string> twice_;
};

// Parses one JSON value; anything but white space after it is an error. The error is the reader's
// message, which names line and column.
Result<Document> parse_document(std::string_view text);

// The document at `path`, or none when the file does not exist. Errors: "cannot read {path}: {system
// error}" and "{path}: {reader's message}".
Result<std::optional<Document>> read_document(const std::filesystem::path& path);
Result<std::optional<SortedJson>> read_json(const std::filesystem::path& path);

// The pretty form of a document plus one final newline; a value that cannot be written (text that is
// not UTF-8) gives the writer's message.
Result<std::string> pretty(const SortedJson& document);
Result<std::string> pretty(const Json& document);

// Writes the pretty form through atomic_write with replacing on.
Result<void> write_json(const std::filesystem::path& path, const SortedJson& document);

// Puts exactly `bytes` at `path` through a temporary file in the same folder. With `replace` false an
// existing file is left as it is and the call still succeeds. Missing folders are created with mode
// 0700. Errors: "configuration file has no parent", "cannot save {path}: {error}".
Result<void> atomic_write(const std::filesystem::path& path, std::string_view bytes, bool replace);

// The document at `path`; when the file is missing, first writes `fallback` there (without replacing a
// file another process created meanwhile) and returns what is then on disk. A missing settings.json is
// created only from a fallback that passes the settings check.
Result<SortedJson> load_or_create(const std::filesystem::path& path, const SortedJson& fallback);

// Creates `folder` and its missing ancestors with mode 0700; existing folders keep their mode. The
// error is the system's error text; its os_code is set.
Result<void> create_folders(const std::filesystem::path& folder);

// A path as it appears in messages.
std::string display(const std::filesystem::path& path);

}  // namespace tovrel::config
