// The tolerant XML reader and the writer: each case parses a text and
// writes the tree back, so the written form shows exactly what was read.
#include <gtest/gtest.h>

#include <cstring>

#include "allocation_sweep.h"
#include "cdb/memory_stream.h"
#include "cdb/xml.h"
#include "cdb_fixture.h"
#include "util/memory.h"
#include "vok.h"

using namespace vok::cdb;
using vok::test::parseXml;
using vok::test::writeXml;

namespace {

// One reading case: what labels a failure, input goes to the reader, and written is the exact text
// the writer must produce from the tree that was read.
struct ReadCase {
    const char* what;
    std::u16string input;
    std::u16string written;
};

// Parses, writes and frees, so each expectation is the writer's view of the tree built. The cases
// show every element line written with a trailing \r\n, and text held by the root itself written
// with no wrapper, as "hello<a/>" and "xy" show.
std::u16string roundTrip(const std::u16string& input) {
    XmlElement* root = parseXml(input);
    std::u16string written = writeXml(root);
    destroyElement(root);
    return written;
}

TEST(XmlReader, ReadsTheDocumentedFormsAndQuirks) {
    // Some traces. &#x10041; keeps only its low 16 bits, 0x0041, so it reads as A. The comment in
    // "<!-- a > b -->" ends at the first >, leaving " b -->" as text. A bare & with no ; before
    // </a> ends at <, and like &foo; it stands for that terminator, giving the text "Tom <".
    const ReadCase cases[] = {
        {"element with text", u"<t>v</t>", u"<t>v</t>\r\n"},
        {"empty element", u"<t></t>", u"<t/>\r\n"},
        {"self-closing element", u"<t/>", u"<t/>\r\n"},
        {"unquoted value runs past spaces", u"<a b=c d=e/>", u"<a b=\"c d=e\"/>\r\n"},
        {"unquoted value ends at a line break", u"<a b=c\r\nd=e/>", u"<a b=\"c\" d=\"e\"/>\r\n"},
        {"empty quoted value adds no attribute", u"<a b=\"\" c='x'/>", u"<a c=\"x\"/>\r\n"},
        {"name without = is ignored", u"<a flag b=\"1\"/>", u"<a b=\"1\"/>\r\n"},
        {"space before = drops the attribute", u"<a b = \"1\"/>", u"<a/>\r\n"},
        {"quoted value decodes references, tabs become spaces", u"<a b=\"x&lt;\ty\"/>",
         u"<a b=\"x&lt; y\"/>\r\n"},
        {"unquoted value is literal", u"<a b=x&amp;y/>", u"<a b=\"x&amp;amp;y\"/>\r\n"},
        {"amp between two words", u"<a>Tom &amp; Jerry</a>", u"<a>Tom &amp; Jerry</a>\r\n"},
        {"bare ampersand swallows up to the closing tag", u"<a>Tom & Jerry</a>", u"<a>Tom &lt;</a>\r\n"},
        {"unknown reference stands for its terminator", u"<a>x&foo;y</a>", u"<a>x;y</a>\r\n"},
        {"named references are case-sensitive", u"<a>&AMP;</a>", u"<a>;</a>\r\n"},
        {"every named reference", u"<a>&quot;&amp;&lt;&gt;&nbsp;&apos;</a>",
         u"<a>&quot;&amp;&lt;&gt;&nbsp;&apos;</a>\r\n"},
        {"decimal reference", u"<a>&#65;&#66</a>", u"<a>AB</a>\r\n"},
        {"hexadecimal reference, either digit case", u"<a>&#x4a;&#x4B;</a>", u"<a>JK</a>\r\n"},
        {"code point truncated to 16 bits", u"<a>&#x10041;</a>", u"<a>A</a>\r\n"},
        {"number sign and upper-case X reads as decimal 0", u"<a>x&#X41;y</a>", u"<a>x</a>\r\n"},
        {"comment holding > ends there", u"<r><!-- a > b --></r>", u"<r> b --&gt;</r>\r\n"},
        {"declaration skips quoted >", u"<?xml v=\"1>\" w='>'?><a/>", u"<a/>\r\n"},
        {"closing tag closes elements opened inside", u"<r><a><b></a>tail</r>",
         u"<r><a>\r\n<b/>\r\n</a>\r\ntail</r>\r\n"},
        {"closing tags ignore case", u"<A><b>x</B>y</a>z", u"<A><b>x</b>\r\ny</A>\r\nz"},
        {"stray closing tag is ignored", u"<a></x>t</a>", u"<a>t</a>\r\n"},
        {"elements left open are closed at the end", u"<a><b>text", u"<a>\r\n<b>text</b>\r\n</a>\r\n"},
        {"line breaks and tabs only make no text", u"<a>\r\n\t\n</a>", u"<a/>\r\n"},
        {"spaces make a text", u"<a>   </a>", u"<a>   </a>\r\n"},
        {"leading line breaks dropped, spaces kept", u"<a>\r\n  x\r\n</a>", u"<a>  x</a>\r\n"},
        {"byte-order marks are dropped", u"\xFEFF<a>\xFEFFx</a>", u"<a>x</a>\r\n"},
        {"unknown construct skipped", u"< a>x</a><>y", u"xy"},
        {"names may start with a digit", u"<1a.b-c:d/>", u"<1a.b-c:d/>\r\n"},
        {"text outside elements belongs to the root", u"hello<a/>", u"hello<a/>\r\n"},
    };
    for (const ReadCase& c : cases) EXPECT_EQ(roundTrip(c.input), c.written) << c.what;
}

TEST(XmlReader, KeepsTreeStructureAndAttributeOrder) {
    // Lookups ignore case: "DB" finds db, "kind" finds Kind and "ID" finds id. Stored names keep
    // their spelling, and attributes keep their source order.
    XmlElement* root = parseXml(u"<db><item id=\"7\" Kind=x><title>One</title></item><item id=\"8\"/></db>");
    XmlElement* db = findChildElement(root, u"DB");
    ASSERT_NE(db, nullptr);
    XmlElement* first = findChildElement(db, u"item");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->node.parent, db);
    ASSERT_NE(findAttribute(first, u"kind"), nullptr);
    EXPECT_EQ(std::u16string(findAttribute(first, u"ID")->value), u"7");
    EXPECT_EQ(std::u16string(first->firstAttribute->name), u"id");
    EXPECT_EQ(std::u16string(first->firstAttribute->next->name), u"Kind");
    XmlElement* second = nextSiblingNamed(first);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(std::u16string(findAttribute(second, u"id")->value), u"8");
    EXPECT_EQ(nextSiblingNamed(second), nullptr);
    EXPECT_EQ(countChildElements(db, u"item"), 2);
    // childElementAt counts from 0 among the children with that name, so index 1 is the second
    // item and index 2, past both, answers null.
    EXPECT_EQ(childElementAt(db, u"item", 1), second);
    EXPECT_EQ(childElementAt(db, u"item", 2), nullptr);
    // The first child's previous link leads to the last child.
    EXPECT_EQ(db->firstChild->previous, &second->node);
    destroyElement(root);
}

TEST(XmlReader, LongNamesAndValuesAreCut) {
    std::u16string longName(600, u'n');
    std::u16string longValue(1500, u'v');
    // Both lengths exceed the limits checked below, and "after" becomes root text only if the cut
    // closing tag really closed the element.
    XmlElement* root = parseXml(u"<" + longName + u" a=\"" + longValue + u"\">x</" + longName + u">after");
    XmlElement* element = asElement(root->firstChild);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(vok::wideLength(element->name), kXmlMaxNameLength);
    EXPECT_EQ(vok::wideLength(element->firstAttribute->value), kXmlMaxValueLength);
    // The closing tag's name is cut the same way, so it still matches.
    EXPECT_EQ(std::u16string(elementText(root)), u"after");
    destroyElement(root);
}

TEST(XmlReader, DeepNestingCostsNoStack) {
    std::u16string deep;
    for (int i = 0; i < 200000; i++) deep += u"<a>";
    XmlElement* root = parseXml(deep + u"x");
    XmlElement* found = findSubElement(root, u"a");
    EXPECT_NE(found, nullptr);
    std::u16string written = writeXml(root);
    // 200000 × 11 = 2,200,000 units, less the 2 line-break units the innermost "<a>" drops because
    // it holds text, plus 1 for x, gives 2,199,999.
    EXPECT_EQ(written.size(), 200000u * (5 + 6) - 2 + 1);  // "<a>\r\n" ... "x" ... "</a>\r\n", innermost has text
    destroyElement(root);
}

TEST(XmlSearch, DepthFirstFromTheNodeItself) {
    XmlElement* root = parseXml(u"<a><b><target>deep</target></b><target>shallow</target></a>");
    XmlElement* a = findChildElement(root, u"a");
    // The search tests the start node first, ignoring case, so "A" returns a. It then goes
    // depth-first, finding the target inside b before the shallower sibling.
    EXPECT_EQ(findSubElement(a, u"A"), a);
    XmlElement* found = findSubElement(a, u"TARGET");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(std::u16string(elementText(found)), u"deep");
    EXPECT_EQ(findSubElement(findChildElement(a, u"b"), u"missing"), nullptr);
    destroyElement(root);
}

TEST(XmlText, FirstTextChildWhereverItIs) {
    XmlElement* root = parseXml(u"<a><b/>later</a><c><d>inner</d></c>");
    // elementText looks only at direct children and skips elements, so a's text after <b/> is
    // found, while c, whose only text lies inside d, answers null.
    EXPECT_EQ(std::u16string(elementText(findChildElement(root, u"a"))), u"later");
    EXPECT_EQ(elementText(findChildElement(root, u"c")), nullptr);
    destroyElement(root);
}

TEST(XmlWriter, EscapesTheSixCharactersEverywhere) {
    // createElement(nullptr, 0) makes a nameless root, which the writer does not wrap; the
    // attribute's name and value are passed with their lengths.
    XmlElement* root = createElement(nullptr, 0);
    XmlElement* element = appendTextElement(root, u"e", u"<&>\"'\u00A0 plain \u4E2D");
    const char16_t value[] = u"a\"b";
    ASSERT_TRUE(addAttribute(element, u"k", 1, value, 3));
    // Six characters are escaped, in text and attribute values alike: < & > " ' and U+00A0,
    // written as &nbsp;. U+4E2D is written as it is.
    EXPECT_EQ(writeXml(root), u"<e k=\"a&quot;b\">&lt;&amp;&gt;&quot;&apos;&nbsp; plain \u4E2D</e>\r\n");
    destroyElement(root);
}

TEST(XmlWriter, ByteOrderMarkOnlyAtTheStartOfTheStream) {
    XmlElement* root = parseXml(u"<a/>");
    MemoryStream out;
    streamForWriting(&out);
    writeElement(root, &out);
    writeElement(root, &out);
    // "<a/>\r\n" is 6 UTF-16 units, or 12 bytes, so two writes make 24. The mark FF FE is written
    // only before the first, which puts the second copy's < at byte 2 + 12 = 14.
    ASSERT_EQ(out.size, 2u + 2 * 12u);
    EXPECT_EQ(out.buffer[0], 0xFF);
    EXPECT_EQ(out.buffer[1], 0xFE);
    EXPECT_EQ(out.buffer[14], '<');
    streamRelease(&out);
    destroyElement(root);
}

TEST(XmlWriter, WrittenTextReadsBackToTheSameText) {
    const std::u16string documents[] = {
        u"<db><f a=\"1\" b=\"x y\"><t>Tom &amp; Jerry</t><u/>tail</f>  <g>&lt;&#x263A;&gt;</g></db>",
        u"<r><a><b></a>tail</r><!-- c > d -->x",
        u"<a b=c d=e/>Tom & Jerry</a>",
    };
    for (const std::u16string& document : documents) {
        // The first written form must already be stable, quirks included: reading it and writing
        // it again gives the same text.
        std::u16string once = roundTrip(document);
        EXPECT_EQ(roundTrip(once), once);
    }
}

TEST(XmlNodes, MoveUnlinkAndDestroyKeepTheListsWhole) {
    XmlElement* root = parseXml(u"<p><a/><b/><c/></p><q/>");
    XmlElement* p = findChildElement(root, u"p");
    XmlElement* q = findChildElement(root, u"q");
    // Each move puts the node at the front of q, so moving c and then a leaves q holding a before
    // c, and leaves p holding only b.
    moveToFirstChild(q, &findChildElement(p, u"c")->node);  // the last child leaves
    moveToFirstChild(q, &findChildElement(p, u"a")->node);  // the first child leaves
    EXPECT_EQ(writeXml(root), u"<p>\r\n<b/>\r\n</p>\r\n<q>\r\n<a/>\r\n<c/>\r\n</q>\r\n");
    // p's single child is its own previous, and the previous of q's first child is q's last child,
    // c.
    EXPECT_EQ(p->firstChild->previous, p->firstChild);
    EXPECT_EQ(q->firstChild->previous, &findChildElement(q, u"c")->node);
    destroyElement(findChildElement(q, u"c"));
    ASSERT_NE(appendTextElement(q, u"d", u"v"), nullptr);
    EXPECT_EQ(writeXml(q), u"<q>\r\n<a/>\r\n<d>v</d>\r\n</q>\r\n");
    destroyElement(root);
}

TEST(XmlExports, LoadFindTextAddAndDestroy) {
    std::vector<uint8_t> bytes = vok::test::utf16Bytes(u"\xFEFF<list><item><title>A</title></item></list>");
    // Counted before loading, so the check after Xml_DestroyXmlRootNode shows that the whole tree
    // was freed, including the node added by Xml_AddNodeText.
    long before = vok::liveAllocationCount();
    VokXmlNode* root = Xml_LoadXmlData(bytes.data(), static_cast<int>(bytes.size()) + 1);  // odd byte ignored
    ASSERT_NE(root, nullptr);
    VokXmlNode* title = Xml_FindSubNode(root, u"TITLE");
    const VokWideChar* text = nullptr;
    EXPECT_EQ(Xml_GetNodeText(root, title, &text), 1);
    EXPECT_EQ(std::u16string(text), u"A");
    EXPECT_EQ(Xml_GetNodeText(nullptr, title, &text), 0);  // the context must be given
    VokXmlNode* item = Xml_FindSubNode(root, u"item");
    EXPECT_EQ(Xml_GetNodeText(root, item, &text), 0);
    // Unlike reading text, adding it needs no context, but a missing name or parent answers 0. The
    // new size child then reads back like a parsed one.
    EXPECT_EQ(Xml_AddNodeText(nullptr, item, u"size", u"120"), 1);
    EXPECT_EQ(Xml_AddNodeText(root, item, nullptr, u"x"), 0);
    EXPECT_EQ(Xml_AddNodeText(root, nullptr, u"x", u"y"), 0);
    EXPECT_EQ(Xml_GetNodeText(root, Xml_FindSubNode(item, u"size"), &text), 1);
    EXPECT_EQ(std::u16string(text), u"120");
    Xml_DestroyXmlRootNode(root);
    EXPECT_EQ(vok::liveAllocationCount(), before);

    // Null data still yields an empty root that searches and destroys normally, and searching from
    // a null root answers null.
    VokXmlNode* empty = Xml_LoadXmlData(nullptr, 10);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(Xml_FindSubNode(empty, u"x"), nullptr);
    Xml_DestroyXmlRootNode(empty);
    EXPECT_EQ(Xml_FindSubNode(nullptr, u"x"), nullptr);
}

TEST(XmlReader, EveryAllocationFailureIsSurvivedWithoutLeaks) {
    std::vector<uint8_t> bytes =
        vok::test::utf16Bytes(u"<db a=\"1\"><f><t>text</t><u b='2'/></f>tail<g>&amp;</g></db>");
    vok::test::sweepAllocationFailures([&](vok::test::SweepRound& round) {
        vok::test::startFailing(round);
        bool complete = true;
        XmlElement* root = loadXml(bytes.data(), bytes.size(), &complete);
        bool fired = vok::test::stopFailing(round);
        // Whatever tree was built, whole or partial, is also written and destroyed, so those paths
        // run on it too.
        if (root != nullptr) writeXml(root);
        destroyElement(root);
        // With no failure fired, the load must report complete. With one fired, a non-null root
        // still marked complete would mean a node was dropped without being reported.
        if (!fired) {
            EXPECT_TRUE(complete);
            return;
        }
        EXPECT_FALSE(complete && root != nullptr) << "a lost node must be reported, allocation " << round.failingAllocation;
    });
}

TEST(MemoryStream, GrowsInStepsAndClampsReadsAndSeeks) {
    MemoryStream out;
    streamForWriting(&out, 3000);
    // The capacity is a multiple of 1024: 3000 rounds up to 3072, and the next 10 bytes fit in it.
    EXPECT_EQ(out.capacity, 3072u);
    uint8_t bytes[5000] = {};
    EXPECT_EQ(out.ops->write(&out, bytes, 10), 10u);
    EXPECT_EQ(out.capacity, 3072u);
    EXPECT_EQ(out.ops->write(&out, bytes, 4000), 4000u);
    EXPECT_EQ(out.capacity, 4096u);  // 4010 rounded down to 3072, plus 1024
    // Seeks are clamped: 100000 bytes back stops at 0, and 5 bytes past the end stops at the size,
    // 4010.
    EXPECT_EQ(out.ops->seek(&out, -100000, kSeekCurrent), 0u);
    EXPECT_EQ(out.ops->seek(&out, 5, kSeekEnd), 4010u);
    EXPECT_EQ(out.ops->seek(&out, 4, kSeekStart), 4u);
    EXPECT_EQ(out.ops->write(&out, bytes, 2), 2u);
    EXPECT_EQ(out.ops->size(&out), 4010u);  // overwriting does not grow
    streamRelease(&out);

    // Two little-endian 16-bit units, a and b, followed by one lone byte.
    const uint8_t input[] = {'a', 0, 'b', 0, 'c'};
    MemoryStream in;
    streamOverBuffer(&in, input, sizeof(input));
    uint32_t unit = 0;
    ASSERT_TRUE(streamReadUnit(&in, &unit));
    EXPECT_EQ(unit, u'a');
    streamPushBack(&in, unit);
    ASSERT_TRUE(streamReadUnit(&in, &unit));
    EXPECT_EQ(unit, u'a');
    ASSERT_TRUE(streamReadUnit(&in, &unit));
    EXPECT_EQ(unit, u'b');
    EXPECT_FALSE(streamReadUnit(&in, &unit));  // one byte left is not a unit
    uint8_t spill[8];
    EXPECT_EQ(in.ops->read(&in, spill, sizeof(spill)), 1u);
    EXPECT_EQ(in.ops->write(&in, spill, 1), 0u);  // a borrowed buffer is never written
}

TEST(MemoryStream, FailedGrowthKeepsContentAndIsSticky) {
    MemoryStream out;
    streamForWriting(&out);
    uint8_t bytes[2048] = {1};
    ASSERT_EQ(out.ops->write(&out, bytes, 100), 100u);
    // Makes the growth needed for the 2000-byte write fail; failAllocationAt(0) then stops the
    // failing.
    vok::failAllocationAt(1);
    EXPECT_EQ(out.ops->write(&out, bytes, 2000), 0u);
    vok::failAllocationAt(0);
    EXPECT_TRUE(out.failed);
    EXPECT_EQ(out.size, 100u);
    EXPECT_EQ(out.buffer[0], 1);
    // The failure stays set: even a 1-byte write is refused afterwards.
    EXPECT_EQ(out.ops->write(&out, bytes, 1), 0u);
    streamRelease(&out);
}

} // namespace
