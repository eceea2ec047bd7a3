// Decodes arbitrary bytes as the data of a sound of every coding the mixer
// plays (ADPCM mono and stereo, raw 8- and 16-bit, MP3), in slices of
// varying sizes with skips between them, and converts every slice to the
// output formats, the way the mixer does. A decoder that reads past its
// data or a conversion that writes past its slice shows up under the
// address sanitizer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sound/pcm_convert.h"
#include "sound/sound_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    using namespace vok::sound;
    // Control byte: the sound's format word; the second picks the output.
    uint8_t format = data[0];
    uint8_t choice = data[1];
    if (!codingPlayable(format)) format = static_cast<uint8_t>((format & 0x0F) | 0x10);
    const uint8_t outputs[3] = {0x07, 0x0B, 0x0F};  // 11025, 22050, 44100 Hz stereo 16-bit
    uint8_t output = static_cast<uint8_t>(outputs[choice % 3] & ~((choice & 4) != 0 ? kFormatStereo : 0));
    const uint8_t* body = data + 2;
    // The decoder gets its own copy of exactly the bytes, so a read past the
    // end is caught.
    std::vector<uint8_t> bytes(body, body + (size - 2));
    SoundDecoder decoder;
    if (!soundDecoderCreate(&decoder, format)) return 0;
    if (!soundDecoderReset(&decoder, bytes.data(), static_cast<int32_t>(bytes.size()))) {
        soundDecoderDestroy(&decoder);
        return 0;
    }
    RateConverterState rate{};
    std::vector<uint8_t> slice(8192);
    int32_t sliceFrames = 2048 >> formatRateShift(format);
    for (int round = 0; round < 12; round++) {
        if ((choice >> 3 & 1) != 0 && round % 3 == 2) {
            soundDecoderDecode(&decoder, nullptr, 1 + round * 97);
            continue;
        }
        soundDecoderDecode(&decoder, slice.data(), sliceFrames);
        convertSlice(slice.data(), sliceFrames, format, output, &rate);
    }
    soundDecoderDestroy(&decoder);
    return 0;
}
