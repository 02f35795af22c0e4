/*
 * Sets libxml2 up once per process: it silences the library's generic and structured error output,
 * both for the calling thread and as the default for new threads, and installs an entity loader
 * that loads nothing.
 */
#include "platform/xml/xml_library.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

namespace platform {

namespace {

void IgnoreGenericError(void*, const char*, ...) {}
void IgnoreStructuredError(void*, xmlErrorPtr) {}

// Returning null means any external entity or DTD the parser asks for is never loaded.
xmlParserInputPtr RefuseExternalEntity(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

}  // namespace

void EnsureXmlLibraryReady() {
  // A function-local static is initialised once even when several threads call this at the same
  // time, so repeat calls do nothing.
  static const bool ready = [] {
    xmlInitParser();
    xmlSetGenericErrorFunc(nullptr, IgnoreGenericError);
    xmlThrDefSetGenericErrorFunc(nullptr, IgnoreGenericError);
    xmlSetStructuredErrorFunc(nullptr, IgnoreStructuredError);
    xmlThrDefSetStructuredErrorFunc(nullptr, IgnoreStructuredError);
    xmlSetExternalEntityLoader(RefuseExternalEntity);
    return true;
  }();
  (void)ready;
}

}  // namespace platform
