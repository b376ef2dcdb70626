/*
 * Turns a location into a PNG in the cache folder and answers its path. made_thumbnail hashes the
 * entry's metadata into a file name and returns at once if that file exists; otherwise it waits
 * for a permit, renders by kind, and write_png renames the result into place and updates the count
 * that decides when to prune. Previews is shared between calls: cache_mu guards its counters,
 * while the permit pools bound how many renderings run together. Cancellation is tested between
 * the long steps, through the operation's progress.
 */
#include "preview/thumbnails.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <variant>
#include <vector>

#include "core/sha256.hpp"
#include "core/text.hpp"
#include "operations/stamps.hpp"
#include "operations/task.hpp"
#include "platform/os_error.hpp"
#include "preview/bounded.hpp"
#include "preview/epub.hpp"
#include "preview/image.hpp"
#include "preview/pdf_render.hpp"
#include "preview/temp_folder.hpp"
#include "preview/video_thumb.hpp"
#include "router/location.hpp"

namespace tovrel::preview {

namespace fs = std::filesystem;

std::optional<Permits::Held> Permits::take(std::stop_token stop) {
  std::unique_lock lock(mu_);
  // The wait reports failure only if the token is stopped while no permit is free. With one free
  // it succeeds even after a stop, so callers still have to test for cancellation.
  if (!cv_.wait(lock, stop, [this] { return free_ > 0; })) return std::nullopt;
  --free_;
  return Held(this);
}

unsigned Permits::available() {
  std::lock_guard lock(mu_);
  return free_;
}

void Permits::give_back() {
  {
    std::lock_guard lock(mu_);
    ++free_;
  }
  // One returned permit can serve one waiter, and notifying after the unlock lets that waiter take
  // the mutex straight away.
  cv_.notify_one();
}

ThumbnailKind thumbnail_kind(const std::string& location) {
  // Without a dot the whole location is compared. A dot in a folder name, as in "a.b/c", gives
  // "b/c", which matches nothing and falls through to picture, the kind for anything unrecognised.
  auto dot = location.rfind('.');
  std::string ext = dot == std::string::npos ? location : location.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
  if (ext == "pdf") return ThumbnailKind::pdf;
  if (ext == "mkv" || ext == "mp4" || ext == "m4v" || ext == "mov") return ThumbnailKind::video;
  if (ext == "epub") return ThumbnailKind::epub;
  return ThumbnailKind::picture;
}

namespace {

std::string quoted_identity(const std::string& identity) {
  std::string out = "\"";
  for (unsigned char c : identity) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char buf[12];
      std::snprintf(buf, sizeof buf, "\\u{%x}", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

Result<void> cancelled_check(const vfs::Progress& progress) {
  if (progress.cancelled()) return fail(Error::cancelled());
  return {};
}

// Counts one more file written into the cache, and prunes it when it may hold more than it keeps.
Result<void> count_written(Previews& previews) {
  std::uint64_t listing = 0;
  {
    std::lock_guard lock(previews.cache_mu);
    ++previews.written;
    if (previews.cache_count) ++*previews.cache_count;
    // The first write always lists, as there is no count yet. After that a cache of 300 files is
    // listed again at the 64th write, while one holding 1000 is listed at the next write, which
    // makes 1001.
    if (previews.cache_count && *previews.cache_count <= kCacheFiles &&
        previews.written - previews.written_at_listing < kRecount)
      return {};
    // Both values are set under the lock before the listing starts, so writes finishing meanwhile
    // can be told apart by their number.
    listing = previews.written_at_listing = previews.written;
  }
  // The lock is not held during the listing, so other thumbnails can finish. If 300 entries are
  // left and two writes ended meanwhile, the count becomes 302; a file the listing did see is
  // counted twice, which only brings the next listing forward.
  std::size_t left = TRY(prune(previews.cache_dir));
  std::lock_guard lock(previews.cache_mu);
  // Writes of other thumbnails while the folder was listed may be missing from it: counted on top.
  previews.cache_count = left + (previews.written - listing);
  return {};
}

// Writes a complete PNG under its cache name: a private temporary file in the cache folder, renamed.
Result<std::string> write_png(Previews& previews, const fs::path& target, const std::string& png) {
  const fs::path& cache_dir = previews.cache_dir;
  std::error_code ec;
  fs::create_directories(cache_dir, ec);
  if (ec) return fail(Error(platform::os_error_text(ec.value()), ec.value()));
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  int fd = -1;
  fs::path temp;
  for (int attempt = 0; fd < 0; ++attempt) {
    unsigned char random[6];
    if (::getrandom(random, sizeof random, 0) != sizeof random)
      return fail(Error(platform::os_error_text(errno), errno));
    std::string name = ".tmp";
    for (unsigned char r : random) name.push_back(kLetters[r % 62]);
    temp = cache_dir / name;
    // O_EXCL makes a taken name fail instead of opening someone else's file. Only that failure is
    // retried with new letters, and not without end; any other error is reported at once.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && (errno != EEXIST || attempt > 100)) return fail(Error(platform::os_error_text(errno), errno));
  }
  const char* p = png.data();
  std::size_t left = png.size();
  while (left > 0) {
    ssize_t w = ::write(fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      // Saved first, because close and unlink may overwrite errno.
      int error = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return fail(Error(platform::os_error_text(error), error));
    }
    // write may accept only part of the data; the loop goes on with the rest.
    p += w, left -= static_cast<std::size_t>(w);
  }
  // Renaming within one folder is atomic, so a lookup by cache name finds either no file or a
  // complete one. An older file of the same name is replaced.
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int error = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return fail("failed to persist temporary file: " + platform::os_error_text(error));
  }
  ::close(fd);
  TRY(count_written(previews));
  return target.string();
}

using Source = std::variant<std::string /*image bytes*/, fs::path /*video*/, std::pair<fs::path, bool> /*epub*/>;

// Pictures and covers are fitted to 320 by 320 while decoding; a video frame arrives as raw RGB
// and is fitted to 640 by 640.
Result<Picture> picture_of(const Source& source) {
  if (auto* bytes = std::get_if<std::string>(&source)) return decode_fitted(*bytes, 320, 320);
  if (auto* video = std::get_if<fs::path>(&source)) {
    auto rgb = TRY(video_thumb::frame(video->string()));
    Picture p{rgb.width, rgb.height, 3, 8, std::move(rgb.pixels)};
    return fit(p, 640, 640);
  }
  auto cover = TRY(epub::cover(std::get<std::pair<fs::path, bool>>(source).first.string()));
  return decode_fitted(cover, 320, 320);
}

}  // namespace

std::string key_text(const std::string& location, const vfs::FileMeta& meta, const std::string& suffix) {
  std::string key = "v1:" + location + ":" + std::to_string(meta.size) + ":";
  key += meta.modified ? "Some(" + std::to_string(*meta.modified) + ")" : std::string("None");
  key += ":";
  key += meta.identity ? "Some(" + quoted_identity(meta.identity->text()) + ")" : std::string("None");
  return key + suffix;
}

// The archive's own size and time join the key of an entry inside it, so rewriting the archive
// leads to a new thumbnail even if the entry's metadata stays the same.
Result<std::string> archive_suffix(const std::string& archive_path) {
  struct stat st {};
  if (::stat(archive_path.c_str(), &st) != 0) return fail(Error(platform::os_error_text(errno), errno));
  std::string out = ":" + std::to_string(st.st_size) + ":";
  if (st.st_mtim.tv_nsec < 0 || st.st_mtim.tv_nsec > 999999999) return out + "None";
  return out + "Some(SystemTime { tv_sec: " + std::to_string(st.st_mtim.tv_sec) +
         ", tv_nsec: " + std::to_string(st.st_mtim.tv_nsec) + " })";
}

Result<std::size_t> prune(const fs::path& cache_dir) {
  std::error_code ec;
  fs::directory_iterator it(cache_dir, ec);
  if (ec) return fail(Error(platform::os_error_text(ec.value()), ec.value()));
  struct Noted {
    fs::path path;
    std::optional<struct timespec> time;
  };
  std::vector<Noted> noted;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    struct stat st {};
    // An entry that vanished since it was listed is left out of the count.
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    std::optional<struct timespec> time;
    if (st.st_mtim.tv_nsec >= 0 && st.st_mtim.tv_nsec <= 999999999) time = st.st_mtim;
    noted.push_back({it->path(), time});
  }
  // This return also keeps the subtraction below from wrapping around, as both sizes are unsigned.
  if (noted.size() <= kCacheFiles) return noted.size();
  std::stable_sort(noted.begin(), noted.end(), [](const Noted& a, const Noted& b) {
    // Entries without a usable time sort first and so are the first to be removed; the others
    // follow from oldest to newest.
    if (!a.time || !b.time) return !a.time && b.time;
    return a.time->tv_sec != b.time->tv_sec ? a.time->tv_sec < b.time->tv_sec : a.time->tv_nsec < b.time->tv_nsec;
  });
  // With 1003 entries the first three go.
  for (std::size_t i = 0; i < noted.size() - kCacheFiles; ++i) {
    std::error_code ignored;
    fs::remove(noted[i].path, ignored);  // one that another writer removed first is simply gone
  }
  return kCacheFiles;
}

namespace {

// The thumbnail of `location`, read and made under the operation of `progress`.
Result<std::string> made_thumbnail(Previews& previews, router::VfsRouter& router, const std::string& location,
                                   const vfs::Progress& progress) {
  TRY(cancelled_check(progress));
  const ThumbnailKind kind = thumbnail_kind(location);
  const router::Location at(location);
  const auto local = at.local_path();
  const auto archive = at.archive_file();
  // A PDF may come from anywhere, a picture from local files or out of an archive, but videos and
  // EPUB files must be local, since their readers are given a path.
  if (kind != ThumbnailKind::pdf && !local && !(kind == ThumbnailKind::picture && archive))
    return fail("Automatic thumbnails are local only");
  std::string suffix = archive ? TRY(archive_suffix(*archive)) : std::string();
  // Separate pools keep slow reads from other places from using up the permits of local files.
  Permits& permits = local ? previews.local_permits : previews.other_permits;
  auto meta = TRY(router.meta(at, progress.stop_token()));
  // Local PDF, video and EPUB files are opened by path and not loaded whole here, so the input
  // limit is lifted for them.
  const bool unbounded = local && kind != ThumbnailKind::picture;
  if (meta.is_dir || (meta.size > kThumbnailInput && !unbounded)) return fail("File exceeds thumbnail limit");
  const fs::path target = previews.cache_dir / (core::sha256_hex(key_text(location, meta, suffix)) + ".png");
  // A hit is answered at once, holding no permit: only real decoding waits its turn.
  {
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) return target.string();
    // A missing file or folder just means nothing is cached yet; write_png creates the folder when
    // needed.
    if (errno != ENOENT && errno != ENOTDIR) return fail(Error(platform::os_error_text(errno), errno));
  }
  auto permit = permits.take(progress.stop_token());
  if (!permit) return fail(Error::cancelled());
  // take() can hand out a permit although the operation was already cancelled.
  TRY(cancelled_check(progress));
  const auto stamp = operations::EntryStamp::of_entry(meta);
  if (kind == ThumbnailKind::pdf) {
    // The inner block ends the temporary folder's life, and with it the copied PDF, before the
    // cache is written.
    std::string png;
    {
      auto folder = TRY(TempFolder::make());
      std::string pdf;
      if (local) {
        pdf = *local;
      } else {
        pdf = (folder.path() / "thumbnail.pdf").string();
        // A true answer means the content went past the limit, which the size in the metadata did
        // not show.
        if (TRY(read_to_file(router, location, kThumbnailInput, progress, pdf)))
          return fail("File exceeds thumbnail limit");
      }
      png = TRY(pdf_render::render_page(pdf, 1, 320, progress.stop_token()));
      TRY(cancelled_check(progress));
      if (png.size() > kPdfThumbnail) return fail("PDF thumbnail exceeds limit");
    }
    // The rendering took time; if the entry changed meanwhile, its image must not be stored under
    // the key of the old metadata.
    TRY(stamp.check(router, location, progress.stop_token()));
    TRY(cancelled_check(progress));
    return write_png(previews, target, png);
  }
  Source source;
  if (kind == ThumbnailKind::picture) {
    std::string bytes;
    if (TRY(read_entry(router, location, progress, &bytes, stamp, kThumbnailInput)))
      return fail("File exceeds thumbnail limit");
    source = std::move(bytes);
  } else if (kind == ThumbnailKind::video) {
    source = fs::path(*local);
  } else {
    source = std::pair{fs::path(*local), true};
  }
  TRY(cancelled_check(progress));
  auto picture = TRY(picture_of(source));
  TRY(cancelled_check(progress));
  auto png = TRY(encode_png(picture));
  if (kind != ThumbnailKind::picture) {
    // The file was read only while rendering: it must still be the one measured.
    auto written = TRY(write_png(previews, target, png));
    TRY(stamp.check(router, location, progress.stop_token()));
    return written;
  }
  return write_png(previews, target, png);
}

}  // namespace

Result<std::string> thumbnail(Previews& previews, operations::Home& home, router::VfsRouter& router,
                              const std::string& location, const std::string& op_id) {
  // The operation's own progress is passed down, so its stop token reaches the permit wait as well
  // as the reads.
  return operations::read<std::string>(home, op_id, [&](operations::Context& context) {
    return made_thumbnail(previews, router, location, *context.progress());
  });
}

}  // namespace tovrel::preview
