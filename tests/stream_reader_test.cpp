/*
 * Tests the stream reader on small buffers built with the test writers: bit fields of each width
 * including zero, reads that run off the end, short and long tag headers, and the rectangle,
 * matrix, colour transform, colour and sound info records. Each test wraps its bytes with
 * readerOver, reads them back in the order they were written, and checks the values along with the
 * reader's overrun flag and position.
 */
#include <gtest/gtest.h>

#include "movie/stream_reader.h"
#include "movie_builder.h"

namespace {

using vok::StreamReader;
using vok::test::BitWriter;
using vok::test::Body;
using vok::test::Bytes;

// Puts the reader over the whole buffer, from offset 0 to its size, and returns it by value.
StreamReader readerOver(const Bytes& bytes) {
    StreamReader reader{};
    vok::readerInit(reader, bytes.data(), static_cast<int32_t>(bytes.size()), 0, static_cast<int32_t>(bytes.size()));
    return reader;
}

// The six fields add up to 62 bits, so every read stays inside the flushed bytes. Width-0 reads
// return 0 and consume nothing, since the next read still sees the first written bit.
TEST(StreamReader, BitReadsOfEveryWidth) {
    BitWriter writer;
    writer.bits(1, 1);      // signed 1 bit: -1
    writer.bits(0, 1);      // signed 1 bit: 0
    writer.bits(0x5, 3);    // unsigned 3
    writer.bits(0x1FFF, 13);
    writer.signedBits(-1234, 12);
    writer.bits(0xDEADBEEF, 32);
    Bytes bytes = writer.flush();
    StreamReader reader = readerOver(bytes);
    EXPECT_EQ(vok::readUnsignedBits(reader, 0), 0u);
    EXPECT_EQ(vok::readSignedBits(reader, 0), 0);
    EXPECT_EQ(vok::readSignedBits(reader, 1), -1);
    EXPECT_EQ(vok::readSignedBits(reader, 1), 0);
    EXPECT_EQ(vok::readUnsignedBits(reader, 3), 5u);
    EXPECT_EQ(vok::readUnsignedBits(reader, 13), 0x1FFFu);
    EXPECT_EQ(vok::readSignedBits(reader, 12), -1234);
    EXPECT_EQ(vok::readUnsignedBits(reader, 32), 0xDEADBEEFu);
    EXPECT_FALSE(reader.overrun);
}

TEST(StreamReader, ReadsPastTheBufferYieldZeroAndStickyOverrun) {
    Bytes bytes = {0x34, 0x12, 0xFF};
    StreamReader reader = readerOver(bytes);
    // Bytes are read low first, so 0x34, 0x12 gives 0x1234.
    EXPECT_EQ(vok::read16(reader), 0x1234);
    // Only 0xFF is left, so the missing high byte reads as 0, giving 0x00FF, and overrun is
    // raised.
    EXPECT_EQ(vok::read16(reader), 0x00FF);
    EXPECT_TRUE(reader.overrun);
    EXPECT_EQ(vok::read32(reader), 0);
    EXPECT_EQ(vok::readString(reader), nullptr);
    EXPECT_TRUE(reader.overrun);

    Bytes unterminated = {'a', 'b'};
    StreamReader text = readerOver(unterminated);
    // A string with no terminator before the end yields nullptr rather than a partial string, and
    // it also sets overrun.
    EXPECT_EQ(vok::readString(text), nullptr);
    EXPECT_TRUE(text.overrun);
}

// The expected values fit a little-endian header word with the code in its top ten bits and the
// length in its low six. In the short case 0x0243 gives code 9 and length 3, with the body running
// from 2 to 5. In the long case 0x00BF gives code 2 and length 0x3F, so a 32-bit length of 2
// follows and the body runs from 6 to 8.
TEST(StreamReader, TagHeadersShortLongAndIncomplete) {
    struct Case {
        Bytes bytes;
        int32_t limit;
        int32_t code;
        int32_t tagEnd;
        int32_t positionAfter;
    } cases[] = {
        {{0x43, 0x02, 1, 2, 3}, 5, 9, 5, 2},                           // short form
        {{0xBF, 0x00, 2, 0, 0, 0, 7, 7}, 8, 2, 8, 6},                   // long form
        {{0xBF, 0x00, 2, 0, 0}, 5, -1, 0, 0},                           // long length cut short
        {{0x43, 0x02, 1, 2}, 4, -1, 0, 0},                              // body passes the limit
        {{0x43}, 1, -1, 0, 0},                                          // not even a header
        {{0xBF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 1}, 7, -1, 0, 0},         // absurd length
    };
    for (const Case& c : cases) {
        StreamReader reader = readerOver(c.bytes);
        // Every failing case expects -1 with the position at 0, so a bad header consumes nothing.
        // tagEnd is checked only when a header was read.
        EXPECT_EQ(vok::readTagHeader(reader, c.limit), c.code);
        EXPECT_EQ(reader.position, c.positionAfter);
        if (c.code >= 0) {
            EXPECT_EQ(reader.tagEnd, c.tagEnd);
        }
    }
}

TEST(StreamReader, DecodesRectangleMatrixAndColourTransform) {
    vok::Matrix full = {0x18000, -0x4000, 0x2000, 0x8000, -200, 4000};
    // A matrix holding only a translation must read back with the unit scale 0x10000 and no
    // rotation terms.
    vok::Matrix translateOnly = vok::kIdentityMatrix;
    translateOnly.tx = 20;
    vok::ColourTransform addOnly = vok::kIdentityColourTransform;
    addOnly.flags = vok::kTransformAdd;
    addOnly.redAdd = -255;
    addOnly.blueAdd = 100;
    addOnly.alphaAdd = -128;
    vok::ColourTransform both = addOnly;
    both.flags |= vok::kTransformMultiply;
    both.greenMultiply = 128;
    both.alphaMultiply = 64;

    Body body;
    body.rectangle({-20, 4800, 0, 6400}).matrix(full).matrix(translateOnly).colourTransform(addOnly, true);
    body.colourTransform(both, false).rgb(0x00332211).rgba(0x80332211);
    Bytes bytes = body.data();
    StreamReader reader = readerOver(bytes);
    vok::Rectangle rectangle = vok::readRectangle(reader);
    EXPECT_EQ(rectangle.xMin, -20);
    EXPECT_EQ(rectangle.xMax, 4800);
    EXPECT_EQ(rectangle.yMax, 6400);
    vok::Matrix m = vok::readMatrix(reader);
    EXPECT_EQ(m.a, full.a);
    EXPECT_EQ(m.b, full.b);
    EXPECT_EQ(m.c, full.c);
    EXPECT_EQ(m.d, full.d);
    EXPECT_EQ(m.tx, full.tx);
    EXPECT_EQ(m.ty, full.ty);
    vok::Matrix t = vok::readMatrix(reader);
    EXPECT_EQ(t.a, 0x10000);
    EXPECT_EQ(t.d, 0x10000);
    EXPECT_EQ(t.b, 0);
    EXPECT_EQ(t.tx, 20);
    vok::ColourTransform a = vok::readColourTransform(reader, true);
    EXPECT_EQ(a.flags, vok::kTransformAdd);
    EXPECT_EQ(a.redMultiply, 256);
    EXPECT_EQ(a.alphaMultiply, 256);
    EXPECT_EQ(a.redAdd, -255);
    EXPECT_EQ(a.blueAdd, 100);
    EXPECT_EQ(a.alphaAdd, -128);
    vok::ColourTransform b = vok::readColourTransform(reader, false);
    EXPECT_EQ(b.greenMultiply, 128);
    EXPECT_EQ(b.alphaMultiply, 256); // not read without alpha
    EXPECT_EQ(b.alphaAdd, 0);
    // Without alpha, the three colour bytes get an opaque 0xFF alpha on top.
    EXPECT_EQ(vok::readColour(reader, false), 0xFF332211u);
    EXPECT_EQ(vok::readColour(reader, true), 0x80332211u);
    EXPECT_FALSE(reader.overrun);
}

// The flag byte 0x2D reads back as kSoundStop for 0x20. Its bits 1, 4 and 8 bring in the u32 in
// point, the u16 loop count and the u8 envelope count, in that order. Each of the ten 8-byte
// points is consumed, but only the first eight are kept, so envelope[7] has position 700 and 0x5A
// comes next.
TEST(StreamReader, SoundInfoKeepsEightEnvelopePointsAndSkipsTheRest) {
    Body body;
    body.u8(0x20 | 8 | 4 | 1).u32(44).u16(3).u8(10);
    for (int i = 0; i < 10; i++) body.u32(i * 100).u16(i).u16(1000 + i);
    body.u8(0x5A);
    Bytes bytes = body.data();
    StreamReader reader = readerOver(bytes);
    vok::SoundInfo info;
    vok::readSoundInfo(reader, &info);
    EXPECT_EQ(info.syncFlags, vok::kSoundStop);
    EXPECT_EQ(info.inPoint, 44u);
    EXPECT_EQ(info.loopCount, 3);
    EXPECT_EQ(info.envelopeCount, 8);
    EXPECT_EQ(info.envelope[7].position, 700u);
    EXPECT_EQ(vok::readByte(reader), 0x5A);

    StreamReader skipping = readerOver(bytes);
    // With nullptr for the info, the whole record is still read and dropped.
    vok::readSoundInfo(skipping, nullptr);
    EXPECT_EQ(vok::readByte(skipping), 0x5A);
}

} // namespace
