// The functions of PCRE2 (8-bit code units) that the program calls (the failure patterns, FTP
// listings), each standing in for the library's own under the same name: the library is opened at the
// first call (core/shared_library.hpp), not when the program starts. The header's names are macros that
// add the code unit width, so these define the exported names. A call of another PCRE2 function fails to
// link until it is added here.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "core/library_names.hpp"
#include "core/shared_library.hpp"

namespace {

tovrel::core::SharedLibrary& pcre2_library() {
  static tovrel::core::SharedLibrary library(TOVREL_LIBPCRE2_SONAME);
  return library;
}

}  // namespace

extern "C" {

pcre2_compile_context* pcre2_compile_context_create(pcre2_general_context* gcontext) {
  return TOVREL_FORWARD(pcre2_library(), pcre2_compile_context_create, gcontext);
}
void pcre2_compile_context_free(pcre2_compile_context* ccontext) {
  TOVREL_FORWARD(pcre2_library(), pcre2_compile_context_free, ccontext);
}
int pcre2_set_newline(pcre2_compile_context* ccontext, uint32_t value) {
  return TOVREL_FORWARD(pcre2_library(), pcre2_set_newline, ccontext, value);
}
pcre2_code* pcre2_compile(PCRE2_SPTR pattern, PCRE2_SIZE length, uint32_t options, int* errorcode,
                          PCRE2_SIZE* erroroffset, pcre2_compile_context* ccontext) {
  return TOVREL_FORWARD(pcre2_library(), pcre2_compile, pattern, length, options, errorcode, erroroffset, ccontext);
}
int pcre2_jit_compile(pcre2_code* code, uint32_t options) {
  return TOVREL_FORWARD(pcre2_library(), pcre2_jit_compile, code, options);
}
void pcre2_code_free(pcre2_code* code) { TOVREL_FORWARD(pcre2_library(), pcre2_code_free, code); }
int pcre2_get_error_message(int errorcode, PCRE2_UCHAR* buffer, PCRE2_SIZE bufflen) {
  return TOVREL_FORWARD(pcre2_library(), pcre2_get_error_message, errorcode, buffer, bufflen);
}

pcre2_match_context* pcre2_match_context_create(pcre2_general_context* gcontext) {
  return TOVREL_FORWARD(pcre2_library(), pcre2_match_context_create, gcontext);
}
int pcre2_set_match_limit(pcre2_match_context* mcontext, uint32_t value) {
  return TOVREL_FORWARD(pcre2_library(), pcre2_set_match_limit, mcontext, value);
}
int pcre2_set_depth_limit(pcre2_match_context* mcontext, uint32_t value) {
  return TOVREL_FORWARD(pcre2_library(), pcre2_set_depth_limit, mcontext, value);
}
pcre2_match_data* pcre2_match_data_create_from_pattern(const pcre2_code* code, pcre2_general_context* gcontext) {
  return TOVREL_FORWARD(pcre2_library(), pcre2_match_data_create_from_pattern, code, gcontext);
}
void pcre2_match_data_free(pcre2_match_data* match_data) {
  TOVREL_FORWARD(pcre2_library(), pcre2_match_data_free, match_data);
}
int pcre2_match(const pcre2_code* code, PCRE2_SPTR subject, PCRE2_SIZE length, PCRE2_SIZE startoffset, uint32_t options,
                pcre2_match_data* match_data, pcre2_match_context* mcontext) {
  return TOVREL_FORWARD(pcre2_library(), pcre2_match, code, subject, length, startoffset, options, match_data,
                        mcontext);
}
uint32_t pcre2_get_ovector_count(pcre2_match_data* match_data) {
  return TOVREL_FORWARD(pcre2_library(), pcre2_get_ovector_count, match_data);
}
PCRE2_SIZE* pcre2_get_ovector_pointer(pcre2_match_data* match_data) {
  return TOVREL_FORWARD(pcre2_library(), pcre2_get_ovector_pointer, match_data);
}

}  // extern "C"
