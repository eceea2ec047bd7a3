// The sound lines of `vok info` (see sound_info.h). Streams are looked for
// in the main timeline and in every sprite's tags.
#include "sound_info.h"

#include <cstdio>
#include <cstring>

#include "movie/stream_reader.h"
#include "movie/tag_codes.h"
#include "sound/sound_decoder.h"

namespace vok::tool {

namespace {

// Maps the coding part of the format byte, taken through sound::formatCoding, to a printable name;
// any coding not listed prints "unknown".
const char* codingName(uint8_t format) {
    switch (sound::formatCoding(format)) {
    case sound::kCodingRaw: return "raw";
    case sound::kCodingAdpcm: return "ADPCM";
    case sound::kCodingMp3: return "MP3";
    case sound::kCodingRawLittleEndian: return "raw little-endian";
    case sound::kCodingDeviceTune: return "device tune";
    default: return "unknown";
    }
}

// Collects one timeline's soundtrack: a stream head tag sets the format and samplesPerBlock, each
// stream block adds one block and its samples, and each ShowFrame adds one frame.
struct StreamSummary {
    bool present = false;
    int sprite = -1;  // -1: the main timeline
    uint8_t format = 0;
    uint32_t samplesPerBlock = 0;
    long blocks = 0;
    long long samples = 0;  // MP3: the blocks' own counts
    long frames = 0;
};

// The bit depth is bytes per sample times 8, and the seconds are samples divided by the rate; for
// example, 22050 samples at 11025 Hz print 2.00 s.
void printFormat(uint8_t format, long long samples) {
    std::printf("%s, %d Hz, %s, %d-bit, %lld samples (%.2f s)", codingName(format), sound::formatRate(format),
                sound::formatChannels(format) == 2 ? "stereo" : "mono", sound::formatBytesPerSample(format) * 8, samples,
                static_cast<double>(samples) / sound::formatRate(format));
}

void printStream(const StreamSummary& stream) {
    // A stream head with no blocks prints nothing, which matches the rule at the end of walk that
    // counts a stream only when it has blocks.
    if (!stream.present || stream.blocks == 0) return;
    if (stream.sprite < 0) {
        std::printf("  stream of the main timeline: ");
    } else {
        std::printf("  stream of sprite %d: ", stream.sprite);
    }
    printFormat(stream.format, stream.samples);
    std::printf(", %ld blocks over %ld frames\n", stream.blocks, stream.frames);
}

// Walks the tags between `position` and `end`, printing sounds; sprites are
// walked as timelines of their own.
int walk(const uint8_t* movie, int32_t position, int32_t end, int sprite) {
    // The outer reader stops at `end`, and each tag body gets its own reader that stops at tagEnd.
    // A field read past the tag then sets tag.overrun instead of reading into the next tag.
    StreamReader reader{};
    readerInit(reader, movie, end, position, end);
    StreamSummary stream;
    stream.sprite = sprite;
    int count = 0;
    for (;;) {
        int32_t code = readTagHeader(reader, end);
        if (code < 0) break;
        int32_t body = reader.position, tagEnd = reader.tagEnd;
        StreamReader tag{};
        readerInit(tag, movie, tagEnd, body, tagEnd);
        if (code == kTagDefineSound) {
            // A sound definition holds a 16-bit id, a format byte and a 32-bit sample count, 7
            // bytes in all. The printed size leaves these out, so a 107-byte body prints 100
            // bytes.
            uint16_t id = read16(tag);
            uint8_t format = readByte(tag);
            uint32_t samples = static_cast<uint32_t>(read32(tag));
            if (!tag.overrun) {
                std::printf("  sound %u: ", id);
                printFormat(format, samples);
                std::printf(", %d bytes\n", tagEnd - body - 7);
                count++;
            }
        } else if (code == kTagSoundStreamHead || code == kTagSoundStreamHead2) {
            // The first byte of the stream head is skipped. The stream counts as present only if
            // all three fields were inside the tag.
            readByte(tag);
            stream.format = readByte(tag);
            stream.samplesPerBlock = read16(tag);
            stream.present = !tag.overrun;
        } else if (code == kTagSoundStreamBlock && stream.present) {
            stream.blocks++;
            // In MP3 each block starts with its own sample count; any other coding adds
            // samplesPerBlock for each block.
            stream.samples += sound::formatCoding(stream.format) == sound::kCodingMp3 ? read16(tag) : stream.samplesPerBlock;
        } else if (code == kTagShowFrame) {
            stream.frames++;
        } else if (code == kTagDefineSprite) {
            // After the id, a 16-bit field is skipped. The sprite's own tags are walked with a
            // fresh StreamSummary, so its stream and frames are counted apart from the parent's.
            uint16_t id = read16(tag);
            read16(tag);
            if (!tag.overrun) count += walk(movie, tag.position, tagEnd, id);
        } else if (code == 201) {
            // Bit 0 of the flags byte means looping. The rest of the tag is named by its leading
            // magic bytes, and the length checks keep memcmp inside the tag.
            uint8_t flags = readByte(tag);
            int32_t bytes = tagEnd - tag.position;
            const uint8_t* file = movie + tag.position;
            const char* kind = bytes >= 4 && std::memcmp(file, "MThd", 4) == 0    ? "MIDI"
                               : bytes >= 5 && std::memcmp(file, "#!AMR", 5) == 0 ? "AMR"
                               : bytes >= 4 && std::memcmp(file, "RIFF", 4) == 0  ? "RIFF wave"
                                                                                   : "other";
            if (!tag.overrun) {
                std::printf("  tune: %s, %d bytes%s\n", kind, bytes, (flags & 1) != 0 ? ", looping" : "");
                count++;
            }
        }
        // The next tag always starts at tagEnd, however much of the body was read.
        reader.position = tagEnd;
        if (code == kTagEnd) break;
    }
    // A stream counts as one sound only when it has blocks.
    if (stream.present && stream.blocks > 0) count++;
    printStream(stream);
    return count;
}

} // namespace

void printSoundLines(const uint8_t* movie, int32_t length, int32_t firstTag) {
    std::printf("sounds:\n");
    // "(none)" prints only when no sound, tune or stream was found, sprites included.
    if (walk(movie, firstTag, length, -1) == 0) std::printf("  (none)\n");
}

} // namespace vok::tool
