// Test support for the MPEG audio decoder: decoding a whole stream with our
// decoder (fed in chunks) and with the reference decoder libmpg123 (its
// generic, non-SIMD synthesis), comparing the two, and writing layer I
// frames with chosen or random contents for streams no encoder makes.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

struct mpg123_handle_struct; // libmpg123's handle

namespace vok::test {

struct DecodedStream {
    std::vector<int16_t> samples; // interleaved
    int channels = 0;
    int sampleRate = 0;
    int frames = 0;
    int undecodableFrames = 0;
    bool failed = false;          // an unexpected result code
};

// Our decoder, fed `chunk` bytes at a time.
DecodedStream decodeWithOurs(const std::vector<uint8_t>& stream, size_t chunk, bool fineWindow = false);
// libmpg123 with its generic decoder, 16-bit output, gapless trimming off
// unless asked for.
DecodedStream decodeWithReference(const std::vector<uint8_t>& stream, bool gapless = false);
// The same with 32-bit float output (1.0 = full scale): the reference for
// the decoder's unrounded output.
struct DecodedFloatStream {
    std::vector<float> samples; // interleaved
    int channels = 0;
    bool failed = false;
};
DecodedFloatStream decodeFloatWithReference(const std::vector<uint8_t>& stream);
// A libmpg123 handle set up that way and opened for feeding (null on
// failure); `floatOutput` asks for 32-bit float samples instead of 16-bit.
::mpg123_handle_struct* openReferenceDecoder(bool floatOutput = false, bool gapless = false);

// An encoder's information frame for a layer III stream whose first header
// is `header`: the same header (without padding), zero side information,
// then a "Xing" or "Info" tag with its four optional fields (`frames` the
// frame count) and a LAME tag with `delay` and `padding` (none when delay
// is negative); or, for "VBRI", that tag where its encoder puts it.
std::vector<uint8_t> infoFrame(const uint8_t* header, const char* kind, int delay, int padding, uint32_t frames);

struct Accuracy {
    double rms = 0;      // of the difference, in LSBs
    int maxAbs = 0;      // largest difference, in LSBs
    double snrDb = 0;    // reference power over difference power
    size_t compared = 0;
};
Accuracy compareSamples(const std::vector<int16_t>& ours, const std::vector<int16_t>& reference);

std::vector<uint8_t> readFile(const std::string& path);

// MSB-first bit writer for hand-built frames.
struct BitWriter {
    std::vector<uint8_t> bytes;
    int bitsInLast = 8;
    void put(uint32_t value, int bits);
    size_t bitCount() const { return bytes.size() * 8 - (8 - bitsInLast); }
    void padToByte() { bitsInLast = 8; }
};

// Layer I frames with random allocations, scale factors and samples.
// mode: 0 stereo, 1 joint stereo (modeExtension gives the bound), 3 mono.
std::vector<uint8_t> randomLayer1Stream(std::mt19937& random, int frames, bool lowSamplingRate, int rateBits,
                                        int bitRateIndex, int mode, int modeExtension, bool crc);

// Layer III frames no Debian encoder writes: intensity stereo (MPEG-1 and
// MPEG-2 forms, with or without mid/side) and mixed blocks, plus long,
// start, short and stop blocks, all with random contents. Each frame holds
// its own main data (no reservoir).
struct Layer3Options {
    bool lowSamplingRate = false;
    int rateBits = 0;          // index within the version's three rates
    int mode = 1;              // 0 stereo, 1 joint stereo, 3 mono
    int modeExtension = 1;     // bit 0 intensity, bit 1 mid/side
    bool switchBlocks = true;  // use window switching (short, mixed, start, stop)
    bool forceMixed = false;   // every short block mixed
};
std::vector<uint8_t> randomLayer3Stream(std::mt19937& random, int frames, const Layer3Options& options);

} // namespace vok::test
