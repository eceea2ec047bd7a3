// Feeds arbitrary bytes to the MPEG audio decoder in chunks and decodes until
// the input is used up, then plays the same bytes through the mixer's MP3
// decoder with skips and requests of odd sizes. The first byte picks the
// chunk size and the window variant; the rest is the stream.
#include <cstddef>
#include <cstdint>

#include "sound/mp3_sound.h"
#include "sound/mpeg_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    int32_t chunk = 1 + (data[0] & 0x7F) * 37;
    bool fine = (data[0] & 0x80) != 0;
    data++;
    size--;
    vok::mpeg::MpegDecoder* decoder = nullptr;
    if (vok::mpeg::createMpegDecoder(&decoder) != vok::mpeg::kMpegOk) return 0;
    if (vok::mpeg::useMemoryConfiguration(decoder) == vok::mpeg::kMpegOk) {
        vok::mpeg::controlBlock(decoder)->fineWindow = fine;
        uint8_t pcm[vok::mpeg::kMaxFramePcmBytes];
        size_t offset = 0;
        // Each call either consumes input, produces a frame or ends, so the
        // loop is bounded by the input; the guard catches a decoder that
        // would spin.
        for (size_t guard = 0; guard < 4 * size + 100; ++guard) {
            int32_t result = vok::mpeg::decodeNext(decoder, pcm);
            if (result == vok::mpeg::kMpegNeedMoreInput) {
                if (offset == size) {
                    vok::mpeg::endMemoryInput(decoder);
                    continue;
                }
                size_t piece = size - offset < static_cast<size_t>(chunk) ? size - offset : static_cast<size_t>(chunk);
                offset += static_cast<size_t>(vok::mpeg::feedMemoryInput(decoder, data + offset, static_cast<int32_t>(piece)));
                continue;
            }
            if (result == vok::mpeg::kMpegOk) {
                if (vok::mpeg::pcmBytesWritten(decoder) > vok::mpeg::kMaxFramePcmBytes) __builtin_trap();
                continue;
            }
            if (result == vok::mpeg::kMpegFatalError) continue;
            if (result == vok::mpeg::kMpegEndOfStream) break;
            __builtin_trap(); // no other result is possible here
        }
        vok::mpeg::closeInput(decoder);
    }
    vok::mpeg::destroyMpegDecoder(decoder);

    static vok::Mp3SoundDecoder sound; // large: keep it off the stack
    if (vok::mp3SoundCreate(&sound)) {
        vok::mp3SoundReset(&sound, data, static_cast<int32_t>(size), 44100, (chunk & 1) + 1, (chunk & 2) ? 8 : 16);
        static uint8_t out[4 * 5000];
        for (int32_t request = 0; request < 12; ++request) {
            int32_t frames = 1 + (chunk * (request + 3)) % 5000;
            vok::mp3SoundDecode(&sound, (request % 3 == 1) ? nullptr : out, frames);
        }
        vok::mp3SoundDestroy(&sound);
    }
    return 0;
}
