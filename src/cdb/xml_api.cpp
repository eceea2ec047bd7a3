// The Xml_ exports: a host parses a downloaded description, picks an item
// and hands it to MergeDownload.
#include "cdb/cdb.h"
#include "cdb/xml.h"

using namespace vok::cdb;

extern "C" {

VOK_API VokXmlNode* Xml_LoadXmlData(const void* data, int length) {
    // A null pointer or a length of zero or less loads from no data at all, so the host still gets
    // an empty unnamed root; a positive length is taken as a byte count.
    size_t size = data != nullptr && length > 0 ? static_cast<size_t>(length) : 0;
    return toPublic(loadXml(size != 0 ? data : nullptr, size));
}

VOK_API void Xml_DestroyXmlRootNode(VokXmlNode* root) { destroyElement(elementFromPublic(root)); }

VOK_API VokXmlNode* Xml_FindSubNode(VokXmlNode* node, const VokWideChar* name) {
    XmlElement* element = elementFromPublic(node);
    if (element == nullptr || name == nullptr) return nullptr;
    return toPublic(findSubElement(element, name));
}

VOK_API int Xml_GetNodeText(VokXmlNode* context, VokXmlNode* node, const VokWideChar** out) {
    XmlElement* element = elementFromPublic(node);
    // The context is only checked for null and is otherwise unused; *out is written even when the
    // element has no text child, so the host then sees null next to the 0 answer.
    if (context == nullptr || element == nullptr || out == nullptr) return 0;
    const VokWideChar* text = elementText(element);
    *out = text;
    return text != nullptr ? 1 : 0;
}

VOK_API int Xml_AddNodeText(VokXmlNode* context, VokXmlNode* parent, const VokWideChar* name, const VokWideChar* text) {
    (void)context;
    XmlElement* element = elementFromPublic(parent);
    if (element == nullptr || name == nullptr || text == nullptr) return 0;
    // Answers 1 when the new element and its text node were appended under the parent, 0 for a
    // null argument or when memory runs out.
    return appendTextElement(element, name, text) != nullptr ? 1 : 0;
}

} // extern "C"
