// vok mp3 IN OUT: decodes an MPEG audio file with the library's own decoder
// and writes 16-bit PCM as a RIFF wave file (or raw to stdout for "-"), or
// with --float the synthesis's own values before the 16-bit rounding as a
// 32-bit float wave file, so the decoder's accuracy can be checked.
//
// The tool handles what a file player must and the player's sound streams
// never carry: an encoder's information frame first in the stream
// (Xing/Info or VBRI) is stepped over instead of decoded as a frame of
// silence, and the encoder delay and padding of its LAME tag are trimmed as
// gapless players do (--no-gapless keeps every sample).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "sound/mpeg_decoder.h"

namespace vok::tool {
namespace {

const char kUsage[] =
    "usage: vok mp3 IN.mp3 OUT.wav [--float] [--no-gapless]\n"
    "Decodes MPEG audio (layers I-III, MPEG-1 and -2) with the library's own\n"
    "integer decoder and writes 16-bit PCM as a RIFF wave file.\n"
    "  OUT - writes raw samples (16-bit, or 32-bit float with --float, little-endian,\n"
    "  interleaved) to stdout; the summary then goes to stderr\n"
    "  --float       32-bit float wave of the synthesis output before 16-bit rounding\n"
    "  --no-gapless  keep the encoder delay and padding a LAME tag asks to trim\n";

// Samples a decoder of this design outputs before the first encoded one
// (the hybrid filter bank's and the synthesis's delays together); gapless
// players add it to the encoder delay.
constexpr int kDecoderDelay = 529;

struct Options {
    const char* input = nullptr;
    const char* output = nullptr;
    bool floatOutput = false;
    bool gapless = true;
};

// What the first frame of the stream says about the encoding, when it is an
// encoder's information frame rather than audio.
struct InfoFrame {
    size_t offset = 0;
    size_t bytes = 0; // 0: the first frame is audio
    const char* kind = "";
    int delay = -1;   // encoder delay and padding from a LAME tag, -1 when not given
    int padding = -1;
};

uint32_t bigEndian32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
}

// The first frame whose header parses and whose successor starts where it
// ends (or that ends the data), as the decoder finds it.
bool findFirstFrame(const std::vector<uint8_t>& data, size_t* offset, mpeg::FrameHeader* header) {
    for (size_t at = 0; at + 4 <= data.size(); ++at) {
        if (!mpeg::parseFrameHeader(&data[at], header)) continue;
        size_t next = at + static_cast<size_t>(header->frameBytes);
        mpeg::FrameHeader following;
        if (next == data.size() || (next + 4 <= data.size() && mpeg::parseFrameHeader(&data[next], &following))) {
            *offset = at;
            return true;
        }
    }
    return false;
}

InfoFrame findInfoFrame(const std::vector<uint8_t>& data) {
    InfoFrame info;
    size_t frame;
    mpeg::FrameHeader header;
    if (!findFirstFrame(data, &frame, &header) || header.layer != 3) return info;
    size_t end = frame + static_cast<size_t>(header.frameBytes);
    if (end > data.size()) return info;
    // The tag follows the side information, which an information frame
    // leaves as zeros.
    int32_t sideBytes = header.lowSamplingRate ? (header.channels == 1 ? 9 : 17) : (header.channels == 1 ? 17 : 32);
    size_t tag = frame + 4 + (header.protectedByCrc ? 2 : 0) + static_cast<size_t>(sideBytes);
    if (tag + 8 <= end && (std::memcmp(&data[tag], "Xing", 4) == 0 || std::memcmp(&data[tag], "Info", 4) == 0)) {
        info.offset = frame;
        info.bytes = end - frame;
        info.kind = data[tag] == 'X' ? "Xing" : "Info";
        uint32_t flags = bigEndian32(&data[tag + 4]);
        size_t lame = tag + 8 + (flags & 1 ? 4 : 0) + (flags & 2 ? 4 : 0) + (flags & 4 ? 100 : 0) + (flags & 8 ? 4 : 0);
        // The LAME tag: a 9-byte encoder name, then 12 bytes of settings,
        // then delay and padding as two 12-bit numbers.
        if (lame + 24 <= end && (std::memcmp(&data[lame], "LAME", 4) == 0 || std::memcmp(&data[lame], "Lav", 3) == 0)) {
            info.delay = data[lame + 21] << 4 | data[lame + 22] >> 4;
            info.padding = (data[lame + 22] & 15) << 8 | data[lame + 23];
        }
        return info;
    }
    size_t vbri = frame + 36;
    if (vbri + 4 <= end && std::memcmp(&data[vbri], "VBRI", 4) == 0) {
        info.offset = frame;
        info.bytes = end - frame;
        info.kind = "VBRI";
    }
    return info;
}

// True when the data holds two MPEG 2.5 headers in a row (the low-rate
// extension the decoder does not take), to name it instead of reporting
// that no frames were found.
bool looksLikeMpeg25(const std::vector<uint8_t>& data) {
    static const int kBitRates[2][15] = {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
                                         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
    static const int kRates[3] = {11025, 12000, 8000};
    auto frameBytes = [&](size_t at) -> size_t {
        const uint8_t* b = &data[at];
        if (b[0] != 0xFF || (b[1] & 0xF8) != 0xE0) return 0; // sync and version bits 00
        int layer = 4 - ((b[1] >> 1) & 3), rateIndex = b[2] >> 4, rate = (b[2] >> 2) & 3, padding = (b[2] >> 1) & 1;
        if (layer == 4 || rateIndex == 0 || rateIndex == 15 || rate == 3) return 0;
        int bitRate = kBitRates[layer == 1 ? 0 : 1][rateIndex];
        if (layer == 1) return static_cast<size_t>((12000 * bitRate / kRates[rate] + padding) * 4);
        return static_cast<size_t>((layer == 3 ? 72000 : 144000) * bitRate / kRates[rate] + padding);
    };
    for (size_t at = 0; at + 4 <= data.size(); ++at) {
        size_t bytes = frameBytes(at);
        if (bytes != 0 && at + bytes + 4 <= data.size() && frameBytes(at + bytes) != 0) return true;
    }
    return false;
}

void put16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

void putText(std::vector<uint8_t>& out, const char* text) { out.insert(out.end(), text, text + std::strlen(text)); }

// A RIFF wave header for 16-bit PCM or 32-bit float samples.
std::vector<uint8_t> waveHeader(bool floatSamples, int channels, int sampleRate, size_t dataBytes) {
    uint32_t sampleBytes = floatSamples ? 4 : 2;
    uint32_t frames = static_cast<uint32_t>(dataBytes / (sampleBytes * static_cast<uint32_t>(channels)));
    std::vector<uint8_t> out;
    putText(out, "RIFF");
    put32(out, static_cast<uint32_t>((floatSamples ? 50 : 36) + dataBytes));
    putText(out, "WAVEfmt ");
    put32(out, floatSamples ? 18 : 16);
    put16(out, floatSamples ? 3 : 1); // IEEE float or integer PCM
    put16(out, static_cast<uint32_t>(channels));
    put32(out, static_cast<uint32_t>(sampleRate));
    put32(out, static_cast<uint32_t>(sampleRate * channels) * sampleBytes);
    put16(out, static_cast<uint32_t>(channels) * sampleBytes);
    put16(out, sampleBytes * 8);
    if (floatSamples) {
        put16(out, 0); // no extension
        putText(out, "fact");
        put32(out, 4);
        put32(out, frames);
    }
    putText(out, "data");
    put32(out, static_cast<uint32_t>(dataBytes));
    return out;
}

bool parseOptions(int argc, char** argv, Options* options) {
    for (int i = 0; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--float") options->floatOutput = true;
        else if (argument == "--no-gapless") options->gapless = false;
        else if (argument.size() > 1 && argument[0] == '-' && argument != "-") {
            std::fprintf(stderr, "vok mp3: unknown option %s\n", argv[i]);
            return false;
        } else if (options->input == nullptr) options->input = argv[i];
        else if (options->output == nullptr) options->output = argv[i];
        else return false;
    }
    return options->output != nullptr;
}

} // namespace

const CommandInfo kMp3Command = {"mp3", "decode MPEG audio to a wave file with the library's decoder", kUsage, runMp3};

int runMp3(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, &options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::FILE* in = std::fopen(options.input, "rb");
    if (in == nullptr) {
        std::fprintf(stderr, "vok mp3: cannot open %s\n", options.input);
        return 1;
    }
    std::vector<uint8_t> data;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) data.insert(data.end(), chunk, chunk + got);
    std::fclose(in);

    InfoFrame info = findInfoFrame(data);
    if (info.bytes != 0)
        data.erase(data.begin() + static_cast<long>(info.offset), data.begin() + static_cast<long>(info.offset + info.bytes));

    mpeg::MpegDecoder* decoder = nullptr;
    if (mpeg::createMpegDecoder(&decoder) != mpeg::kMpegOk || mpeg::useMemoryConfiguration(decoder) != mpeg::kMpegOk) {
        std::fprintf(stderr, "vok mp3: cannot create the decoder\n");
        mpeg::destroyMpegDecoder(decoder);
        return 1;
    }
    // The float output reads the finer of the synthesis's two windowing
    // variants: its sums carry 20 fractional bits below an output step.
    float unrounded[mpeg::kMaxFramePcmBytes / 2];
    if (options.floatOutput) {
        mpeg::controlBlock(decoder)->fineWindow = true;
        mpeg::controlBlock(decoder)->unroundedPcm = unrounded;
    }
    std::vector<int16_t> pcm;
    std::vector<float> floats;
    uint8_t frame[mpeg::kMaxFramePcmBytes];
    size_t offset = 0;
    int errors = 0;
    int channels = 0;
    int sampleRate = 0;
    for (;;) {
        int32_t result = mpeg::decodeNext(decoder, frame);
        if (result == mpeg::kMpegNeedMoreInput) {
            if (offset == data.size()) {
                mpeg::endMemoryInput(decoder);
                continue;
            }
            size_t size = data.size() - offset;
            if (size > 65536) size = 65536;
            offset += mpeg::feedMemoryInput(decoder, data.data() + offset, static_cast<int32_t>(size));
            continue;
        }
        if (result == mpeg::kMpegEndOfStream) break;
        if (result == mpeg::kMpegFatalError) {
            ++errors;
            continue;
        }
        if (result != mpeg::kMpegOk) {
            std::fprintf(stderr, "vok mp3: decoder error %d\n", result);
            break;
        }
        const mpeg::StreamStatus* status = mpeg::streamStatus(decoder);
        if (channels == 0) {
            channels = status->channels;
            sampleRate = status->sampleRate;
        }
        int32_t samples = mpeg::pcmBytesWritten(decoder) / 2;
        const int16_t* frameSamples = reinterpret_cast<const int16_t*>(frame);
        pcm.insert(pcm.end(), frameSamples, frameSamples + samples);
        if (options.floatOutput) floats.insert(floats.end(), unrounded, unrounded + samples);
    }
    const mpeg::StreamStatus status = *mpeg::streamStatus(decoder);
    mpeg::closeInput(decoder);
    mpeg::destroyMpegDecoder(decoder);
    if (status.frameCount == 0) {
        if (looksLikeMpeg25(data)) std::fprintf(stderr, "vok mp3: %s: MPEG 2.5 is not supported\n", options.input);
        else std::fprintf(stderr, "vok mp3: no MPEG audio frames in %s\n", options.input);
        return 1;
    }

    // Gapless trim: the encoder's delay plus the decoder's come off the
    // start, and the padding less the decoder's delay off the end.
    size_t frames = channels > 0 ? pcm.size() / static_cast<size_t>(channels) : 0;
    size_t first = 0, last = frames;
    bool trimmed = options.gapless && info.delay >= 0;
    if (trimmed) {
        first = static_cast<size_t>(info.delay + kDecoderDelay);
        size_t cut = static_cast<size_t>(info.padding) > kDecoderDelay ? info.padding - kDecoderDelay : 0;
        last = frames > cut ? frames - cut : 0;
        if (first > last) first = last;
    }
    size_t begin = first * static_cast<size_t>(channels), end = last * static_cast<size_t>(channels);
    const uint8_t* samples = options.floatOutput ? reinterpret_cast<const uint8_t*>(floats.data() + begin)
                                                 : reinterpret_cast<const uint8_t*>(pcm.data() + begin);
    size_t dataBytes = (end - begin) * (options.floatOutput ? sizeof(float) : sizeof(int16_t));

    bool toStdout = std::strcmp(options.output, "-") == 0;
    std::FILE* out = toStdout ? stdout : std::fopen(options.output, "wb");
    bool written = out != nullptr;
    if (written && !toStdout) {
        std::vector<uint8_t> header = waveHeader(options.floatOutput, channels, sampleRate, dataBytes);
        written = std::fwrite(header.data(), 1, header.size(), out) == header.size();
    }
    written = written && std::fwrite(samples, 1, dataBytes, out) == dataBytes;
    if (out != nullptr) written = (toStdout ? std::fflush(out) : std::fclose(out)) == 0 && written;
    if (!written) {
        std::fprintf(stderr, "vok mp3: cannot write %s\n", toStdout ? "to stdout" : options.output);
        return 1;
    }
    std::FILE* summary = toStdout ? stderr : stdout;
    std::fprintf(summary, "frames %d, layer %d, %d Hz, %d channel%s, %d kbit/s (last frame), %d.%03d s%s\n",
                 status.frameCount, status.layer, sampleRate, channels, channels == 1 ? "" : "s", status.bitRate,
                 status.durationMs / 1000, status.durationMs % 1000, errors ? ", with undecodable frames" : "");
    if (info.bytes != 0) {
        std::fprintf(summary, "%s information frame skipped", info.kind);
        if (info.delay >= 0)
            std::fprintf(summary, "; encoder delay %d, padding %d: %s", info.delay, info.padding,
                         trimmed ? "trimmed" : "kept (--no-gapless)");
        std::fprintf(summary, "\n");
    }
    if (errors) std::fprintf(summary, "undecodable frames: %d\n", errors);
    return 0;
}

} // namespace vok::tool
