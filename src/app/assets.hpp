#pragma once
// The embedded front end: one entry per file of the built page, keyed by the path the page asks for
// ("/index.html", "/logo.png", "/assets/..."), each holding the file's bytes as one Brotli stream
// (RFC 7932). The table is generated from the built page at build time and linked into the executable
// only; the streams are decoded when the page asks for a file.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tovrel::app {

struct EmbeddedFile {
  std::string_view key;
  const unsigned char* data;  // the Brotli stream
  std::size_t size;           // of the stream
};

std::span<const EmbeddedFile> embedded_files();

// No file of the page comes near this; a stream that expands beyond it is taken for a damaged one.
inline constexpr std::size_t kMaxEmbeddedFileSize = std::size_t{64} << 20;

// The bytes of a file from its stream: all of them, or an error when the stream is cut short, is not a
// valid stream, has bytes after its end or expands beyond `max_size`. Never a part of the file.
Result<std::string> decode_embedded(std::span<const unsigned char> stream, std::size_t max_size = kMaxEmbeddedFileSize);

}  // namespace tovrel::app
