// The functions of ICU's common library that the program calls, each standing in for the library's own
// under the same (versioned) name: the library is opened at the first call (core/shared_library.hpp),
// not when the program starts, so that a process that meets only ASCII text does not load it. A call of
// another ICU function fails to link until it is added here.
#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/ustring.h>

#include "core/library_names.hpp"
#include "core/shared_library.hpp"

namespace {

tovrel::core::SharedLibrary& icu_library() {
  static tovrel::core::SharedLibrary library(TOVREL_ICUUC_SONAME);
  return library;
}

}  // namespace

extern "C" {

UBool u_hasBinaryProperty(UChar32 c, UProperty which) {
  return TOVREL_FORWARD(icu_library(), u_hasBinaryProperty, c, which);
}
int32_t u_getIntPropertyValue(UChar32 c, UProperty which) {
  return TOVREL_FORWARD(icu_library(), u_getIntPropertyValue, c, which);
}
int8_t u_charType(UChar32 c) { return TOVREL_FORWARD(icu_library(), u_charType, c); }
UBool u_isUAlphabetic(UChar32 c) { return TOVREL_FORWARD(icu_library(), u_isUAlphabetic, c); }
UBool u_isULowercase(UChar32 c) { return TOVREL_FORWARD(icu_library(), u_isULowercase, c); }
UBool u_isUUppercase(UChar32 c) { return TOVREL_FORWARD(icu_library(), u_isUUppercase, c); }

int32_t u_strToLower(UChar* dest, int32_t destCapacity, const UChar* src, int32_t srcLength, const char* locale,
                     UErrorCode* pErrorCode) {
  return TOVREL_FORWARD(icu_library(), u_strToLower, dest, destCapacity, src, srcLength, locale, pErrorCode);
}
int32_t u_strToUpper(UChar* dest, int32_t destCapacity, const UChar* src, int32_t srcLength, const char* locale,
                     UErrorCode* pErrorCode) {
  return TOVREL_FORWARD(icu_library(), u_strToUpper, dest, destCapacity, src, srcLength, locale, pErrorCode);
}
UChar* u_strFromUTF8WithSub(UChar* dest, int32_t destCapacity, int32_t* pDestLength, const char* src, int32_t srcLength,
                            UChar32 subchar, int32_t* pNumSubstitutions, UErrorCode* pErrorCode) {
  return TOVREL_FORWARD(icu_library(), u_strFromUTF8WithSub, dest, destCapacity, pDestLength, src, srcLength, subchar,
                        pNumSubstitutions, pErrorCode);
}
char* u_strToUTF8WithSub(char* dest, int32_t destCapacity, int32_t* pDestLength, const UChar* src, int32_t srcLength,
                         UChar32 subchar, int32_t* pNumSubstitutions, UErrorCode* pErrorCode) {
  return TOVREL_FORWARD(icu_library(), u_strToUTF8WithSub, dest, destCapacity, pDestLength, src, srcLength, subchar,
                        pNumSubstitutions, pErrorCode);
}

UIDNA* uidna_openUTS46(uint32_t options, UErrorCode* pErrorCode) {
  return TOVREL_FORWARD(icu_library(), uidna_openUTS46, options, pErrorCode);
}
int32_t uidna_nameToASCII_UTF8(const UIDNA* idna, const char* name, int32_t length, char* dest, int32_t capacity,
                               UIDNAInfo* pInfo, UErrorCode* pErrorCode) {
  return TOVREL_FORWARD(icu_library(), uidna_nameToASCII_UTF8, idna, name, length, dest, capacity, pInfo, pErrorCode);
}

}  // extern "C"
