/*
 * Turns stored bytes into display text and edited text back into stored bytes. Previewing and
 * saving both start from TextSource::read, which follows a local link to its real file and keeps a
 * stamp of the link and of the file. The preview hands out a revision token only when the whole
 * file was read, decodes exactly and may be replaced. A save takes the lock, reads again and
 * compares that token, then encodes the text, writes a staging file beside the target, repeats the
 * link and stamp checks and only then replaces the target.
 */
#include "preview/text.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/blocking.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "operations/run.hpp"
#include "platform/leftovers.hpp"
#include "platform/native_path.hpp"
#include "preview/bounded.hpp"

namespace tovrel::preview {

namespace {

constexpr std::string_view kLocal = "local://";
// Answers a token mismatch as well as a change noticed just before the replacement.
constexpr const char* kChanged = "This file changed since it was opened. Discard your edits to see the new version.";

// The mark is compared as unsigned bytes, since a plain char holding 0xFF may be negative and
// would never equal 0xFF. Content shorter than the mark does not match.
bool starts(const std::string& b, std::initializer_list<unsigned char> mark) {
  if (b.size() < mark.size()) return false;
  std::size_t i = 0;
  for (unsigned char c : mark)
    if (static_cast<unsigned char>(b[i++]) != c) return false;
  return true;
}

// The bytes 41 00 read as little-endian, or 00 41 as big-endian, both give 0x0041. The caller
// guarantees that `at + 1` is inside the string.
std::uint16_t unit_at(const std::string& b, std::size_t at, bool little) {
  auto lo = static_cast<unsigned char>(b[at + (little ? 0 : 1)]);
  auto hi = static_cast<unsigned char>(b[at + (little ? 1 : 0)]);
  return static_cast<std::uint16_t>(hi << 8 | lo);
}

// Decodes UTF-16 units; an unpaired surrogate becomes U+FFFD, or fails the decoding when `strict`.
std::optional<std::string> from_utf16(const std::vector<std::uint16_t>& units, bool strict) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t u = units[i];
    // A high surrogate counts only with a low one right after it: D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = U+1F600, and the extra increment skips the second unit.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      text::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      if (strict) return std::nullopt;
      text::append_utf8(out, 0xFFFD);
    } else {
      text::append_utf8(out, u);
    }
  }
  return out;
}

std::vector<std::uint16_t> units_of(const std::string& b, bool little) {
  std::vector<std::uint16_t> units;
  // Starts behind the two-byte mark, which must be there; an odd last byte forms no unit and is
  // left out.
  for (std::size_t at = 2; at + 1 < b.size(); at += 2) units.push_back(unit_at(b, at, little));
  return units;
}

bool has_nul(const std::string& t) { return t.find('\0') != std::string::npos; }

// The search resumes behind the matched text in the source and never looks at inserted text, so
// turning "\n" into "\r\n" ends. `from` must not be empty, or the position would not advance.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  std::size_t at = 0;
  for (std::size_t hit; (hit = s.find(from, at)) != std::string::npos; at = hit + from.size()) {
    out.append(s, at, hit - at);
    out.append(to);
  }
  out.append(s, at);
  return out;
}

// A stamp that is still a symlink means read() found no regular local file behind it; replacing
// that entry would put a file where the link was.
Result<bool> may_save(router::VfsRouter& fs, const TextSource& source) {
  if (source.stamp.meta().is_symlink) return false;
  const router::Location target(source.target);
  if (!fs.capabilities(target).write) return false;
  return fs.replaces_files(target);
}

}  // namespace

// canonical() resolves links in every part of the path, so the lstat after it sees the final entry
// itself. A target whose name is not valid UTF-8 is refused, because it could not be carried as a
// location string.
std::optional<std::string> local_text_target(const std::string& location) {
  if (!location.starts_with(kLocal)) return std::nullopt;
  std::string path = location.substr(kLocal.size());
  auto resolved = core::run_blocking([path]() -> Result<std::string> {
    std::error_code ec;
    auto canonical = std::filesystem::canonical(path, ec);
    if (ec) return fail("no target");
    struct stat st {};
    if (::lstat(canonical.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("no target");
    return canonical.string();
  });
  if (!resolved || !text::is_valid_utf8(*resolved)) return std::nullopt;
  return std::string(kLocal) + *resolved;
}

Result<TextSource> TextSource::read(router::VfsRouter& fs, const std::string& location, const vfs::Progress& progress) {
  auto stop = progress.stop_token();
  auto meta = TRY(fs.meta(router::Location(location), stop));
  TextSource source{location, std::nullopt, operations::EntryStamp::of_entry(meta), {}, false};
  // Until a target is found, the source describes the requested entry itself. A resolved link
  // swaps in the target's stamp and location and keeps the link's own stamp apart, so that both
  // can be checked later.
  if (meta.is_symlink && !meta.is_dir) {
    if (auto target = local_text_target(location)) {
      auto target_meta = TRY(fs.meta(router::Location(*target), stop));
      source.link = operations::EntryStamp::of_entry(meta);
      source.stamp = operations::EntryStamp::of_entry(std::move(target_meta));
      source.target = *target;
    }
  }
  source.truncated = TRY(read_entry(fs, source.target, progress, &source.content, source.stamp, kTextLimit));
  // The link may have been pointed elsewhere during the read; the content would then belong to a
  // file it no longer names.
  TRY(source.check_link(fs, location, stop));
  return source;
}

std::string TextSource::revision(const std::string& bytes) const {
  if (!link) return core::sha256_hex(bytes);
  // The target's path is hashed with the bytes, so a link moved to another file of equal content
  // still gets a different token. The NUL cannot occur in a path and keeps the two parts apart.
  std::string material = target;
  material.push_back('\0');
  material += bytes;
  return "link:" + core::sha256_hex(material);
}

Result<void> TextSource::check_link(router::VfsRouter& fs, const std::string& requested, std::stop_token stop) const {
  if (!link) return {};
  // The stamp covers the link entry itself; resolving again also catches a change further along
  // the path, such as a second link behind the first.
  TRY(link->check(fs, requested, stop));
  if (local_text_target(requested) == target) return {};
  return fail(text::lossy_utf8(requested) + " changed its target");
}

std::optional<ExactText> exact_text(const std::string& b) {
  ExactText out;
  if (starts(b, {0xFF, 0xFE}) || starts(b, {0xFE, 0xFF})) {
    if (b.size() % 2 != 0) return std::nullopt;
    bool little = static_cast<unsigned char>(b[0]) == 0xFF;
    // Strict decoding: a lone surrogate shown as U+FFFD would be written back as different bytes,
    // so such a file gets no exact text.
    auto text = from_utf16(units_of(b, little), true);
    if (!text) return std::nullopt;
    out.text = std::move(*text);
    out.encoding = {TextEncoding::Kind::utf16, false, little};
  } else {
    bool bom = starts(b, {0xEF, 0xBB, 0xBF});
    std::string rest = bom ? b.substr(3) : b;
    if (!text::is_valid_utf8(rest)) return std::nullopt;
    out.text = std::move(rest);
    out.encoding = {TextEncoding::Kind::utf8, bom, false};
  }
  // The same rule as in display_text, applied after decoding because ordinary UTF-16 text is full
  // of zero bytes.
  if (has_nul(out.text)) return std::nullopt;
  // One CRLF anywhere marks the file as CRLF, and encode_text then writes every line ending that
  // way.
  out.crlf = out.text.find("\r\n") != std::string::npos;
  return out;
}

std::string encode_text(const std::string& text, const TextEncoding& encoding, bool crlf) {
  // Folding to "\n" first keeps a "\r\n" already in the edited text from becoming "\r\r\n" in the
  // next step.
  std::string t = replace_all(text, "\r\n", "\n");
  if (crlf) t = replace_all(std::move(t), "\n", "\r\n");
  std::string out;
  if (encoding.kind == TextEncoding::Kind::utf8) {
    if (encoding.bom) out = "\xEF\xBB\xBF";
    return out + t;
  }
  bool little = encoding.little_endian;
  out = little ? std::string("\xFF\xFE") : std::string("\xFE\xFF");
  auto put = [&](std::uint16_t u) {
    char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out.push_back(little ? lo : hi);
    out.push_back(little ? hi : lo);
  };
  for (std::size_t at = 0; at < t.size();) {
    char32_t cp = text::next_code_point(t, at);
    if (cp >= 0x10000) {
      // The reverse of from_utf16: U+1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give D83D
      // and whose lower ten bits 0x200 give DE00.
      cp -= 0x10000;
      put(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
      put(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      put(static_cast<std::uint16_t>(cp));
    }
  }
  return out;
}

Result<std::string> display_text(const std::string& b, bool truncated) {
  std::string text;
  if (starts(b, {0xFF, 0xFE}) || starts(b, {0xFE, 0xFF})) {
    if (!truncated && b.size() % 2 != 0) return fail("Text contains an incomplete UTF-16 character");
    auto units = units_of(b, static_cast<unsigned char>(b[0]) == 0xFF);
    // The cut at the limit can fall inside a surrogate pair; the lone first half is dropped so
    // that it does not show as U+FFFD.
    if (truncated && !units.empty() && units.back() >= 0xD800 && units.back() <= 0xDBFF) units.pop_back();
    // Without `strict` the decoding never answers none, so the result can be dereferenced
    // directly.
    text = *from_utf16(units, false);
  } else {
    text = text::lossy_utf8(starts(b, {0xEF, 0xBB, 0xBF}) ? std::string_view(b).substr(3) : std::string_view(b));
  }
  if (has_nul(text)) return fail("Binary content cannot be shown as text");
  return text;
}

Json to_json(const Content& c) {
  return Json{
      {"text", c.text}, {"truncated", c.truncated}, {"revision", c.revision ? Json(*c.revision) : Json(nullptr)}};
}

Result<Content> preview_text(router::VfsRouter& fs, const std::string& location, const vfs::Progress& progress) {
  auto source = TRY(TextSource::read(fs, location, progress));
  Content out{TRY(display_text(source.content, source.truncated)), source.truncated, std::nullopt};
  // No revision means the page can show the text but has no token to save it with. The file system
  // is asked last, only for text that could be written back.
  if (!source.truncated && exact_text(source.content) && TRY(may_save(fs, source)))
    out.revision = source.revision(source.content);
  return out;
}

Result<Saved> save_text(operations::Home& home, router::VfsRouter& fs, const std::string& location,
                        const std::string& text, const std::string& revision, operations::AppHandle app) {
  // Behind another job the wait for the lock shows as an operation the page can cancel; once the lock is
  // held, the save runs to its end.
  const auto shown = location.substr(location.find_last_of('/') + 1);
  auto lock = operations::take_turn(std::move(app), home, "Saving \u201c" + shown + "\u201d");
  if (!lock) return fail(Error::cancelled());
  auto progress = vfs::Progress::make();  // no operation id reaches it: a save is never paused or cancelled
  std::stop_token stop;
  auto source = TRY(TextSource::read(fs, location, *progress));
  // Compared under the lock against a fresh read, so another job in this home cannot change the
  // file between its own turn and this check.
  if (source.truncated || source.revision(source.content) != revision) return fail(kChanged);
  if (!TRY(may_save(fs, source))) return fail("This file cannot be saved here");
  auto exact = exact_text(source.content);
  if (!exact) return fail("This file's encoding cannot be saved");
  std::string bytes = encode_text(text, exact->encoding, exact->crlf);
  // The limit applies to encoded bytes: 200000 ASCII letters in a UTF-16 file make 400002 bytes
  // and are refused. A longer file would come back truncated at the next preview and lose its
  // token.
  if (bytes.size() > kTextLimit) return fail("Text longer than 256 KiB cannot be saved here");
  const router::Location target(source.target);
  auto parent = TRY(fs.parent_location(target, stop));
  if (!parent) return fail("Cannot save a root");
  // The staging file lies in the target's own folder, so the last step is a replacement within one
  // folder.
  auto name = TRY(vfs::free_name(fs, parent->text(),
                                 platform::leftovers::named_after("." + source.stamp.meta().name, "save"), stop));
  auto staging = TRY(fs.child(*parent, name));
  // The staging file is readable by this user alone until it is complete and takes the file's mode.
  auto writer = TRY(fs.get_private_writer(staging, stop));
  auto put_in_place = [&]() -> Result<void> {
    TRY(writer->write(std::as_bytes(std::span(bytes.data(), bytes.size())), stop));
    TRY(writer->shutdown(stop));
    // The writer is gone before the mode is set and the file is moved into place.
    writer.reset();
    const auto& mode = source.stamp.meta().mode;
    // Only the nine permission bits are carried over; set-user-ID, set-group-ID and sticky bits
    // are masked off.
    if (mode && fs.capabilities(target).permissions) TRY(fs.set_mode(staging, *mode & 0777, stop));
    // Checked as late as possible, after the slow write, to keep the time in which an outside
    // change could be overwritten short.
    if (!source.check_link(fs, location, stop)) return fail(kChanged);
    if (!source.stamp.check(fs, target, stop)) return fail(kChanged);
    return fs.replace_file(staging, target, stop);
  };
  if (auto placed = put_in_place(); !placed) {
    // A step that failed early leaves the writer open; it is released before the staging file is
    // deleted.
    writer.reset();
    (void)fs.delete_item(staging, false, stop);  // the save fails with the step's own text
    return fail(placed.error());
  }
  // The token is computed from the bytes just written, so the editor can save again without
  // another preview. For a link, both the link's location and the real file's are reported for
  // refresh.
  Saved saved{{location}, source.revision(bytes)};
  if (source.target != location) saved.changed.push_back(source.target);
  return saved;
}

}  // namespace tovrel::preview
