#include "xmldata/xml_extension_modified.h"

#include "platform/process/debug_log.h"
#include "platform/xml/xml_document.h"

namespace XMLExtensionModified {

XMLData LoadXMLStr(std::string_view text) {
  if (text.empty()) return XMLData();
  try {
    const auto document = platform::XmlDocument::Parse(text);
    // A hand-written document may open with a comment or a processing
    // instruction; its commands are still in the top element.
    return XMLData(document.RootElement());
  } catch (const platform::XmlException&) {
    platform::DebugLog("The string could not be parsed as XML.");
    return XMLData();
  }
}

}  // namespace XMLExtensionModified
