/*
 * Decodes MP3 data held in memory into PCM in the sound's own format (mono or stereo, 8 or 16
 * bits) through the mpeg decoder. mp3SoundCreate makes the decoder, mp3SoundReset points the sound
 * at new data and restarts the stream, and mp3SoundContinue hands a streaming sound its next block
 * without restarting. mp3SoundDecode takes frames from the PCM buffer and refills it one MPEG
 * frame at a time through refillPcm. With no destination it skips, stepping over whole MPEG frames
 * by their headers instead of decoding them. Frames it cannot produce are written as silence.
 */
#include "sound/mp3_sound.h"

#include <cstring>

#include "util/memory.h"

namespace vok {

bool mp3SoundCreate(Mp3SoundDecoder* sound) {
    // Zeroing first leaves decoder null after a failed create, so mp3SoundDestroy is still
    // harmless.
    std::memset(sound, 0, sizeof *sound);
    if (mpeg::createMpegDecoder(&sound->decoder) != mpeg::kMpegOk) return false;
    if (mpeg::useMemoryConfiguration(sound->decoder) != mpeg::kMpegOk) {
        mpeg::destroyMpegDecoder(sound->decoder);
        sound->decoder = nullptr;
        return false;
    }
    return true;
}

void mp3SoundDestroy(Mp3SoundDecoder* sound) {
    if (sound->decoder != nullptr) {
        mpeg::closeInput(sound->decoder);
        mpeg::destroyMpegDecoder(sound->decoder);
    }
    sound->decoder = nullptr;
}

int32_t mp3SoundReset(Mp3SoundDecoder* sound, const uint8_t* data, int32_t length, int32_t rate, int32_t channels,
                      int32_t bits) {
    sound->data = data;
    // Null data or a length of zero or less counts as empty, so the first refill runs out of input
    // at once.
    sound->length = data != nullptr && length > 0 ? length : 0;
    sound->rate = rate;
    sound->channels = channels == 2 ? 2 : 1;
    sound->bits = bits == 8 ? 8 : 16;
    sound->pcmFill = sound->pcmRead = 0;
    sound->readPosition = 0;
    sound->decodedChannels = 0;
    sound->ended = false;
    sound->streaming = false;
    mpeg::restartStream(sound->decoder);
    return 1;
}

void mp3SoundContinue(Mp3SoundDecoder* sound, const uint8_t* data, int32_t length) {
    // Unlike reset, the decoder and buffered PCM are kept, so a frame split across blocks carries
    // on.
    sound->data = data;
    sound->length = data != nullptr && length > 0 ? length : 0;
    sound->readPosition = 0;
    sound->ended = false;
    sound->streaming = true;
}

int32_t mpegFrameSamples(const uint8_t* bytes, int32_t* frameBytes) {
    mpeg::FrameHeader header;
    // On a header that does not parse it returns 0 and leaves *frameBytes untouched.
    if (!mpeg::parseFrameHeader(bytes, &header)) return 0;
    *frameBytes = header.frameBytes;
    return header.samplesPerFrame;
}

namespace {

// Decodes the next MPEG frame into the PCM buffer; false at the end.
bool refillPcm(Mp3SoundDecoder* sound) {
    sound->pcmFill = sound->pcmRead = 0;
    if (sound->decoder == nullptr || sound->ended) return false;
    for (;;) {
        int32_t result = mpeg::decodeNext(sound->decoder, sound->pcm);
        if (result == mpeg::kMpegOk) {
            sound->pcmFill = mpeg::pcmBytesWritten(sound->decoder);
            sound->decodedChannels = mpeg::streamStatus(sound->decoder)->channels;
            if (sound->pcmFill > 0) return true;
            continue;
        }
        if (result == mpeg::kMpegNeedMoreInput) {
            if (sound->readPosition >= sound->length) {
                // A stream's next block brings the rest of this frame.
                if (sound->streaming) return false;
                // A non-streamed sound tells the decoder its input is complete and decodes on; the
                // end then comes from the decoder's own result.
                mpeg::endMemoryInput(sound->decoder);
                continue;
            }
            sound->readPosition += mpeg::feedMemoryInput(sound->decoder, sound->data + sound->readPosition,
                                                         sound->length - sound->readPosition);
            continue;
        }
        if (result == mpeg::kMpegFatalError) continue; // that frame is lost; go on with the next
        sound->ended = true;
        return false;
    }
}

// Steps over whole MPEG frames while at least one frame's samples remain to
// skip; returns the samples stepped over.
int32_t skipFrames(Mp3SoundDecoder* sound, int32_t frames) {
    // The data offset the decoder has not consumed yet: bytes fed minus bytes still buffered
    // inside it.
    int32_t position = sound->readPosition - mpeg::bufferedInputBytes(sound->decoder);
    int32_t skipped = 0;
    bool moved = false;
    while (sound->length - position >= 4) {
        int32_t frameBytes = 0;
        int32_t samples = mpegFrameSamples(sound->data + position, &frameBytes);
        // A frame is skipped only if all its samples fit in what is left and it lies wholly in the
        // data. With 1152-sample frames and frames = 2000, one frame is skipped and 848 stay to
        // decode.
        if (samples == 0 || samples > frames - skipped || frameBytes > sound->length - position) break;
        position += frameBytes;
        skipped += samples;
        moved = true;
    }
    if (moved) {
        // Input buffered in the decoder no longer matches readPosition, so the stream restarts
        // there.
        mpeg::restartStream(sound->decoder);
        sound->readPosition = position;
    }
    return skipped;
}

// Copies PCM frames from the buffer into the sound's format.
void convertFrames(const Mp3SoundDecoder* sound, const uint8_t* from, int32_t count, uint8_t* to) {
    for (int32_t i = 0; i < count; ++i) {
        int16_t pair[2];
        std::memcpy(pair, from + i * 2 * sound->decodedChannels, 2 * sound->decodedChannels);
        int32_t left = pair[0];
        int32_t right = sound->decodedChannels == 2 ? pair[1] : left;
        // Mono output averages the two decoded channels; a mono source gives right = left.
        int32_t out[2] = {sound->channels == 2 ? left : (left + right) / 2, right};
        for (int32_t ch = 0; ch < sound->channels; ++ch) {
            if (sound->bits == 16) {
                int16_t sample = static_cast<int16_t>(out[ch]);
                std::memcpy(to, &sample, 2);
                to += 2;
            } else {
                *to++ = static_cast<uint8_t>((out[ch] >> 8) + 128);
            }
        }
    }
}

} // namespace

void mp3SoundDecode(Mp3SoundDecoder* sound, uint8_t* destination, int32_t frames) {
    int32_t frameBytes = sound->channels * sound->bits / 8;
    while (frames > 0) {
        // Decoded PCM is 16-bit, 2 bytes per channel; decodedChannels is 0 until the first frame
        // decodes.
        int32_t bufferedFrames = sound->decodedChannels ? (sound->pcmFill - sound->pcmRead) / (2 * sound->decodedChannels) : 0;
        if (bufferedFrames == 0) {
            if (destination == nullptr && sound->decoder != nullptr && !sound->ended) {
                int32_t skipped = skipFrames(sound, frames);
                frames -= skipped;
                if (frames == 0) break;
            }
            if (!refillPcm(sound)) break;
            continue;
        }
        int32_t take = bufferedFrames < frames ? bufferedFrames : frames;
        if (destination != nullptr) {
            convertFrames(sound, sound->pcm + sound->pcmRead, take, destination);
            destination += take * frameBytes;
        }
        sound->pcmRead += take * 2 * sound->decodedChannels;
        frames -= take;
    }
    // Silence is 128 for unsigned 8-bit output and 0 for 16-bit.
    if (frames > 0 && destination != nullptr) std::memset(destination, sound->bits == 8 ? 128 : 0, frames * frameBytes);
}

} // namespace vok
