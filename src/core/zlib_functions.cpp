// The functions of zlib that the program calls (archives, ZIP members, EPUB books), each standing in for
// the library's own under the same name: the library is opened at the first call
// (core/shared_library.hpp), not when the program starts. A call of another zlib function fails to link
// until it is added here.
#include <zlib.h>

#include "core/library_names.hpp"
#include "core/shared_library.hpp"

namespace {

tovrel::core::SharedLibrary& zlib_library() {
  static tovrel::core::SharedLibrary library(TOVREL_LIBZ_SONAME);
  return library;
}

}  // namespace

extern "C" {

int deflateInit2_(z_streamp strm, int level, int method, int windowBits, int memLevel, int strategy,
                  const char* version, int stream_size) {
  return TOVREL_FORWARD(zlib_library(), deflateInit2_, strm, level, method, windowBits, memLevel, strategy, version,
                        stream_size);
}
int deflateSetHeader(z_streamp strm, gz_headerp head) {
  return TOVREL_FORWARD(zlib_library(), deflateSetHeader, strm, head);
}
int deflate(z_streamp strm, int flush) { return TOVREL_FORWARD(zlib_library(), deflate, strm, flush); }
int deflateReset(z_streamp strm) { return TOVREL_FORWARD(zlib_library(), deflateReset, strm); }
int deflateEnd(z_streamp strm) { return TOVREL_FORWARD(zlib_library(), deflateEnd, strm); }

int inflateInit2_(z_streamp strm, int windowBits, const char* version, int stream_size) {
  return TOVREL_FORWARD(zlib_library(), inflateInit2_, strm, windowBits, version, stream_size);
}
int inflate(z_streamp strm, int flush) { return TOVREL_FORWARD(zlib_library(), inflate, strm, flush); }
int inflateEnd(z_streamp strm) { return TOVREL_FORWARD(zlib_library(), inflateEnd, strm); }

uLong crc32(uLong crc, const Bytef* buf, uInt len) { return TOVREL_FORWARD(zlib_library(), crc32, crc, buf, len); }
uLong crc32_z(uLong crc, const Bytef* buf, z_size_t len) {
  return TOVREL_FORWARD(zlib_library(), crc32_z, crc, buf, len);
}

}  // extern "C"
