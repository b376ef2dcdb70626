#pragma once
// Pictures for thumbnails: decoding of PNG, JPEG, BMP and ICO bytes under fixed limits, the
// fit-in-a-box scaling by area averaging, and PNG encoding.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace tovrel::preview {

inline constexpr std::uint32_t kMaxSide = 16384;
inline constexpr std::uint64_t kDecodeMemory = 134217728;  // pixels plus the decoder's own buffers

// An allocator whose containers leave the elements a resize adds unset: for buffers that are written
// in full right after they are sized, which would otherwise be filled twice.
template <class T>
struct Unfilled : std::allocator<T> {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = Unfilled<U>;
  };
  Unfilled() = default;
  template <class U>
  Unfilled(const Unfilled<U>&) noexcept {}
  template <class U>
  void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    std::construct_at(at, std::forward<Args>(args)...);
  }
};

// Pixel bytes; `resize` leaves the new ones unset, so every producer writes each byte it sizes.
using Pixels = std::vector<std::uint8_t, Unfilled<std::uint8_t>>;

// Decoded pixels in the colour type the file carries: 1 (grey), 2 (grey, alpha), 3 (RGB) or 4 (RGBA)
// channels of 8 or 16 bits. 16-bit samples are held as native std::uint16_t.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  unsigned channels = 3;
  unsigned depth = 8;
  Pixels data;

  std::size_t bytes_per_pixel() const { return channels * (depth / 8); }
};

// What one decode may take: the longest side, and the memory of its pixels plus the decoder's buffers.
struct Limits {
  std::uint32_t max_side = kMaxSide;
  std::uint64_t memory = kDecodeMemory;
};

// A PNG or JPEG picture as stored, with what the file says about it.
struct Described {
  Picture picture;
  std::string icc;      // the embedded colour profile; empty when none or unreadable
  int orientation = 1;  // the Exif orientation, 1 to 8; 1 when none or unreadable
};

// The picture the bytes hold; the format is told by the signature alone.
Result<Picture> decode(std::string_view bytes);
// The name of the picture format whose signature the bytes begin with ("PNG", "JPEG", "GIF" …), also
// for formats that are not decoded here; absent when no known signature matches.
std::optional<std::string_view> format_of(std::string_view bytes);
// A PNG or JPEG picture with its colour profile and orientation, decoded within `limits`.
Result<Described> decode_described(std::string_view bytes, const Limits& limits);
// The picture resampled to fit a box of `box_w` × `box_h`, enlarging or reducing, same colour type.
Picture fit(const Picture& picture, std::uint32_t box_w, std::uint32_t box_h);
// `fit` of `decode`, answered alike (the same pixels, the same errors): a JPEG is decoded row by row
// into the average, without holding the whole picture at once.
Result<Picture> decode_fitted(std::string_view bytes, std::uint32_t box_w, std::uint32_t box_h);
// The size `fit` gives.
std::pair<std::uint32_t, std::uint32_t> fit_size(std::uint32_t w, std::uint32_t h, std::uint32_t box_w,
                                                 std::uint32_t box_h);
// The resampling filters of `resize`.
enum class Filter { lanczos3, triangle };
// The picture resampled to exactly `width` × `height` with `filter`, same colour type.
Picture resize(const Picture& picture, std::uint32_t width, std::uint32_t height, Filter filter);
// A complete PNG file in the picture's own colour type: adaptive filtering at the zlib `level`, the
// colour profile `icc` when given, nothing else. The fastest level without a profile is written by
// `quick_png` (preview/png_quick.hpp) when ISA-L is there.
Result<std::string> encode_png(const Picture& picture, int level = 1, std::string_view icc = {});
// A baseline JPEG file of an 8-bit grey or RGB picture, with the colour profile `icc` when given.
Result<std::string> encode_jpeg(const Picture& picture, int quality, std::string_view icc = {});

}  // namespace tovrel::preview
