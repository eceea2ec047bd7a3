// vok mp3 IN.mp3 OUT.wav: decodes an MPEG audio file with the library's own
// decoder and writes 16-bit PCM as a RIFF wave file.
#include <cstdio>
#include <cstring>
#include <vector>

#include "commands.h"
#include "sound/mpeg_decoder.h"

namespace vok::tool {
namespace {

void put16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

const char kUsage[] = "usage: vok mp3 IN.mp3 OUT.wav\n"
                      "Decodes MPEG audio (layers I-III, MPEG-1 and -2) with the library's own\n"
                      "integer decoder and writes 16-bit PCM as a RIFF wave file.\n";

} // namespace

const CommandInfo kMp3Command = {"mp3", "decode MPEG audio to a wave file with the library's decoder", kUsage, runMp3};

int runMp3(int argc, char** argv) {
    if (argc != 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::FILE* in = std::fopen(argv[0], "rb");
    if (in == nullptr) {
        std::fprintf(stderr, "vok mp3: cannot open %s\n", argv[0]);
        return 1;
    }
    std::vector<uint8_t> data;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) data.insert(data.end(), chunk, chunk + got);
    std::fclose(in);

    mpeg::MpegDecoder* decoder = nullptr;
    if (mpeg::createMpegDecoder(&decoder) != mpeg::kMpegOk || mpeg::useMemoryConfiguration(decoder) != mpeg::kMpegOk) {
        std::fprintf(stderr, "vok mp3: cannot create the decoder\n");
        mpeg::destroyMpegDecoder(decoder);
        return 1;
    }
    std::vector<uint8_t> pcm;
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
        pcm.insert(pcm.end(), frame, frame + mpeg::pcmBytesWritten(decoder));
    }
    const mpeg::StreamStatus status = *mpeg::streamStatus(decoder);
    mpeg::closeInput(decoder);
    mpeg::destroyMpegDecoder(decoder);
    if (status.frameCount == 0) {
        std::fprintf(stderr, "vok mp3: no MPEG audio frames in %s\n", argv[0]);
        return 1;
    }

    std::vector<uint8_t> wave;
    wave.insert(wave.end(), {'R', 'I', 'F', 'F'});
    put32(wave, static_cast<uint32_t>(36 + pcm.size()));
    wave.insert(wave.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(wave, 16);
    put16(wave, 1);
    put16(wave, static_cast<uint32_t>(channels));
    put32(wave, static_cast<uint32_t>(sampleRate));
    put32(wave, static_cast<uint32_t>(sampleRate * channels * 2));
    put16(wave, static_cast<uint32_t>(channels * 2));
    put16(wave, 16);
    wave.insert(wave.end(), {'d', 'a', 't', 'a'});
    put32(wave, static_cast<uint32_t>(pcm.size()));
    wave.insert(wave.end(), pcm.begin(), pcm.end());
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr || std::fwrite(wave.data(), 1, wave.size(), out) != wave.size()) {
        std::fprintf(stderr, "vok mp3: cannot write %s\n", argv[1]);
        if (out != nullptr) std::fclose(out);
        return 1;
    }
    std::fclose(out);
    std::printf("frames %d, layer %d, %d Hz, %d channel%s, %d kbit/s (last frame), %d.%03d s%s\n", status.frameCount,
                status.layer, sampleRate, channels, channels == 1 ? "" : "s", status.bitRate, status.durationMs / 1000,
                status.durationMs % 1000, errors ? ", with undecodable frames" : "");
    if (errors) std::printf("undecodable frames: %d\n", errors);
    return 0;
}

} // namespace vok::tool
