// The XML node classes, the tolerant reader and the writer.
#include "cdb/xml.h"

#include <cstring>

#include "util/memory.h"
#include "util/vector.h"

namespace vok::cdb {
namespace {

constexpr char16_t kTab = 0x09, kLineFeed = 0x0A, kCarriageReturn = 0x0D;
constexpr uint32_t kByteOrderMark = 0xFEFF;

bool isLineBreakOrTab(uint32_t unit) { return unit == kTab || unit == kLineFeed || unit == kCarriageReturn; }
bool isAsciiLetterOrDigit(uint32_t unit) {
    return (unit >= 'a' && unit <= 'z') || (unit >= 'A' && unit <= 'Z') || (unit >= '0' && unit <= '9');
}
bool isNameStart(uint32_t unit) { return isAsciiLetterOrDigit(unit) || unit == '_' || unit == ':'; }
bool isNameUnit(uint32_t unit) {
    return isAsciiLetterOrDigit(unit) || unit == '-' || unit == ':' || unit == '_' || unit == '.';
}

// The six named references, in both directions.
struct NamedEntity {
    const char* name;
    char16_t unit;
};
constexpr NamedEntity kNamedEntities[] = {
    {"quot", 0x22}, {"amp", 0x26}, {"lt", 0x3C}, {"gt", 0x3E}, {"nbsp", 0xA0}, {"apos", 0x27},
};

// Attributes form a singly linked list. Each one is freed through its own ops table, and the head
// is then cleared so the element keeps no pointer to freed memory.
void freeAttributes(XmlElement* element) {
    XmlAttribute* attribute = element->firstAttribute;
    while (attribute != nullptr) {
        XmlAttribute* next = attribute->next;
        attribute->ops->destroy(attribute);
        attribute = next;
    }
    element->firstAttribute = nullptr;
}

// Frees one node whose children are already gone.
void freeNodeStorage(XmlNode* node) {
    // asElement decides the kind. Anything that is not an element is treated as a text node, and
    // only its text string is freed.
    if (XmlElement* element = asElement(node)) {
        freeAttributes(element);
        vokFree(element->name);
    } else {
        vokFree(reinterpret_cast<XmlText*>(node)->text);
    }
    vokFree(node);
}

void destroyAnyNode(XmlNode* node) {
    // Detaching first keeps the siblings outside the subtree linked. Inside the subtree, the walk
    // climbs back through parent links, and a node is freed only once it has no children left. For
    // a holding b (which holds c) and d, the order is c, b, d, a.
    unlinkNode(node);
    // Post-order without recursion: keep taking the first child of the
    // current element (its parent link leads back up), free leaves.
    XmlNode* current = node;
    while (current != nullptr) {
        XmlElement* element = asElement(current);
        if (element != nullptr && element->firstChild != nullptr) {
            XmlNode* child = element->firstChild;
            // Advancing firstChild removes the child from its parent before it is visited. When
            // the walk climbs back to this element, the next child is found. Previous links are
            // not maintained because every node of the subtree is freed.
            element->firstChild = child->next;
            current = child;
            continue;
        }
        // The climb ends at the node passed in, whose parent link unlinkNode has already set to
        // null.
        XmlNode* up = current == node ? nullptr : &current->parent->node;
        freeNodeStorage(current);
        current = up;
    }
}

// writeElement tells the two node kinds apart through these codes.
int elementTypeCode() { return kXmlElementType; }
int textTypeCode() { return kXmlTextType; }

void writeEscaped(MemoryStream* out, const char16_t* text) {
    // Unescaped runs go out in one call each. For "a<b" this writes "a", then "&lt;", moves
    // runStart to "b", and the write after the loop adds "b". All six table entries are escaped,
    // including 0xA0 as "&nbsp;".
    const char16_t* runStart = text;
    for (const char16_t* unit = text; *unit != 0; unit++) {
        for (const NamedEntity& entity : kNamedEntities) {
            if (*unit != entity.unit) continue;
            streamWriteUnits(out, runStart, static_cast<size_t>(unit - runStart));
            streamWriteAscii(out, "&");
            streamWriteAscii(out, entity.name);
            streamWriteAscii(out, ";");
            runStart = unit + 1;
            break;
        }
    }
    streamWriteUnits(out, runStart, wideLength(runStart));
}

void writeText(const XmlNode* node, MemoryStream* out) {
    const XmlText* text = reinterpret_cast<const XmlText*>(node);
    // A text node with no string writes nothing.
    if (text->text != nullptr) writeEscaped(out, text->text);
}

void writeElementNode(const XmlNode* node, MemoryStream* out) {
    writeElement(reinterpret_cast<const XmlElement*>(node), out);
}

// The result of parseInto is dropped, so a caller going through the ops table learns nothing of
// lost nodes.
void parseElementNode(XmlNode* node, MemoryStream* in) { (void)parseInto(reinterpret_cast<XmlElement*>(node), in); }

void readTextNode(Vector<char16_t>* gathered, MemoryStream* in);

// Text read without trimming, up to the next "<" (which is pushed back).
void parseTextNode(XmlNode* node, MemoryStream* in) {
    XmlText* text = reinterpret_cast<XmlText*>(node);
    Vector<char16_t> gathered;
    readTextNode(&gathered, in);
    // When nothing was gathered, the vector's data may be null, so an empty literal is copied
    // instead and the node ends up with an empty string.
    char16_t* copy = wideCopy(gathered.data() != nullptr ? gathered.data() : u"", gathered.size());
    // On allocation failure the old text stays in place.
    if (copy == nullptr) return;
    vokFree(text->text);
    text->text = copy;
}

// Both kinds share destroyAnyNode, which tells them apart itself.
const XmlNodeOps kElementOps = {destroyAnyNode, elementTypeCode, writeElementNode, parseElementNode};
const XmlNodeOps kTextOps = {destroyAnyNode, textTypeCode, writeText, parseTextNode};

void destroyAttribute(XmlAttribute* attribute) {
    vokFree(attribute->name);
    vokFree(attribute->value);
    vokFree(attribute);
}
const char* attributeTypeName() { return "str"; }
void writeAttributeValue(const XmlAttribute* attribute, MemoryStream* out) {
    if (attribute->value != nullptr) writeEscaped(out, attribute->value);
}
bool setAttributeValue(XmlAttribute* attribute, const char16_t* value, size_t length) {
    // The old value is freed only after the copy succeeds, so a failed set keeps the previous
    // value.
    char16_t* copy = wideCopy(value, length);
    if (copy == nullptr) return false;
    vokFree(attribute->value);
    attribute->value = copy;
    return true;
}
const XmlAttributeOps kAttributeOps = {destroyAttribute, attributeTypeName, writeAttributeValue, setAttributeValue};

// ------------------------------------------------------------------------
// The reader.

struct Token {
    bool isName;
    uint32_t unit;  // the character of a one-character token
    size_t length;  // stored units of a name (at most kXmlMaxNameLength)
    // One unit more than the limit holds the terminating zero that readToken always writes.
    char16_t name[kXmlMaxNameLength + 1];
};

struct Reader {
    MemoryStream* in;
    XmlElement* target;   // the element parsed into; never closed
    XmlElement* current;  // where new nodes go
    // Reused for every text read; readCharacterData clears it first.
    Vector<char16_t> scratch;
    // Set once a push into scratch fails; the rest of that text is then read but not stored.
    bool scratchFailed;
    bool lostNodes;  // memory ran out for some node: the tree is incomplete
};

bool readUnit(Reader& reader, uint32_t* unit) { return streamReadUnit(reader.in, unit); }
void pushBack(Reader& reader, uint32_t unit) { streamPushBack(reader.in, unit); }

bool readSkippingLineBreaks(Reader& reader, uint32_t* unit) {
    // Spaces are returned, not skipped. The result is false only when the input is exhausted.
    do {
        if (!readUnit(reader, unit)) return false;
    } while (isLineBreakOrTab(*unit));
    return true;
}

// A name token (the longest run of name characters) or any other single
// character; TAB, CR and LF before it are skipped, spaces are not.
bool readToken(Reader& reader, Token* token) {
    uint32_t unit;
    if (!readSkippingLineBreaks(reader, &unit)) return false;
    if (!isNameStart(unit)) {
        token->isName = false;
        token->unit = unit;
        return true;
    }
    token->isName = true;
    token->length = 0;
    token->name[token->length++] = static_cast<char16_t>(unit);
    while (readUnit(reader, &unit)) {
        if (!isNameUnit(unit)) {
            // The unit that ended the name is pushed back, so "a=" gives the name token "a" and
            // then the "=" token.
            pushBack(reader, unit);
            break;
        }
        // Name units past kXmlMaxNameLength are consumed but not stored, so the next token starts
        // after the whole name.
        if (token->length < kXmlMaxNameLength) token->name[token->length++] = static_cast<char16_t>(unit);
    }
    token->name[token->length] = 0;
    return true;
}

// Bounded accumulation of a value or a reference name.
struct BoundedText {
    size_t length;
    char16_t units[kXmlMaxValueLength + 1];
    void add(uint32_t unit) {
        // Units past kXmlMaxValueLength are dropped silently. Nothing writes a terminating zero,
        // so callers pass the length along with the units.
        if (length < kXmlMaxValueLength) units[length++] = static_cast<char16_t>(unit);
    }
};

bool isReferenceEnd(uint32_t unit) {
    // Spaces do not end a reference, so "&a b;" reads the name "a b".
    return unit == ';' || unit == '<' || unit == '>' || unit == '/' || isLineBreakOrTab(unit);
}

uint32_t parseDigits(const char16_t* digits, size_t length, bool hexadecimal) {
    // Digits are taken up to the first unit that is not a digit, so "41z" in hex gives 0x41. The
    // arithmetic is unsigned and wraps on overflow; callers keep only the low 16 bits.
    uint32_t value = 0;
    for (size_t i = 0; i < length; i++) {
        uint32_t unit = digits[i], digit;
        if (unit >= '0' && unit <= '9') digit = unit - '0';
        else if (hexadecimal && unit >= 'a' && unit <= 'f') digit = unit - 'a' + 10;
        else if (hexadecimal && unit >= 'A' && unit <= 'F') digit = unit - 'A' + 10;
        else break;
        value = value * (hexadecimal ? 16u : 10u) + digit;
    }
    return value;
}

// Reads the rest of a reference after "&" and gives the unit it stands for;
// false when the input ended before anything followed the name. The unit
// after the name is consumed when it is ";" and otherwise pushed back, and
// an unknown name stands for that unit (so "& x<" yields "<" and leaves the
// "<" to end the text).
bool readReference(Reader& reader, uint32_t* result) {
    BoundedText name;
    name.length = 0;
    uint32_t unit;
    // An "&" at the very end of the input stands for nothing.
    if (!readUnit(reader, &unit)) return false;
    if (unit == '"' || unit == '\'') {
        // A quoted name runs to the matching quote or to the end of input. The quotes are not part
        // of the name.
        uint32_t quote = unit;
        while (readUnit(reader, &unit) && unit != quote) name.add(unit);
    } else {
        for (;;) {
            if (isReferenceEnd(unit)) {
                pushBack(reader, unit);
                break;
            }
            name.add(unit);
            if (!readUnit(reader, &unit)) break;
        }
    }
    // In the unquoted case, the unit read here is the one just pushed back, so the follower is the
    // unit that ended the name. When the name ran to the end of input, there is no follower.
    bool haveFollower = readUnit(reader, &unit);
    uint32_t follower = haveFollower ? unit : 0;
    if (haveFollower && unit != ';') pushBack(reader, unit);

    // For "&#x41;" the name is "#x41", the ";" is consumed and the hex digits give 0x41. Masking
    // with 0xFFFF keeps one UTF-16 unit, so "&#x10041;" also gives 0x41.
    if (name.length >= 2 && name.units[0] == '#' && name.units[1] == 'x') {
        *result = parseDigits(name.units + 2, name.length - 2, true) & 0xFFFF;
        return true;
    }
    // The decimal form "&#65<" gives 65 and pushes the "<" back so it still ends the text.
    if (name.length >= 1 && name.units[0] == '#') {
        *result = parseDigits(name.units + 1, name.length - 1, false) & 0xFFFF;
        return true;
    }
    // Names compare case-sensitively, so "&AMP;" is unknown and stands for its follower ";".
    for (const NamedEntity& entity : kNamedEntities) {
        size_t length = std::strlen(entity.name);
        if (length != name.length) continue;
        bool same = true;
        for (size_t i = 0; i < length && same; i++) same = name.units[i] == static_cast<char16_t>(entity.name[i]);
        if (same) {
            *result = entity.unit;
            return true;
        }
    }
    *result = follower;
    return haveFollower;
}

// An attribute value after "=": quoted (references decoded, line breaks
// and tabs turned into spaces) or unquoted (literal, ends at "/", "<", ">",
// TAB, CR or LF; spaces belong to it).
void readAttributeValue(Reader& reader, BoundedText* value) {
    value->length = 0;
    uint32_t unit;
    // TAB, CR and LF before the value are skipped but a space is not, so "a= x" gives the unquoted
    // value " x".
    if (!readSkippingLineBreaks(reader, &unit)) return;
    if (unit == '"' || unit == '\'') {
        uint32_t quote = unit;
        while (readUnit(reader, &unit) && unit != quote) {
            if (unit == '&') {
                uint32_t decoded;
                // A reference cut off by the end of input adds nothing, and the loop then ends
                // because the input is exhausted.
                if (readReference(reader, &decoded)) value->add(decoded);
            } else {
                value->add(isLineBreakOrTab(unit) ? ' ' : unit);
            }
        }
        return;
    }
    for (;;) {
        // In "<p a=1 b=2>" the unquoted value runs to ">", so p gets a single attribute a whose
        // value is "1 b=2".
        if (unit == '/' || unit == '<' || unit == '>' || isLineBreakOrTab(unit)) {
            pushBack(reader, unit);
            return;
        }
        value->add(unit);
        if (!readUnit(reader, &unit)) return;
    }
}

// Skips to the next ">" that is not inside quotes (declarations, comments,
// processing instructions, unknown constructs).
void skipToTagEnd(Reader& reader) {
    // quote holds the open quote character and is zero outside quotes. A ">" inside quotes does
    // not end the construct, so "<!x a='>'>" is skipped whole.
    uint32_t unit, quote = 0;
    while (readUnit(reader, &unit)) {
        if (quote != 0) {
            if (unit == quote) quote = 0;
        } else if (unit == '"' || unit == '\'') {
            quote = unit;
        } else if (unit == '>') {
            return;
        }
    }
}

void readStartTag(Reader& reader, const Token& nameToken) {
    XmlElement* element = createElement(nameToken.name, nameToken.length);
    // Without memory the element is abandoned: its attributes are still read
    // and its content lands in the enclosing element.
    if (element != nullptr) appendChild(reader.current, &element->node);
    else reader.lostNodes = true;
    // A "/" anywhere among the tag's tokens marks it self-closing, not only one just before ">".
    bool selfClosing = false;
    Token token;
    BoundedText value;
    while (readToken(reader, &token)) {
        if (!token.isName) {
            if (token.unit == '>') break;
            if (token.unit == '/') selfClosing = true;
            continue;
        }
        uint32_t unit;
        // A name without "=" is dropped, and the unit read is pushed back to begin the next token.
        if (!readSkippingLineBreaks(reader, &unit)) break;
        if (unit != '=') {
            pushBack(reader, unit);
            continue;
        }
        readAttributeValue(reader, &value);
        // An empty value is dropped together with its name, so a="" adds no attribute.
        if (value.length == 0 || element == nullptr) continue;
        if (!addAttribute(element, token.name, token.length, value.units, value.length)) reader.lostNodes = true;
    }
    // Only a created, still-open element becomes the parent of what follows. A self-closing or
    // abandoned element leaves current unchanged.
    if (element != nullptr && !selfClosing) reader.current = element;
}

void readEndTag(Reader& reader) {
    Token token;
    // Only the first name in the end tag is matched. Later names and other units are read up to
    // ">" and ignored.
    bool compared = false;
    while (readToken(reader, &token)) {
        if (!token.isName) {
            if (token.unit == '>') return;
            continue;
        }
        if (compared) continue;
        compared = true;
        // The search runs from the innermost open element upwards and stops below target, so an
        // end tag never closes the element parsed into. With a, b and c open, "</B>" matches b
        // ignoring case, closes c and b, and leaves a current. An unmatched name closes nothing.
        for (XmlElement* open = reader.current; open != nullptr && open != reader.target; open = open->node.parent) {
            if (wideEqualIgnoringCase(elementName(open), token.name)) {
                reader.current = open->node.parent;
                break;
            }
        }
    }
}

// Character data up to the next "<" (consumed, true) or the end (false):
// leading TAB/CR/LF dropped, references decoded.
bool gatherText(Reader& reader, Vector<char16_t>* text, bool trimLeading) {
    bool leading = trimLeading;
    uint32_t unit;
    while (readUnit(reader, &unit)) {
        if (unit == '<') return true;
        if (unit == '&') {
            uint32_t decoded;
            // A reference cut off by the end of input is skipped; the next read then fails and the
            // loop ends.
            if (!readReference(reader, &decoded)) continue;
            unit = decoded;
        } else if (leading && isLineBreakOrTab(unit)) {
            continue;
        }
        leading = false;
        char16_t stored = static_cast<char16_t>(unit);
        // Without memory the rest of the text is dropped.
        if (!reader.scratchFailed && !text->push(stored)) {
            // Reported once per text, since the flag stops any further pushes.
            reportAllocationFailure(kAllocSmall);
            reader.scratchFailed = true;
        }
    }
    return false;
}

// Length up to the first NUL (a decoded "&#0;" ends the text there).
size_t effectiveLength(const Vector<char16_t>& text) {
    for (size_t i = 0; i < text.size(); i++)
        if (text[i] == 0) return i;
    return text.size();
}

void readCharacterData(Reader& reader, bool* sawTag) {
    // Scratch and its flag are reset for each text, so a failure loses only that one text.
    reader.scratch.clear();
    reader.scratchFailed = false;
    *sawTag = gatherText(reader, &reader.scratch, true);
    // A text that could not be gathered whole is abandoned.
    if (reader.scratchFailed) {
        reader.lostNodes = true;
        return;
    }
    // For "\r\n  hi\t<" the gathered units are "  hi\t" (the CRLF was dropped, the spaces kept).
    // The trailing tab is trimmed here, giving "  hi".
    size_t length = effectiveLength(reader.scratch);
    while (length > 0 && isLineBreakOrTab(reader.scratch[length - 1])) length--;
    // Text that is empty after trimming, or that begins with a decoded NUL, adds no node and is
    // not counted as lost.
    if (length == 0) return;
    XmlText* node = createText(reader.scratch.data(), length);
    if (node != nullptr) appendChild(reader.current, &node->node);
    else reader.lostNodes = true;
}

void readTextNode(Vector<char16_t>* gathered, MemoryStream* in) {
    // target and current stay null because gatherText uses only the stream and the scratch flag.
    Reader reader{in, nullptr, nullptr, {}, false, false};
    // Leading line breaks are kept. The consumed "<" is put back so the caller's next read starts
    // at the tag.
    if (gatherText(reader, gathered, false)) pushBack(reader, '<');
}

} // namespace

// ------------------------------------------------------------------------
// Strings.

bool wideEqual(const char16_t* a, const char16_t* b) { return vokWcscmp(a, b) == 0; }
// Every name lookup below, and end-tag matching, compares through this.
bool wideEqualIgnoringCase(const char16_t* a, const char16_t* b) { return vokWcsicmp(a, b) == 0; }

char16_t* wideCopy(const char16_t* text, size_t length) {
    // The copy always has length + 1 units and ends in a zero. With length 0 nothing is copied, so
    // the text pointer is not read.
    char16_t* copy = allocZeroed<char16_t>(kAllocSmall, length + 1);
    if (copy == nullptr) return nullptr;
    if (length != 0) std::memcpy(copy, text, length * sizeof(char16_t));
    copy[length] = 0;
    return copy;
}

// A null text yields an allocated empty string; null comes back only when allocation fails.
char16_t* wideCopy(const char16_t* text) { return text != nullptr ? wideCopy(text, wideLength(text)) : wideCopy(u"", 0); }

// ------------------------------------------------------------------------
// Nodes.

XmlElement* createElement(const char16_t* name, size_t length) {
    // The zeroed allocation leaves the name, links, children and attributes null.
    XmlElement* element = allocZeroed<XmlElement>(kAllocSmall);
    if (element == nullptr) return nullptr;
    element->node.ops = &kElementOps;
    // With a null name the element stays unnamed, as loadXml's root is. elementName then reports
    // "" and the writer emits no tags for it.
    if (name != nullptr) {
        element->name = wideCopy(name, length);
        if (element->name == nullptr) {
            vokFree(element);
            return nullptr;
        }
    }
    return element;
}

XmlElement* createElement(const char16_t* name) { return createElement(name, name != nullptr ? wideLength(name) : 0); }

XmlText* createText(const char16_t* text, size_t length) {
    XmlText* node = allocZeroed<XmlText>(kAllocSmall);
    if (node == nullptr) return nullptr;
    node->node.ops = &kTextOps;
    node->text = wideCopy(text, length);
    if (node->text == nullptr) {
        vokFree(node);
        return nullptr;
    }
    return node;
}

void destroyNode(XmlNode* node) {
    if (node != nullptr) node->ops->destroy(node);
}

void appendChild(XmlElement* parent, XmlNode* child) {
    child->parent = parent;
    child->next = nullptr;
    // In the sibling list, the first node's previous points to the last node, and the last node's
    // next is null, which makes appending constant time.
    XmlNode* first = parent->firstChild;
    if (first == nullptr) {
        parent->firstChild = child;
        // A lone child's previous points to itself, keeping first->previous equal to the last
        // child.
        child->previous = child;
        return;
    }
    XmlNode* last = first->previous;
    last->next = child;
    child->previous = last;
    first->previous = child;
}

void insertFirstChild(XmlElement* parent, XmlNode* child) {
    child->parent = parent;
    XmlNode* first = parent->firstChild;
    child->next = first;
    if (first == nullptr) {
        child->previous = child;
    } else {
        // The new first child takes over the pointer to the last child.
        child->previous = first->previous;
        first->previous = child;
    }
    parent->firstChild = child;
}

void unlinkNode(XmlNode* node) {
    XmlElement* parent = node->parent;
    // For a node without a parent, only its links are cleared.
    if (parent != nullptr) {
        XmlNode* first = parent->firstChild;
        if (node == first) {
            // When the first child is removed, the new first child inherits the pointer to the
            // last one.
            parent->firstChild = node->next;
            if (node->next != nullptr) node->next->previous = node->previous;
        } else {
            // For any later node, its predecessor skips it. If it was the last node,
            // first->previous moves back to the new last child.
            node->previous->next = node->next;
            if (node->next != nullptr) node->next->previous = node->previous;
            else first->previous = node->previous;  // the node was the last one
        }
    }
    node->parent = nullptr;
    node->next = nullptr;
    node->previous = nullptr;
}

void moveToFirstChild(XmlElement* parent, XmlNode* node) {
    // The node may already be a child of parent; unlinking first keeps both lists consistent.
    unlinkNode(node);
    insertFirstChild(parent, node);
}

const char16_t* elementName(const XmlElement* element) { return element->name != nullptr ? element->name : u""; }

bool setElementName(XmlElement* element, const char16_t* name) {
    char16_t* copy = wideCopy(name);
    if (copy == nullptr) return false;
    // Freed only after the copy succeeds, so on failure the old name remains.
    vokFree(element->name);
    element->name = copy;
    return true;
}

const char16_t* elementText(const XmlElement* element) {
    // Only direct children are searched, and the first text child wins. Null when there is none,
    // which writeStartOfElement uses to decide on a line break.
    for (const XmlNode* child = element->firstChild; child != nullptr; child = child->next)
        if (isText(child)) return reinterpret_cast<const XmlText*>(child)->text;
    return nullptr;
}

bool hasChildren(const XmlElement* element) { return element->firstChild != nullptr; }

bool setElementText(XmlElement* element, const char16_t* text) {
    // The new text is created before anything is removed, so a failed allocation leaves the
    // element unchanged. Then the current first child, of either kind, is destroyed with its
    // subtree and the text goes in front.
    XmlText* node = createText(text, wideLength(text));
    if (node == nullptr) return false;
    XmlNode* old = element->firstChild;
    if (old != nullptr) destroyNode(old);
    insertFirstChild(element, &node->node);
    return true;
}

XmlElement* appendTextElement(XmlElement* parent, const char16_t* name, const char16_t* text) {
    // The element is built fully before it is attached, so a failure leaves parent untouched and
    // frees the half-built element.
    XmlElement* element = createElement(name);
    if (element == nullptr) return nullptr;
    XmlText* node = createText(text, wideLength(text));
    if (node == nullptr) {
        destroyElement(element);
        return nullptr;
    }
    appendChild(element, &node->node);
    appendChild(parent, &element->node);
    return element;
}

bool addAttribute(XmlElement* element, const char16_t* name, size_t nameLength, const char16_t* value,
                  size_t valueLength) {
    XmlAttribute* attribute = allocZeroed<XmlAttribute>(kAllocSmall);
    if (attribute == nullptr) return false;
    attribute->ops = &kAttributeOps;
    attribute->name = wideCopy(name, nameLength);
    // The value is copied through the ops table. On any failure the partly built attribute is
    // destroyed.
    if (attribute->name == nullptr || !attribute->ops->setValue(attribute, value, valueLength)) {
        destroyAttribute(attribute);
        return false;
    }
    // Appending at the tail keeps source order and keeps duplicates; findAttribute returns the
    // first of them.
    XmlAttribute** tail = &element->firstAttribute;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = attribute;
    return true;
}

XmlAttribute* findAttribute(const XmlElement* element, const char16_t* name) {
    for (XmlAttribute* attribute = element->firstAttribute; attribute != nullptr; attribute = attribute->next)
        if (wideEqualIgnoringCase(attribute->name, name)) return attribute;
    return nullptr;
}

XmlElement* findChildElement(const XmlElement* parent, const char16_t* name) {
    for (XmlNode* child = parent->firstChild; child != nullptr; child = child->next) {
        XmlElement* element = asElement(child);
        if (element != nullptr && wideEqualIgnoringCase(elementName(element), name)) return element;
    }
    return nullptr;
}

XmlElement* nextSiblingNamed(const XmlElement* element) {
    // Looks forward only, for a later sibling element with the same name ignoring case; text nodes
    // in between are skipped.
    for (XmlNode* sibling = element->node.next; sibling != nullptr; sibling = sibling->next) {
        XmlElement* candidate = asElement(sibling);
        if (candidate != nullptr && wideEqualIgnoringCase(elementName(candidate), elementName(element)))
            return candidate;
    }
    return nullptr;
}

XmlElement* findSubElement(XmlElement* start, const char16_t* name) {
    // A pre-order search that includes start itself and never leaves its subtree. A node without a
    // next sibling climbs parents until one has a next sibling, and the search stops on reaching
    // start.
    XmlNode* current = &start->node;
    for (;;) {
        XmlElement* element = asElement(current);
        if (element != nullptr) {
            if (wideEqualIgnoringCase(elementName(element), name)) return element;
            if (element->firstChild != nullptr) {
                current = element->firstChild;
                continue;
            }
        }
        while (current != &start->node && current->next == nullptr) current = &current->parent->node;
        if (current == &start->node) return nullptr;
        current = current->next;
    }
}

int countChildElements(const XmlElement* parent, const char16_t* name) {
    int count = 0;
    for (XmlNode* child = parent->firstChild; child != nullptr; child = child->next) {
        XmlElement* element = asElement(child);
        if (element != nullptr && wideEqualIgnoringCase(elementName(element), name)) count++;
    }
    return count;
}

XmlElement* childElementAt(const XmlElement* parent, const char16_t* name, int index) {
    // index counts only matching elements. With children x, text, y, x, index 1 for "x" gives the
    // second x.
    if (index < 0) return nullptr;
    for (XmlNode* child = parent->firstChild; child != nullptr; child = child->next) {
        XmlElement* element = asElement(child);
        if (element == nullptr || !wideEqualIgnoringCase(elementName(element), name)) continue;
        if (index-- == 0) return element;
    }
    return nullptr;
}

// ------------------------------------------------------------------------
// Reading and writing.

bool parseInto(XmlElement* element, MemoryStream* in) {
    // target and current both begin at element, so end tags can close only elements opened inside
    // it.
    Reader reader{in, element, element, {}, false, false};
    uint32_t unit;
    while (readUnit(reader, &unit)) {
        // A byte order mark is skipped wherever it appears between constructs, not only at the
        // start.
        if (unit == kByteOrderMark) continue;
        bool sawTag = unit == '<';
        if (!sawTag) {
            pushBack(reader, unit);
            // The unit is put back so the text reader sees it. sawTag reports whether the text
            // ended at a "<".
            readCharacterData(reader, &sawTag);
            if (!sawTag) break;
        }
        Token token;
        // Dispatch on what follows "<": a name opens a start tag, "/" an end tag, and "<>" is
        // ignored. Anything else, such as "!", "?" or a space (readToken does not skip spaces), is
        // skipped to its ">".
        if (!readToken(reader, &token)) break;
        if (token.isName) readStartTag(reader, token);
        else if (token.unit == '/') readEndTag(reader);
        else if (token.unit != '>') skipToTagEnd(reader);
    }
    // Elements still open at the end are simply complete as they are.
    return !reader.lostNodes;
}

XmlElement* loadXml(const void* data, size_t length, bool* complete) {
    // The root is an unnamed element that holds every top-level node, so several top-level
    // elements and stray text are all kept.
    XmlElement* root = createElement(nullptr, 0);
    if (complete != nullptr) *complete = root != nullptr;
    // Null or empty input gives an empty root, with complete true when the root was allocated.
    if (root == nullptr || data == nullptr || length == 0) return root;
    MemoryStream in;
    streamOverBuffer(&in, data, length);
    bool whole = parseInto(root, &in);
    // complete is false when some node or attribute was lost to memory; the partial tree is still
    // returned.
    if (complete != nullptr) *complete = whole;
    return root;
}

namespace {

void writeStartOfElement(const XmlElement* element, MemoryStream* out) {
    // An unnamed element, such as the loadXml root, writes no tags of its own, only its children.
    bool named = element->name != nullptr;
    if (named) {
        streamWriteAscii(out, "<");
        streamWriteUnits(out, element->name, wideLength(element->name));
        for (const XmlAttribute* attribute = element->firstAttribute; attribute != nullptr;
             attribute = attribute->next) {
            streamWriteAscii(out, " ");
            streamWriteUnits(out, attribute->name, wideLength(attribute->name));
            streamWriteAscii(out, "=\"");
            attribute->ops->writeValue(attribute, out);
            streamWriteAscii(out, "\"");
        }
    }
    if (element->firstChild != nullptr) {
        if (named) {
            streamWriteAscii(out, ">");
            // An element with a text child writes the text right after ">"; other elements break
            // the line before their children.
            if (elementText(element) == nullptr) streamWriteAscii(out, "\r\n");
        }
    } else if (named) {
        // A childless named element is written self-closing and followed by a line break.
        streamWriteAscii(out, "/>\r\n");
    }
}

void writeEndOfElement(const XmlElement* element, MemoryStream* out) {
    if (element->name == nullptr) return;
    streamWriteAscii(out, "</");
    streamWriteUnits(out, element->name, wideLength(element->name));
    streamWriteAscii(out, ">\r\n");
}

} // namespace

void writeElement(const XmlElement* element, MemoryStream* out) {
    // The UTF-16 byte order mark is written only at position 0, so a fresh stream starts with it
    // and later writes into the same stream do not repeat it.
    if (out->ops->tell(out) == 0) {
        const uint8_t byteOrderMark[2] = {0xFF, 0xFE};
        out->ops->write(out, byteOrderMark, 2);
    }
    // Walk the subtree in document order through the links: start tags on
    // the way down, end tags on the way back up.
    const XmlNode* start = &element->node;
    const XmlNode* current = start;
    for (;;) {
        const XmlElement* currentElement = current->ops->typeCode() == kXmlElementType
                                               ? reinterpret_cast<const XmlElement*>(current)
                                               : nullptr;
        if (currentElement != nullptr) {
            writeStartOfElement(currentElement, out);
            if (currentElement->firstChild != nullptr) {
                current = currentElement->firstChild;
                continue;
            }
        } else {
            current->ops->write(current, out);
        }
        // Each parent reached on the way back up gets its end tag, including start itself. The
        // walk returns at start even when start is a text node or has no children.
        while (current != start && current->next == nullptr) {
            current = &current->parent->node;
            writeEndOfElement(reinterpret_cast<const XmlElement*>(current), out);
        }
        if (current == start) return;
        current = current->next;
    }
}

} // namespace vok::cdb
