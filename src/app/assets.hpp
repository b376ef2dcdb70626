#pragma once
// The embedded front end: one entry per file of the built page, keyed by the path the page asks for
// ("/index.html", "/logo.png", "/assets/..."). The table is generated from the built page at build time
// and linked into the executable only.
#include <cstddef>
#include <span>
#include <string_view>

namespace tovrel::app {

struct EmbeddedFile {
  std::string_view key;
  const unsigned char* data;
  std::size_t size;
};

std::span<const EmbeddedFile> embedded_files();

}  // namespace tovrel::app
