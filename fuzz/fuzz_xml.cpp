// Arbitrary bytes as UTF-16 text for Xml_LoadXmlData: the tree is searched,
// written out, read back and written again, which must give the same text
// (apart from the one documented loss below).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cdb/memory_stream.h"
#include "cdb/xml.h"
#include "vok.h"

using namespace vok::cdb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 20)) return 0;
    VokXmlNode* root = Xml_LoadXmlData(data, static_cast<int>(size));
    if (root == nullptr) return 0;
    VokXmlNode* found = Xml_FindSubNode(root, u"animation");
    const VokWideChar* text = nullptr;
    if (found != nullptr) Xml_GetNodeText(root, found, &text);
    Xml_AddNodeText(root, root, u"extra", u"<&>");

    XmlElement* element = reinterpret_cast<XmlElement*>(root);
    MemoryStream first;
    streamForWriting(&first);
    writeElement(element, &first);
    XmlElement* again = loadXml(first.buffer, first.size);
    MemoryStream second;
    streamForWriting(&second);
    writeElement(again, &second);
    XmlElement* third = loadXml(second.buffer, second.size);
    MemoryStream stable;
    streamForWriting(&stable);
    writeElement(third, &stable);
    // Written text is a fixed point once it has been read back once, except
    // that every reading drops a U+FEFF at the start of a text (and an
    // element that so loses its text is then written with a line break).
    bool holdsByteOrderMark = false;
    for (size_t i = 2; i + 1 < second.size; i += 2)
        if (second.buffer[i] == 0xFF && second.buffer[i + 1] == 0xFE) holdsByteOrderMark = true;
    bool same = stable.size == second.size && std::memcmp(stable.buffer, second.buffer, second.size) == 0;
    if (!holdsByteOrderMark && !same) std::abort();
    streamRelease(&first);
    streamRelease(&second);
    streamRelease(&stable);
    destroyElement(third);
    destroyElement(again);
    Xml_DestroyXmlRootNode(root);
    return 0;
}
