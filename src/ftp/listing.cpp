/*
 * Turns the text of an MLSD or LIST reply into sorted file entries. `parse_listing` cuts the text
 * into lines and gives each to the reader for the format its caller names; both readers fill the
 * same `LineEntry`, whose name is a view into the reply. A line yields an entry, nothing when it
 * is to be skipped, or an error that fails the whole listing, so a caller does not receive part of
 * a folder as if it were complete. Only MLSD lines can carry a time and an identity.
 */
#include "ftp/listing.hpp"

// Must stand before the include: it makes the unsuffixed pcre2 names mean the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include "core/sha256.hpp"
#include "core/text.hpp"
#include "ftp/paths.hpp"
#include "vfs/posix.hpp"

namespace tovrel::ftp {

namespace {

// Bounds on one line's match, so that no listing line, however long, makes the parse run away.
constexpr std::uint32_t kListMatchLimit = 5'000'000;
constexpr std::uint32_t kListDepthLimit = 100'000;

// The two LIST forms. Unix: type letter, size, name. DOS: "<DIR>" or size, name.
constexpr const char* kUnixLine =
    R"(^([bcdlps-])[rwxStTs-]{9}[+@.]?\s+\d+\s+\S+\s+\S+\s+(\d+)\s+[A-Za-z]{3}\s+\d{1,2}\s+(?:\d{2}:\d{2}|\d{4})\s(.+)$)";
constexpr const char* kDosLine = R"((?i)^\d{2}[-/]\d{2}[-/]\d{2,4}\s+\d{1,2}:\d{2}[AP]M\s+(<DIR>|\d+)\s+(.+)$)";

struct ListPatternFree {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};

// A line pattern compiled once per process and shared by every listing: Unicode classes, anchored at the
// line's ends (a lone line, so `$` is its very end).
class LinePattern {
 public:
  explicit LinePattern(const char* source) {
    pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(context, PCRE2_NEWLINE_LF);
    int error = 0;
    PCRE2_SIZE offset = 0;
    // `$` matches only at the very end, not before a final newline. Bytes that are not valid UTF-8
    // match nothing instead of making the call fail, so a line with such bytes in its name does
    // not match.
    code_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source), PCRE2_ZERO_TERMINATED,
                              PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_DOLLAR_ENDONLY, &error, &offset,
                              context));
    pcre2_compile_context_free(context);
    // The patterns are constants, so a failure here is a mistake in the program and not in a
    // server's answer.
    if (!code_) {
      std::fprintf(stderr, "tovrel: the FTP listing pattern does not compile at offset %zu\n",
                   static_cast<size_t>(offset));
      std::abort();
    }
    // The result is not needed: without JIT code `pcre2_match` uses the interpreter.
    pcre2_jit_compile(code_.get(), PCRE2_JIT_COMPLETE);
    match_context_ = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(match_context_, kListMatchLimit);
    pcre2_set_depth_limit(match_context_, kListDepthLimit);
  }

  // The captures 1..N of a match of the whole line, or none.
  template <std::size_t N>
  std::optional<std::array<std::string_view, N>> match(std::string_view line) const {
    // Match data is made for each call because the pattern object is shared; a match writes only
    // to its own data.
    std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data*)> data(
        pcre2_match_data_create_from_pattern(code_.get(), nullptr), pcre2_match_data_free);
    if (!data) return std::nullopt;
    auto run = [&](std::uint32_t options) {
      return pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(line.data()), line.size(), 0, options, data.get(),
                         match_context_);
    };
    int rc = run(0);
    // A long line can exhaust the small JIT stack; the interpreter keeps its backtracking on the
    // heap and gets a second try.
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT) rc = run(PCRE2_NO_JIT);
    // Reaching a match limit is treated like no match, so the line counts as not having this form.
    if (rc < 0) return std::nullopt;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    std::array<std::string_view, N> groups;
    for (std::size_t i = 0; i < N; ++i) {
      // Pair 0 is the whole match, so capture 1 sits at offsets 2 and 3. The groups are views into
      // `line`, not into the match data freed on return; N must not exceed the pattern's captures.
      const PCRE2_SIZE from = ovector[2 * (i + 1)], to = ovector[2 * (i + 1) + 1];
      if (from != PCRE2_UNSET) groups[i] = line.substr(from, to - from);
    }
    return groups;
  }

 private:
  std::unique_ptr<pcre2_code, ListPatternFree> code_;
  pcre2_match_context* match_context_ = nullptr;  // kept for the life of the process
};

// The static is built on first use, and the language makes that initialisation happen once even
// with several threads.
const LinePattern& unix_line() {
  static const LinePattern pattern(kUnixLine);
  return pattern;
}

const LinePattern& dos_line() {
  static const LinePattern pattern(kDosLine);
  return pattern;
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A decimal size that fits in 64 unsigned bits, with an optional leading "+".
Result<std::uint64_t> read_size(std::string_view s) {
  // `from_chars` does not accept a plus sign, so one is removed first; "++5" still fails the digit
  // check.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  std::uint64_t value = 0;
  if (!all_digits(s)) return fail(Error("FTP: invalid file size"));
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // 18446744073709551615 is the largest size read; one more is reported as out of range and
  // refused rather than wrapped.
  if (ec != std::errc() || end != s.data() + s.size()) return fail(Error("FTP: invalid file size"));
  return value;
}

// An MLSD "modify" value, YYYYMMDDHHMMSS[.fraction] in UTC, as milliseconds since the Unix epoch.
Result<std::int64_t> read_modify(std::string_view s) {
  auto refused = [] { return fail(Error("FTP: invalid modification time")); };
  // "20240301120000.5" is day 19783 since the epoch at 12:00, giving 1709294400000 ms plus 500 for
  // the fraction.
  if (s.size() < 14 || !all_digits(s.substr(0, 14))) return refused();
  auto number = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  std::int64_t millis = 0;
  if (s.size() > 14) {
    std::string_view fraction = s.substr(14);
    if (fraction.front() != '.' || !all_digits(fraction.substr(1))) return refused();
    fraction.remove_prefix(1);
    // Missing digits count as zero and extra ones are cut, not rounded: ".5" gives 500 and ".1239"
    // gives 123.
    for (std::size_t i = 0; i < 3; ++i) millis = millis * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  }
  using namespace std::chrono;
  const year_month_day day{year(number(0, 4)), month(static_cast<unsigned>(number(4, 2))),
                           std::chrono::day(static_cast<unsigned>(number(6, 2)))};
  const int hour = number(8, 2), minute = number(10, 2), second = number(12, 2);
  // `ok` refuses dates such as 30 February; a leap second written as 60 is refused too.
  if (!day.ok() || hour > 23 || minute > 59 || second > 59) return refused();
  const std::int64_t days = sys_days(day).time_since_epoch().count();
  return ((days * 24 + hour) * 60 + minute) * 60 * 1000 + second * 1000 + millis;
}

// An entry's identity on its server: the MLSD "unique" fact, folded into the identity record.
vfs::Identity identity_of(std::string_view unique) {
  const auto digest = core::sha256(unique);
  vfs::Identity id;
  // The first eight digest bytes fill `device` and the next eight `inode`, highest byte first.
  // Equal facts therefore give equal identities, but the numbers are not the server's own device
  // or inode.
  for (int i = 0; i < 8; ++i) {
    id.device = (id.device << 8) | digest[i];
    id.inode = (id.inode << 8) | digest[8 + i];
  }
  return id;
}

// One line read: an entry, or nothing for a line that names no entry.
struct LineEntry {
  std::string_view name;
  bool is_dir = false;
  bool is_symlink = false;
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified;
  std::optional<vfs::Identity> identity;
};

Result<std::optional<LineEntry>> mlsd_line(std::string_view line) {
  // The first space ends the facts, so "type=file;size=5; a b.txt" keeps "a b.txt" whole as the
  // name.
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return fail(Error("FTP: malformed MLSD listing"));
  std::string_view facts = line.substr(0, space);
  LineEntry entry;
  entry.name = line.substr(space + 1);
  std::optional<std::string_view> modify, size, unique;
  std::optional<std::string> type;
  while (!facts.empty()) {
    const auto semicolon = facts.find(';');
    std::string_view piece = facts.substr(0, semicolon);
    facts = semicolon == std::string_view::npos ? std::string_view() : facts.substr(semicolon + 1);
    if (piece.empty()) continue;
    const auto equals = piece.find('=');
    if (equals == std::string_view::npos) return fail(Error("FTP: malformed MLSD fact"));
    // Fact names are compared without regard to case, unknown facts are ignored, and the last of a
    // repeated fact counts. The value of "unique" keeps its case, since it is hashed as it stands.
    const std::string fact = text::ascii_lower(piece.substr(0, equals));
    const std::string_view value = piece.substr(equals + 1);
    if (fact == "modify")
      modify = value;
    else if (fact == "size")
      size = value;
    else if (fact == "type")
      type = text::ascii_lower(value);
    else if (fact == "unique")
      unique = value;
  }
  // These values are read before the type is looked at, so a bad time or size fails the listing
  // even on a "cdir" or "pdir" line.
  if (modify) entry.modified = TRY(read_modify(*modify));
  if (size) entry.size = TRY(read_size(*size));
  if (unique) entry.identity = identity_of(*unique);
  if (!type) return fail(Error("FTP: MLSD entry is missing its type"));
  if (*type == "cdir" || *type == "pdir") return std::optional<LineEntry>();
  // Link types are matched by their beginning, so anything after it, such as a target, is ignored.
  if (*type == "dir")
    entry.is_dir = true;
  else if (type->starts_with("os.unix=slink") || type->starts_with("os.unix=symlink"))
    entry.is_symlink = true;
  else if (*type != "file")
    return fail(Error("FTP: unsupported MLSD entry type"));
  return std::optional<LineEntry>(entry);
}

Result<std::optional<LineEntry>> list_line(std::string_view line) {
  if (line.starts_with("total ")) return std::optional<LineEntry>();
  LineEntry entry;
  // "-rw-r--r-- 1 ann staff 120 Mar 5 10:15 a b.txt" gives "-", "120" and "a b.txt". The date is
  // matched but not kept, so `modified` stays empty.
  if (auto unix_form = unix_line().match<3>(line)) {
    const auto [type, size, name] = *unix_form;
    if (type == "d")
      entry.is_dir = true;
    else if (type == "l")
      entry.is_symlink = true;
    else if (type != "-")
      return fail(Error("FTP: unsupported special file in LIST output"));
    entry.name = name;
    if (entry.is_symlink) {
      // LIST shows a link as "name -> target"; "cur -> v2" becomes "cur". Without an arrow the
      // name cannot be told, and the listing fails.
      const auto arrow = name.find(" -> ");
      if (arrow == std::string_view::npos) return fail(Error("FTP: ambiguous symbolic link listing"));
      entry.name = name.substr(0, arrow);
    }
    entry.size = TRY(read_size(size));
    return std::optional<LineEntry>(entry);
  }
  if (auto dos = dos_line().match<2>(line)) {
    const auto [size, name] = *dos;
    // The DOS pattern ignores case, so "<dir>" can arrive in either case.
    if (text::ascii_lower(size) == "<dir>")
      entry.is_dir = true;
    else
      entry.size = TRY(read_size(size));
    entry.name = name;
    return std::optional<LineEntry>(entry);
  }
  return fail(Error("FTP: unsupported directory listing format; enable MLSD/UTF-8 on the server"));
}

bool is_listing_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

// A slash in a name would make the joined path point into another folder, so such names are
// refused, as are backslashes, control characters and empty names.
bool representable(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t at = 0; at < name.size();) {
    const char32_t c = text::next_code_point(name, at);
    if (c == U'/' || c == U'\\' || is_listing_control(c)) return false;
  }
  return true;
}

}  // namespace

Result<std::vector<vfs::FileMeta>> parse_listing(std::string_view folder, std::string_view text, bool mlsd) {
  const std::string cleaned = TRY(clean_path(folder));
  // Every entry's path is the folder joined with its name; the entries share the folder's text.
  const vfs::FolderText folder_text(cleaned.ends_with('/') ? cleaned : cleaned + "/");
  std::vector<vfs::FileMeta> entries;
  // Holds views into the reply's characters; moving `text` forward changes only the view, so they
  // stay valid through the loop.
  std::unordered_set<std::string_view> seen;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    auto read = TRY(mlsd ? mlsd_line(line) : list_line(line));
    if (!read) continue;
    const LineEntry& e = *read;
    if (e.name == "." || e.name == "..") continue;
    // Two entries with one name would share one path, and a lookup by path could not tell them
    // apart.
    if (!representable(e.name) || !seen.insert(e.name).second)
      return fail(Error("FTP: invalid or duplicate name in directory listing"));
    vfs::FileMeta meta;
    meta.name = std::string(e.name);
    meta.path = vfs::EntryPath(folder_text, meta.name);
    meta.is_dir = e.is_dir;
    meta.is_symlink = e.is_symlink;
    meta.hidden = e.name.starts_with('.');
    // A LIST line gives folders a size as well; it is dropped so that folders report zero in both
    // formats.
    meta.size = e.is_dir ? 0 : e.size;
    meta.modified = e.modified;
    meta.identity = e.identity;
    entries.push_back(std::move(meta));
  }
  vfs::sort_entries(entries);
  return entries;
}

}  // namespace tovrel::ftp
