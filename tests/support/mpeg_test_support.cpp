#include "mpeg_test_support.h"

#include <mpg123.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "sound/mpeg_decoder.h"

namespace vok::test {

// Decodes with the project's decoder, handing it at most `chunk` bytes each time it asks for
// input. Once the whole stream is fed, it ends the input so later calls can reach end of stream.
// The offset advances by what feedMemoryInput reports as taken. Example: 1000 bytes with chunk 256
// go in as 256, 256, 256 and 232 if each is fully taken.
DecodedStream decodeWithOurs(const std::vector<uint8_t>& stream, size_t chunk, bool fineWindow) {
    DecodedStream out;
    mpeg::MpegDecoder* decoder = nullptr;
    // On either failure the decoder is destroyed and a result marked failed is returned with no
    // samples.
    if (mpeg::createMpegDecoder(&decoder) != mpeg::kMpegOk || mpeg::useMemoryConfiguration(decoder) != mpeg::kMpegOk) {
        mpeg::destroyMpegDecoder(decoder);
        out.failed = true;
        return out;
    }
    mpeg::controlBlock(decoder)->fineWindow = fineWindow;
    uint8_t pcm[mpeg::kMaxFramePcmBytes];
    size_t offset = 0;
    // The guard caps the loop at a million calls, so a decoder that never reports end of stream
    // cannot hang the test.
    for (int guard = 0; guard < 1000000; ++guard) {
        int32_t result = mpeg::decodeNext(decoder, pcm);
        if (result == mpeg::kMpegNeedMoreInput) {
            if (offset == stream.size()) {
                mpeg::endMemoryInput(decoder);
                continue;
            }
            size_t size = std::min(chunk, stream.size() - offset);
            offset += static_cast<size_t>(mpeg::feedMemoryInput(decoder, stream.data() + offset, static_cast<int32_t>(size)));
            continue;
        }
        if (result == mpeg::kMpegEndOfStream) break;
        // Frames the decoder cannot decode are counted and skipped; any other non-OK result stops
        // decoding and marks the result failed.
        if (result == mpeg::kMpegFatalError) {
            ++out.undecodableFrames;
            continue;
        }
        if (result != mpeg::kMpegOk) {
            out.failed = true;
            break;
        }
        const mpeg::StreamStatus* status = mpeg::streamStatus(decoder);
        // Channels and rate are overwritten on every decoded frame, so the result holds those of
        // the last frame.
        out.channels = status->channels;
        out.sampleRate = status->sampleRate;
        int32_t bytes = mpeg::pcmBytesWritten(decoder);
        const int16_t* samples = reinterpret_cast<const int16_t*>(pcm);
        // pcmBytesWritten counts bytes of 16-bit samples, so halving it gives the number of
        // samples appended.
        out.samples.insert(out.samples.end(), samples, samples + bytes / 2);
    }
    out.frames = mpeg::streamStatus(decoder)->frameCount;
    mpeg::closeInput(decoder);
    mpeg::destroyMpegDecoder(decoder);
    return out;
}

// Opens libmpg123 in feed mode with only the output encoding pinned. mpg123_format_none clears
// every allowed format, and the loop then allows each supported rate, mono or stereo, in either
// 32-bit float or signed 16-bit, so rate and channels follow the stream. Gapless decoding is
// switched explicitly on or off and messages are silenced. Returns null when no handle can be
// made.
mpg123_handle* openReferenceDecoder(bool floatOutput, bool gapless) {
#if MPG123_API_VERSION < 46
    // Older library APIs need mpg123_init before any handle; the function-local static runs it
    // once per process.
    static bool initialised = mpg123_init() == MPG123_OK;
    (void)initialised;
#endif
    int error = 0;
    mpg123_handle* handle = mpg123_new("generic", &error);
    if (handle == nullptr) return nullptr;
    mpg123_param(handle, gapless ? MPG123_ADD_FLAGS : MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    mpg123_format_none(handle);
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i) mpg123_format(handle, rates[i], MPG123_MONO | MPG123_STEREO,
                                                     floatOutput ? MPG123_ENC_FLOAT_32 : MPG123_ENC_SIGNED_16);
    mpg123_open_feed(handle);
    return handle;
}

namespace {

// Feeds the whole stream to libmpg123 and collects its samples of type T.
template <typename Decoded, typename T>
Decoded decodeWithReferenceAs(const std::vector<uint8_t>& stream, bool floatOutput, bool gapless) {
    Decoded out;
    mpg123_handle* handle = openReferenceDecoder(floatOutput, gapless);
    if (handle == nullptr) {
        out.failed = true;
        return out;
    }
    // The whole stream goes in as one feed and the input is never ended, so reading stops at the
    // first result other than OK or a new format, including running out of fed data.
    mpg123_feed(handle, stream.data(), stream.size());
    std::vector<unsigned char> buffer(65536);
    for (;;) {
        size_t done = 0;
        int result = mpg123_read(handle, buffer.data(), buffer.size(), &done);
        // Samples are appended before the result is checked, so data returned together with a
        // new-format notice or the final result are kept.
        const T* samples = reinterpret_cast<const T*>(buffer.data());
        out.samples.insert(out.samples.end(), samples, samples + done / sizeof(T));
        if (result == MPG123_NEW_FORMAT) {
            long rate;
            int channels, encoding;
            mpg123_getformat(handle, &rate, &channels, &encoding);
            // Only the 16-bit result type receives the sample rate.
            if constexpr (std::is_same_v<Decoded, DecodedStream>) out.sampleRate = static_cast<int>(rate);
            out.channels = channels;
            continue;
        }
        if (result == MPG123_OK) continue;
        break;
    }
    mpg123_delete(handle);
    return out;
}

} // namespace

DecodedStream decodeWithReference(const std::vector<uint8_t>& stream, bool gapless) {
    return decodeWithReferenceAs<DecodedStream, int16_t>(stream, false, gapless);
}

DecodedFloatStream decodeFloatWithReference(const std::vector<uint8_t>& stream) {
    return decodeWithReferenceAs<DecodedFloatStream, float>(stream, true, false);
}

// Builds a zero-filled frame of the size the header describes, with a VBRI tag at byte 36, or with
// the caller's 4-byte tag placed after the header and side info. The side info is taken as 17
// bytes for one channel and 32 otherwise. The tag gets flags, a big-endian frame count and, when
// delay is not negative, a LAME part with encoder delay and padding. Returns an empty vector if
// the header does not parse.
std::vector<uint8_t> infoFrame(const uint8_t* header, const char* kind, int delay, int padding, uint32_t frames) {
    mpeg::FrameHeader parsed;
    std::vector<uint8_t> frame(header, header + 4);
    // Bit 1 of the third header byte is the padding bit; clearing it makes parsed.frameBytes the
    // unpadded size.
    frame[2] &= ~2;
    if (!mpeg::parseFrameHeader(frame.data(), &parsed)) return {};
    frame.resize(static_cast<size_t>(parsed.frameBytes), 0);
    if (std::strcmp(kind, "VBRI") == 0) {
        std::memcpy(&frame[36], "VBRI", 4);
        return frame;
    }
    size_t tag = 4 + (parsed.channels == 1 ? 17 : 32);
    std::memcpy(&frame[tag], kind, 4);
    frame[tag + 7] = 0x0F; // frames, bytes, table of contents, quality
    // Big-endian frame count: 0x00012345 is written as 00 01 23 45.
    for (int i = 0; i < 4; ++i) frame[tag + 8 + i] = static_cast<uint8_t>(frames >> (24 - 8 * i));
    // Skips the id, flags, frame count, byte count, 100-byte table of contents and quality, which
    // puts the LAME part at tag + 120; that is byte 156 for a stereo frame.
    size_t lame = tag + 8 + 4 + 4 + 100 + 4;
    if (delay >= 0) {
        std::memcpy(&frame[lame], "LAME3.100", 9);
        // Delay and padding take 12 bits each in three bytes: delay 576 (0x240) and padding 1000
        // (0x3E8) give 0x24, 0x03, 0xE8.
        frame[lame + 21] = static_cast<uint8_t>(delay >> 4);
        frame[lame + 22] = static_cast<uint8_t>((delay & 15) << 4 | padding >> 8);
        frame[lame + 23] = static_cast<uint8_t>(padding);
    }
    return frame;
}

// Compares only the common prefix of the two sequences. rms is the root mean square of the
// differences, and snrDb is reference power over error power in decibels. 999 stands for no error
// at all, which includes comparing nothing. Example: a reference of all 1000 against ours of all
// 1001 gives rms 1, maxAbs 1 and 60 dB.
Accuracy compareSamples(const std::vector<int16_t>& ours, const std::vector<int16_t>& reference) {
    Accuracy accuracy;
    size_t n = std::min(ours.size(), reference.size());
    double errorPower = 0, signalPower = 0;
    for (size_t i = 0; i < n; ++i) {
        int difference = ours[i] - reference[i];
        errorPower += static_cast<double>(difference) * difference;
        signalPower += static_cast<double>(reference[i]) * reference[i];
        accuracy.maxAbs = std::max(accuracy.maxAbs, std::abs(difference));
    }
    accuracy.compared = n;
    accuracy.rms = n ? std::sqrt(errorPower / static_cast<double>(n)) : 0;
    accuracy.snrDb = errorPower > 0 ? 10 * std::log10(signalPower / errorPower) : 999;
    return accuracy;
}

// Reads a whole file in 64 KiB chunks; a file that cannot be opened yields an empty vector, just
// like an empty file.
std::vector<uint8_t> readFile(const std::string& path) {
    std::vector<uint8_t> data;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return data;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) data.insert(data.end(), chunk, chunk + got);
    std::fclose(file);
    return data;
}

// Appends the low `bits` bits of value, most significant first. A zero byte is added only when the
// last byte has all 8 bits used, and bits are ORed in, so every new byte must start at zero.
// Example: put(5, 3) into a fresh byte sets 1, 0, 1 from the top, giving 0xA0.
void BitWriter::put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
        if (bitsInLast == 8) {
            bytes.push_back(0);
            bitsInLast = 0;
        }
        if ((value >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> bitsInLast);
        ++bitsInLast;
    }
}

std::vector<uint8_t> randomLayer1Stream(std::mt19937& random, int frames, bool lowSamplingRate, int rateBits,
                                        int bitRateIndex, int mode, int modeExtension, bool crc) {
    static const int kRates[2][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}};
    static const int kBitRates[2][15] = {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
                                         {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256}};
    int rate = kRates[lowSamplingRate][rateBits];
    int bitRate = kBitRates[lowSamplingRate][bitRateIndex];
    int channels = mode == 3 ? 1 : 2;
    // In joint stereo (mode 1), subbands from 4 * (modeExtension + 1) upward share one allocation
    // and one set of samples: extension 0 gives 4 and extension 3 gives 16. The other modes share
    // nothing.
    int bound = mode == 1 ? 4 * (modeExtension + 1) : 32;
    std::vector<uint8_t> stream;
    for (int f = 0; f < frames; ++f) {
        int frameBytes = (12000 * bitRate / rate) * 4;
        BitWriter w;
        w.put(0xFFF, 12);
        w.put(lowSamplingRate ? 0 : 1, 1);
        w.put(3, 2); // layer I
        // The protection bit is 0 when a CRC follows.
        w.put(crc ? 0 : 1, 1);
        w.put(static_cast<uint32_t>(bitRateIndex), 4);
        w.put(static_cast<uint32_t>(rateBits), 2);
        w.put(0, 1); // no padding
        w.put(0, 1);
        w.put(static_cast<uint32_t>(mode), 2);
        w.put(static_cast<uint32_t>(modeExtension), 2);
        w.put(0, 4);
        if (crc) w.put(0, 16); // nobody checks it
        // What remains after the header and CRC for allocations, scale factors and samples.
        int budget = frameBytes * 8 - static_cast<int>(w.bitCount());
        // Allocations that fit the frame: draw, then drop bands until they fit.
        int allocation[2][32] = {};
        // Per subband and channel, costs 4 allocation bits unless channel 1 shares channel 0's. An
        // allocated band adds 6 scale-factor bits and, unless shared, 12 samples of allocation + 1
        // bits, so allocation 14 costs 190 bits.
        auto cost = [&]() {
            int bits = 0;
            for (int sb = 0; sb < 32; ++sb)
                for (int ch = 0; ch < channels; ++ch) {
                    bool shared = sb >= bound && ch == 1;
                    bits += shared ? 0 : 4;
                    if (allocation[ch][sb]) bits += 6 + (shared ? 0 : 12 * (allocation[ch][sb] + 1));
                }
            return bits;
        };
        std::uniform_int_distribution<int> allocationDraw(0, 14);
        // Roughly a third of bands get 0 and the rest a uniform 0..14, so 15 is never drawn.
        // Shared bands copy channel 0, which matches the single value written for them.
        for (int sb = 0; sb < 32; ++sb)
            for (int ch = 0; ch < channels; ++ch)
                allocation[ch][sb] = (sb >= bound && ch == 1) ? allocation[0][sb] : (random() % 3 == 0 ? 0 : allocationDraw(random));
        // Zeroes whole subbands from the top down until the cost fits the budget.
        for (int sb = 31; sb >= 0 && cost() > budget; --sb)
            for (int ch = 0; ch < channels; ++ch) allocation[ch][sb] = 0;
        for (int sb = 0; sb < 32; ++sb)
            for (int ch = 0; ch < channels; ++ch)
                if (sb < bound || ch == 0) w.put(static_cast<uint32_t>(allocation[ch][sb]), 4);
        std::uniform_int_distribution<int> scaleDraw(6, 62);
        for (int sb = 0; sb < 32; ++sb)
            for (int ch = 0; ch < channels; ++ch)
                if (allocation[ch][sb]) w.put(static_cast<uint32_t>(scaleDraw(random)), 6);
        for (int s = 0; s < 12; ++s)
            for (int sb = 0; sb < 32; ++sb)
                for (int ch = 0; ch < channels; ++ch) {
                    if (!allocation[ch][sb] || (sb >= bound && ch == 1)) continue;
                    int bits = allocation[ch][sb] + 1;
                    // A smooth-ish value: all ones is forbidden.
                    uint32_t value = static_cast<uint32_t>(random()) % ((1u << bits) - 1);
                    w.put(value, bits);
                }
        while (static_cast<int>(w.bitCount()) < frameBytes * 8) w.put(0, 1);
        stream.insert(stream.end(), w.bytes.begin(), w.bytes.end());
    }
    return stream;
}

namespace {

#include "mpeg_huffman_codes.inc"

// MPEG-1 scale-factor widths indexed by scalefac_compress: row 0 for the first group of bands, row
// 1 for the rest.
const uint8_t kSlenMpeg1[2][16] = {{0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4},
                                   {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3}};
// Scale-factor counts of the four partitions for low sampling rates, indexed by compress range,
// then by long (0), short (1) or mixed (2) blocks.
const uint8_t kLsfCounts[6][3][4] = {
    {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},     {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
    {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}}, {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
    {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},   {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}},
};

// Side info of one granule of one channel, with its main data; part23 is the bit count of data.
struct GranuleChoice {
    int part23 = 0, bigValues = 0, globalGain = 0, scalefacCompress = 0;
    bool windowSwitching = false;
    int blockType = 0;
    bool mixed = false;
    int table = 0, subblockGain[3] = {0, 0, 0}, region0 = 0, region1 = 0;
    int scalefacScale = 0, count1Table = 0;
    BitWriter data; // scale factors and Huffman data
};

// Extra bits each Huffman table spends on magnitudes of 15 and above; tables 0 to 15 spend none.
const int kLinbits[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                          1, 2, 3, 4, 6, 8, 10, 13, 4, 5, 6, 7, 8, 9, 11, 13};

// Writes one pair as code, x excess, x sign, y excess, y sign. Magnitudes above 15 are coded as
// 15, with the excess in linbits bits, and each nonzero magnitude gets a sign bit. Example: table
// 16 with x = 16 and y = -3 gives the code for (15, 3), then 1, 0, 1.
void putHuffmanPair(BitWriter& w, int table, int x, int y) {
    const CodeTable& t = kCodeTables[table];
    int linbits = kLinbits[table];
    int ax = std::abs(x), ay = std::abs(y);
    int cx = ax > 15 ? 15 : ax, cy = ay > 15 ? 15 : ay;
    int index = cx * t.size + cy;
    w.put(t.codes[index], t.lengths[index]);
    if (cx == 15 && linbits) w.put(static_cast<uint32_t>(ax - 15), linbits);
    if (ax) w.put(x < 0, 1);
    if (cy == 15 && linbits) w.put(static_cast<uint32_t>(ay - 15), linbits);
    if (ay) w.put(y < 0, 1);
}

// Scale factors: random values within each field's width; for the
// intensity channel the widths allow every position including "none".
void putScalefactors(std::mt19937& random, GranuleChoice& g, bool lsf, bool intensityChannel) {
    if (!lsf) {
        // The intensity channel's first fields are 3 bits wide (positions 0..7).
        g.scalefacCompress = intensityChannel ? 11 + random() % 3 : random() % 16;
        int bits1 = kSlenMpeg1[0][g.scalefacCompress], bits2 = kSlenMpeg1[1][g.scalefacCompress];
        // Long blocks have 11 first-width and 10 second-width fields, short blocks 18 and 18, and
        // mixed blocks 17 and 18. Every field is written, since no scale factors are shared.
        int count1 = g.blockType == 2 ? (g.mixed ? 8 + 9 : 18) : 11;
        int count2 = g.blockType == 2 ? 18 : 10;
        for (int i = 0; i < count1; ++i) g.data.put(random() % (1u << bits1), bits1);
        for (int i = 0; i < count2; ++i) g.data.put(random() % (1u << bits2), bits2);
        return;
    }
    int bits[4] = {0, 0, 0, 0};
    int row;
    if (!intensityChannel) {
        // Values below 400 split into four widths and 400..499 into three. Example: 123 gives 1,
        // 2, 2, 3; 450 gives 50, then 2, 2, 2 with the fourth width 0.
        int compress = random() % 500; // the first two ranges
        g.scalefacCompress = compress;
        if (compress < 400) {
            bits[0] = (compress >> 4) / 5, bits[1] = (compress >> 4) % 5, bits[2] = (compress & 15) >> 2, bits[3] = compress & 3;
            row = 0;
        } else {
            compress -= 400;
            bits[0] = (compress >> 2) / 5, bits[1] = (compress >> 2) % 5, bits[2] = compress & 3;
            row = 1;
        }
    } else {
        // The field is half shifted left, plus a random low bit; the widths come from half alone,
        // so 100 gives 2, 4, 4.
        int half = random() % 180; // first intensity range: widths up to 4, 5, 5
        g.scalefacCompress = (half << 1) | static_cast<int>(random() & 1);
        bits[0] = half / 36, bits[1] = (half % 36) / 6, bits[2] = (half % 36) % 6;
        row = 3;
    }
    // A partition of width zero writes nothing.
    int kind = g.blockType == 2 ? (g.mixed ? 2 : 1) : 0;
    for (int part = 0; part < 4; ++part)
        for (int i = 0; i < kLsfCounts[row][kind][part]; ++i)
            if (bits[part]) g.data.put(random() % (1u << bits[part]), bits[part]);
}

// Fills a GranuleChoice at random for the given block type. Scale factors and then Huffman data go
// into g.data, so part23 ends as the total of both. Big values cover about quietFrom lines, then a
// few count1 quadruples follow, and every line above them is zero.
void chooseGranule(std::mt19937& random, GranuleChoice& g, bool lsf, bool intensityChannel, int blockType,
                   bool mixed, int quietFrom) {
    g.blockType = blockType;
    // Window switching is on for any block type other than normal, and mixed applies only to short
    // blocks.
    g.windowSwitching = blockType != 0;
    g.mixed = blockType == 2 && mixed;
    g.globalGain = 120 + random() % 30;
    g.scalefacScale = random() % 2;
    g.count1Table = random() % 2;
    for (int& gain : g.subblockGain) gain = random() % 3;
    static const int kTables[] = {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 17, 19, 24, 25, 27};
    g.table = kTables[random() % (sizeof kTables / sizeof kTables[0])];
    g.region0 = random() % 16;
    g.region1 = random() % 8;
    putScalefactors(random, g, lsf, intensityChannel);
    size_t part2 = g.data.bitCount();
    // Spectral values: big values up to `quietFrom` lines, a few count1
    // quadruples after them, zeros above.
    const CodeTable& t = kCodeTables[g.table];
    // For escape tables, the largest magnitude is 15 plus the largest excess linbits can hold,
    // capped at 40: table 16 allows 16 and table 24 allows 30. For other tables it is the size
    // minus one.
    int limit = g.table >= 16 ? std::min(40, 15 + (1 << kLinbits[g.table]) - 1) : t.size - 1;
    // Example: quietFrom 350 and a draw of 10 give 340 lines, which is 170 pairs.
    int lines = quietFrom - static_cast<int>(random() % 40);
    if (lines < 0) lines = 0;
    g.bigValues = lines / 2;
    for (int i = 0; i < g.bigValues; ++i) {
        int x = static_cast<int>(random() % (limit + 1)), y = static_cast<int>(random() % (limit + 1));
        if (random() % 3 == 0) x = 0;
        if (random() & 1) x = -x;
        if (random() & 1) y = -y;
        putHuffmanPair(g.data, g.table, x, y);
    }
    int quads = static_cast<int>(random() % 8);
    // Keeps big values and count1 lines within the 576 lines of a granule.
    if (g.bigValues * 2 + quads * 4 > 576) quads = (576 - g.bigValues * 2) / 4;
    // The count1 tables sit at indices 32 and 33. Each quadruple is one code, then a sign bit for
    // each set bit, high bit first.
    const CodeTable& q = kCodeTables[32 + g.count1Table];
    for (int i = 0; i < quads; ++i) {
        int index = static_cast<int>(random() % 16);
        g.data.put(q.codes[index], q.lengths[index]);
        for (int k = 3; k >= 0; --k)
            if ((index >> k) & 1) g.data.put(random() & 1, 1);
    }
    g.part23 = static_cast<int>(g.data.bitCount());
    (void)part2;
}

} // namespace

// Generates Layer III frames at bit rate index 14 with main_data_begin 0, so each frame holds its
// own main data. The frame size is 144000 (72000 at low rates) * kbit/s / rate: 320 at 44100 Hz
// gives 1044 bytes, and 160 at 22050 Hz gives 522. Granules are drawn before header and side info
// are written.
std::vector<uint8_t> randomLayer3Stream(std::mt19937& random, int frames, const Layer3Options& options) {
    bool lsf = options.lowSamplingRate;
    int channels = options.mode == 3 ? 1 : 2;
    int granules = lsf ? 1 : 2;
    static const int kRates[2][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}};
    int rate = kRates[lsf][options.rateBits];
    int bitRateIndex = 14; // 320 or 160 kbit/s
    int bitRate = lsf ? 160 : 320;
    std::vector<uint8_t> stream;
    int previousType[2] = {0, 0};
    for (int f = 0; f < frames; ++f) {
        int frameBytes = (lsf ? 72000 : 144000) * bitRate / rate;
        GranuleChoice choice[2][2];
        for (int gr = 0; gr < granules; ++gr) {
            // One block-type sequence for both channels: normal, start, short, stop.
            int type = 0;
            if (options.switchBlocks) {
                // After a start or short block only short or stop may follow; otherwise a start
                // block comes with chance one third. Channel 0's previous type decides for both
                // channels.
                if (previousType[0] == 1 || previousType[0] == 2) type = random() % 2 ? 2 : 3;
                else type = random() % 3 == 0 ? 1 : 0;
            }
            bool mixed = type == 2 && (options.forceMixed || random() % 2);
            for (int ch = 0; ch < channels; ++ch) {
                // Channel 1 uses intensity stereo when joint stereo has modeExtension bit 0 set.
                // It gets 0..199 lines before quiet, against 300..499 for the other channels.
                bool intensityChannel = ch == 1 && options.mode == 1 && (options.modeExtension & 1);
                int quietFrom = intensityChannel ? static_cast<int>(random() % 200) : 300 + static_cast<int>(random() % 200);
                chooseGranule(random, choice[gr][ch], lsf, intensityChannel, type, mixed, quietFrom);
                previousType[ch] = type;
            }
        }
        BitWriter w;
        w.put(0xFFF, 12);
        w.put(lsf ? 0 : 1, 1);
        w.put(1, 2); // layer III
        w.put(1, 1); // no CRC
        w.put(static_cast<uint32_t>(bitRateIndex), 4);
        w.put(static_cast<uint32_t>(options.rateBits), 2);
        w.put(0, 1);
        w.put(0, 1);
        w.put(static_cast<uint32_t>(options.mode), 2);
        w.put(static_cast<uint32_t>(options.modeExtension), 2);
        w.put(0, 4);
        w.put(0, lsf ? 8 : 9); // main_data_begin
        // Private bits: 1 or 2 at low sampling rates, and 5 for mono or 3 for stereo otherwise.
        w.put(0, lsf ? (channels == 1 ? 1 : 2) : (channels == 1 ? 5 : 3));
        if (!lsf) w.put(0, 4 * channels); // no scale factor sharing
        for (int gr = 0; gr < granules; ++gr) {
            for (int ch = 0; ch < channels; ++ch) {
                GranuleChoice& g = choice[gr][ch];
                w.put(static_cast<uint32_t>(g.part23), 12);
                w.put(static_cast<uint32_t>(g.bigValues), 9);
                w.put(static_cast<uint32_t>(g.globalGain), 8);
                w.put(static_cast<uint32_t>(g.scalefacCompress), lsf ? 9 : 4);
                w.put(g.windowSwitching, 1);
                // Switched blocks carry two table selects and three 3-bit subblock gains instead
                // of three selects and region counts; every region uses the same table.
                if (g.windowSwitching) {
                    w.put(static_cast<uint32_t>(g.blockType), 2);
                    w.put(g.mixed, 1);
                    w.put(static_cast<uint32_t>(g.table), 5);
                    w.put(static_cast<uint32_t>(g.table), 5);
                    for (int gain : g.subblockGain) w.put(static_cast<uint32_t>(gain), 3);
                } else {
                    for (int r = 0; r < 3; ++r) w.put(static_cast<uint32_t>(g.table), 5);
                    w.put(static_cast<uint32_t>(g.region0), 4);
                    w.put(static_cast<uint32_t>(g.region1), 3);
                }
                if (!lsf) w.put(0, 1); // preflag
                w.put(static_cast<uint32_t>(g.scalefacScale), 1);
                w.put(static_cast<uint32_t>(g.count1Table), 1);
            }
        }
        for (int gr = 0; gr < granules; ++gr)
            for (int ch = 0; ch < channels; ++ch) {
                const BitWriter& data = choice[gr][ch].data;
                // Main data are copied bit by bit, in granule then channel order, since each
                // writer's last byte may be only partly used.
                for (size_t bit = 0; bit < data.bitCount(); ++bit)
                    w.put((data.bytes[bit / 8] >> (7 - bit % 8)) & 1, 1);
            }
        if (static_cast<int>(w.bitCount()) > frameBytes * 8) {
            // The generator state has moved on, so the redraw differs from the rejected frame.
            --f; // too much for one frame: draw again
            continue;
        }
        while (static_cast<int>(w.bitCount()) < frameBytes * 8) w.put(0, 1);
        stream.insert(stream.end(), w.bytes.begin(), w.bytes.end());
    }
    return stream;
}

} // namespace vok::test
