// Bitmap characters and bitmap fills: decoding of every bitmap tag into its
// premultiplied image, and the pixels bitmap fills draw (clipped, tiled,
// smoothed, colour-transformed). JPEG data is made here with libjpeg's
// compressor, lossless data with zlib.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <zlib.h>

#include "allocation_sweep.h"
#include "movie/dictionary.h"
#include "movie/loader.h"
#include "movie/movie_player.h"
#include "movie/tag_codes.h"
#include "movie_builder.h"
#include "platform/platform.h"
#include "render/bitmap_decode.h"
#include "render_scene.h"
#include "util/memory.h"
#include "vok.h"

namespace vok::test {
namespace {

using render::BitmapImage;

Bytes deflateBytes(const Bytes& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    EXPECT_EQ(compress(out.data(), &size, data.data(), static_cast<uLong>(data.size())), Z_OK);
    out.resize(size);
    return out;
}

// How a test JPEG is written: the samples handed over (RGB, 3 bytes a
// pixel, or CMYK inks, 4), the colour space stored in the file (unknown:
// the library's choice for the input), the APP14 marker, progressive scans.
struct JpegForm {
    J_COLOR_SPACE input = JCS_RGB;
    J_COLOR_SPACE stored = JCS_UNKNOWN;
    bool app14Marker = true;
    bool progressive = false;
};

// A JPEG of an image given as rows top down. With `tables`, the
// quantisation and Huffman tables go there as a tables-only stream and the
// image stream leaves them out.
Bytes encodeJpegAs(int width, int height, const Bytes& samples, const JpegForm& form, int quality = 100, Bytes* tables = nullptr) {
    int components = form.input == JCS_CMYK ? 4 : 3;
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = components;
    info.in_color_space = form.input;
    jpeg_set_defaults(&info);
    if (form.stored != JCS_UNKNOWN) jpeg_set_colorspace(&info, form.stored);
    if (form.progressive) jpeg_simple_progression(&info);
    jpeg_set_quality(&info, quality, TRUE);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (tables != nullptr) {
        jpeg_mem_dest(&info, &buffer, &size);
        jpeg_write_tables(&info);
        tables->assign(buffer, buffer + size);
        std::free(buffer);
        buffer = nullptr;
        size = 0;
        jpeg_suppress_tables(&info, TRUE);
    }
    jpeg_mem_dest(&info, &buffer, &size);
    jpeg_start_compress(&info, tables == nullptr ? TRUE : FALSE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(samples.data() + static_cast<size_t>(info.next_scanline) * width * components);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    jpeg_destroy_compress(&info);
    // The library writes the colour-transform marker (APP14) with every
    // CMYK file; the plain form is the same file without that segment.
    if (form.input == JCS_CMYK && !form.app14Marker) {
        for (size_t at = 2; at + 4 <= out.size() && out[at] == 0xFF && out[at + 1] != 0xDA;) {
            size_t segment = 2 + (static_cast<size_t>(out[at + 2]) << 8 | out[at + 3]);
            if (out[at + 1] == 0xEE) {
                out.erase(out.begin() + static_cast<long>(at), out.begin() + static_cast<long>(at + segment));
                break;
            }
            at += segment;
        }
    }
    return out;
}

Bytes encodeJpeg(int width, int height, const Bytes& rgb, int quality = 100, Bytes* tables = nullptr) {
    return encodeJpegAs(width, height, rgb, JpegForm{}, quality, tables);
}

Bytes solidRgb(int width, int height, uint8_t red, uint8_t green, uint8_t blue) {
    Bytes rgb;
    for (int i = 0; i < width * height; i++) rgb.insert(rgb.end(), {red, green, blue});
    return rgb;
}

// A lossless body after the id: format, width, height, [table size], zlib data.
Bytes losslessBody(int format, int width, int height, int tableEntries, const Bytes& inflated) {
    Body body;
    body.u8(static_cast<uint32_t>(format)).u16(static_cast<uint32_t>(width)).u16(static_cast<uint32_t>(height));
    if (format <= 3) body.u8(static_cast<uint32_t>(tableEntries - 1));
    body.bytes(deflateBytes(inflated));
    return body.data();
}

// A bitmap character outside any movie, decoded from a tag body.
struct LooseBitmap {
    movie::Character character{};
    LooseBitmap() { character.kind = movie::kKindBitmap; }
    ~LooseBitmap() { render::releaseBitmapImage(&character); }
    BitmapImage* decode(int tagCode, const Bytes& body, const Bytes* tables = nullptr) {
        return render::decodeBitmapTag(&character, tagCode, body.data(), static_cast<int32_t>(body.size()),
                                       tables != nullptr ? tables->data() : nullptr, tables != nullptr ? static_cast<int32_t>(tables->size()) : 0);
    }
};

std::vector<uint32_t> pixelsOf(const BitmapImage& image) {
    return std::vector<uint32_t>(image.pixels, image.pixels + static_cast<size_t>(image.width) * image.height);
}

struct LosslessCase {
    const char* name;
    int tagCode;
    int format;
    int width, height, tableEntries;
    Bytes inflated;                // colour table then padded rows
    std::vector<uint32_t> expected;  // premultiplied 0xAARRGGBB, rows top down
    bool hasAlpha;
};

class LosslessFormats : public ::testing::TestWithParam<LosslessCase> {};

TEST_P(LosslessFormats, DecodeToPremultipliedWords) {
    const LosslessCase& c = GetParam();
    LooseBitmap bitmap;
    BitmapImage* image = bitmap.decode(c.tagCode, losslessBody(c.format, c.width, c.height, c.tableEntries, c.inflated));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    EXPECT_EQ(pixelsOf(*image), c.expected);
    EXPECT_EQ(image->hasAlpha != 0, c.hasAlpha);
}

INSTANTIATE_TEST_SUITE_P(
    Bitmaps, LosslessFormats,
    ::testing::Values(
        // 8-bit, 3 wide: rows of 4 bytes, the fourth a pad byte.
        LosslessCase{"Palette8RowPadding", 20, 3, 3, 2, 3,
                     {255, 0, 0, 0, 255, 0, 0, 0, 255, /*rows*/ 0, 1, 2, 9, 2, 1, 0, 9},
                     {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF0000FF, 0xFF00FF00, 0xFFFF0000},
                     false},
        // Lossless2 palette: entry 1 has alpha 0 and is transparent, entry 2 is half-transparent white.
        LosslessCase{"Palette8Alpha", 36, 3, 3, 1, 3,
                     {10, 20, 30, 255, 255, 255, 255, 0, 128, 128, 128, 128, /*row*/ 0, 1, 2, 0},
                     {0xFF0A141E, 0x00000000, 0x80808080},
                     true},
        // 1-bit, 5 wide: one 4-byte row, most significant bit first.
        LosslessCase{"Palette1", 20, 0, 5, 1, 2,
                     {0, 0, 0, 255, 255, 255, /*row*/ 0xA8, 0, 0, 0},
                     {0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF},
                     false},
        LosslessCase{"Palette2", 20, 1, 4, 1, 4,
                     {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, /*row*/ 0x1B, 0, 0, 0},
                     {0xFF000000, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF},
                     false},
        LosslessCase{"Palette4", 20, 2, 3, 1, 16,
                     [] {
                         Bytes b;
                         for (int i = 0; i < 16; i++) b.insert(b.end(), {static_cast<uint8_t>(i * 16), 0, 0});
                         b.insert(b.end(), {0xF1, 0x50, 0, 0});
                         return b;
                     }(),
                     {0xFFF00000, 0xFF100000, 0xFF500000},
                     false},
        // 15-bit, 3 wide: rows of 8 bytes, each pixel big-endian 0RRRRRGG GGGBBBBB.
        LosslessCase{"FifteenBit", 20, 4, 3, 1, 0,
                     {0x7C, 0x00, 0x03, 0xE0, 0x00, 0x1F, 0, 0},
                     {0xFFFF0000, 0xFF00FF00, 0xFF0000FF},
                     false},
        // 32-bit: file order alpha, red, green, blue; DefineBitsLossless ignores alpha.
        LosslessCase{"ThirtyTwoBitOpaque", 20, 5, 2, 1, 0,
                     {0x00, 0x12, 0x34, 0x56, 0x7F, 0xAB, 0xCD, 0xEF},
                     {0xFF123456, 0xFFABCDEF},
                     false},
        // DefineBitsLossless2 keeps alpha; colours above it are lowered to it.
        LosslessCase{"ThirtyTwoBitAlpha", 36, 5, 2, 1, 0,
                     {0x80, 0x40, 0x80, 0xFF, 0x00, 0x00, 0x00, 0x00},
                     {0x80408080, 0x00000000},
                     true}),
    [](const ::testing::TestParamInfo<LosslessCase>& info) { return std::string(info.param.name); });

TEST(Bitmaps, AbsurdOrDamagedLosslessHeadersLeaveNoPixels) {
    // A 60-byte tag claiming 30000 x 30000, a size over the pixel limit that
    // the data could describe, a truncated header and an unknown format.
    Bytes small = losslessBody(5, 30000, 30000, 0, Bytes(16, 0));
    Bytes body = losslessBody(5, 4097, 4097, 0, Bytes(4 * 4097 * 64, 0));
    Bytes unknownFormat = losslessBody(6, 2, 2, 0, Bytes(16, 0));
    for (const Bytes* data : {&small, &body, &unknownFormat}) {
        LooseBitmap bitmap;
        long before = liveAllocationCount();
        EXPECT_EQ(bitmap.decode(kTagDefineBitsLossless, *data), nullptr);
        EXPECT_EQ(bitmap.character.decoded, nullptr);
        EXPECT_EQ(liveAllocationCount(), before);
    }
    LooseBitmap truncated;
    EXPECT_EQ(truncated.decode(kTagDefineBitsLossless, Bytes{3, 2, 0}), nullptr);
}

TEST(Bitmaps, ShortLosslessDataKeepsWhatInflatedAndZeroesTheRest) {
    // A damaged stream: the first row of a 2 x 2 image is there, the rest is not.
    Bytes full = deflateBytes({0xFF, 1, 2, 3, 0xFF, 4, 5, 6, 0xFF, 7, 8, 9, 0xFF, 10, 11, 12});
    Bytes damaged(full.begin(), full.begin() + 8);
    Body body;
    body.u8(5).u16(2).u16(2).bytes(damaged);
    LooseBitmap bitmap;
    BitmapImage* image = bitmap.decode(kTagDefineBitsLossless2, body.data());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->pixels[3], 0u);
}

TEST(Bitmaps, JpegTwoWithAndWithoutTheLeadingEndMarkerDecodeTheSame) {
    Bytes rgb;
    for (int y = 0; y < 16; y++) {
        for (int x = 0; x < 16; x++) rgb.insert(rgb.end(), {static_cast<uint8_t>(x * 16), static_cast<uint8_t>(y * 16), 128});
    }
    Bytes jpeg = encodeJpeg(16, 16, rgb);
    Bytes prefixed = {0xFF, 0xD9, 0xFF, 0xD8};
    prefixed.insert(prefixed.end(), jpeg.begin(), jpeg.end());
    LooseBitmap plain, marked;
    BitmapImage* a = plain.decode(kTagDefineBitsJpeg2, jpeg);
    BitmapImage* b = marked.decode(kTagDefineBitsJpeg2, prefixed);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(pixelsOf(*a), pixelsOf(*b));
    EXPECT_EQ(a->hasAlpha, 0);
    // Near the encoded colours (the format is lossy), opaque.
    uint32_t corner = a->pixels[15 * 16 + 15];
    EXPECT_EQ(corner >> 24, 0xFFu);
    EXPECT_NEAR(static_cast<int>((corner >> 16) & 0xFF), 240, 12);
    EXPECT_NEAR(static_cast<int>((corner >> 8) & 0xFF), 240, 12);
    EXPECT_NEAR(static_cast<int>(corner & 0xFF), 128, 12);
}

TEST(Bitmaps, JpegThreeAlphaHalfOverWhiteIsPremultipliedHalfWhite) {
    Bytes jpeg = encodeJpeg(8, 8, solidRgb(8, 8, 255, 255, 255));
    Body body;
    body.u32(static_cast<uint32_t>(jpeg.size())).bytes(jpeg).bytes(deflateBytes(Bytes(64, 128)));
    LooseBitmap bitmap;
    BitmapImage* image = bitmap.decode(kTagDefineBitsJpeg3, body.data());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->hasAlpha, 1);
    for (uint32_t pixel : pixelsOf(*image)) EXPECT_EQ(pixel, 0x80808080u);
}

TEST(Bitmaps, DefineBitsNeedsTheMovieTables) {
    Bytes tables;
    Bytes image = encodeJpeg(8, 8, solidRgb(8, 8, 0, 0, 255), 90, &tables);
    LooseBitmap withTables, without;
    BitmapImage* decoded = withTables.decode(kTagDefineBits, image, &tables);
    ASSERT_NE(decoded, nullptr);
    EXPECT_NEAR(static_cast<int>(decoded->pixels[0] & 0xFF), 255, 4);
    EXPECT_NEAR(static_cast<int>((decoded->pixels[0] >> 16) & 0xFF), 0, 4);
    EXPECT_EQ(without.decode(kTagDefineBits, image), nullptr);
}

TEST(Bitmaps, CorruptJpegReturnsWithoutPixelsAndTruncatedJpegEndsGrey) {
    Bytes jpeg = encodeJpeg(32, 32, solidRgb(32, 32, 0, 0, 0));
    // Garbage after the start marker: the library's fatal error comes back here.
    Bytes corrupt = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x03, 0x00, 0xFF, 0xFF};
    LooseBitmap broken;
    EXPECT_EQ(broken.decode(kTagDefineBitsJpeg2, corrupt), nullptr);
    EXPECT_EQ(broken.character.decoded, nullptr);
    LooseBitmap empty;
    EXPECT_EQ(empty.decode(kTagDefineBitsJpeg2, Bytes{}), nullptr);
    // Cut in the middle of the scan: the missing rows come out as the
    // library's fill (mid grey), the first ones black.
    size_t scan = 0;
    while (scan + 1 < jpeg.size() && !(jpeg[scan] == 0xFF && jpeg[scan + 1] == 0xDA)) scan++;
    Bytes cut(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(scan + (jpeg.size() - scan) / 2));
    LooseBitmap truncated;
    BitmapImage* image = truncated.decode(kTagDefineBitsJpeg2, cut);
    ASSERT_NE(image, nullptr);
    EXPECT_LT(image->pixels[0] & 0xFF, 8u);
    EXPECT_GT(image->pixels[31 * 32 + 31] & 0xFF, 64u);
}

// Four-channel JPEGs: inks turned into colours. Two 16 x 16 halves (whole
// MCUs at any sampling) of different inks; the file holds them inverted
// (0 = full ink) when it has the APP14 marker, as such writers store them.
struct InkCase {
    const char* name;
    J_COLOR_SPACE stored;
    bool app14Marker;
    uint8_t left[4], right[4];      // cyan, magenta, yellow, black inks
    uint32_t leftColour, rightColour;  // expected 0xRRGGBB
};

void PrintTo(const InkCase& c, std::ostream* os) { *os << c.name; }

class InkJpegs : public ::testing::TestWithParam<InkCase> {};

TEST_P(InkJpegs, DecodeToTheirColours) {
    const InkCase& c = GetParam();
    Bytes samples;
    for (int y = 0; y < 16; y++) {
        for (int x = 0; x < 32; x++) {
            const uint8_t* ink = x < 16 ? c.left : c.right;
            for (int i = 0; i < 4; i++) samples.push_back(c.app14Marker ? static_cast<uint8_t>(255 - ink[i]) : ink[i]);
        }
    }
    JpegForm form;
    form.input = JCS_CMYK;
    form.stored = c.stored;
    form.app14Marker = c.app14Marker;
    LooseBitmap bitmap;
    BitmapImage* image = bitmap.decode(kTagDefineBitsJpeg2, encodeJpegAs(32, 16, samples, form));
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->width, 32);
    EXPECT_EQ(image->hasAlpha, 0);
    for (int half = 0; half < 2; half++) {
        uint32_t pixel = image->pixels[8 * 32 + 8 + 16 * half];
        uint32_t expected = half == 0 ? c.leftColour : c.rightColour;
        SCOPED_TRACE(half);
        EXPECT_EQ(pixel >> 24, 0xFFu);
        for (int shift : {16, 8, 0}) EXPECT_NEAR(static_cast<int>((pixel >> shift) & 0xFF), static_cast<int>((expected >> shift) & 0xFF), 6);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bitmaps, InkJpegs,
    ::testing::Values(InkCase{"App14Cmyk", JCS_CMYK, true, {255, 0, 0, 0}, {0, 255, 255, 0}, 0x00FFFF, 0xFF0000},
                      InkCase{"PlainCmyk", JCS_CMYK, false, {0, 0, 255, 0}, {0, 0, 0, 128}, 0xFFFF00, 0x7F7F7F},
                      // Half inks multiply: 255 * 127/255 * 191/255.
                      InkCase{"App14Ycck", JCS_YCCK, true, {128, 0, 0, 64}, {0, 0, 0, 255}, 0x5FBFBF, 0x000000}),
    [](const ::testing::TestParamInfo<InkCase>& info) { return std::string(info.param.name); });

// libjpeg's working memory is capped per image: progressive images, which
// keep whole coefficient planes, still fit at every sampling and size.
TEST(Bitmaps, ProgressiveJpegsFitTheLibrarysMemoryBound) {
    struct Case {
        int width, height;
        J_COLOR_SPACE input;
    };
    for (const Case& c : {Case{1, 1, JCS_RGB}, Case{333, 129, JCS_RGB}, Case{1024, 16, JCS_RGB}, Case{47, 300, JCS_CMYK}}) {
        SCOPED_TRACE(c.width);
        int components = c.input == JCS_CMYK ? 4 : 3;
        // Blue, or cyan and magenta inks (blue again), stored inverted.
        Bytes samples;
        for (int i = 0; i < c.width * c.height; i++) {
            if (components == 3) samples.insert(samples.end(), {0, 0, 255});
            else samples.insert(samples.end(), {0, 0, 255, 255});
        }
        JpegForm form;
        form.input = c.input;
        form.progressive = true;
        LooseBitmap bitmap;
        BitmapImage* image = bitmap.decode(kTagDefineBitsJpeg2, encodeJpegAs(c.width, c.height, samples, form));
        ASSERT_NE(image, nullptr);
        uint32_t last = image->pixels[static_cast<size_t>(c.width) * c.height - 1];
        EXPECT_NEAR(static_cast<int>(last & 0xFF), 255, 6);
        EXPECT_NEAR(static_cast<int>((last >> 16) & 0xFF), 0, 6);
    }
}

// A frame header claiming a size past the pixel cap is refused before the
// library sets up buffers for it; within the cap a short stream decodes.
TEST(Bitmaps, JpegHeadersClaimingHugeSizesAreRefused) {
    Bytes jpeg = encodeJpeg(8, 8, solidRgb(8, 8, 0, 0, 0));
    size_t frame = 0;
    while (frame + 1 < jpeg.size() && !(jpeg[frame] == 0xFF && jpeg[frame + 1] == 0xC0)) frame++;
    ASSERT_LT(frame + 9, jpeg.size());
    struct Case {
        int width, height;
        bool decodes;
    };
    for (const Case& c : {Case{65535, 65535, false}, Case{4097, 4096, false}, Case{65535, 257, false}, Case{64, 8, true}}) {
        SCOPED_TRACE(c.width);
        Bytes patched = jpeg;
        // Frame header: length (2), precision (1), height (2), width (2).
        patched[frame + 5] = static_cast<uint8_t>(c.height >> 8);
        patched[frame + 6] = static_cast<uint8_t>(c.height);
        patched[frame + 7] = static_cast<uint8_t>(c.width >> 8);
        patched[frame + 8] = static_cast<uint8_t>(c.width);
        LooseBitmap bitmap;
        BitmapImage* image = bitmap.decode(kTagDefineBitsJpeg2, patched);
        EXPECT_EQ(image != nullptr, c.decodes);
        if (image != nullptr) {
            EXPECT_EQ(image->width, c.width);
        }
    }
}

TEST(Bitmaps, DecodingSurvivesEveryAllocationFailure) {
    Bytes tables;
    Bytes abbreviated = encodeJpeg(8, 8, solidRgb(8, 8, 9, 9, 9), 90, &tables);
    Bytes jpeg = encodeJpeg(8, 8, solidRgb(8, 8, 9, 9, 9));
    Body jpeg3;
    jpeg3.u32(static_cast<uint32_t>(jpeg.size())).bytes(jpeg).bytes(deflateBytes(Bytes(64, 200)));
    struct Kind {
        int tagCode;
        Bytes body;
        const Bytes* tables;
    };
    std::vector<Kind> kinds = {
        {kTagDefineBits, abbreviated, &tables},
        {kTagDefineBitsJpeg2, jpeg, nullptr},
        {kTagDefineBitsJpeg3, jpeg3.data(), nullptr},
        {kTagDefineBitsLossless, losslessBody(3, 5, 3, 2, Bytes(6 + 8 * 3, 1)), nullptr},
        {kTagDefineBitsLossless2, losslessBody(5, 4, 4, 0, Bytes(64, 0x80)), nullptr},
    };
    for (const Kind& kind : kinds) {
        long completed = sweepAllocationFailures([&](SweepRound& round) {
            LooseBitmap bitmap;
            startFailing(round);
            BitmapImage* image = bitmap.decode(kind.tagCode, kind.body, kind.tables);
            bool fired = stopFailing(round);
            if (!fired) {
                ASSERT_NE(image, nullptr);
            } else if (image != nullptr) {
                EXPECT_NE(image->pixels, nullptr);
            }
            EXPECT_EQ(image, bitmap.character.decoded);
        });
        EXPECT_GT(completed, 1) << "tag " << kind.tagCode;
    }
}

TEST(Bitmaps, TheDictionaryRecordsWhereTheTagAndItsBodyLie) {
    // A tag with the short header (body under 63 bytes) and one with the
    // long header: the decoder's bytes start after the id either way and
    // end with the body.
    Bytes shortBody = losslessBody(3, 1, 1, 1, {1, 2, 3, 0, 0, 0, 0});
    Bytes longBody = losslessBody(5, 2, 2, 0, Bytes(16, 0xFF));
    longBody.resize(longBody.size() + 80, 0xEE);
    MovieBuilder movie;
    movie.tag(kTagDefineBitsLossless, Body().u16(1).bytes(shortBody));
    movie.tag(kTagDefineBitsLossless, Body().u16(2).bytes(longBody));
    movie.showFrame();
    Bytes file = movie.finish();
    platform::resetMessagesAndTimers();
    movie::MoviePlayer player{};
    movie::moviePlayerInit(player, 0, 0x77);
    player.render.characterRemoved = render::bitmapCharacterRemoved; // no renderer here: the images go with the entries
    ASSERT_TRUE(movie::loadInitialMovie(player, file.data(), static_cast<int32_t>(file.size())));
    for (uint16_t id : {1, 2}) {
        const Bytes& expected = id == 1 ? shortBody : longBody;
        movie::Character* bitmap = movie::lookupCharacter(player.level0, id);
        ASSERT_NE(bitmap, nullptr);
        int headerLength = id == 1 ? 2 : 6;
        uint32_t header = static_cast<uint32_t>(bitmap->tagStart[0] | bitmap->tagStart[1] << 8);
        EXPECT_EQ(header >> 6, static_cast<uint32_t>(kTagDefineBitsLossless));
        EXPECT_EQ(bitmap->body, bitmap->tagStart + headerLength);
        EXPECT_EQ(bitmap->bodyLength, static_cast<int32_t>(expected.size() + 2));
        EXPECT_EQ(bitmap->data, bitmap->body + 2);
        ASSERT_EQ(bitmap->dataLength, static_cast<int32_t>(expected.size()));
        EXPECT_EQ(Bytes(bitmap->data, bitmap->data + bitmap->dataLength), expected);
        EXPECT_NE(render::prepareBitmap(bitmap), nullptr);
    }
    movie::moviePlayerRelease(player);
    platform::resetMessagesAndTimers();
}

TEST(TagNames, EveryTagOfVersionFiveAndLowerHasItsName) {
    // The codes the format defines up to version 5, among them 25, 63 and 64.
    for (int code : {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
                     25, 26, 28, 29, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 45, 46, 47, 48, 49, 50, 51, 52,
                     56, 57, 58, 63, 64}) {
        EXPECT_STRNE(tagName(code), "Unknown") << "code " << code;
    }
    EXPECT_STREQ(tagName(25), "PathsArePostScript");
    EXPECT_STREQ(tagName(63), "DebugID");
    EXPECT_STREQ(tagName(64), "EnableDebugger2");
    EXPECT_STREQ(tagName(65), "Unknown");
}

// ---- fills ----

// A 2 x 2 lossless bitmap: red, green / blue, white.
Bytes checkerBody() {
    return losslessBody(5, 2, 2, 0, {0xFF, 255, 0, 0, 0xFF, 0, 255, 0, 0xFF, 0, 0, 255, 0xFF, 255, 255, 255});
}

constexpr int32_t kTwipsPerPixel = 20;
constexpr Fixed kOne = 0x10000;

// The matrix that shows one bitmap pixel as `pixels` device pixels.
Matrix bitmapScale(int32_t pixels, int32_t txTwips = 0, int32_t tyTwips = 0) {
    return {kOne * kTwipsPerPixel * pixels, 0, 0, kOne * kTwipsPerPixel * pixels, txTwips, tyTwips};
}

ShapeBuilder bitmapRectangle(uint16_t id, const Matrix& fill, bool clipped, int32_t sizePixels) {
    ShapeBuilder shape;
    shape.bitmapFill(id, fill, clipped).style(1, 0, 0).rectangle(0, 0, sizePixels * kTwipsPerPixel, sizePixels * kTwipsPerPixel);
    return shape;
}

constexpr uint32_t kRedPixel = 0xFFFF0000, kGreenPixel = 0xFF00FF00, kBluePixel = 0xFF0000FF, kWhitePixel = 0xFFFFFFFF;

class BitmapFillQualities : public ::testing::TestWithParam<int> {};

TEST_P(BitmapFillQualities, ClippedFillsRepeatTheEdgeAndTiledFillsTheImage) {
    for (bool clipped : {true, false}) {
        RenderScene scene(16, 16, 32, GetParam());
        scene.bitmap(7, kTagDefineBitsLossless, checkerBody());
        // 1:1 placement, so no smoothing at any quality.
        auto* shape = scene.shape(bitmapRectangle(7, bitmapScale(1), clipped, 8), {0, 160, 0, 160});
        scene.place(shape, 1);
        scene.draw();
        SCOPED_TRACE(clipped ? "clipped" : "tiled");
        EXPECT_EQ(scene.pixel(1, 1) | 0xFF000000u, kWhitePixel);
        EXPECT_EQ(scene.pixel(0, 0), kRedPixel);
        EXPECT_EQ(scene.pixel(1, 0), kGreenPixel);
        EXPECT_EQ(scene.pixel(0, 1), kBluePixel);
        // Outside the image: the edge pixel again, or the next tile.
        EXPECT_EQ(scene.pixel(4, 0), clipped ? kGreenPixel : kRedPixel);
        EXPECT_EQ(scene.pixel(5, 5), kWhitePixel);
        EXPECT_EQ(scene.pixel(4, 5), clipped ? kWhitePixel : kBluePixel);
        EXPECT_EQ(scene.pixel(10, 10), kWhitePixel); // outside the shape: background
    }
}

TEST_P(BitmapFillQualities, ScaledFillsAreSmoothedAtHighQualityOnly) {
    RenderScene scene(16, 16, 32, GetParam());
    // 1 x 2 bitmap, black above white, shown 8 times larger.
    scene.bitmap(3, kTagDefineBitsLossless, losslessBody(5, 1, 2, 0, {0xFF, 0, 0, 0, 0xFF, 255, 255, 255}));
    auto* shape = scene.shape(bitmapRectangle(3, bitmapScale(8), true, 16), {0, 320, 0, 320});
    scene.place(shape, 1);
    scene.draw();
    // Rows 6..9 straddle the edge between the two bitmap pixels.
    std::vector<uint32_t> column;
    for (int y = 0; y < 16; y++) column.push_back(scene.pixel(3, y) & 0xFF);
    bool smooth = GetParam() == 2;
    for (int y = 0; y < 16; y++) {
        bool between = column[y] != 0 && column[y] != 255;
        if (!smooth) {
            EXPECT_FALSE(between) << "row " << y;
        }
    }
    if (smooth) {
        EXPECT_EQ(column[0], 0u);
        EXPECT_EQ(column[15], 255u);
        EXPECT_GT(column[7], 64u);
        EXPECT_LT(column[7], 192u);
        for (int y = 1; y < 16; y++) EXPECT_GE(column[y], column[y - 1]);
    } else {
        EXPECT_EQ(column[7], 0u);
        EXPECT_EQ(column[8], 255u);
    }
}

TEST_P(BitmapFillQualities, ColourTransformAndAlphaOverTheBackground) {
    RenderScene scene(8, 8, 32, GetParam());
    scene.bitmap(5, kTagDefineBitsLossless, checkerBody());
    auto* shape = scene.shape(bitmapRectangle(5, bitmapScale(2), true, 4), {0, 80, 0, 80});
    auto* object = scene.place(shape, 1);
    // Red channel off, alpha halved: over the white background.
    ColourTransform transform = {kTransformMultiply, 128, 0, 0, 0, 256, 0, 256, 0};
    scene.setColourTransform(object, transform);
    scene.draw();
    uint32_t topLeft = scene.pixel(0, 0);   // red becomes black at half alpha: mid grey
    uint32_t topRight = scene.pixel(3, 0);  // green at half alpha: light green
    EXPECT_NEAR(static_cast<int>(RenderScene::red(topLeft)), 127, 2);
    EXPECT_NEAR(static_cast<int>(RenderScene::green(topLeft)), 127, 2);
    EXPECT_NEAR(static_cast<int>(RenderScene::red(topRight)), 127, 2);
    EXPECT_EQ(RenderScene::green(topRight), 255u);
}

INSTANTIATE_TEST_SUITE_P(Bitmaps, BitmapFillQualities, ::testing::Values(0, 1, 2));

TEST(Bitmaps, DegenerateFillMatricesDrawBitmapColours) {
    // A zero matrix (no inverse) and a tiny one (an inverse far beyond the
    // frame), clipped and tiled: every pixel (sampled nearest) is still one
    // of the bitmap's.
    const Matrix matrices[] = {{0, 0, 0, 0, 0, 0}, {1, 0, 0, 1, 0, 0}, {1, 1, 1, 1, -40000, 40000}, {kOne, kOne, kOne, kOne + 1, 0, 0}};
    for (const Matrix& fill : matrices) {
        for (bool clipped : {true, false}) {
            RenderScene scene(8, 8, 32, 0);
            scene.bitmap(7, kTagDefineBitsLossless, checkerBody());
            scene.place(scene.shape(bitmapRectangle(7, fill, clipped, 8), {0, 160, 0, 160}), 1);
            scene.draw();
            for (int y = 0; y < 8; y++) {
                for (int x = 0; x < 8; x++) {
                    uint32_t pixel = scene.pixel(x, y);
                    EXPECT_TRUE(pixel == kRedPixel || pixel == kGreenPixel || pixel == kBluePixel || pixel == kWhitePixel)
                        << std::hex << pixel << " at " << std::dec << x << "," << y;
                }
            }
        }
    }
}

TEST(Bitmaps, FillsReachEveryPixelFormat) {
    // The 1:1 checker in 8, 16 and 24 bits (12-bit writes are dithered):
    // each pixel is the buffer's packing of the bitmap's colour.
    for (int bits : {8, 16, 24}) {
        for (int quality : {0, 2}) {
            RenderScene scene(8, 8, bits, quality);
            scene.bitmap(7, kTagDefineBitsLossless, checkerBody());
            scene.place(scene.shape(bitmapRectangle(7, bitmapScale(1), false, 4), {0, 80, 0, 80}), 1);
            scene.draw();
            const render::FrameBuffer& buffer = scene.renderer().buffer;
            auto packed = [&](uint32_t red, uint32_t green, uint32_t blue) {
                if (bits == 24) return blue | green << 8 | red << 16;
                return render::packPixel(buffer.format, red, green, blue, buffer.colourTable);
            };
            SCOPED_TRACE(testing::Message() << bits << " bits, quality " << quality);
            EXPECT_EQ(scene.pixel(0, 0), packed(255, 0, 0));
            EXPECT_EQ(scene.pixel(1, 0), packed(0, 255, 0));
            EXPECT_EQ(scene.pixel(2, 1), packed(0, 0, 255));
            EXPECT_EQ(scene.pixel(3, 3), packed(255, 255, 255));
        }
    }
}

TEST(Bitmaps, FillsOfBitmapsWithoutPixelsAreOpaqueRed) {
    // DefineBits in a movie without JPEGTables, a corrupt JPEG, and an id
    // that names no bitmap.
    Bytes jpegImage = encodeJpeg(4, 4, solidRgb(4, 4, 0, 0, 255), 90);
    RenderScene scene(12, 4, 32, 2);
    scene.bitmap(1, kTagDefineBits, jpegImage);
    scene.bitmap(2, kTagDefineBitsJpeg2, Bytes{0xFF, 0xD8, 0xFF, 0xFF, 0x12});
    for (uint16_t id : {1, 2, 9}) {
        ShapeBuilder shape;
        shape.bitmapFill(id, bitmapScale(1), true).style(1, 0, 0).rectangle(0, 0, 4 * 20, 4 * 20);
        scene.place(scene.shape(shape, {0, 80, 0, 80}, 3), id, {kOne, 0, 0, kOne, (id == 9 ? 2 : id - 1) * 80, 0});
    }
    scene.draw();
    for (int x : {1, 5, 9}) EXPECT_EQ(scene.pixel(x, 1), kRedPixel) << "x " << x;
}

TEST(Bitmaps, MovieBitmapsDecodeThroughThePlayerAndFreeWithIt) {
    // A movie with JPEGTables, a DefineBits image shown 1:1, and a
    // lossless bitmap: both drawn by the player, everything freed on close.
    Bytes tables;
    Bytes image = encodeJpeg(8, 8, solidRgb(8, 8, 0, 0, 255), 95, &tables);
    MovieBuilder movie(5, {0, 320, 0, 160});
    movie.tag(kTagJpegTables, tables);
    movie.tag(kTagDefineBits, Body().u16(1).bytes(image));
    movie.tag(kTagDefineBitsLossless, Body().u16(2).bytes(checkerBody()));
    ShapeBuilder left, right;
    left.bitmapFill(1, bitmapScale(1), true).style(1, 0, 0).rectangle(0, 0, 160, 160);
    right.bitmapFill(2, bitmapScale(4, 160, 0), true).style(1, 0, 0).rectangle(160, 0, 320, 160);
    movie.defineShape(3, left, {0, 160, 0, 160}, 3);
    movie.defineShape(4, right, {160, 320, 0, 160}, 3);
    movie.placeObject2(PlaceOptions::place(3, 1));
    movie.placeObject2(PlaceOptions::place(4, 2));
    movie.showFrame();
    Bytes file = movie.finishContainer(false);
    long before = liveAllocationCount();
    VokHostContext context{};
    VokPlayer* player = DllVokCreate(file.data(), static_cast<int>(file.size()), 0, 0, &context);
    ASSERT_NE(player, nullptr);
    std::vector<uint32_t> pixels(16 * 8, 0);
    VokSetBuffer(player, 16, 8, 16 * 4, 32, pixels.data());
    uint32_t blue = pixels[3 * 16 + 3];
    EXPECT_NEAR(static_cast<int>(blue & 0xFF), 255, 4);
    EXPECT_NEAR(static_cast<int>((blue >> 16) & 0xFF), 0, 4);
    EXPECT_EQ(pixels[0 * 16 + 8], kRedPixel);
    EXPECT_EQ(pixels[7 * 16 + 15], kWhitePixel);
    VokClose(player);
    EXPECT_EQ(liveAllocationCount(), before);
}

} // namespace
} // namespace vok::test
