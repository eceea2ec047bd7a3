// A small tolerant XML reader and writer over UTF-16 text.
//
// It holds the content database trees, reads and writes them inside the db
// container, and parses item descriptions downloaded by the host. It never
// rejects input: unknown constructs are skipped, unclosed elements are
// closed at the end, stray closing tags are ignored. Its quirks (unquoted
// values that run past spaces, entity references that swallow text up to
// the next delimiter) are part of the stored format and of what hosts see,
// so they are kept as they are.
//
// Tree shape: an element owns its children (a doubly linked list in
// document order whose first node's `previous` points at the last node, so
// appending is constant time), its name and its attributes (a singly linked
// list in the order added). Every child points back at its parent. An
// element without a name (the root of a parsed document, the roots of the
// database) reads as "" and is written without tags. Every walk over a tree
// (destroy, write, search) is iterative, so nesting depth never costs stack.
//
// Strings are NUL-terminated UTF-16 in library memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cdb/memory_stream.h"
#include "util/text.h"

namespace vok::cdb {

struct XmlNode;
struct XmlElement;
struct XmlAttribute;

constexpr int kXmlElementType = 102;
constexpr int kXmlTextType = 1;

// What differs between the two node classes.
struct XmlNodeOps {
    void (*destroy)(XmlNode* node);  // unlinks and frees the node and everything under it
    int (*typeCode)();
    void (*write)(const XmlNode* node, MemoryStream* out);
    void (*parse)(XmlNode* node, MemoryStream* in);
};

struct XmlNode {
    const XmlNodeOps* ops;
    XmlElement* parent;
    XmlNode* next;
    XmlNode* previous;  // of the first child: the last child
};

struct XmlElement {
    XmlNode node;
    XmlNode* firstChild;
    char16_t* name;  // null for an unnamed element
    XmlAttribute* firstAttribute;
};

struct XmlText {
    XmlNode node;
    char16_t* text;
};

struct XmlAttributeOps {
    void (*destroy)(XmlAttribute* attribute);
    const char* (*typeName)();
    void (*writeValue)(const XmlAttribute* attribute, MemoryStream* out);
    bool (*setValue)(XmlAttribute* attribute, const char16_t* value, size_t length);
};

struct XmlAttribute {
    const XmlAttributeOps* ops;
    char16_t* name;
    XmlAttribute* next;
    char16_t* value;
};

// Limits of what the reader stores (longer runs are read and dropped).
constexpr size_t kXmlMaxNameLength = 511;
constexpr size_t kXmlMaxValueLength = 1023;

// --- Wide strings --------------------------------------------------------
bool wideEqual(const char16_t* a, const char16_t* b);
bool wideEqualIgnoringCase(const char16_t* a, const char16_t* b);
// A library copy of `length` units (NUL added); null (reported) on failure.
char16_t* wideCopy(const char16_t* text, size_t length);
char16_t* wideCopy(const char16_t* text);

// --- Nodes ---------------------------------------------------------------
inline bool isElement(const XmlNode* node) { return node != nullptr && node->ops->typeCode() == kXmlElementType; }
inline bool isText(const XmlNode* node) { return node != nullptr && node->ops->typeCode() == kXmlTextType; }
inline XmlElement* asElement(XmlNode* node) { return isElement(node) ? reinterpret_cast<XmlElement*>(node) : nullptr; }
inline XmlNode* asNode(XmlElement* element) { return element != nullptr ? &element->node : nullptr; }

// New detached nodes; null (reported) when memory runs out. A null name
// makes an unnamed element.
XmlElement* createElement(const char16_t* name, size_t length);
XmlElement* createElement(const char16_t* name);
XmlText* createText(const char16_t* text, size_t length);
// Unlinks the node and frees it with everything under it.
void destroyNode(XmlNode* node);
inline void destroyElement(XmlElement* element) {
    if (element != nullptr) destroyNode(&element->node);
}

void appendChild(XmlElement* parent, XmlNode* child);
void insertFirstChild(XmlElement* parent, XmlNode* child);
void unlinkNode(XmlNode* node);
// Unlinks `node` and makes it the first child of `parent`.
void moveToFirstChild(XmlElement* parent, XmlNode* node);

const char16_t* elementName(const XmlElement* element);  // "" for unnamed
[[nodiscard]] bool setElementName(XmlElement* element, const char16_t* name);
// The first text child's text, or null when there is none.
const char16_t* elementText(const XmlElement* element);
bool hasChildren(const XmlElement* element);
// Replaces the first child by a new text node (or adds one).
[[nodiscard]] bool setElementText(XmlElement* element, const char16_t* text);
// Appends a new element `name` holding one text node.
XmlElement* appendTextElement(XmlElement* parent, const char16_t* name, const char16_t* text);

[[nodiscard]] bool addAttribute(XmlElement* element, const char16_t* name, size_t nameLength,
                                const char16_t* value, size_t valueLength);
XmlAttribute* findAttribute(const XmlElement* element, const char16_t* name);

// Direct element child named `name` (ignoring case).
XmlElement* findChildElement(const XmlElement* parent, const char16_t* name);
// The next sibling element with the same name (ignoring case).
XmlElement* nextSiblingNamed(const XmlElement* element);
// Depth-first search: the element itself, then its element children in
// order, each searched before the next; names ignore case.
XmlElement* findSubElement(XmlElement* start, const char16_t* name);
// Number of direct element children named `name`, and the index-th of them.
int countChildElements(const XmlElement* parent, const char16_t* name);
XmlElement* childElementAt(const XmlElement* parent, const char16_t* name, int index);

// --- Reading and writing -------------------------------------------------
// Parses UTF-16LE text from the stream into `element` (as its children).
// False when memory ran out for some node (the rest was still read).
[[nodiscard]] bool parseInto(XmlElement* element, MemoryStream* in);
// A new unnamed root holding the parsed text; null only when the root
// itself cannot be allocated. *complete (optional) tells whether every node
// could be built.
XmlElement* loadXml(const void* data, size_t length, bool* complete = nullptr);
// Writes the element and everything under it (a byte-order mark first when
// the stream is at position 0). Check `out->failed` afterwards.
void writeElement(const XmlElement* element, MemoryStream* out);

} // namespace vok::cdb
