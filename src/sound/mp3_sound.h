// The mixer's MP3 decoder: turns the MPEG audio frames of a movie sound into
// PCM in the sound's own format, a requested number of sample frames at a
// time, through an MPEG audio decoder instance.
//
// `data` is the sound's MPEG frames (after the sound's seek word, which the
// sound record keeps apart). Decoded PCM goes through an 8192-byte buffer;
// when it is empty the next MPEG frame is decoded, and when the decoder
// needs input the rest of the data is offered to it. With a null
// destination (in-points, loops) whole MPEG frames are stepped over without
// decoding while at least a frame's worth of samples remains to skip. At
// the end of the data the rest of a request is zeros.
#pragma once

#include <cstdint>

#include "sound/mpeg_decoder.h"

namespace vok {

struct Mp3SoundDecoder {
    mpeg::MpegDecoder* decoder; // null when it could not be created
    uint8_t pcm[8192];
    int32_t pcmFill;            // bytes in pcm
    int32_t pcmRead;            // next byte to hand out
    const uint8_t* data;        // not owned
    int32_t length;
    int32_t readPosition;       // bytes of data handed to the decoder (or stepped over)
    int32_t rate;
    int32_t channels;           // of the sound: 1 or 2
    int32_t bits;               // of the sound: 8 or 16
    int32_t decodedChannels;    // of the PCM in the buffer
    bool ended;
    bool streaming;             // the data is one block of a stream: more follows
};

// Creates the decoder instance (false, with the allocation reported, when
// memory runs out; decoding then yields silence).
[[nodiscard]] bool mp3SoundCreate(Mp3SoundDecoder* sound);
void mp3SoundDestroy(Mp3SoundDecoder* sound);

// Prepares decoding from the first frame; returns 1.
int32_t mp3SoundReset(Mp3SoundDecoder* sound, const uint8_t* data, int32_t length, int32_t rate, int32_t channels,
                      int32_t bits);

// Goes on with the next block of a stream sound: the decoder keeps its
// state (the bit reservoir of the frames before) and the PCM it holds, and
// the end of this block's data is not the end of the sound.
void mp3SoundContinue(Mp3SoundDecoder* sound, const uint8_t* data, int32_t length);

// Produces `frames` sample frames into `destination` (channels x bits / 8
// bytes each), or skips them when destination is null.
void mp3SoundDecode(Mp3SoundDecoder* sound, uint8_t* destination, int32_t frames);

// Samples per channel of the MPEG frame at `bytes` (4 readable bytes), or 0.
int32_t mpegFrameSamples(const uint8_t* bytes, int32_t* frameBytes);

} // namespace vok
