/*
 * Reads archives entry by entry through libarchive, whose functions are looked up at run time.
 * Opening a reader picks the format and the decompression, then hands libarchive callbacks that
 * fetch bytes from the file or from the gzip decoder. After that, control alternates: one call
 * moves to the next entry, and further calls pull that entry's data. An error raised inside a
 * callback is kept beside the library's own state, so that the caller gets it back unchanged.
 */
#include "archive/lib.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <locale.h>

#include <cstring>
#include <limits>
#include <vector>

#include "archive/gunzip.hpp"
#include "core/shared_library.hpp"

namespace tovrel::archive {

namespace {

// libarchive and its compression libraries are opened when the first archive is read rather than at
// start-up.
struct Library {
  // The types are taken from the libarchive headers, so each pointer has the signature of the
  // function it stands for.
  decltype(&archive_entry_filetype) entry_filetype;
  decltype(&archive_entry_hardlink) entry_hardlink;
  decltype(&archive_entry_mtime) entry_mtime;
  decltype(&archive_entry_mtime_is_set) entry_mtime_is_set;
  decltype(&archive_entry_mtime_nsec) entry_mtime_nsec;
  decltype(&archive_entry_pathname) entry_pathname;
  decltype(&archive_entry_pathname_utf8) entry_pathname_utf8;
  decltype(&archive_entry_perm) entry_perm;
  decltype(&archive_entry_size) entry_size;
  decltype(&archive_entry_size_is_set) entry_size_is_set;
  decltype(&archive_entry_sparse_count) entry_sparse_count;
  decltype(&archive_error_string) error_string;
  decltype(&archive_filter_bytes) filter_bytes;
  decltype(&archive_read_append_filter) read_append_filter;
  decltype(&archive_read_data) read_data;
  decltype(&archive_read_data_block) read_data_block;
  decltype(&archive_read_free) read_free;
  decltype(&archive_read_new) read_new;
  decltype(&archive_read_next_header) read_next_header;
  decltype(&archive_read_open1) read_open1;
  decltype(&archive_read_set_callback_data) read_set_callback_data;
  decltype(&archive_read_set_read_callback) read_set_read_callback;
  decltype(&archive_read_set_seek_callback) read_set_seek_callback;
  decltype(&archive_read_set_skip_callback) read_set_skip_callback;
  decltype(&archive_read_support_format_7zip) read_support_format_7zip;
  decltype(&archive_read_support_format_cab) read_support_format_cab;
  decltype(&archive_read_support_format_raw) read_support_format_raw;
  decltype(&archive_read_support_format_tar) read_support_format_tar;
  decltype(&archive_read_support_format_zip_seekable) read_support_format_zip_seekable;
  decltype(&archive_set_error) set_error;
};

// Both statics are made on the first call, and the outcome is kept: after a failure every later
// call answers the same error without trying again. The library object is static too, because the
// function pointers are of use only while it stays loaded.
const Result<Library>& loaded_library() {
  static core::SharedLibrary library(TOVREL_LIBARCHIVE_SONAME);
  static const Result<Library> loaded = []() -> Result<Library> {
    Library l{};
// The name serves as field and as symbol: `entry_size` fills `l.entry_size` from
// "archive_entry_size". The first symbol not found ends the lambda with its error, so a loaded
// table has no gaps.
#define TOVREL_ARCHIVE_FUNCTION(name) l.name = TRY(library.function<decltype(&archive_##name)>("archive_" #name))
    TOVREL_ARCHIVE_FUNCTION(entry_filetype);
    TOVREL_ARCHIVE_FUNCTION(entry_hardlink);
    TOVREL_ARCHIVE_FUNCTION(entry_mtime);
    TOVREL_ARCHIVE_FUNCTION(entry_mtime_is_set);
    TOVREL_ARCHIVE_FUNCTION(entry_mtime_nsec);
    TOVREL_ARCHIVE_FUNCTION(entry_pathname);
    TOVREL_ARCHIVE_FUNCTION(entry_pathname_utf8);
    TOVREL_ARCHIVE_FUNCTION(entry_perm);
    TOVREL_ARCHIVE_FUNCTION(entry_size);
    TOVREL_ARCHIVE_FUNCTION(entry_size_is_set);
    TOVREL_ARCHIVE_FUNCTION(entry_sparse_count);
    TOVREL_ARCHIVE_FUNCTION(error_string);
    TOVREL_ARCHIVE_FUNCTION(filter_bytes);
    TOVREL_ARCHIVE_FUNCTION(read_append_filter);
    TOVREL_ARCHIVE_FUNCTION(read_data);
    TOVREL_ARCHIVE_FUNCTION(read_data_block);
    TOVREL_ARCHIVE_FUNCTION(read_free);
    TOVREL_ARCHIVE_FUNCTION(read_new);
    TOVREL_ARCHIVE_FUNCTION(read_next_header);
    TOVREL_ARCHIVE_FUNCTION(read_open1);
    TOVREL_ARCHIVE_FUNCTION(read_set_callback_data);
    TOVREL_ARCHIVE_FUNCTION(read_set_read_callback);
    TOVREL_ARCHIVE_FUNCTION(read_set_seek_callback);
    TOVREL_ARCHIVE_FUNCTION(read_set_skip_callback);
    TOVREL_ARCHIVE_FUNCTION(read_support_format_7zip);
    TOVREL_ARCHIVE_FUNCTION(read_support_format_cab);
    TOVREL_ARCHIVE_FUNCTION(read_support_format_raw);
    TOVREL_ARCHIVE_FUNCTION(read_support_format_tar);
    TOVREL_ARCHIVE_FUNCTION(read_support_format_zip_seekable);
    TOVREL_ARCHIVE_FUNCTION(set_error);
#undef TOVREL_ARCHIVE_FUNCTION
    return l;
  }();
  return loaded;
}

// The loaded library: every caller runs inside a reader that loaded it when it was opened.
const Library& lib() { return *loaded_library(); }

// Names are read in UTF-8 whatever the process's locale: the archive library converts the Unicode
// names of 7z archives and cabinets to the calling thread's character set, and keeps the bytes of tar
// names as they are under it.
class Utf8Names {
 public:
  // The locale object is made once and shared, while `uselocale` switches the calling thread
  // alone. When it cannot be made, `previous_` stays zero and the thread keeps its locale.
  Utf8Names() {
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8) previous_ = uselocale(utf8);
  }
  ~Utf8Names() {
    if (previous_) uselocale(previous_);
  }
  // A copy would restore the earlier locale a second time, perhaps after other code had changed
  // it.
  Utf8Names(const Utf8Names&) = delete;
  Utf8Names& operator=(const Utf8Names&) = delete;

 private:
  locale_t previous_ = static_cast<locale_t>(0);
};

}  // namespace

// What libarchive's callbacks work on. The library holds a bare pointer to it, so it has to stay
// at one address until the archive handle is freed.
struct EntryReader::Callbacks {
  std::shared_ptr<const ArchiveFile> file;
  ReadHook hook;
  // The file offset of the next raw read; it plays no part when `gunzip` is set.
  std::uint64_t position = 0;
  // Libarchive reads the bytes in place, so they must stay untouched until it asks for the next
  // piece.
  std::vector<std::byte> buffer = std::vector<std::byte>(65536);
  std::optional<Error> error;  // the hook's or the file's error that stopped a read
  // A gzip stream is decoded here and the library reads the decoded bytes (without seeking or skipping).
  std::unique_ptr<Gunzip> gunzip;

  // Answers the number of bytes at `*out`, 0 at the end of the input and -1 on failure. The error
  // goes to two places: `c.error` keeps it whole for `failure`, and `set_error` gives the library
  // its text.
  static la_ssize_t read(struct ::archive* a, void* self, const void** out) {
    auto& c = *static_cast<Callbacks*>(self);
    if (c.gunzip) {
      auto decoded = c.gunzip->read();
      if (!decoded) {
        c.error = decoded.error();
        lib().set_error(a, EIO, "%s", decoded.error().message.c_str());
        return -1;
      }
      *out = decoded->data();
      // The decoder's empty span at the end of its stream becomes the 0 that libarchive takes as
      // the end.
      return static_cast<la_ssize_t>(decoded->size());
    }
    std::uint64_t size = c.file->size();
    // A seek may have gone past the end; without this test the subtraction below would wrap round.
    if (c.position >= size) return 0;
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(c.buffer.size(), size - c.position));
    auto r = c.file->read_at(c.position, std::span(c.buffer).first(n), c.hook);
    if (!r) {
      c.error = r.error();
      lib().set_error(a, EIO, "%s", r.error().message.c_str());
      return -1;
    }
    c.position += n;
    *out = c.buffer.data();
    return static_cast<la_ssize_t>(n);
  }
  // Only moves `position`; the next read does the work. In a file of 1000 bytes, an offset of -22
  // from the end gives 978. A target past the end is accepted and then reads as the end of the
  // input.
  static la_int64_t seek(struct ::archive*, void* self, la_int64_t offset, int whence) {
    auto& c = *static_cast<Callbacks*>(self);
    std::int64_t base = whence == SEEK_SET   ? 0
                        : whence == SEEK_CUR ? static_cast<std::int64_t>(c.position)
                                             : static_cast<std::int64_t>(c.file->size());
    std::int64_t to = base + offset;
    if (to < 0) return ARCHIVE_FATAL;
    c.position = static_cast<std::uint64_t>(to);
    return to;
  }
  // Goes no further than the end of the file and reports the distance really covered: at 900 of
  // 1000 bytes, a request for 500 moves 100 and answers 100.
  static la_int64_t skip(struct ::archive*, void* self, la_int64_t request) {
    auto& c = *static_cast<Callbacks*>(self);
    std::uint64_t size = c.file->size();
    std::uint64_t left = c.position < size ? size - c.position : 0;
    std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(request), left);
    c.position += n;
    return static_cast<la_int64_t>(n);
  }
};

namespace {

int filter_code(Compression c) {
  switch (c) {
    case Compression::Gzip: return ARCHIVE_FILTER_GZIP;
    case Compression::Bzip2: return ARCHIVE_FILTER_BZIP2;
    case Compression::Xz: return ARCHIVE_FILTER_XZ;
    case Compression::Zstd: return ARCHIVE_FILTER_ZSTD;
    case Compression::Lzip: return ARCHIVE_FILTER_LZIP;
    case Compression::Lzma: return ARCHIVE_FILTER_LZMA;
  }
  // Reached only by a value outside the enumeration.
  return ARCHIVE_FILTER_NONE;
}

}  // namespace

// A callback's error comes first, because the library knows only its text and would lose, for
// instance, that the read was cancelled. The fallback serves when the library gives no text or an
// empty one.
Error EntryReader::failure(const char* fallback) const {
  if (cb_->error) return *cb_->error;
  const char* text = lib().error_string(a_);
  return Error(text && *text ? text : fallback);
}

// Formats, filter and callbacks all have to be set before `read_open1`, which already reads from
// the input. On an early return the destructor of `r` frees the handle.
Result<std::unique_ptr<EntryReader>> EntryReader::open(std::shared_ptr<const ArchiveFile> file, const Format& format,
                                                       bool tar, ReadHook hook) {
  // Must come before any use of `lib()`, which dereferences the result unchecked.
  if (const Result<Library>& loaded = loaded_library(); !loaded) return fail(loaded.error());
  Utf8Names names;
  std::unique_ptr<EntryReader> r(new EntryReader());
  r->format_ = format;
  r->cb_ = std::make_unique<Callbacks>();
  r->cb_->file = std::move(file);
  r->cb_->hook = std::move(hook);
  r->a_ = lib().read_new();
  if (!r->a_) return fail(Error("out of memory"));
  switch (format.kind) {
    case Format::Kind::Tar: lib().read_support_format_tar(r->a_); break;
    case Format::Kind::Compressed:
      // For gzip no filter is added: the library is given decoded bytes and sees a plain stream.
      // Other compressions use the library's own filter, and anything but ARCHIVE_OK, a warning
      // included, is refused.
      if (format.compression == Compression::Gzip)
        r->cb_->gunzip = TRY(Gunzip::open(r->cb_->file, r->cb_->hook));
      else if (lib().read_append_filter(r->a_, filter_code(format.compression)) != ARCHIVE_OK)
        return fail(r->failure("unsupported compression"));
      if (tar) {
        lib().read_support_format_tar(r->a_);
      } else {
        // The raw format presents the whole decoded stream as one entry; `raw_` tells `next` to
        // disregard the details libarchive makes up for it.
        lib().read_support_format_raw(r->a_);
        r->raw_ = true;
      }
      break;
    case Format::Kind::SevenZip: lib().read_support_format_7zip(r->a_); break;
    case Format::Kind::Cab: lib().read_support_format_cab(r->a_); break;
    case Format::Kind::Zip: lib().read_support_format_zip_seekable(r->a_); break;
  }
  lib().read_set_callback_data(r->a_, r->cb_.get());
  lib().read_set_read_callback(r->a_, &Callbacks::read);
  // With gzip, `position` says nothing about the decoded stream, so the library gets no way to
  // seek or skip and reads straight through.
  if (!r->cb_->gunzip) {
    lib().read_set_seek_callback(r->a_, &Callbacks::seek);
    lib().read_set_skip_callback(r->a_, &Callbacks::skip);
  }
  if (lib().read_open1(r->a_) != ARCHIVE_OK) return fail(r->failure("unrecognized archive format"));
  return r;
}

// The handle is freed here, before the members go, since it still points to the callbacks. It is
// null when `read_new` failed.
EntryReader::~EntryReader() {
  if (a_) lib().read_free(a_);
}

Result<std::optional<Member>> EntryReader::next() {
  Member m;
  if (!TRY(next(m))) return std::optional<Member>();
  return std::optional<Member>(std::move(m));
}

// Moves to the next entry and answers false at the end. Every field of `m` is set or reset, so
// that a record reused from entry to entry carries nothing over.
Result<bool> EntryReader::next(Member& m) {
  Utf8Names names;
  struct archive_entry* e = nullptr;
  int rc = lib().read_next_header(a_, &e);
  if (rc == ARCHIVE_EOF) return false;
  // Worse results have lower codes: ARCHIVE_WARN is -20 and ARCHIVE_FAILED -25, so an entry that
  // came with a warning is still used.
  if (rc < ARCHIVE_WARN) return fail(failure("cannot read the archive"));
  bool unicode = format_.kind == Format::Kind::SevenZip || format_.kind == Format::Kind::Cab;
  // 7z and cabinet names are stored as Unicode, so UTF-8 is asked for first; other formats give
  // their stored bytes first. Each falls back on the other form, and a name found in neither is
  // left empty.
  const char* name = unicode ? lib().entry_pathname_utf8(e) : lib().entry_pathname(e);
  if (!name) name = unicode ? lib().entry_pathname(e) : lib().entry_pathname_utf8(e);
  // The name's room is kept from entry to entry.
  if (raw_ || !name)
    m.name.clear();
  else
    m.name.assign(name);
  m.size.reset();
  if (lib().entry_size_is_set(e) && lib().entry_size(e) >= 0 && !raw_)
    m.size = static_cast<std::uint64_t>(lib().entry_size(e));
  m.modified.reset();
  if (lib().entry_mtime_is_set(e) && !raw_) {
    // Seconds and nanoseconds become milliseconds: 1700 s and 250,000,000 ns give 1,700,250. A
    // time before 1970 or one that overflows leaves `modified` absent.
    std::int64_t s = lib().entry_mtime(e);
    std::int64_t ms = 0;
    if (s >= 0 && !__builtin_mul_overflow(s, 1000, &ms) &&
        !__builtin_add_overflow(ms, lib().entry_mtime_nsec(e) / 1'000'000, &ms))
      m.modified = ms;
  }
  m.mode.reset();
  if (format_.kind != Format::Kind::Cab && !raw_) m.mode = static_cast<std::uint32_t>(lib().entry_perm(e));
  auto type = lib().entry_filetype(e);
  // Links and sparse files are tested before the type, because they can be reported as regular
  // files and would then pass for plain ones. ContiguousFile and Header are never answered here.
  if (lib().entry_hardlink(e) || lib().entry_sparse_count(e) > 0)
    m.kind = MemberKind::Special;
  else if (type == AE_IFDIR)
    m.kind = MemberKind::Folder;
  else if (type == AE_IFREG || raw_)
    m.kind = MemberKind::File;
  else
    m.kind = MemberKind::Special;
  return true;
}

// Answers 0 at the end of the entry's data, but also for an empty `into`, so callers must pass
// room to tell the two apart. A warning ends the data as well.
Result<std::size_t> EntryReader::read(std::span<std::byte> into) {
  if (into.empty()) return 0;
  Utf8Names names;
  for (;;) {
    la_ssize_t n = lib().read_data(a_, into.data(), into.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (n == ARCHIVE_RETRY) continue;
    if (n == ARCHIVE_WARN) return 0;
    return fail(failure("cannot read the archive"));
  }
}

// Hands out the library's own memory without a copy, valid until the next call on the reader. The
// offset is the block's place within the entry, so a gap between blocks shows as a jump.
Result<std::optional<DataBlock>> EntryReader::block() {
  Utf8Names names;
  for (;;) {
    const void* data = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    int rc = lib().read_data_block(a_, &data, &size, &offset);
    if (rc == ARCHIVE_RETRY) continue;
    if (rc == ARCHIVE_EOF || rc == ARCHIVE_WARN) return std::optional<DataBlock>();
    if (rc < ARCHIVE_WARN) return fail(failure("cannot read the archive"));
    // Checked before the cast below, which would turn a negative offset into a huge one.
    if (offset < 0) return fail(Error("cannot read the archive"));
    return std::optional<DataBlock>(
        DataBlock{static_cast<std::uint64_t>(offset), std::span(static_cast<const std::byte*>(data), size)});
  }
}

// Filter 0 is the last in the chain, so this counts bytes after decompression; a negative answer
// becomes 0.
std::uint64_t EntryReader::decoded() const {
  auto n = lib().filter_bytes(a_, 0);
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

// Opens a raw reader of its own and uses up its start, so the caller has to open another to read
// the contents.
Result<bool> sniff_tar(std::shared_ptr<const ArchiveFile> file, Compression compression, ReadHook hook) {
  auto r = TRY(
      EntryReader::open(std::move(file), Format{Format::Kind::Compressed, false, compression}, false, std::move(hook)));
  auto first = TRY(r->next());
  if (!first) return false;
  std::vector<std::byte> head(512);
  std::size_t got = 0;
  // One read may bring less than asked for, so it is repeated until the block is full or the data
  // ends.
  while (got < head.size()) {
    auto n = TRY(r->read(std::span(head).subspan(got)));
    if (n == 0) break;
    got += n;
  }
  // The tar magic stands at bytes 257 to 261, hence at least 262 bytes. A tar without it is
  // answered as false.
  return got >= 262 && std::memcmp(head.data() + 257, "ustar", 5) == 0;
}

}  // namespace tovrel::archive
