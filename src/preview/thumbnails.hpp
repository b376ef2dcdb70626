#pragma once
// Thumbnails: one location turned into a small PNG file in the cache folder "thumbnails" of the
// configuration folder, named after the entry's location, size, time and identity, so that an unchanged
// file is answered at once. Pictures, first pages of PDF files, EPUB covers and video keyframes.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "core/result.hpp"
#include "operations/home.hpp"
#include "router/vfs_router.hpp"
#include "vfs/records.hpp"

namespace tovrel::preview {

inline constexpr std::uint64_t kThumbnailInput = 33554432;
inline constexpr std::uint64_t kPdfThumbnail = 4194304;
inline constexpr std::size_t kCacheFiles = 1000;

// A counting semaphore whose waits end when a stop token is stopped.
class Permits {
 public:
  explicit Permits(unsigned count) : free_(count) {}
  class Held {
   public:
    explicit Held(Permits* p) : p_(p) {}
    Held(Held&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Held(const Held&) = delete;
    ~Held() {
      if (p_) p_->give_back();
    }

   private:
    Permits* p_;
  };
  // A permit, or none when `stop` was stopped first.
  std::optional<Held> take(std::stop_token stop);
  unsigned available();

 private:
  void give_back();
  std::mutex mu_;
  std::condition_variable_any cv_;
  unsigned free_;
};

// The shared object "previews": the cache folder and the two permit pools (local files; everything else).
struct Previews {
  explicit Previews(std::filesystem::path config_dir) : cache_dir(std::move(config_dir) / "thumbnails") {}
  std::filesystem::path cache_dir;
  Permits local_permits{2};
  Permits other_permits{2};
  // What the cache folder holds by this process's count: the entries its last listing left, plus one for
  // each thumbnail written since (a write over an existing name counts too). The folder is listed and
  // pruned only when that count passes kCacheFiles, or after kRecount writes, which also counts what
  // other processes wrote into it; a batch of thumbnails in a cache far from full lists it seldom.
  std::mutex cache_mu;
  std::optional<std::size_t> cache_count;  // none before the first listing
  std::uint64_t written = 0;
  std::uint64_t written_at_listing = 0;
};

inline constexpr std::uint64_t kRecount = 64;

enum class ThumbnailKind : unsigned char { picture, pdf, video, epub };
ThumbnailKind thumbnail_kind(const std::string& location);

// The cache key's text (before hashing) for the entry `meta` at `location`; `archive_suffix` as made by
// `archive_suffix`.
std::string key_text(const std::string& location, const vfs::FileMeta& meta, const std::string& archive_suffix);
Result<std::string> archive_suffix(const std::string& archive_path);

// The thumbnail's file path for `location`, made when missing. Registers `op_id` with `home`.
Result<std::string> thumbnail(Previews& previews, operations::Home& home, router::VfsRouter& fs,
                              const std::string& location, const std::string& op_id);

// Keeps the newest kCacheFiles entries of the cache folder; answers how many it left.
Result<std::size_t> prune(const std::filesystem::path& cache_dir);

}  // namespace tovrel::preview
