/*
 * Turns the records into JSON and reads FileMeta back from it. A FileMeta has two written forms:
 * to_json builds a JSON value, while append_json writes the text straight into a string through
 * write_entry, and both have to carry the same keys. Reading goes through read_file_meta, which
 * accepts an object or a nine-element array and hands each value to read_field by its position in
 * kFileMetaKeys. The millis functions reduce file times to whole milliseconds.
 */
#include "vfs/records.hpp"

#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/json_read.hpp"
#include "core/json_text.hpp"
#include "core/text.hpp"
#include "vfs/records_text.hpp"

namespace tovrel::vfs {

namespace {

// Sizes the key table, the `seen` flags and the accepted array length. The case numbers in
// read_field follow the same positions, so a new field has to be added in all of these places and
// in both writers.
constexpr std::size_t kFileMetaFields = 9;

Json optional_number(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }
Json optional_number(const std::optional<std::uint32_t>& v) { return v ? Json(*v) : Json(nullptr); }

// A JSON string exactly as nlohmann's dump() writes it without ASCII escaping: the two-letter escapes
// it knows, \u00xx for the other control characters, everything else as UTF-8. Names and paths are
// written in their reversible text form (text::text_of_bytes), as every answer to the page is. These
// are the characters of such a string, without its quotes.
void append_string_chars(std::string& out, std::string_view bytes) {
  // Declared outside the branch because `s` may view into it until the function returns.
  std::string converted;
  std::string_view s = bytes;
  if (!text::is_plain_text(bytes)) {
    converted = text::text_of_bytes(bytes);
    s = converted;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t i = 0;
  while (i < s.size()) {
    // copy the longest run that needs no attention in one go
    std::size_t run = i;
    while (run < s.size()) {
      auto c = static_cast<unsigned char>(s[run]);
      // A byte of 0x80 or above ends the run because it belongs to a longer UTF-8 sequence. 0x7f
      // does not, so it is copied unescaped.
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++run;
    }
    out.append(s.data() + i, run - i);
    i = run;
    // The text ended with a plain run; without this check the next read would pass its end.
    if (i >= s.size()) break;

    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // This branch does not advance `i` itself: the loop relies on next_code_point moving it past
      // the bytes it took.
      text::append_utf8(out, text::next_code_point(s, i));
      continue;
    }
    ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
}

void append_string(std::string& out, std::string_view bytes) {
  out += '"';
  append_string_chars(out, bytes);
  out += '"';
}

template <class Int>
void append_integer(std::string& out, Int v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;  // 24 bytes hold every 64-bit integer
  // to_chars writes no terminating zero, so the returned end bounds the append.
  out.append(buf, end);
}

template <class Int>
void append_optional(std::string& out, const std::optional<Int>& v) {
  if (v)
    append_integer(out, *v);
  else
    out += "null";
}

void append_bool(std::string& out, bool b) { out += b ? "true" : "false"; }

// One field of FileMeta read from its JSON value.
Result<void> read_field(FileMeta& m, std::size_t index, const Json& v) {
  // `index` is a position in kFileMetaKeys, or in the array form. On a failure `m` may already
  // hold earlier fields, and read_file_meta returns the error instead of it.
  switch (index) {
    case 0: m.name = TRY(json_read::string(v)); break;
    case 1: m.path = EntryPath(TRY(json_read::string(v))); break;
    case 2: m.is_dir = TRY(json_read::boolean(v)); break;
    case 3: m.is_symlink = TRY(json_read::boolean(v)); break;
    case 4: m.hidden = TRY(json_read::boolean(v)); break;
    case 5: m.size = TRY(json_read::unsigned_int(v, 64)); break;
    case 6:
      // Null reads the same as a missing key: the field is absent. The two fields below follow the
      // same rule.
      if (v.is_null())
        m.modified.reset();
      else
        m.modified = TRY(json_read::signed_int(v, 64));
      break;
    case 7:
      if (v.is_null())
        m.mode.reset();
      else
        m.mode = static_cast<std::uint32_t>(TRY(json_read::unsigned_int(v, 32)));
      break;
    case 8:
      if (v.is_null())
        m.child_count.reset();
      else
        m.child_count = static_cast<std::uint32_t>(TRY(json_read::unsigned_int(v, 32)));
      break;
    default: break;
  }
  return {};
}

constexpr std::string_view kFileMetaKeys[kFileMetaFields] = {"name", "path",     "is_dir", "is_symlink", "hidden",
                                                             "size", "modified", "mode",   "child_count"};
constexpr std::size_t kRequiredFields = 6;  // the first six; the last three may be missing

}  // namespace

// The colon keeps different pairs apart: 1 and 23 give "1:23", while 12 and 3 give "12:3".
std::string Identity::text() const { return std::to_string(device) + ":" + std::to_string(inode); }

Json to_json(const FileMeta& m) {
  Json j = Json::object();
  j["name"] = m.name;
  j["path"] = m.path.str();
  j["is_dir"] = m.is_dir;
  j["is_symlink"] = m.is_symlink;
  j["hidden"] = m.hidden;
  j["size"] = m.size;
  // An absent value is written as null, so the key is present either way; write_entry does the
  // same through append_optional.
  j["modified"] = optional_number(m.modified);
  j["mode"] = optional_number(m.mode);
  j["child_count"] = optional_number(m.child_count);
  return j;
}

namespace {

// The written text of the folder part last written, so that the entries of one folder write it once.
struct FolderMemo {
  // `written` holds the escaped characters of this folder's text, without quotes, so the two must
  // change together.
  FolderText folder;
  std::string written;
};

void write_entry(std::string& out, const FileMeta& m, FolderMemo* memo) {
  out += "{\"name\":";
  append_string(out, m.name);
  out += ",\"path\":";
  // A folder's text ends with its separator, so no character is split between the two parts.
  out += '"';
  // A path without a folder part writes only its tail and leaves the memo as it was, ready for the
  // next entry that has one.
  if (const FolderText& folder = m.path.folder(); folder && memo) {
    if (!(memo->folder == folder)) {
      memo->folder = folder;
      // append_string_chars only appends, so the previous folder's text has to go first.
      memo->written.clear();
      append_string_chars(memo->written, *folder);
    }
    out += memo->written;
  } else if (folder) {
    append_string_chars(out, *folder);
  }
  append_string_chars(out, m.path.tail());
  out += '"';
  out += ",\"is_dir\":";
  append_bool(out, m.is_dir);
  out += ",\"is_symlink\":";
  append_bool(out, m.is_symlink);
  out += ",\"hidden\":";
  append_bool(out, m.hidden);
  out += ",\"size\":";
  append_integer(out, m.size);
  out += ",\"modified\":";
  append_optional(out, m.modified);
  out += ",\"mode\":";
  append_optional(out, m.mode);
  out += ",\"child_count\":";
  append_optional(out, m.child_count);
  out += '}';
}

}  // namespace

void append_json(std::string& out, const FileMeta& m) { write_entry(out, m, nullptr); }

void append_json_string(std::string& out, std::string_view s) { append_string(out, s); }

void append_json(std::string& out, const std::vector<FileMeta>& entries) {
  FolderMemo memo;
  out += '[';
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The comma depends on the index alone, not on what `out` holds, so the spill after each entry
    // has no bearing on it. An empty list gives "[]".
    if (i > 0) out += ',';
    write_entry(out, entries[i], &memo);
    core::WrittenText::spill(out);
  }
  out += ']';
}

namespace {

Result<FileMeta> read_file_meta(const Json& v, const json_read::Parsed<Json>* doc) {
  FileMeta m;
  if (v.is_array()) {
    // The array form has no optional tail: all nine positions must be there, with null standing
    // for an absent `modified`, `mode` or `child_count`. Eight elements are refused here and ten
    // just below.
    if (v.size() < kFileMetaFields)
      return fail(Error("invalid length " + std::to_string(v.size()) + ", expected struct FileMeta with 9 elements"));
    if (v.size() > kFileMetaFields)
      return fail(Error("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array"));
    for (std::size_t i = 0; i < kFileMetaFields; ++i) TRY(read_field(m, i, v[i]));
    return m;
  }
  if (!v.is_object()) return fail(json_read::invalid_type(v, "struct FileMeta"));
  // A JSON object keeps one value per key, so a repeated key can be found only through the parsed
  // document. The check precedes the reading of values, so a duplicate is reported ahead of a
  // wrong value.
  if (doc) {
    if (auto twice =
            doc->twice_among(v, std::vector<std::string_view>(std::begin(kFileMetaKeys), std::end(kFileMetaKeys))))
      return fail(json_read::duplicate_field(*twice));
  }

  // Members in the order they were written, so the first wrong value is the one reported.
  bool seen[kFileMetaFields] = {};
  for (auto it = v.begin(); it != v.end(); ++it) {
    for (std::size_t i = 0; i < kFileMetaFields; ++i) {
      // A key that matches none of the nine is passed over without an error.
      if (it.key() != kFileMetaKeys[i]) continue;
      TRY(read_field(m, i, it.value()));
      seen[i] = true;
      break;
    }
  }
  // Runs after all values are read, so an object with a wrong `size` and no `path` reports the
  // size. Among several missing keys, the first in table order is named.
  for (std::size_t i = 0; i < kRequiredFields; ++i)
    if (!seen[i]) return fail(json_read::missing_field(kFileMetaKeys[i]));
  return m;
}

}  // namespace

Result<FileMeta> file_meta_from_json(const Json& v) { return read_file_meta(v, nullptr); }

Result<FileMeta> file_meta_from_json(const Json& v, const json_read::Parsed<Json>& doc) {
  return read_file_meta(v, &doc);
}

Json to_json(const Capabilities& c) {
  Json j = Json::object();
  j["write"] = c.write;
  // Unlike FileMeta's absent values, an unset `rename` leaves its key out altogether.
  if (c.rename) j["rename"] = *c.rename;
  j["trash"] = c.trash;
  j["restore_trash"] = c.restore_trash;
  j["replace"] = c.replace;
  j["open_external"] = c.open_external;
  j["preview"] = c.preview;
  j["terminal"] = c.terminal;
  j["shell"] = c.shell;
  j["permissions"] = c.permissions;
  return j;
}

Json to_json(const Crumb& c) {
  Json j = Json::object();
  j["name"] = c.name;
  j["path"] = c.path;
  return j;
}

Json to_json(const Place& p) {
  Json j = Json::object();
  j["kind"] = p.kind;
  j["name"] = p.name;
  j["path"] = p.path;
  return j;
}

Json to_json(const Volume& v) {
  Json j = Json::object();
  j["name"] = v.name;
  j["path"] = v.path;
  j["device"] = v.device;
  j["file_system"] = v.file_system;
  j["total"] = v.total;
  j["free"] = v.free;
  j["removable"] = v.removable;
  j["kind"] = v.kind;
  return j;
}

Json to_json(const TreeSize& t) {
  Json j = Json::object();
  j["bytes"] = t.bytes;
  j["files"] = t.files;
  j["dirs"] = t.dirs;
  // Readers need this beside the counts: measure_tree sets it when a listing fails or the walk is
  // stopped, and the sums then cover only what was reached.
  j["partial"] = t.partial;
  return j;
}

Json to_json(const MatchLine& m) {
  Json j = Json::object();
  j["line"] = m.line;
  j["text"] = m.text;
  return j;
}

std::optional<std::int64_t> millis(const Result<std::chrono::system_clock::time_point>& time) {
  // The reason for the failure is dropped here; callers see only that there is no time.
  if (!time) return std::nullopt;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time->time_since_epoch()).count();
  // Division truncates toward zero: a time before 1970 counts its distance back, rounded down.
  return static_cast<std::int64_t>(ns / 1'000'000);
}

std::int64_t millis(std::int64_t seconds, std::int64_t nanoseconds) {
  // seconds * 1e9 does not fit 64 bits for every timestamp a file system can store.
  __int128 total = static_cast<__int128>(seconds) * 1'000'000'000 + nanoseconds;
  // Truncates toward zero like the overload above: -1 second plus 999,500,000 nanoseconds is
  // -500,000 nanoseconds, which gives 0 and not -1.
  __int128 ms = total / 1'000'000;
  // Seconds near the 64-bit limit give about a thousand times more milliseconds than the result
  // can hold, so the value stays at the nearest limit instead of losing its high bits in the cast.
  if (ms > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  if (ms < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

}  // namespace tovrel::vfs
