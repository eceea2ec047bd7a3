/*
 * Checks the library's utility helpers with gtest. It covers Base64 encoding of full and partial
 * three-byte groups, SHA-1 hex digests against standard vectors, and the wide-string compare,
 * copy, duplicate, length and search helpers. It also covers ANSI/UTF-8 to wide conversion under a
 * capacity, and the byte-string wrappers. Strings the helpers allocate are released with vokFree.
 */
#include <gtest/gtest.h>

#include <string>

#include "vok.h"

namespace {

// The input length mod 3 sets the padding: a full group gives four characters and no '=', two
// bytes give one '=', and one byte gives two. The four-byte case holds a zero byte, so the encoder
// must read by count and not stop at a terminator.
TEST(Base64, EncodesGroupsAndPadding) {
    struct Case {
        std::string input;
        std::string expected;
    } cases[] = {
        {"abc", "YWJj"}, {"ab", "YWI="}, {"a", "YQ=="}, {"", ""}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\xfd\x00", 4), "//79AA=="},
    };
    for (const Case& c : cases) {
        char output[32];
        Base64Encode(reinterpret_cast<const unsigned char*>(c.input.data()), static_cast<int>(c.input.size()), output);
        EXPECT_EQ(std::string(output), c.expected) << c.input;
    }
    // The buffer is prefilled, so the check below shows that a negative length still writes a
    // terminated empty string.
    char output[8] = "xxxxxxx";
    Base64Encode(reinterpret_cast<const unsigned char*>("abc"), -3, output);
    EXPECT_STREQ(output, "");
}

TEST(DataDigest, MatchesKnownSha1Vectors) {
    struct Case {
        std::string input;
        const char* hex;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const Case& c : cases) {
        char* digest = nullptr;
        // A return of 1 means success, and the digest comes back as an allocated hex string that
        // is freed after the comparison.
        ASSERT_EQ(GetDataDigest(c.input.data(), static_cast<int>(c.input.size()), &digest), 1);
        EXPECT_STREQ(digest, c.hex) << c.input.size();
        vokFree(digest);
    }
}

TEST(WideStrings, CompareCopyAndConvert) {
    // The results are exactly -1, 0 or 1. Units compare by value, so 0xE9 sorts above 'z', and a
    // proper prefix sorts first.
    EXPECT_EQ(vokWcscmp(u"\u00e9", u"z"), 1);
    EXPECT_EQ(vokWcscmp(u"abc", u"abd"), -1);
    EXPECT_EQ(vokWcscmp(u"abc", u"abc"), 0);
    EXPECT_EQ(vokWcscmp(u"ab", u"abc"), -1);
    EXPECT_EQ(vokWcsicmp(u"HeLLo", u"hello"), 0);
    EXPECT_LT(vokWcsicmp(u"apple", u"Banana"), 0);

    // With a count of 5, 'a' and 'b' are copied and then zeros fill up to index 4, as strncpy
    // pads. Index 5 lies past the count and keeps its 9.
    VokWideChar padded[6] = {9, 9, 9, 9, 9, 9};
    vokWcsncpy(padded, u"ab", 5);
    EXPECT_EQ(padded[0], u'a');
    EXPECT_EQ(padded[2], 0);
    EXPECT_EQ(padded[4], 0);
    EXPECT_EQ(padded[5], 9);

    VokWideChar* copy = vokWcsdup(u"caf\u00e9");
    EXPECT_EQ(vokWcslen(copy), 4u);
    EXPECT_EQ(vokWcschr(copy, u'\u00e9'), copy + 3);
    EXPECT_EQ(vokWcschr(copy, u'x'), nullptr);
    vokFree(copy);
}

TEST(WideStrings, AnsiToWideWritesCountAndTerminator) {
    // capacity is passed in and read back. Four units fit and the count stays 4, yet a terminator
    // is written at out[4], one slot past the capacity, so the buffer needs that extra slot.
    // out[5] keeps its 7.
    VokWideChar out[6] = {7, 7, 7, 7, 7, 7};
    int capacity = 4;
    EXPECT_EQ(vokAnsiToWide("abcd", 4, out, &capacity), 4);
    EXPECT_EQ(capacity, 4);
    EXPECT_EQ(out[3], u'd');
    EXPECT_EQ(out[4], 0);
    EXPECT_EQ(out[5], 7);

    capacity = 2; // truncates to the capacity
    EXPECT_EQ(vokAnsiToWide("abcd", 4, out, &capacity), 2);
    EXPECT_EQ(out[2], 0);

    capacity = 5; // UTF-8 decodes; a stray byte is taken as Latin-1
    // Per the expected values, four bytes become three units: the first two bytes form one unit
    // 0xE9, the lone third byte is kept as its own value 0xE9, then 'x'.
    EXPECT_EQ(vokAnsiToWide("\xc3\xa9\xe9x", 4, out, &capacity), 3);
    EXPECT_EQ(out[0], 0xE9);
    EXPECT_EQ(out[1], 0xE9);
    EXPECT_EQ(out[2], u'x');
}

TEST(ByteStrings, WrapTheRuntime) {
    char buffer[16];
    vokStrCpy(buffer, "foo");
    vokStrCat(buffer, "Bar");
    EXPECT_STREQ(buffer, "fooBar");
    EXPECT_EQ(vokStrlen(buffer), 6u);
    EXPECT_EQ(vokStrICmp("FOOBAR", buffer), 0);
    EXPECT_NE(vokStrCmp("FOOBAR", buffer), 0);
    EXPECT_EQ(vokStrStr(buffer, "Ba"), buffer + 3);
    EXPECT_EQ(vokStrChr(buffer, 'z'), nullptr);
    char* copy = vokStrDup(buffer);
    EXPECT_STREQ(copy, "fooBar");
    vokFree(copy);
    // vokZeroMem returns its destination, so the zeroed third byte can be read straight from the
    // result.
    EXPECT_EQ(static_cast<char*>(vokZeroMem(buffer, 3))[2], 0);
}

} // namespace
