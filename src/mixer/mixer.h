// The sound mixer of a player: sound channels for event sounds, button and
// script sounds and the stream sound of a timeline, mixed into one PCM
// stream for the wave output.
//
// Threads: starts, stops and the stream's read-ahead run on the host
// thread; mixes run on the output's feeder thread (or on the thread that
// pulls a capture output). Every change of the channel list and every mix
// happen under the output's lock, so a mix never meets a half-changed list.
// Mixes only mark channels finished; the host thread unlinks and frees them
// (at every start and stop and at every frame step), so that nothing is
// allocated or freed on the feeder thread.
//
// One mix covers 2048 samples at 44100 Hz (46 ms) whatever the output rate:
// each channel decodes 2048 >> its rate shift frames into its scratch
// buffer, which is converted in place to the output format, enveloped and
// summed with saturation. The first 8 unfinished channels are heard; the
// others advance without output.
//
// A stream channel plays the SoundStreamBlock tags of its timeline. The host
// thread reads the timeline's tags ahead of the timeline, one frame at a
// time, and queues each frame's block; StartSound tags met on the way wait
// until the stream plays their frame, so the event sounds of a streaming
// timeline start in step with its stream. The mix takes queued blocks in
// order and records the frame of the block it plays, which the frame clock
// follows (the stream leads the frame clock).
#pragma once

#include <cstdint>

#include "movie/movie_player.h"
#include "platform/wave_output.h"
#include "sound/pcm_convert.h"
#include "sound/sound_decoder.h"

namespace vok::mixer {

constexpr int32_t kMaxHeardChannels = 8;
constexpr int32_t kSliceSamples = 2048;  // 44100 Hz samples per mix
constexpr int32_t kScratchBytes = 8192;  // 2048 frames of 44100 Hz stereo 16-bit
constexpr int32_t kStreamQueueBlocks = 32;
constexpr int32_t kStreamPendingStarts = 16;

struct StreamBlock {
    const uint8_t* data;  // into the movie buffer; null for a frame without a block
    int32_t length;
    int32_t samples;      // frames the block plays
    int32_t seek;         // MP3: frames to skip first
    int32_t frame;        // the frame this block belongs to
};

struct PendingStart {
    uint16_t id;
    int32_t frame;
    SoundInfo info;
};

// State of a stream channel. The scan fields and the pending starts belong
// to the host thread; the queue, `reachedFrame`, `ended` and `scanEnded`
// (which the host writes and the mix reads) are shared under the output's
// lock; the rest of the play side belongs to the mix.
struct StreamState {
    movie::Timeline* timeline;
    int32_t scanPosition;  // next tag to read ahead (offset in the timeline's buffer)
    int32_t scanFrame;     // ShowFrame tags read ahead, counted from the timeline's frame
    bool scanEnded;        // the End tag was read
    bool scanFrameHasBlock;  // the frame being read ahead has its block
    int32_t startFrame;
    int32_t lastSeenFrame;  // the timeline's frame at the last frame step
    uint16_t samplesPerBlock;
    PendingStart pending[kStreamPendingStarts];
    int32_t pendingCount;

    StreamBlock blocks[kStreamQueueBlocks];
    int32_t head;
    int32_t count;
    int32_t available;     // frames left of the block being played
    int32_t gapLeft;       // frames of silence left for a frame without a block
    int32_t reachedFrame;  // frame of the block being played
    bool ended;            // every block up to the End tag has been played
    bool started;          // a block has been played (MP3 goes on from it)
};

struct SoundChannel {
    SoundChannel* next;
    bool finished;
    const void* owner;               // who started it (stopOwner), may be null
    const movie::Character* sound;   // null for a stream
    uint8_t format;
    sound::EnvelopeLevel envelope[kMaxEnvelopePoints];
    int32_t envelopeCount;
    uint32_t syncFlags;
    int32_t loopsLeft;
    int32_t inPoint;                 // in the sound's frames
    int32_t end;                     // in the sound's frames
    int32_t current;
    int64_t envelopePosition;        // 44100 Hz samples since the start
    sound::RateConverterState rate;
    sound::SoundDecoder decoder;
    StreamState* stream;             // streams only (owned)
};

struct Mixer {
    movie::MoviePlayer* player;
    platform::WaveOutput* output;    // created with the mixer, opened on the first start
    bool outputOpen;
    uint8_t outputFormat;            // format word of the output
    int32_t outputShift;             // halvings from 44100 Hz
    int32_t samplesPerMix;           // output frames per mix
    int32_t bytesPerMix;
    int32_t silentMixes;             // consecutive mixes without a channel, 0..5
    uint8_t* mixBuffer;
    int32_t mixRead;                 // bytes of mixBuffer handed out
    uint8_t* scratch[kMaxHeardChannels];
    SoundChannel* channels;          // in start order
};

// Creates the mixer and its (closed) output and installs every sound hook
// of the player; without memory the player stays silent.
void installMixer(movie::MoviePlayer& player);
// Stops every sound, closes the output and frees the mixer.
void releaseMixer(movie::MoviePlayer& player);
Mixer* mixerOf(movie::MoviePlayer& player);

// Starts an event sound; false when it did not start.
bool startEventSound(Mixer* mixer, const movie::Character* sound, const SoundInfo& info, const void* owner);
void stopAllSounds(Mixer* mixer);
void stopOwnerSounds(Mixer* mixer, const void* owner);
void stopCharacterSounds(Mixer* mixer, const movie::Character* sound);
bool isSoundPlaying(Mixer* mixer, const movie::Character* sound);
// Number of channels in the list that are not finished.
int32_t activeChannelCount(Mixer* mixer);

// Fills `bytes` bytes of output, mixing as needed (the output's fill).
void mixerFill(void* mixer, uint8_t* buffer, int32_t bytes);
// Produces one mix into mixBuffer (the output's lock is held).
void mixOnce(Mixer* mixer);

// Streams (mixer_stream.cpp).
void startStream(Mixer* mixer, movie::Timeline* timeline);
void stopStream(Mixer* mixer, movie::Timeline* timeline);
// Reads ahead, starts the sounds whose frame has come, and returns the
// frame the stream has reached (-1 when it has none or it has ended).
int32_t streamFrame(Mixer* mixer, movie::Timeline* timeline);
// The mix side of a stream: fills `frames` frames (destination may be null).
void fillStream(SoundChannel* channel, uint8_t* destination, int32_t frames);
void freeStream(StreamState* stream);

// Internal to the mixer's sources: unlinks and frees finished channels
// (output lock held), and links a channel at the end of the list.
void removeFinished(Mixer* mixer);
bool appendChannel(Mixer* mixer, SoundChannel* channel);
void freeChannel(SoundChannel* channel);
// Holds the output's lock, which brackets every list change, for a scope.
struct ListLock {
    explicit ListLock(Mixer* mixer) : output(mixer->output) { platform::waveOutputLock(output); }
    ~ListLock() { platform::waveOutputUnlock(output); }
    ListLock(const ListLock&) = delete;
    ListLock& operator=(const ListLock&) = delete;
    platform::WaveOutput* output;
};

} // namespace vok::mixer
