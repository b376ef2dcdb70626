#pragma once
// Pictures for thumbnails: decoding of PNG, JPEG, BMP and ICO bytes under fixed limits, the
// fit-in-a-box scaling by area averaging, and PNG encoding.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tovrel::preview {

inline constexpr std::uint32_t kMaxSide = 16384;
inline constexpr std::uint64_t kDecodeMemory = 134217728;  // pixels plus the decoder's own buffers

// Decoded pixels in the colour type the file carries: 1 (grey), 2 (grey, alpha), 3 (RGB) or 4 (RGBA)
// channels of 8 or 16 bits. 16-bit samples are held as native std::uint16_t.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  unsigned channels = 3;
  unsigned depth = 8;
  std::vector<std::uint8_t> data;

  std::size_t bytes_per_pixel() const { return channels * (depth / 8); }
};

// The picture the bytes hold; the format is told by the signature alone.
Result<Picture> decode(std::string_view bytes);
// The picture resampled to fit a box of `box_w` × `box_h`, enlarging or reducing, same colour type.
Picture fit(const Picture& picture, std::uint32_t box_w, std::uint32_t box_h);
// The size `fit` gives.
std::pair<std::uint32_t, std::uint32_t> fit_size(std::uint32_t w, std::uint32_t h, std::uint32_t box_w,
                                                 std::uint32_t box_h);
// A complete PNG file in the picture's own colour type: fast compression, adaptive filtering, nothing else.
Result<std::string> encode_png(const Picture& picture);

}  // namespace tovrel::preview
