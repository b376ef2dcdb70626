// The functions of libpng that the program calls (pictures and thumbnails), each standing in for the
// library's own under the same name: the library is opened at the first call (core/shared_library.hpp),
// not when the program starts. A call of another libpng function fails to link until it is added here.
#include <png.h>

#include "core/library_names.hpp"
#include "core/shared_library.hpp"

namespace {

// A function-local static shared by the functions below; threads that race to the first call wait
// for one construction. Building it only stores the name, and the library is opened when a
// function is first looked up.
tovrel::core::SharedLibrary& png_library() {
  static tovrel::core::SharedLibrary library(TOVREL_LIBPNG_SONAME);
  return library;
}

}  // namespace

extern "C" {

// Structures, errors and input/output.
png_structp png_create_read_struct(png_const_charp user_png_ver, png_voidp error_ptr, png_error_ptr error_fn,
                                   png_error_ptr warn_fn) {
  // The macro keeps the address it finds in a static of its own lambda, so each function is looked
  // up once and later calls go through the stored pointer. If the library or the name is absent,
  // the process ends with status 127 and nothing returns here.
  return TOVREL_FORWARD(png_library(), png_create_read_struct, user_png_ver, error_ptr, error_fn, warn_fn);
}
png_structp png_create_write_struct(png_const_charp user_png_ver, png_voidp error_ptr, png_error_ptr error_fn,
                                    png_error_ptr warn_fn) {
  // As for reading, the library compares user_png_ver, the version the caller was compiled with,
  // with its own and answers null when they do not fit.
  return TOVREL_FORWARD(png_library(), png_create_write_struct, user_png_ver, error_ptr, error_fn, warn_fn);
}
png_infop png_create_info_struct(png_const_structrp png_ptr) {
  return TOVREL_FORWARD(png_library(), png_create_info_struct, png_ptr);
}
// Takes the addresses of the caller's pointers, because the library sets them to null after
// freeing the structures.
void png_destroy_read_struct(png_structpp png_ptr_ptr, png_infopp info_ptr_ptr, png_infopp end_info_ptr_ptr) {
  TOVREL_FORWARD(png_library(), png_destroy_read_struct, png_ptr_ptr, info_ptr_ptr, end_info_ptr_ptr);
}
void png_destroy_write_struct(png_structpp png_ptr_ptr, png_infopp info_ptr_ptr) {
  TOVREL_FORWARD(png_library(), png_destroy_write_struct, png_ptr_ptr, info_ptr_ptr);
}
// The png_jmpbuf macro of png.h expands to a call of this function, so code that writes only
// setjmp(png_jmpbuf(png_ptr)) needs it too.
jmp_buf* png_set_longjmp_fn(png_structrp png_ptr, png_longjmp_ptr longjmp_fn, size_t jmp_buf_size) {
  return TOVREL_FORWARD(png_library(), png_set_longjmp_fn, png_ptr, longjmp_fn, jmp_buf_size);
}
void png_error(png_const_structrp png_ptr, png_const_charp error_message) {
  TOVREL_FORWARD(png_library(), png_error, png_ptr, error_message);
  __builtin_unreachable();  // the library's error handling jumps out
}
void png_longjmp(png_const_structrp png_ptr, int val) {
  TOVREL_FORWARD(png_library(), png_longjmp, png_ptr, val);
  // png.h declares this function as one that does not return, so control must not reach the
  // closing brace.
  __builtin_unreachable();
}
png_voidp png_get_error_ptr(png_const_structrp png_ptr) {
  return TOVREL_FORWARD(png_library(), png_get_error_ptr, png_ptr);
}
// With a nonzero value, errors the library counts as benign become warnings and the work goes on.
void png_set_benign_errors(png_structrp png_ptr, int allowed) {
  TOVREL_FORWARD(png_library(), png_set_benign_errors, png_ptr, allowed);
}
// The callback has no result to report a short read with: it delivers all the bytes asked for or
// calls png_error. It gets io_ptr back through png_get_io_ptr.
void png_set_read_fn(png_structrp png_ptr, png_voidp io_ptr, png_rw_ptr read_data_fn) {
  TOVREL_FORWARD(png_library(), png_set_read_fn, png_ptr, io_ptr, read_data_fn);
}
// With a null flush function the library falls back to its stdio flush, which takes io_ptr for a
// FILE pointer; a caller with another sink passes its own, even an empty one.
void png_set_write_fn(png_structrp png_ptr, png_voidp io_ptr, png_rw_ptr write_data_fn, png_flush_ptr output_flush_fn) {
  TOVREL_FORWARD(png_library(), png_set_write_fn, png_ptr, io_ptr, write_data_fn, output_flush_fn);
}
png_voidp png_get_io_ptr(png_const_structrp png_ptr) { return TOVREL_FORWARD(png_library(), png_get_io_ptr, png_ptr); }
// The limits are checked when the image header is read, so they have to be set before
// png_read_info.
void png_set_user_limits(png_structrp png_ptr, png_uint_32 user_width_max, png_uint_32 user_height_max) {
  TOVREL_FORWARD(png_library(), png_set_user_limits, png_ptr, user_width_max, user_height_max);
}
void png_set_chunk_malloc_max(png_structrp png_ptr, png_alloc_size_t user_chunk_cache_max) {
  TOVREL_FORWARD(png_library(), png_set_chunk_malloc_max, png_ptr, user_chunk_cache_max);
}

// Reading.
void png_read_info(png_structrp png_ptr, png_inforp info_ptr) {
  // Reads the chunks up to the first image data; the getters below answer from what this left in
  // info_ptr.
  TOVREL_FORWARD(png_library(), png_read_info, png_ptr, info_ptr);
}
png_uint_32 png_get_image_width(png_const_structrp png_ptr, png_const_inforp info_ptr) {
  return TOVREL_FORWARD(png_library(), png_get_image_width, png_ptr, info_ptr);
}
png_uint_32 png_get_image_height(png_const_structrp png_ptr, png_const_inforp info_ptr) {
  return TOVREL_FORWARD(png_library(), png_get_image_height, png_ptr, info_ptr);
}
png_byte png_get_color_type(png_const_structrp png_ptr, png_const_inforp info_ptr) {
  return TOVREL_FORWARD(png_library(), png_get_color_type, png_ptr, info_ptr);
}
png_byte png_get_bit_depth(png_const_structrp png_ptr, png_const_inforp info_ptr) {
  return TOVREL_FORWARD(png_library(), png_get_bit_depth, png_ptr, info_ptr);
}
// Answers the flag itself when the chunk is present, else zero: PNG_INFO_tRNS is 0x0010, so a
// present tRNS answers 16, not 1.
png_uint_32 png_get_valid(png_const_structrp png_ptr, png_const_inforp info_ptr, png_uint_32 flag) {
  return TOVREL_FORWARD(png_library(), png_get_valid, png_ptr, info_ptr, flag);
}
// The name and profile handed out belong to info_ptr and end with it, so a caller that needs them
// longer copies them.
png_uint_32 png_get_iCCP(png_const_structrp png_ptr, png_inforp info_ptr, png_charpp name, int* compression_type,
                         png_bytepp profile, png_uint_32* proflen) {
  return TOVREL_FORWARD(png_library(), png_get_iCCP, png_ptr, info_ptr, name, compression_type, profile, proflen);
}
png_uint_32 png_get_eXIf_1(png_const_structrp png_ptr, png_const_inforp info_ptr, png_uint_32* num_exif,
                           png_bytep* exif) {
  return TOVREL_FORWARD(png_library(), png_get_eXIf_1, png_ptr, info_ptr, num_exif, exif);
}
// Like the other transformations here, this only records a request, which must be made before
// png_read_update_info.
void png_set_palette_to_rgb(png_structrp png_ptr) { TOVREL_FORWARD(png_library(), png_set_palette_to_rgb, png_ptr); }
void png_set_expand_gray_1_2_4_to_8(png_structrp png_ptr) {
  TOVREL_FORWARD(png_library(), png_set_expand_gray_1_2_4_to_8, png_ptr);
}
void png_set_tRNS_to_alpha(png_structrp png_ptr) { TOVREL_FORWARD(png_library(), png_set_tRNS_to_alpha, png_ptr); }
// PNG stores 16-bit samples high byte first; swapping gives native values on a little-endian
// machine. The bytes 12 34 become 34 12, read there as 0x1234.
void png_set_swap(png_structrp png_ptr) { TOVREL_FORWARD(png_library(), png_set_swap, png_ptr); }
// Answers the number of passes over the rows, 7 for an interlaced image and 1 otherwise.
int png_set_interlace_handling(png_structrp png_ptr) {
  return TOVREL_FORWARD(png_library(), png_set_interlace_handling, png_ptr);
}
void png_read_update_info(png_structrp png_ptr, png_inforp info_ptr) {
  TOVREL_FORWARD(png_library(), png_read_update_info, png_ptr, info_ptr);
}
// After png_read_update_info this is the size of a transformed row: 100 pixels of 8-bit RGBA take
// 400 bytes.
size_t png_get_rowbytes(png_const_structrp png_ptr, png_const_inforp info_ptr) {
  return TOVREL_FORWARD(png_library(), png_get_rowbytes, png_ptr, info_ptr);
}
// Needs one row pointer per image line, each with room for png_get_rowbytes bytes.
void png_read_image(png_structrp png_ptr, png_bytepp image) {
  TOVREL_FORWARD(png_library(), png_read_image, png_ptr, image);
}

// Writing.
void png_set_IHDR(png_const_structrp png_ptr, png_inforp info_ptr, png_uint_32 width, png_uint_32 height, int bit_depth,
                  int color_type, int interlace_method, int compression_method, int filter_method) {
  TOVREL_FORWARD(png_library(), png_set_IHDR, png_ptr, info_ptr, width, height, bit_depth, color_type, interlace_method,
                 compression_method, filter_method);
}
void png_set_iCCP(png_const_structrp png_ptr, png_inforp info_ptr, png_const_charp name, int compression_type,
                  png_const_bytep profile, png_uint_32 proflen) {
  TOVREL_FORWARD(png_library(), png_set_iCCP, png_ptr, info_ptr, name, compression_type, profile, proflen);
}
void png_set_compression_level(png_structrp png_ptr, int level) {
  TOVREL_FORWARD(png_library(), png_set_compression_level, png_ptr, level);
}
// Several filters may be combined in the mask; the library then chooses among them for each row.
void png_set_filter(png_structrp png_ptr, int method, int filters) {
  TOVREL_FORWARD(png_library(), png_set_filter, png_ptr, method, filters);
}
void png_write_info(png_structrp png_ptr, png_const_inforp info_ptr) {
  TOVREL_FORWARD(png_library(), png_write_info, png_ptr, info_ptr);
}
void png_write_image(png_structrp png_ptr, png_bytepp image) {
  TOVREL_FORWARD(png_library(), png_write_image, png_ptr, image);
}
// Comes after the last row; a null info_ptr ends the file without trailing text or time chunks.
void png_write_end(png_structrp png_ptr, png_inforp info_ptr) {
  TOVREL_FORWARD(png_library(), png_write_end, png_ptr, info_ptr);
}

}  // extern "C"
