/*
 * Finds a book's cover by reading the EPUB as a zip archive. Archive::open loads the central
 * directory, after which read extracts members by name under a size limit. cover goes from the
 * container to the package document, whose start tags are collected into a flat list, and looks
 * there for a picture item. Failing that, it searches the cover page and the first reading-order
 * page for an image. References are turned into member names by resolve, relative to the document
 * that holds them.
 */
#include "preview/epub.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include <expat.h>
#include <zlib.h>

#include "core/text.hpp"
#include "platform/os_error.hpp"

namespace tovrel::preview::epub {

namespace {

// Reads n bytes, at most 4, as a little-endian number by starting from the highest: 50 4B 03 04
// gives 0x04034b50. There is no bounds check, so callers make sure at + n lies inside b.
std::uint32_t le(std::string_view b, std::size_t at, unsigned n) {
  std::uint32_t v = 0;
  for (unsigned i = n; i-- > 0;) v = v << 8 | std::uint8_t(b[at + i]);
  return v;
}

// Values taken from the central directory. The sizes in a local header may be zero when the
// archive was written as a stream, so read relies on these; local is the offset of that header.
struct Member {
  std::uint16_t method = 0;
  std::uint32_t compressed = 0;
  std::uint32_t size = 0;
  std::uint32_t local = 0;
};

}  // namespace

// A zip archive read from a local file: its central directory, and members read on demand.
class Archive {
 public:
  ~Archive() {
    if (fd_ >= 0) ::close(fd_);
  }
  Result<void> open(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return fail(Error(platform::os_error_text(errno), errno));
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return fail(Error(platform::os_error_text(errno), errno));
    size_ = static_cast<std::uint64_t>(st.st_size);
    if (auto read = directory(); !read) return fail("Not an EPUB: " + read.error().message);
    return {};
  }
  // Extracts one member, stored (method 0) or deflated (method 8). The declared size gives an
  // early refusal, but it may be wrong, so the bytes actually produced are held to the limit as
  // well.
  Result<std::string> read(const std::string& name, std::uint64_t limit) {
    auto it = members_.find(name);
    if (it == members_.end()) return fail(text::lossy_utf8(name) + ": no such member in the archive");
    const Member& m = it->second;
    if (m.size > limit) return fail(text::lossy_utf8(name) + " is too large");
    std::string head = TRY(bytes(m.local, 30));
    if (le(head, 0, 4) != 0x04034b50) return fail(text::lossy_utf8(name) + ": damaged local header");
    // The name and extra lengths come from the local header because its extra field may differ
    // from the directory's. With the header at 100, a name of 8 and an extra of 4, the data starts
    // at 142.
    std::uint64_t data = std::uint64_t(m.local) + 30 + le(head, 26, 2) + le(head, 28, 2);
    std::string out;
    out.reserve(m.size);
    if (m.method == 0) {
      // One byte past the limit is enough for the final size test to refuse the member.
      std::uint64_t take = std::min<std::uint64_t>(m.compressed, limit + 1);
      out = TRY(bytes(data, take));
    } else if (m.method == 8) {
      z_stream z{};
      // Negative window bits select raw deflate, as zip members carry no zlib header or checksum
      // trailer.
      if (inflateInit2(&z, -15) != Z_OK) return fail("Cannot start decompressing " + text::lossy_utf8(name));
      std::uint64_t at = data, left = m.compressed;
      char in[8192], chunk[65536];
      int status = Z_OK;
      while (status != Z_STREAM_END && out.size() <= limit) {
        if (z.avail_in == 0) {
          if (left == 0) break;
          std::size_t n = std::min<std::uint64_t>(sizeof in, left);
          auto got = bytes(at, n);
          if (!got) {
            inflateEnd(&z);
            return fail(got.error());
          }
          std::memcpy(in, got->data(), n);
          at += n, left -= n;
          z.next_in = reinterpret_cast<Bytef*>(in);
          z.avail_in = static_cast<uInt>(n);
        }
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof chunk;
        status = inflate(&z, Z_NO_FLUSH);
        // Z_BUF_ERROR only says that no progress was possible with the present buffers; the next
        // pass supplies more input, if there is some.
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
          std::string message = z.msg ? z.msg : "damaged compressed data";
          inflateEnd(&z);
          return fail(text::lossy_utf8(name) + ": " + message);
        }
        std::size_t produced = sizeof chunk - z.avail_out;
        // Output stops at limit + 1 bytes, which bounds memory for highly compressed data and
        // still lets the test after the loop see the excess.
        out.append(chunk, std::min<std::uint64_t>(produced, limit + 1 - out.size()));
        if (status == Z_BUF_ERROR && z.avail_in == 0 && left == 0) break;
      }
      inflateEnd(&z);
      // Stopping because of the limit is not an early end; that case is reported as too large
      // below.
      if (status != Z_STREAM_END && out.size() <= limit)
        return fail(text::lossy_utf8(name) + ": the compressed data ends early");
    } else {
      return fail(text::lossy_utf8(name) + ": unsupported compression method");
    }
    if (out.size() > limit) return fail(text::lossy_utf8(name) + " is too large");
    return out;
  }

 private:
  Result<std::string> bytes(std::uint64_t at, std::uint64_t n) {
    // Comparing n with the remaining length avoids overflow in at + n. For a size of 100, at 90
    // and n 20 is refused because only 10 bytes remain.
    if (at > size_ || n > size_ - at) return fail("the archive is cut short");
    std::string out(static_cast<std::size_t>(n), '\0');
    std::size_t got = 0;
    while (got < n) {
      ssize_t r = ::pread(fd_, out.data() + got, n - got, static_cast<off_t>(at + got));
      if (r < 0) return fail(Error(platform::os_error_text(errno), errno));
      if (r == 0) return fail("the archive is cut short");
      got += static_cast<std::size_t>(r);
    }
    return out;
  }
  Result<void> directory() {
    // The end record is 22 bytes plus a comment of up to 65535, so it must begin within the last
    // 65557 bytes.
    std::uint64_t tail = std::min<std::uint64_t>(size_, 65557);
    std::string end = TRY(bytes(size_ - tail, tail));
    std::size_t at = std::string::npos;
    // Searches backwards, so the match nearest the end wins. A tail of 100 bytes is first tested
    // at 78, the last place a whole record fits; a tail under 22 bytes skips the loop.
    for (std::size_t i = end.size() >= 22 ? end.size() - 22 + 1 : 0; i-- > 0;)
      if (le(end, i, 4) == 0x06054b50) {
        at = i;
        break;
      }
    if (at == std::string::npos) return fail("no end of central directory");
    std::uint32_t count = le(end, at + 10, 2), dir_size = le(end, at + 12, 4), dir_at = le(end, at + 16, 4);
    std::string dir = TRY(bytes(dir_at, dir_size));
    std::size_t p = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      // p never passes dir.size(), because the length test below covers the whole entry before p
      // advances; the subtraction therefore cannot wrap.
      if (dir.size() - p < 46 || le(dir, p, 4) != 0x02014b50) return fail("damaged central directory");
      Member m{static_cast<std::uint16_t>(le(dir, p + 10, 2)), le(dir, p + 20, 4), le(dir, p + 24, 4),
               le(dir, p + 42, 4)};
      std::size_t name_len = le(dir, p + 28, 2), extra = le(dir, p + 30, 2), comment = le(dir, p + 32, 2);
      if (dir.size() - p - 46 < name_len + extra + comment) return fail("damaged central directory");
      // emplace keeps the first entry when a name occurs twice.
      members_.emplace(dir.substr(p + 46, name_len), m);
      p += 46 + name_len + extra + comment;
    }
    return {};
  }

  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::map<std::string, Member> members_;
};

namespace {

Result<std::string> read_text(Archive& archive, const std::string& name) {
  return text::lossy_utf8(TRY(archive.read(name, kXmlLimit)));
}

// Drops a namespace prefix, so "opf:item" becomes "item". last chooses which colon ends the prefix
// when there are several.
std::string strip_prefix(const std::string& name, bool last) {
  auto colon = last ? name.rfind(':') : name.find(':');
  return colon == std::string::npos ? name : name.substr(colon + 1);
}

struct Collected {
  std::vector<Tag> tags;
};

// Expat passes attributes as alternating names and values ended by a null. Tags are appended in
// document order without their nesting, and attributes that share a name after stripping overwrite
// one another.
void on_start(void* data, const XML_Char* name, const XML_Char** attrs) {
  auto* c = static_cast<Collected*>(data);
  Tag tag{strip_prefix(name, false), {}};
  for (int i = 0; attrs[i]; i += 2) {
    std::string value = attrs[i + 1];
    // Expat already turns literal tabs and line breaks into spaces, but those written as character
    // references arrive unchanged.
    std::replace_if(
        value.begin(), value.end(), [](char ch) { return ch == '\t' || ch == '\n' || ch == '\r'; }, ' ');
    tag.attrs[strip_prefix(attrs[i], true)] = std::move(value);
  }
  c->tags.push_back(std::move(tag));
}

std::string attr(const Tag& t, const char* name) {
  auto it = t.attrs.find(name);
  return it == t.attrs.end() ? std::string() : it->second;
}

// Compares whole blank-separated words. In "nav cover-image" the blank at 3 ends "nav", start
// moves to 4, and the last word is compared after the loop.
bool has_token(const std::string& list, std::string_view token) {
  std::size_t start = 0, p = 0;
  while (p < list.size()) {
    std::size_t before = p;
    if (text::is_white_space(text::next_code_point(list, p))) {
      if (std::string_view(list).substr(start, before - start) == token) return true;
      start = p;
    }
  }
  return std::string_view(list).substr(start) == token;
}

}  // namespace

// Returns start tags only. A page that is not well-formed still yields the tags before its error,
// and an empty list also results when no parser can be created.
std::vector<Tag> tags(const std::string& text) {
  Collected c;
  XML_Parser parser = XML_ParserCreate("UTF-8");
  if (!parser) return {};
  XML_SetUserData(parser, &c);
  XML_SetStartElementHandler(parser, on_start);
  // No external entities are ever fetched; a parse error keeps what was read before it.
  (void)XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE);
  XML_ParserFree(parser);
  return std::move(c.tags);
}

// Turns a reference into an archive member name. From base "OEBPS/content.opf",
// "../img/a%20b.png#x" loses its fragment, decodes to "../img/a b.png", and ".." removes "OEBPS",
// giving "img/a b.png".
std::string resolve(const std::string& base, const std::string& href) {
  std::string cut = href.substr(0, href.find_first_of("#?"));
  std::string decoded;
  for (std::size_t i = 0; i < cut.size(); ++i) {
    auto hex = [](char ch) -> int {
      if (ch >= '0' && ch <= '9') return ch - '0';
      if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
      if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
      return -1;
    };
    // A percent sign without two hex digits after it is kept as an ordinary character.
    if (cut[i] == '%' && i + 2 < cut.size() + 0 && hex(cut[i + 1]) >= 0 && hex(cut[i + 2]) >= 0) {
      decoded.push_back(static_cast<char>(hex(cut[i + 1]) * 16 + hex(cut[i + 2])));
      i += 2;
    } else {
      decoded.push_back(cut[i]);
    }
  }
  // If decoding produced invalid UTF-8, the reference is used as it was written.
  if (!text::is_valid_utf8(decoded)) decoded = cut;
  std::vector<std::string> parts;
  auto split = [](const std::string& s) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (std::size_t slash; (slash = s.find('/', at)) != std::string::npos; at = slash + 1)
      out.push_back(s.substr(at, slash - at));
    out.push_back(s.substr(at));
    return out;
  };
  // A leading slash means the archive root, so the base folder is left out.
  if (auto slash = base.rfind('/'); slash != std::string::npos && !decoded.starts_with('/'))
    parts = split(base.substr(0, slash));
  for (auto& part : split(decoded)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Going above the root is ignored, so the name cannot begin with "..".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
  return out;
}

Result<std::string> cover(const std::string& path) {
  Archive archive;
  TRY(archive.open(path));
  auto container = tags(TRY(read_text(archive, "META-INF/container.xml")));
  auto rootfile = std::find_if(container.begin(), container.end(), [](const Tag& t) { return t.name == "rootfile"; });
  if (rootfile == container.end() || !rootfile->attrs.contains("full-path"))
    return fail("The EPUB names no package file");
  const std::string package = rootfile->attrs.at("full-path");
  auto doc = tags(TRY(read_text(archive, package)));
  // These pointers refer into doc, which must stay unchanged while they are in use.
  std::vector<const Tag*> items;
  for (const auto& t : doc)
    if (t.name == "item") items.push_back(&t);
  const Tag* chosen = nullptr;
  // A: the item marked cover-image.
  for (const Tag* item : items)
    if (has_token(attr(*item, "properties"), "cover-image")) {
      chosen = item;
      break;
    }
  // B: the item the first meta named cover points at, when it is a picture.
  if (!chosen) {
    auto meta = std::find_if(doc.begin(), doc.end(),
                             [](const Tag& t) { return t.name == "meta" && attr(t, "name") == "cover"; });
    if (meta != doc.end()) {
      std::string id = attr(*meta, "content");
      // The first item with the id settles this step: if it is not a picture, chosen stays null
      // and step C follows.
      for (const Tag* item : items)
        if (attr(*item, "id") == id) {
          if (attr(*item, "media-type").starts_with("image/")) chosen = item;
          break;
        }
    }
  }
  // C: a picture whose id or name says cover.
  if (!chosen)
    for (const Tag* item : items)
      if (attr(*item, "media-type").starts_with("image/") &&
          (text::to_lower(attr(*item, "id")).find("cover") != std::string::npos ||
           text::to_lower(attr(*item, "href")).find("cover") != std::string::npos)) {
        chosen = item;
        break;
      }
  // Once an item is chosen its read is final: an error is returned and the pages are not tried.
  if (chosen) return archive.read(resolve(package, attr(*chosen, "href")), kPictureLimit);
  // Pages: the guide's cover page, then the first page of the reading order.
  std::vector<std::string> pages;
  for (const auto& t : doc)
    if (t.name == "reference" && attr(t, "type") == "cover") {
      pages.push_back(resolve(package, attr(t, "href")));
      break;
    }
  // Only the first itemref counts, even when its idref matches no item.
  for (const auto& t : doc)
    if (t.name == "itemref") {
      std::string idref = attr(t, "idref");
      for (const Tag* item : items)
        if (attr(*item, "id") == idref) {
          pages.push_back(resolve(package, attr(*item, "href")));
          break;
        }
      break;
    }
  for (const auto& page : pages) {
    auto body = read_text(archive, page);
    // An unreadable page is skipped, so the next candidate still gets a chance.
    if (!body) continue;
    for (const auto& t : tags(*body)) {
      std::string src;
      // The second form is SVG's image element; its xlink:href was stored as "href" by on_start.
      if (t.name == "img" && t.attrs.contains("src"))
        src = attr(t, "src");
      else if (t.name == "image" && t.attrs.contains("href"))
        src = attr(t, "href");
      else
        continue;
      return archive.read(resolve(page, src), kPictureLimit);
    }
  }
  return fail("This EPUB has no cover picture");
}

}  // namespace tovrel::preview::epub
