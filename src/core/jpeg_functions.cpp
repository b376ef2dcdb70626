// The functions of libjpeg that the program calls (pictures and thumbnails), each standing in for the
// library's own under the same name: the library is opened at the first call (core/shared_library.hpp),
// not when the program starts. A call of another libjpeg function fails to link until it is added here.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include "core/library_names.hpp"
#include "core/shared_library.hpp"

namespace {

// Shared by the functions below. The static is built by whichever of them is called first, and the
// language makes that happen once even when threads race to it.
tovrel::core::SharedLibrary& jpeg_library() {
  static tovrel::core::SharedLibrary library(TOVREL_LIBJPEG_SONAME);
  return library;
}

}  // namespace

extern "C" {

// Comes before the create calls, which already report their errors through the manager set in
// `cinfo->err`.
struct jpeg_error_mgr* jpeg_std_error(struct jpeg_error_mgr* err) {
  return TOVREL_FORWARD(jpeg_library(), jpeg_std_error, err);
}

// Reading.
void jpeg_CreateDecompress(j_decompress_ptr cinfo, int version, size_t structsize) {
  // `version` and `structsize` are filled in by the header's `jpeg_create_decompress` macro. The
  // opened library compares them with its own and raises an error on a mismatch, so they must pass
  // through unchanged.
  TOVREL_FORWARD(jpeg_library(), jpeg_CreateDecompress, cinfo, version, structsize);
}
void jpeg_destroy_decompress(j_decompress_ptr cinfo) { TOVREL_FORWARD(jpeg_library(), jpeg_destroy_decompress, cinfo); }
// The library reads from `inbuffer` in place, so the bytes must stay alive until decompression
// ends.
void jpeg_mem_src(j_decompress_ptr cinfo, const unsigned char* inbuffer, unsigned long insize) {
  TOVREL_FORWARD(jpeg_library(), jpeg_mem_src, cinfo, inbuffer, insize);
}
// Has to precede `jpeg_read_header`, which is where the markers are met and otherwise dropped.
void jpeg_save_markers(j_decompress_ptr cinfo, int marker_code, unsigned int length_limit) {
  TOVREL_FORWARD(jpeg_library(), jpeg_save_markers, cinfo, marker_code, length_limit);
}
int jpeg_read_header(j_decompress_ptr cinfo, boolean require_image) {
  return TOVREL_FORWARD(jpeg_library(), jpeg_read_header, cinfo, require_image);
}
// Finds a profile only if the APP2 markers were saved before the header was read. The buffer it
// hands out belongs to the caller, who frees it.
boolean jpeg_read_icc_profile(j_decompress_ptr cinfo, JOCTET** icc_data_ptr, unsigned int* icc_data_len) {
  return TOVREL_FORWARD(jpeg_library(), jpeg_read_icc_profile, cinfo, icc_data_ptr, icc_data_len);
}
boolean jpeg_start_decompress(j_decompress_ptr cinfo) {
  return TOVREL_FORWARD(jpeg_library(), jpeg_start_decompress, cinfo);
}
// May give fewer lines than `max_lines`, so callers loop on the count returned.
JDIMENSION jpeg_read_scanlines(j_decompress_ptr cinfo, JSAMPARRAY scanlines, JDIMENSION max_lines) {
  return TOVREL_FORWARD(jpeg_library(), jpeg_read_scanlines, cinfo, scanlines, max_lines);
}
boolean jpeg_finish_decompress(j_decompress_ptr cinfo) {
  return TOVREL_FORWARD(jpeg_library(), jpeg_finish_decompress, cinfo);
}

// Writing.
void jpeg_CreateCompress(j_compress_ptr cinfo, int version, size_t structsize) {
  TOVREL_FORWARD(jpeg_library(), jpeg_CreateCompress, cinfo, version, structsize);
}
void jpeg_destroy_compress(j_compress_ptr cinfo) { TOVREL_FORWARD(jpeg_library(), jpeg_destroy_compress, cinfo); }
// The library may allocate a larger buffer while writing; `*outbuffer` and `*outsize` are final
// only after `jpeg_finish_compress`, and the caller frees the result.
void jpeg_mem_dest(j_compress_ptr cinfo, unsigned char** outbuffer, unsigned long* outsize) {
  TOVREL_FORWARD(jpeg_library(), jpeg_mem_dest, cinfo, outbuffer, outsize);
}
// Picks its settings from `in_color_space`, so that must be set first; quality comes after, or it
// would be overwritten.
void jpeg_set_defaults(j_compress_ptr cinfo) { TOVREL_FORWARD(jpeg_library(), jpeg_set_defaults, cinfo); }
void jpeg_set_quality(j_compress_ptr cinfo, int quality, boolean force_baseline) {
  TOVREL_FORWARD(jpeg_library(), jpeg_set_quality, cinfo, quality, force_baseline);
}
void jpeg_start_compress(j_compress_ptr cinfo, boolean write_all_tables) {
  TOVREL_FORWARD(jpeg_library(), jpeg_start_compress, cinfo, write_all_tables);
}
// Belongs between `jpeg_start_compress` and the first `jpeg_write_scanlines`, because markers
// precede the picture data.
void jpeg_write_icc_profile(j_compress_ptr cinfo, const JOCTET* icc_data_ptr, unsigned int icc_data_len) {
  TOVREL_FORWARD(jpeg_library(), jpeg_write_icc_profile, cinfo, icc_data_ptr, icc_data_len);
}
JDIMENSION jpeg_write_scanlines(j_compress_ptr cinfo, JSAMPARRAY scanlines, JDIMENSION num_lines) {
  return TOVREL_FORWARD(jpeg_library(), jpeg_write_scanlines, cinfo, scanlines, num_lines);
}
void jpeg_finish_compress(j_compress_ptr cinfo) { TOVREL_FORWARD(jpeg_library(), jpeg_finish_compress, cinfo); }

}  // extern "C"
