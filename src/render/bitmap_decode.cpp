// Bitmap decoding (see bitmap_decode.h).
//
// JPEG: the source manager hands libjpeg the movie bytes in place and, once
// they are used up, an end-of-image marker for ever, so a stream cut short
// ends as a complete (partly grey) image. The error manager jumps back to
// the function that started the library call; that function aborts the
// decompressor and leaves the character without pixels. Rows are decoded
// straight into the image as 32-bit words (the library's BGRA output is the
// native 0xAARRGGBB word on a little-endian machine), a batch of rows per
// call, so nothing is copied twice.
//
// Lossless: the zlib stream holds the colour table (for palette formats)
// and then the rows, each padded to 4 bytes. 32-bit rows are inflated
// straight into the image and turned into native words in place; the other
// formats are inflated into a scratch buffer and expanded.
#include "render/bitmap_decode.h"

#include <climits>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <zlib.h>

#include "movie/dictionary.h"
#include "movie/tag_codes.h"
#include "movie/timeline.h"
#include "util/little_endian.h"
#include "util/memory.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the JPEG rows are decoded as BGRA bytes, the native ARGB word");

namespace vok::render {

namespace {

// Deflate expands at most 1032:1: a declared image larger than that from
// its compressed bytes cannot be real.
constexpr int64_t kMaximumInflateRatio = 1032;
constexpr int32_t kAlphaChunk = 2048;
constexpr int32_t kRowsPerRead = 16;


// Lowers the colour channels of a 0xAARRGGBB word to its alpha, so the word
// is a valid premultiplied colour whatever the file held.
inline uint32_t clampToAlpha(uint32_t word) {
    uint32_t alpha = word >> 24;
    uint32_t red = (word >> 16) & 0xFF, green = (word >> 8) & 0xFF, blue = word & 0xFF;
    if (red > alpha) red = alpha;
    if (green > alpha) green = alpha;
    if (blue > alpha) blue = alpha;
    return alpha << 24 | red << 16 | green << 8 | blue;
}

// ---- zlib through the library's allocator ----

voidpf zlibAllocate(voidpf, uInt items, uInt size) {
    if (size != 0 && items > SIZE_MAX / size) return nullptr;
    return vokMalloc(static_cast<size_t>(items) * size);
}
void zlibFree(voidpf, voidpf address) { vokFree(address); }

struct Inflater {
    z_stream stream;
    bool open;
    bool ended;       // the stream finished or failed: nothing more comes
    bool outOfMemory;
};

bool inflaterOpen(Inflater& inflater, const uint8_t* data, int32_t length) {
    std::memset(&inflater, 0, sizeof inflater);
    inflater.stream.zalloc = zlibAllocate;
    inflater.stream.zfree = zlibFree;
    inflater.stream.next_in = const_cast<Bytef*>(data);
    inflater.stream.avail_in = length > 0 ? static_cast<uInt>(length) : 0;
    int status = inflateInit(&inflater.stream);
    if (status != Z_OK) {
        if (status == Z_MEM_ERROR) reportAllocationFailure(kAllocRenderer);
        inflater.outOfMemory = status == Z_MEM_ERROR;
        return false;
    }
    inflater.open = true;
    return true;
}

// Inflates up to `count` bytes into `out`; returns how many came. A damaged
// or short stream gives what it had; running out of memory is reported.
int32_t inflaterRead(Inflater& inflater, uint8_t* out, int32_t count) {
    if (inflater.ended || count <= 0) return 0;
    inflater.stream.next_out = out;
    inflater.stream.avail_out = static_cast<uInt>(count);
    while (inflater.stream.avail_out > 0) {
        int status = inflate(&inflater.stream, Z_NO_FLUSH);
        if (status == Z_OK) continue;
        if (status == Z_MEM_ERROR) {
            reportAllocationFailure(kAllocRenderer);
            inflater.outOfMemory = true;
        }
        inflater.ended = true;
        break;
    }
    return count - static_cast<int32_t>(inflater.stream.avail_out);
}

void inflaterClose(Inflater& inflater) {
    if (inflater.open) inflateEnd(&inflater.stream);
    inflater.open = false;
}

// ---- JPEG ----

struct JpegErrors {
    jpeg_error_mgr base;
    jmp_buf jump;
};

[[noreturn]] void jpegErrorExit(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    longjmp(errors->jump, 1);
}

// Warnings (a damaged stream the library can go on with) print nothing.
void jpegOutputMessage(j_common_ptr) {}

const JOCTET kEndOfImage[2] = {0xFF, 0xD9};

void jpegSourceNothing(j_decompress_ptr) {}

boolean jpegFillInput(j_decompress_ptr info) {
    info->src->next_input_byte = kEndOfImage;
    info->src->bytes_in_buffer = sizeof kEndOfImage;
    return TRUE;
}

void jpegSkipInput(j_decompress_ptr info, long count) {
    if (count <= 0) return;
    jpeg_source_mgr* source = info->src;
    while (static_cast<unsigned long>(count) > source->bytes_in_buffer) {
        count -= static_cast<long>(source->bytes_in_buffer);
        jpegFillInput(info);
    }
    source->next_input_byte += count;
    source->bytes_in_buffer -= static_cast<size_t>(count);
}

// One decompressor with its error and source managers.
constexpr int kApp14Marker = JPEG_APP0 + 14;
constexpr uint8_t kApp14Identifier[] = {0x41, 0x64, 0x6F, 0x62, 0x65};

struct JpegDecoder {
    jpeg_decompress_struct info;
    JpegErrors errors;
    jpeg_source_mgr source;
    bool created;
};

// Creates the decompressor; false when the library failed (out of memory).
bool jpegDecoderCreate(JpegDecoder& decoder) {
    std::memset(&decoder, 0, sizeof decoder);
    decoder.info.err = jpeg_std_error(&decoder.errors.base);
    decoder.errors.base.error_exit = jpegErrorExit;
    decoder.errors.base.output_message = jpegOutputMessage;
    if (setjmp(decoder.errors.jump) != 0) {
        jpeg_destroy_decompress(&decoder.info);
        reportAllocationFailure(kAllocRenderer);
        return false;
    }
    jpeg_create_decompress(&decoder.info);
    decoder.source.init_source = jpegSourceNothing;
    decoder.source.fill_input_buffer = jpegFillInput;
    decoder.source.skip_input_data = jpegSkipInput;
    decoder.source.resync_to_restart = jpeg_resync_to_restart;
    decoder.source.term_source = jpegSourceNothing;
    decoder.info.src = &decoder.source;
    // The colour-transform marker (APP14) says whether inks are stored
    // inverted: keep the opening bytes of each to read its identifier.
    jpeg_save_markers(&decoder.info, kApp14Marker, sizeof kApp14Identifier);
    decoder.created = true;
    return true;
}

// True when the image carries the colour-transform marker (APP14 whose data
// opens with its five-byte identifier).
bool hasColourTransformMarker(const jpeg_decompress_struct& info) {
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker != nullptr; marker = marker->next) {
        if (marker->marker == kApp14Marker && marker->data_length >= sizeof kApp14Identifier &&
            std::memcmp(marker->data, kApp14Identifier, sizeof kApp14Identifier) == 0)
            return true;
    }
    return false;
}

void jpegDecoderDestroy(JpegDecoder& decoder) {
    if (decoder.created) jpeg_destroy_decompress(&decoder.info);
    decoder.created = false;
}

// Points the source at a stream. Some writers put an end marker before the
// start marker (0xFF 0xD9 0xFF 0xD8); those four bytes are passed over.
void jpegSetSource(JpegDecoder& decoder, const uint8_t* data, int32_t length) {
    if (length >= 4 && data[0] == 0xFF && data[1] == 0xD9 && data[2] == 0xFF && data[3] == 0xD8) {
        data += 4;
        length -= 4;
    }
    decoder.source.next_input_byte = data;
    decoder.source.bytes_in_buffer = length > 0 ? static_cast<size_t>(length) : 0;
}

// Reads a tables-only stream into the decoder (the tables stay for the
// images that follow). False when the library gave up on it.
bool jpegReadTables(JpegDecoder& decoder, const uint8_t* data, int32_t length) {
    if (setjmp(decoder.errors.jump) != 0) {
        jpeg_abort_decompress(&decoder.info);
        return false;
    }
    jpegSetSource(decoder, data, length);
    if (jpeg_read_header(&decoder.info, FALSE) == JPEG_HEADER_OK) jpeg_abort_decompress(&decoder.info);
    return true;
}

// The bound on libjpeg's working memory for one image. The library's pools
// are its own: libjpeg-turbo allocates them inside the shared library, and
// the IJG interface replaces its memory manager only when the library is
// built, so they cannot come from vokMalloc. They are bounded instead:
// max_memory_to_use caps the whole-image coefficient planes that
// progressive and multi-scan images keep (one 128-byte block per 8 x 8
// samples of each component, the planes rounded up to whole MCUs); a
// request beyond the cap fails in the library ("backing store not
// supported") and comes back through the error manager. The cap counts the
// library's other allocations too, so it adds room for them: tables and
// state, and the row buffers (up to a few MCU rows of every component).
// Sizes beyond kMaxBitmapPixels never get here, so the bound stays under
// about 200 MB.
long jpegMemoryBound(const jpeg_decompress_struct& info) {
    constexpr int64_t kFixedAllowance = int64_t{1} << 20;
    constexpr int64_t kBlockBytes = DCTSIZE2 * sizeof(JCOEF);
    int64_t maxH = info.max_h_samp_factor > 0 ? info.max_h_samp_factor : 1;
    int64_t maxV = info.max_v_samp_factor > 0 ? info.max_v_samp_factor : 1;
    int64_t mcuWide = (static_cast<int64_t>(info.image_width) + maxH * DCTSIZE - 1) / (maxH * DCTSIZE);
    int64_t mcuHigh = (static_cast<int64_t>(info.image_height) + maxV * DCTSIZE - 1) / (maxV * DCTSIZE);
    int64_t bytes = kFixedAllowance;
    for (int i = 0; i < info.num_components; i++) {
        const jpeg_component_info& component = info.comp_info[i];
        int64_t blocksWide = mcuWide * component.h_samp_factor, blocksHigh = mcuHigh * component.v_samp_factor;
        bytes += blocksWide * blocksHigh * kBlockBytes;
        // Row buffers: a few MCU rows of samples and their upsampled copies.
        bytes += blocksWide * DCTSIZE * maxV * DCTSIZE * 8;
    }
    return bytes > LONG_MAX ? LONG_MAX : static_cast<long>(bytes);
}

// x / 255 rounded, for x up to 255 * 255.
inline uint32_t divideBy255(uint32_t x) { return (x + 128 + ((x + 128) >> 8)) >> 8; }

// Turns decoded ink values (cyan, magenta, yellow, black bytes in memory
// order) into opaque 0xAARRGGBB words in place. Files with the APP14
// colour-transform marker store every ink inverted (0 is full ink), as the
// writers of that form do; others store the ink itself.
void inksToColours(BitmapImage& image, bool inverted) {
    size_t count = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    uint32_t flip = inverted ? 0 : 0xFFFFFFFFu;
    for (size_t i = 0; i < count; i++) {
        // After the flip each byte is 255 - ink: how much light it lets through.
        uint32_t word = image.pixels[i] ^ flip;
        uint32_t white = word >> 24;
        uint32_t red = divideBy255((word & 0xFF) * white);
        uint32_t green = divideBy255(((word >> 8) & 0xFF) * white);
        uint32_t blue = divideBy255(((word >> 16) & 0xFF) * white);
        image.pixels[i] = 0xFF000000u | red << 16 | green << 8 | blue;
    }
}

// Decodes one image into the character's image. A stream may start with
// tables of its own ended by an end marker: header reads go on past them.
BitmapImage* jpegDecodeImage(JpegDecoder& decoder, movie::Character* character, const uint8_t* data, int32_t length) {
    if (setjmp(decoder.errors.jump) != 0) {
        jpeg_abort_decompress(&decoder.info);
        releaseBitmapImage(character);
        return nullptr;
    }
    jpegSetSource(decoder, data, length);
    int status = JPEG_HEADER_TABLES_ONLY;
    for (int attempt = 0; attempt < 4 && status == JPEG_HEADER_TABLES_ONLY; attempt++) status = jpeg_read_header(&decoder.info, FALSE);
    if (status != JPEG_HEADER_OK) {
        jpeg_abort_decompress(&decoder.info);
        return nullptr;
    }
    jpeg_decompress_struct& info = decoder.info;
    // Four-channel images come out as their ink values, four bytes a pixel
    // like BGRA, and are turned into colours in place once decoded.
    bool inks = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    bool invertedInks = inks && hasColourTransformMarker(info);  // the saved markers go with the decode
    info.out_color_space = inks ? JCS_CMYK : JCS_EXT_BGRA;
    info.dct_method = JDCT_ISLOW;
    jpeg_calc_output_dimensions(&info);
    // The size is refused here, before jpeg_start_decompress sets up the
    // library's buffers for it.
    int64_t pixels = static_cast<int64_t>(info.output_width) * info.output_height;
    BitmapImage* image = nullptr;
    if (pixels > 0 && pixels <= kMaxBitmapPixels) {
        image = ensureBitmapImage(character, static_cast<int32_t>(info.output_width), static_cast<int32_t>(info.output_height));
    }
    if (image == nullptr) {
        jpeg_abort_decompress(&info);
        return nullptr;
    }
    info.mem->max_memory_to_use = jpegMemoryBound(info);
    jpeg_start_decompress(&info);
    uint32_t* pixelBase = image->pixels;
    uint32_t width = info.output_width;
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[kRowsPerRead];
        uint32_t first = info.output_scanline;
        uint32_t count = info.output_height - first < kRowsPerRead ? info.output_height - first : kRowsPerRead;
        for (uint32_t i = 0; i < count; i++) rows[i] = reinterpret_cast<JSAMPROW>(pixelBase + static_cast<size_t>(first + i) * width);
        jpeg_read_scanlines(&info, rows, count);
    }
    jpeg_finish_decompress(&info);
    if (inks) inksToColours(*image, invertedInks);
    image->hasAlpha = 0;
    return image;
}

// DefineBitsJPEG3: the alpha plane lowers every channel above its alpha.
void applyAlphaPlane(BitmapImage& image, const uint8_t* data, int32_t length) {
    Inflater inflater;
    if (!inflaterOpen(inflater, data, length)) return;
    uint8_t chunk[kAlphaChunk];
    int64_t total = static_cast<int64_t>(image.width) * image.height;
    int64_t done = 0;
    while (done < total) {
        int32_t want = total - done < kAlphaChunk ? static_cast<int32_t>(total - done) : kAlphaChunk;
        int32_t got = inflaterRead(inflater, chunk, want);
        for (int32_t i = 0; i < got; i++) {
            uint32_t& pixel = image.pixels[done + i];
            pixel = clampToAlpha((pixel & 0x00FFFFFFu) | static_cast<uint32_t>(chunk[i]) << 24);
        }
        done += got;
        if (got < want) break;
    }
    inflaterClose(inflater);
    image.hasAlpha = 1;
}

BitmapImage* decodeJpegTag(movie::Character* character, int32_t tagCode, const uint8_t* body, int32_t length) {
    const uint8_t* jpeg = body;
    int32_t jpegLength = length;
    const uint8_t* alpha = nullptr;
    int32_t alphaLength = 0;
    if (tagCode == kTagDefineBitsJpeg3) {
        if (length < 4) return nullptr;
        uint32_t declared = little32(body);
        jpeg = body + 4;
        jpegLength = declared < static_cast<uint32_t>(length - 4) ? static_cast<int32_t>(declared) : length - 4;
        alpha = jpeg + jpegLength;
        alphaLength = length - 4 - jpegLength;
    } else if (jpegLength >= 4 && !(jpeg[0] == 0xFF && jpeg[1] == 0xD8)) {
        // DefineBitsJPEG2 data that does not open with a start marker has
        // four bytes before it.
        jpeg += 4;
        jpegLength -= 4;
    }
    JpegDecoder decoder;
    if (!jpegDecoderCreate(decoder)) return nullptr;
    BitmapImage* image = jpegDecodeImage(decoder, character, jpeg, jpegLength);
    jpegDecoderDestroy(decoder);
    if (image != nullptr && alpha != nullptr) applyAlphaPlane(*image, alpha, alphaLength);
    return image;
}

// ---- lossless ----

// Row bytes of a lossless format (0 1-bit, 1 2-bit, 2 4-bit, 3 8-bit, 4
// 15-bit, 5 32-bit): rows are padded to 4 bytes.
int64_t losslessRowBytes(int32_t format, int64_t width) {
    switch (format) {
    case 0: return ((width + 31) >> 3) & ~int64_t{3};
    case 1: return ((width + 15) >> 2) & ~int64_t{3};
    case 2: return ((width + 7) >> 1) & ~int64_t{3};
    case 3: return (width + 3) & ~int64_t{3};
    case 4: return (2 * width + 3) & ~int64_t{3};
    case 5: return 4 * width;
    default: return -1;
    }
}

inline uint32_t expandFive(uint32_t value) { return value << 3 | value >> 2; }

void expandPalette(BitmapImage& image, int32_t format, const uint8_t* rows, int64_t rowBytes, const uint32_t* palette) {
    int32_t bits = 1 << format; // 1, 2, 4, 8
    uint32_t mask = (1u << bits) - 1;
    for (int32_t y = 0; y < image.height; y++) {
        const uint8_t* row = rows + y * rowBytes;
        uint32_t* out = image.pixels + static_cast<size_t>(y) * static_cast<size_t>(image.width);
        if (bits == 8) {
            for (int32_t x = 0; x < image.width; x++) out[x] = palette[row[x]];
            continue;
        }
        for (int32_t x = 0; x < image.width; x++) {
            int32_t bit = x * bits;
            uint32_t index = (row[bit >> 3] >> (8 - bits - (bit & 7))) & mask;
            out[x] = palette[index];
        }
    }
}

void expandFifteen(BitmapImage& image, const uint8_t* rows, int64_t rowBytes) {
    for (int32_t y = 0; y < image.height; y++) {
        const uint8_t* row = rows + y * rowBytes;
        uint32_t* out = image.pixels + static_cast<size_t>(y) * static_cast<size_t>(image.width);
        for (int32_t x = 0; x < image.width; x++) {
            uint32_t value = static_cast<uint32_t>(row[2 * x]) << 8 | row[2 * x + 1];
            out[x] = 0xFF000000u | expandFive((value >> 10) & 31) << 16 | expandFive((value >> 5) & 31) << 8 | expandFive(value & 31);
        }
    }
}

BitmapImage* decodeLosslessTag(movie::Character* character, int32_t tagCode, const uint8_t* body, int32_t length) {
    if (length < 5) return nullptr;
    bool withAlpha = tagCode == kTagDefineBitsLossless2;
    int32_t format = body[0];
    int32_t width = static_cast<int32_t>(little16(body + 1));
    int32_t height = static_cast<int32_t>(little16(body + 3));
    int32_t offset = 5;
    int32_t tableEntries = 0;
    if (format <= 3) {
        if (length < 6) return nullptr;
        tableEntries = body[5] + 1;
        offset = 6;
    }
    int64_t rowBytes = losslessRowBytes(format, width);
    if (rowBytes < 0 || width == 0 || height == 0) return nullptr;
    int64_t entryBytes = withAlpha ? 4 : 3;
    int64_t tableBytes = tableEntries * entryBytes;
    int64_t pixelBytes = rowBytes * height;
    const uint8_t* compressed = body + offset;
    int32_t compressedLength = length - offset;
    // The pixel store is sized by what the compressed bytes can describe.
    if (static_cast<int64_t>(width) * height > kMaxBitmapPixels ||
        tableBytes + pixelBytes > static_cast<int64_t>(compressedLength) * kMaximumInflateRatio + 64) {
        return nullptr;
    }
    Inflater inflater;
    if (!inflaterOpen(inflater, compressed, compressedLength)) return nullptr;
    uint32_t palette[256] = {};
    for (int32_t i = 0; i < tableEntries; i++) {
        uint8_t entry[4] = {0, 0, 0, 255};
        if (inflaterRead(inflater, entry, static_cast<int32_t>(entryBytes)) < entryBytes) break;
        uint32_t word = static_cast<uint32_t>(entry[3]) << 24 | static_cast<uint32_t>(entry[0]) << 16 | static_cast<uint32_t>(entry[1]) << 8 | entry[2];
        palette[i] = clampToAlpha(word);
    }
    BitmapImage* image = ensureBitmapImage(character, width, height);
    if (image == nullptr) {
        inflaterClose(inflater);
        return nullptr;
    }
    if (format == 5) {
        inflaterRead(inflater, reinterpret_cast<uint8_t*>(image->pixels), static_cast<int32_t>(pixelBytes));
        uint32_t* pixels = image->pixels;
        size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
        uint32_t opaque = 0xFFFFFFFFu;
        for (size_t i = 0; i < count; i++) {
            uint32_t word = __builtin_bswap32(pixels[i]); // file order alpha, red, green, blue
            word = withAlpha ? clampToAlpha(word) : word | 0xFF000000u;
            opaque &= word;
            pixels[i] = word;
        }
        image->hasAlpha = opaque >> 24 != 0xFF ? 1 : 0;
    } else {
        auto* rows = allocZeroed<uint8_t>(kAllocRenderer, static_cast<size_t>(pixelBytes));
        if (rows == nullptr) {
            inflaterClose(inflater);
            releaseBitmapImage(character);
            return nullptr;
        }
        inflaterRead(inflater, rows, static_cast<int32_t>(pixelBytes));
        if (format == 4) {
            expandFifteen(*image, rows, rowBytes);
            image->hasAlpha = 0;
        } else {
            // Indices past the table read transparent entries.
            expandPalette(*image, format, rows, rowBytes, palette);
            uint32_t opaque = 0xFFFFFFFFu;
            size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
            for (size_t i = 0; i < count; i++) opaque &= image->pixels[i];
            image->hasAlpha = opaque >> 24 != 0xFF ? 1 : 0;
        }
        vokFree(rows);
    }
    bool outOfMemory = inflater.outOfMemory;
    inflaterClose(inflater);
    if (outOfMemory) {
        releaseBitmapImage(character);
        return nullptr;
    }
    return image;
}

// ---- the movie's shared JPEG decoder ----

JpegDecoder* sharedDecoder(movie::Movie& movie) {
    if (movie.jpegTables != nullptr) return static_cast<JpegDecoder*>(movie.jpegTables);
    if (movie.jpegTablesData == nullptr) return nullptr;
    auto* decoder = static_cast<JpegDecoder*>(vokMalloc(sizeof(JpegDecoder)));
    if (decoder == nullptr) {
        reportAllocationFailure(kAllocDisplay);
        return nullptr;
    }
    if (!jpegDecoderCreate(*decoder)) {
        vokFree(decoder);
        return nullptr;
    }
    // Tables the library cannot read leave it without them: images that
    // carry their own still decode.
    (void)jpegReadTables(*decoder, movie.jpegTablesData, movie.jpegTablesLength);
    movie.jpegTables = decoder;
    return decoder;
}

} // namespace

BitmapImage* decodeBitmapTag(movie::Character* character, int32_t tagCode, const uint8_t* body, int32_t length, const uint8_t* tables,
                             int32_t tablesLength) {
    if (character == nullptr || body == nullptr || length < 0) return nullptr;
    switch (tagCode) {
    case kTagDefineBits: {
        if (tables == nullptr) return nullptr;
        JpegDecoder decoder;
        if (!jpegDecoderCreate(decoder)) return nullptr;
        BitmapImage* image = nullptr;
        if (jpegReadTables(decoder, tables, tablesLength)) image = jpegDecodeImage(decoder, character, body, length);
        jpegDecoderDestroy(decoder);
        return image;
    }
    case kTagDefineBitsJpeg2:
    case kTagDefineBitsJpeg3: return decodeJpegTag(character, tagCode, body, length);
    case kTagDefineBitsLossless:
    case kTagDefineBitsLossless2: return decodeLosslessTag(character, tagCode, body, length);
    default: return nullptr;
    }
}

BitmapImage* prepareBitmap(movie::Character* character) {
    if (character == nullptr || character->kind != movie::kKindBitmap) return nullptr;
    if (character->decoded != nullptr) return static_cast<BitmapImage*>(character->decoded);
    // A bitmap that could not be decoded stays without pixels: a damaged
    // image is not decoded again every time its shape is rebuilt.
    if (character->data == nullptr || character->bitmapFailed) return nullptr;
    BitmapImage* image = nullptr;
    if (character->tagCode == kTagDefineBits) {
        JpegDecoder* decoder = character->movie != nullptr ? sharedDecoder(*character->movie) : nullptr;
        if (decoder != nullptr) image = jpegDecodeImage(*decoder, character, character->data, character->dataLength);
    } else {
        image = decodeBitmapTag(character, character->tagCode, character->data, character->dataLength, nullptr, 0);
    }
    if (image == nullptr) character->bitmapFailed = 1;
    return image;
}

void releaseJpegTables(movie::Movie* movie) {
    if (movie == nullptr || movie->jpegTables == nullptr) return;
    auto* decoder = static_cast<JpegDecoder*>(movie->jpegTables);
    jpegDecoderDestroy(*decoder);
    vokFree(decoder);
    movie->jpegTables = nullptr;
}

void bitmapCharacterRemoved(movie::MoviePlayer*, movie::Character* character) {
    if (character != nullptr && character->kind == movie::kKindBitmap) releaseBitmapImage(character);
}

void bitmapMovieReleased(movie::MoviePlayer*, movie::Movie* movie) { releaseJpegTables(movie); }

} // namespace vok::render
