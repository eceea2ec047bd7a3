/*
 * Checks how movie files are opened and how their header and description are read. MovieBuilder
 * writes each file, so a case controls the signature, version, rectangle and tag order exactly.
 * openMovieFile accepts the signature VOK up to version 5 and refuses short, foreign or damaged
 * data with an error code, and closeMovieFile follows every attempt. parseMovieHeader reports the
 * rectangle, rate, interval and frame count. VokGetDescription returns one line of a description
 * tag at offset 20, as text the caller frees.
 */
#include <gtest/gtest.h>

#include <string>

#include "host/container.h"
#include "movie_builder.h"
#include "vok.h"

namespace {

using vok::test::Bytes;
using vok::test::MovieBuilder;

// A plain file with an 8-byte frame rectangle (nbits 14), so the first tag
// sits at offset 20 where the description is looked for.
Bytes movieWithDescription(const std::u16string& text, bool descriptionFirst = true) {
    // The largest value, 6400, needs 14 signed bits, so the rectangle takes 5 + 4 × 14 = 61 bits,
    // which is 8 bytes, and the first tag lands at 20.
    MovieBuilder movie(5, {0, 4800, 0, 6400});
    // A background tag written first moves the description off offset 20.
    if (!descriptionFirst) movie.setBackground(1, 2, 3);
    movie.description(text);
    movie.showFrame();
    return movie.finish();
}

std::u16string line(const Bytes& file, int selector) {
    VokWideChar* text = VokGetDescription(file.data(), static_cast<int>(file.size()), selector);
    // A null answer becomes "<null>" so the cases can compare plain strings; any other text is
    // freed with vokFree.
    if (text == nullptr) return u"<null>";
    std::u16string result(text);
    vokFree(text);
    return result;
}

TEST(Container, SignatureAndVersionChecks) {
    Bytes plain = MovieBuilder().setBackground(0, 0, 0).showFrame().finish();
    struct Case {
        const char* signature;
        uint8_t version;
        bool opens;
        int error;
    } cases[] = {
        {"VOK", 0, true, vok::kOpenOk}, {"VOK", 5, true, vok::kOpenOk}, {"VOK", 6, false, vok::kOpenBadSignature},
        {"VOZ", 4, false, vok::kOpenBadSignature}, {"FWS", 5, false, vok::kOpenBadSignature},
    };
    for (const Case& c : cases) {
        // Only the signature and version bytes change, so the rest stays a valid file. Version 6
        // gets the same error as a wrong signature.
        Bytes file = plain;
        std::copy(c.signature, c.signature + 3, file.begin());
        file[3] = c.version;
        vok::OpenedMovie movie;
        EXPECT_EQ(vok::openMovieFile(file.data(), static_cast<int64_t>(file.size()), &movie), c.opens)
            << c.signature << int(c.version);
        EXPECT_EQ(movie.error, c.error);
        vok::closeMovieFile(&movie);
    }
}

TEST(Container, ShortestHeaderIs29Bytes) {
    Bytes file = MovieBuilder().finish();
    file.resize(40, 0);
    // The file is padded to 40 bytes, but only the first 28 or 29 are offered.
    for (size_t length : {28u, 29u}) {
        vok::OpenedMovie movie;
        bool opened = vok::openMovieFile(file.data(), static_cast<int64_t>(length), &movie);
        EXPECT_EQ(opened, length == 29) << length;
        vok::closeMovieFile(&movie);
    }
    vok::OpenedMovie none;
    EXPECT_FALSE(vok::openMovieFile(nullptr, 100, &none));
    EXPECT_EQ(none.error, vok::kOpenNoData);
}

TEST(Container, CompressedBodyInflatesAndDamageIsRefused) {
    MovieBuilder builder;
    builder.setBackground(10, 20, 30).showFrame();
    Bytes plain = builder.finish();
    Bytes compressed = builder.finishContainer(true);
    vok::OpenedMovie movie;
    ASSERT_TRUE(vok::openMovieFile(compressed.data(), static_cast<int64_t>(compressed.size()), &movie));
    EXPECT_EQ(movie.kind, vok::kContainerCompressed);
    ASSERT_EQ(movie.length, plain.size());
    // Once inflated, the data has the plain file's length and the same bytes from offset 8 on,
    // with K as its third byte.
    EXPECT_EQ(Bytes(movie.data + 8, movie.data + movie.length), Bytes(plain.begin() + 8, plain.end()));
    EXPECT_EQ(movie.data[2], 'K');
    vok::closeMovieFile(&movie);

    // Cutting 6 bytes, raising the declared length and flipping two body bytes must each make
    // opening fail.
    Bytes truncated(compressed.begin(), compressed.end() - 6);
    EXPECT_FALSE(vok::openMovieFile(truncated.data(), static_cast<int64_t>(truncated.size()), &movie));
    Bytes inflated = compressed; // declares far more than its body could hold
    inflated[7] = 0x60;
    EXPECT_FALSE(vok::openMovieFile(inflated.data(), static_cast<int64_t>(inflated.size()), &movie));
    Bytes corrupt = compressed;
    corrupt[12] ^= 0xFF;
    corrupt[13] ^= 0xFF;
    EXPECT_FALSE(vok::openMovieFile(corrupt.data(), static_cast<int64_t>(corrupt.size()), &movie));
}

TEST(Container, SmallIncompressibleBodyStillOpens) {
    // Deflate makes this body longer than it is; all input must be offered.
    MovieBuilder builder;
    builder.tag(255, Bytes{0x9e, 0x1f, 0x77, 0x03, 0xc4, 0x5b, 0xd1, 0x28, 0x6a, 0xf0, 0x3d, 0x81});
    Bytes compressed = builder.finishContainer(true);
    vok::OpenedMovie movie;
    EXPECT_TRUE(vok::openMovieFile(compressed.data(), static_cast<int64_t>(compressed.size()), &movie));
    vok::closeMovieFile(&movie);
}

TEST(Container, HeaderValuesAndFrameInterval) {
    Bytes file = MovieBuilder(4, {-40, 4800, 20, 6400}, 12 << 8).setBackground(0, 0, 0).showFrame().finish(7);
    vok::MovieHeader header;
    ASSERT_TRUE(vok::parseMovieHeader(file.data(), static_cast<uint32_t>(file.size()), &header));
    EXPECT_EQ(header.version, 4);
    EXPECT_EQ(header.frameRectangle.xMin, -40);
    EXPECT_EQ(header.frameRectangle.yMin, 20);
    EXPECT_EQ(header.frameRate16, 12u << 16);
    // The rate 12 << 8 comes back as 12 << 16, and 1000 / 12 = 83.3 ms per frame is kept as 83.
    EXPECT_EQ(header.frameIntervalMs, 83u);
    EXPECT_EQ(header.frameCount, 7u);
    EXPECT_EQ(header.firstTagOffset, 20u);
    // These fit a 16.16 rate: 1 << 8 is 1/256 frame per second, so a frame lasts 256000 ms, while
    // a rate of 0 gives 1000.
    EXPECT_EQ(vok::frameIntervalForRate(0), 1000u); // no division by zero
    EXPECT_EQ(vok::frameIntervalForRate(1 << 8), 256000u);
}

TEST(Description, SelectorsPickTheirLines) {
    // Selector 1 gives the first line, 3 the second, 2 the third, and 4 everything that follows,
    // line breaks included. Selectors 0 and 5, or a line the text lacks, give null; an empty line
    // gives an empty string.
    Bytes four = movieWithDescription(u"Title\nArtist\nAlbum\nNotes\nmore notes");
    Bytes two = movieWithDescription(u"A\nB");
    Bytes one = movieWithDescription(u"Only");
    Bytes emptyLines = movieWithDescription(u"\n\n\nX");
    struct Case {
        const Bytes* file;
        int selector;
        std::u16string expected;
    } cases[] = {
        {&four, 1, u"Title"}, {&four, 3, u"Artist"}, {&four, 2, u"Album"}, {&four, 4, u"Notes\nmore notes"},
        {&four, 0, u"<null>"}, {&four, 5, u"<null>"},
        {&two, 1, u"A"}, {&two, 3, u"B"}, {&two, 2, u"<null>"}, {&two, 4, u"<null>"},
        {&one, 1, u"Only"}, {&one, 3, u"<null>"},
        {&emptyLines, 1, u""}, {&emptyLines, 2, u""}, {&emptyLines, 4, u"X"},
    };
    for (const Case& c : cases) EXPECT_EQ(line(*c.file, c.selector), c.expected) << c.selector;
}

TEST(Description, OnlyTheFirstTagAtOffset20Counts) {
    Bytes notFirst = movieWithDescription(u"A\nB\nC\nD", false);
    // Values up to 40000 need 17 bits each: 5 + 68 = 73 bits, or 10 bytes. The first tag then
    // starts at 22, and no description is found.
    Bytes wideRectangle = MovieBuilder(5, {0, 40000, 0, 40000}).description(u"A\nB\nC\nD").finish();
    Bytes compressed = vok::test::compressContainer(movieWithDescription(u"A\nB\nC\nD"));
    for (int selector = 1; selector <= 4; selector++) {
        EXPECT_EQ(line(notFirst, selector), u"<null>");
        EXPECT_EQ(line(wideRectangle, selector), u"<null>");
    }
    // The check runs on the inflated data, so the compressed file's description is still read.
    EXPECT_EQ(line(compressed, 4), u"D");
    Bytes cut = movieWithDescription(u"Title");
    cut.resize(24); // the tag body runs past the data
    EXPECT_EQ(line(cut, 1), u"<null>");
}

} // namespace
