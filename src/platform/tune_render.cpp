// Rendering tunes from memory to PCM: standard MIDI files through
// FluidSynth with a General MIDI sound font, AMR-NB through the AMR
// decoder. Both render at the asked rate, stereo, 16-bit; a tune longer
// than ten minutes is cut there.
#include <fluidsynth.h>
#include <opencore-amrnb/interf_dec.h>

#include <cstring>
#include <mutex>

#include "platform/tune_player.h"
#include "util/memory.h"

namespace vok::platform {

namespace {

constexpr int32_t kLongestTuneSeconds = 600;
constexpr int32_t kAmrRate = 8000;
constexpr int32_t kAmrFrameSamples = 160;
constexpr const char* kSoundFonts[] = {"/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/sounds/sf2/default-GM.sf2"};

// A growing PCM buffer through the library allocator.
struct PcmBuilder {
    TunePcm pcm;
    int32_t capacity;  // frames
    bool failed;
};

int16_t* reserveFrames(PcmBuilder* builder, int32_t frames) {
    if (builder->failed) return nullptr;
    if (builder->pcm.frames + frames > builder->capacity) {
        int32_t capacity = builder->capacity > 0 ? builder->capacity * 2 : 16384;
        while (capacity < builder->pcm.frames + frames) capacity *= 2;
        void* grown = vokRealloc(builder->pcm.samples, static_cast<size_t>(capacity) * 2 * sizeof(int16_t));
        if (grown == nullptr) {
            reportAllocationFailure(kAllocSound);
            builder->failed = true;
            return nullptr;
        }
        builder->pcm.samples = static_cast<int16_t*>(grown);
        builder->capacity = capacity;
    }
    int16_t* at = builder->pcm.samples + static_cast<size_t>(builder->pcm.frames) * 2;
    builder->pcm.frames += frames;
    return at;
}

bool finish(PcmBuilder* builder, TunePcm* out) {
    if (builder->failed || builder->pcm.frames == 0) {
        vokFree(builder->pcm.samples);
        return false;
    }
    *out = builder->pcm;
    return true;
}

void quietLog(int, const char*, void*) {}

bool renderMidi(const uint8_t* bytes, int32_t length, int32_t rate, TunePcm* out) {
    static std::once_flag logOnce;
    std::call_once(logOnce, [] {
        for (int level = 0; level < LAST_LOG_LEVEL; level++) fluid_set_log_function(level, quietLog, nullptr);
    });
    fluid_settings_t* settings = new_fluid_settings();
    if (settings == nullptr) return false;
    fluid_settings_setnum(settings, "synth.sample-rate", rate);
    // Time follows the rendered samples, not the wall clock, so the tune
    // renders faster than it plays and always to the same samples.
    fluid_settings_setstr(settings, "player.timing-source", "sample");
    fluid_settings_setint(settings, "synth.threadsafe-api", 0);
    // The default gain (0.2) leaves a single voice near -30 dB.
    fluid_settings_setnum(settings, "synth.gain", 0.6);
    fluid_synth_t* synth = new_fluid_synth(settings);
    fluid_player_t* player = synth != nullptr ? new_fluid_player(synth) : nullptr;
    bool loaded = false;
    for (const char* font : kSoundFonts) {
        if (synth != nullptr && !loaded) loaded = fluid_synth_sfload(synth, font, 1) != FLUID_FAILED;
    }
    PcmBuilder builder{{nullptr, 0, rate, 2}, 0, false};
    bool ok = player != nullptr && loaded && fluid_player_add_mem(player, bytes, static_cast<size_t>(length)) == FLUID_OK &&
              fluid_player_play(player) == FLUID_OK;
    constexpr int32_t kBlock = 512;
    int32_t limit = kLongestTuneSeconds * rate;
    // After its last event a tune keeps the notes' release for at most half
    // a second, ending as soon as every voice is quiet.
    int32_t tailLeft = rate / 2;
    while (ok && fluid_player_get_status(player) == FLUID_PLAYER_PLAYING && builder.pcm.frames < limit && tailLeft > 0) {
        int16_t* at = reserveFrames(&builder, kBlock);
        if (at == nullptr || fluid_synth_write_s16(synth, kBlock, at, 0, 2, at, 1, 2) != FLUID_OK) ok = false;
        int total = fluid_player_get_total_ticks(player);
        // A file the player could not read has no ticks at all.
        if (total <= 0) ok = false;
        if (ok && fluid_player_get_current_tick(player) >= total) {
            tailLeft = fluid_synth_get_active_voice_count(synth) > 0 ? tailLeft - kBlock : 0;
        }
    }
    if (player != nullptr) delete_fluid_player(player);
    if (synth != nullptr) delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    if (!ok) builder.failed = true;
    return finish(&builder, out);
}

// Bytes of an AMR-NB frame by its frame type (header byte included); 0 for
// types that carry nothing we can decode.
int32_t amrFrameBytes(uint8_t header) {
    static constexpr int8_t kSizes[16] = {13, 14, 16, 18, 20, 21, 27, 32, 6, 7, 6, 6, 1, 1, 1, 1};
    return kSizes[(header >> 3) & 0x0F];
}

bool renderAmr(const uint8_t* bytes, int32_t length, int32_t rate, TunePcm* out) {
    constexpr char kMagic[] = "#!AMR\n";
    if (length < 6 || std::memcmp(bytes, kMagic, 6) != 0) return false;
    void* decoder = Decoder_Interface_init();
    if (decoder == nullptr) return false;
    PcmBuilder builder{{nullptr, 0, rate, 2}, 0, false};
    int32_t position = 6;
    int16_t previous = 0;
    int64_t phase = 0;  // position in the 8000 Hz samples, scaled by the output rate
    int32_t limit = kLongestTuneSeconds * rate;
    while (position < length && builder.pcm.frames < limit && !builder.failed) {
        int32_t frameBytes = amrFrameBytes(bytes[position]);
        // A frame cut short by the end of the file is not decoded.
        if (frameBytes > length - position) break;
        uint8_t frame[32];
        std::memcpy(frame, bytes + position, static_cast<size_t>(frameBytes));
        position += frameBytes;
        int16_t speech[kAmrFrameSamples];
        Decoder_Interface_Decode(decoder, frame, speech, 0);
        // Linear interpolation from 8000 Hz to the output rate.
        int64_t end = static_cast<int64_t>(kAmrFrameSamples) * rate;
        int32_t produce = static_cast<int32_t>((end - phase + kAmrRate - 1) / kAmrRate);
        int16_t* at = reserveFrames(&builder, produce > 0 ? produce : 0);
        if (at == nullptr && produce > 0) break;
        for (int32_t i = 0; i < produce; i++, phase += kAmrRate) {
            int64_t index = phase / rate;  // sample at or before
            int64_t fraction = phase % rate;
            int32_t a = index == 0 ? previous : speech[index - 1];
            int32_t b = speech[index];
            int16_t sample = static_cast<int16_t>(a + (b - a) * fraction / rate);
            at[2 * i] = at[2 * i + 1] = sample;
        }
        phase -= end;
        previous = speech[kAmrFrameSamples - 1];
    }
    Decoder_Interface_exit(decoder);
    return finish(&builder, out);
}

} // namespace

bool renderTune(const uint8_t* bytes, int32_t length, int format, int32_t rate, TunePcm* out) {
    if (bytes == nullptr || length <= 0 || rate <= 0 || out == nullptr) return false;
    if (format == kTuneFormatMidi) return renderMidi(bytes, length, rate, out);
    if (format == kTuneFormatAmr) return renderAmr(bytes, length, rate, out);
    return false;
}

void freeTunePcm(TunePcm* pcm) {
    vokFree(pcm->samples);
    *pcm = TunePcm{};
}

} // namespace vok::platform
