// The functions of Expat that the program calls (the XML answers of WebDAV and S3 servers, EPUB
// books), each standing in for the library's own under the same name: the library is opened at the
// first call (core/shared_library.hpp), not when the program starts. A call of another Expat function
// fails to link until it is added here.
#include <expat.h>

#include "core/library_names.hpp"
#include "core/shared_library.hpp"

namespace {

tovrel::core::SharedLibrary& expat_library() {
  static tovrel::core::SharedLibrary library(TOVREL_LIBEXPAT_SONAME);
  return library;
}

}  // namespace

extern "C" {

XML_Parser XML_ParserCreate(const XML_Char* encoding) {
  return TOVREL_FORWARD(expat_library(), XML_ParserCreate, encoding);
}
XML_Parser XML_ParserCreateNS(const XML_Char* encoding, XML_Char namespaceSeparator) {
  return TOVREL_FORWARD(expat_library(), XML_ParserCreateNS, encoding, namespaceSeparator);
}
void XML_ParserFree(XML_Parser parser) { TOVREL_FORWARD(expat_library(), XML_ParserFree, parser); }

void XML_SetUserData(XML_Parser parser, void* userData) {
  TOVREL_FORWARD(expat_library(), XML_SetUserData, parser, userData);
}
void XML_SetElementHandler(XML_Parser parser, XML_StartElementHandler start, XML_EndElementHandler end) {
  TOVREL_FORWARD(expat_library(), XML_SetElementHandler, parser, start, end);
}
void XML_SetStartElementHandler(XML_Parser parser, XML_StartElementHandler handler) {
  TOVREL_FORWARD(expat_library(), XML_SetStartElementHandler, parser, handler);
}
void XML_SetCharacterDataHandler(XML_Parser parser, XML_CharacterDataHandler handler) {
  TOVREL_FORWARD(expat_library(), XML_SetCharacterDataHandler, parser, handler);
}
void XML_SetSkippedEntityHandler(XML_Parser parser, XML_SkippedEntityHandler handler) {
  TOVREL_FORWARD(expat_library(), XML_SetSkippedEntityHandler, parser, handler);
}
void XML_SetStartDoctypeDeclHandler(XML_Parser parser, XML_StartDoctypeDeclHandler start) {
  TOVREL_FORWARD(expat_library(), XML_SetStartDoctypeDeclHandler, parser, start);
}
int XML_SetParamEntityParsing(XML_Parser parser, enum XML_ParamEntityParsing parsing) {
  return TOVREL_FORWARD(expat_library(), XML_SetParamEntityParsing, parser, parsing);
}

enum XML_Status XML_Parse(XML_Parser parser, const char* s, int len, int isFinal) {
  return TOVREL_FORWARD(expat_library(), XML_Parse, parser, s, len, isFinal);
}
enum XML_Status XML_StopParser(XML_Parser parser, XML_Bool resumable) {
  return TOVREL_FORWARD(expat_library(), XML_StopParser, parser, resumable);
}
XML_Index XML_GetCurrentByteIndex(XML_Parser parser) {
  return TOVREL_FORWARD(expat_library(), XML_GetCurrentByteIndex, parser);
}
int XML_GetCurrentByteCount(XML_Parser parser) {
  return TOVREL_FORWARD(expat_library(), XML_GetCurrentByteCount, parser);
}

}  // extern "C"
