// The mixer's channels, the mix and the hook table (see mixer.h).
#include "mixer/mixer.h"

#include <cstring>

#include "platform/tune_player.h"
#include "util/memory.h"

namespace vok::mixer {

namespace {

// Counts consecutive silent mixes modulo this value, so silentMixes stays in 0..5 and wraps to 0
// on the sixth silent mix in a row.
constexpr int32_t kMaxSilentMixes = 6;

uint8_t outputFormatFor(int32_t rate, int32_t channels, int32_t bits) {
    // Any rate other than 22050 or 44100 gets rate index 1; the index sits two bits up, so 22050
    // Hz gives 8 before the stereo and 16-bit flags are added.
    uint8_t rateIndex = rate == 22050 ? 2 : rate == 44100 ? 3 : 1;
    uint8_t format = static_cast<uint8_t>(rateIndex << 2);
    if (channels > 1) format |= sound::kFormatStereo;
    if (bits == 16) format |= sound::kFormat16Bit;
    return format;
}

// Opens the output with its buffers; false (channels stopped by the
// caller) when it cannot be opened.
bool openOutput(Mixer* mixer) {
    // An output that is already open keeps its buffers; later starts return at once.
    if (mixer->outputOpen) return true;
    if (mixer->mixBuffer == nullptr) {
        // The mix buffer uses kScratchBytes, which holds one mix of 44100 Hz stereo 16-bit output.
        mixer->mixBuffer = allocZeroed<uint8_t>(kAllocSound, kScratchBytes);
        if (mixer->mixBuffer == nullptr) return false;
    }
    for (uint8_t*& scratch : mixer->scratch) {
        // A missing scratch buffer leaves its channel advancing silently.
        if (scratch == nullptr) scratch = allocZeroed<uint8_t>(kAllocSound, kScratchBytes);
    }
    // Output rate from the shift: a shift of 1 gives 22050 Hz, 0 gives 44100 Hz.
    int32_t rate = 44100 >> mixer->outputShift;
    platform::WaveFormat format{rate, sound::formatChannels(mixer->outputFormat), 16};
    // Marks the mix buffer as fully handed out, so the first mixerFill runs mixOnce before it
    // copies anything.
    mixer->mixRead = mixer->bytesPerMix;
    mixer->outputOpen = platform::waveOutputOpen(mixer->output, format, kScratchBytes);
    return mixer->outputOpen;
}

void envelopeFrom(SoundChannel* channel, const SoundInfo& info) {
    channel->envelopeCount = info.envelopeCount;
    for (int32_t i = 0; i < info.envelopeCount; i++) {
        channel->envelope[i] = sound::EnvelopeLevel{info.envelope[i].position, info.envelope[i].leftLevel, info.envelope[i].rightLevel};
    }
}

// Decodes and discards the frames before the in-point.
void skipToInPoint(SoundChannel* channel) {
    // Decoding to a null destination advances the decoder without writing, so playback starts at
    // the in-point.
    if (channel->inPoint > 0) sound::soundDecoderDecode(&channel->decoder, nullptr, channel->inPoint);
    channel->current = channel->inPoint;
}

// The event-sound side of a slice: decode towards the end, loop or finish.
void fillEvent(SoundChannel* channel, uint8_t* destination, int32_t frames) {
    int32_t frameBytes = sound::formatFrameBytes(channel->format);
    // The end is checked after the last decode too, so that a sound ending
    // with a slice is finished in that mix and leaves its place at once.
    for (;;) {
        // Both the end of a pass and a failed decoder reset land here. Example: loopCount 2 gives
        // loopsLeft 2; the first end drops it to 1, so the sound resets and replays from the
        // in-point; the second end drops it to 0 and finishes.
        if (channel->current >= channel->end) {
            // A range with end <= inPoint would replay nothing, so it finishes instead of looping
            // forever.
            if (--channel->loopsLeft <= 0 || channel->end <= channel->inPoint ||
                !sound::soundDecoderReset(&channel->decoder, channel->sound->data, channel->sound->dataLength)) {
                // The rest of the slice is silence in the channel's own format, so the in-place
                // conversion and the sum still see a full slice.
                if (destination != nullptr) {
                    std::memset(destination, sound::formatSilence(channel->format), static_cast<size_t>(frames) * frameBytes);
                }
                channel->finished = true;
                return;
            }
            skipToInPoint(channel);
        }
        // Reached after a refill with nothing left to write; the end check above has already run
        // for this slice.
        if (frames <= 0) return;
        // Decodes up to the end or the slice size, whichever is smaller; the loop then meets the
        // end check again.
        int32_t take = channel->end - channel->current < frames ? channel->end - channel->current : frames;
        sound::soundDecoderDecode(&channel->decoder, destination, take);
        channel->current += take;
        frames -= take;
        if (destination != nullptr) destination += static_cast<size_t>(take) * frameBytes;
    }
}

void markAllFinished(Mixer* mixer, const void* owner, const movie::Character* sound, bool all) {
    for (SoundChannel* channel = mixer->channels; channel != nullptr; channel = channel->next) {
        // A null owner or sound matches nothing, so only `all` stops channels without either.
        if (all || (owner != nullptr && channel->owner == owner) || (sound != nullptr && channel->sound == sound)) {
            channel->finished = true;
        }
    }
}

// Hook bodies: the player's mixer is the sound table's context.
Mixer* hookMixer(movie::MoviePlayer* player) { return static_cast<Mixer*>(player->sound.context); }

bool hookOutputActive(movie::MoviePlayer* player) {
    Mixer* mixer = hookMixer(player);
    // Active only while the output is open and the player reports its output as playing.
    return mixer != nullptr && mixer->outputOpen && player->outputPlaying != 0;
}

void hookStartSound(movie::MoviePlayer* player, movie::Character* sound, StreamReader& soundInfo) {
    SoundInfo info;
    readSoundInfo(soundInfo, &info);
    // A sound info record that ran past its tag is not used to start a sound.
    if (soundInfo.overrun) return;
    startEventSound(hookMixer(player), sound, info, nullptr);
}

void hookStartStream(movie::MoviePlayer* player, movie::Timeline* timeline) { startStream(hookMixer(player), timeline); }
void hookStopStream(movie::MoviePlayer* player, movie::Timeline* timeline) { stopStream(hookMixer(player), timeline); }
int32_t hookStreamFrame(movie::MoviePlayer* player, movie::Timeline* timeline) {
    return streamFrame(hookMixer(player), timeline);
}
void hookCharacterRemoved(movie::MoviePlayer* player, movie::Character* character) {
    if (character->kind == movie::kKindSound) stopCharacterSounds(hookMixer(player), character);
}
void hookStopAll(movie::MoviePlayer* player) { stopAllSounds(hookMixer(player)); }
void hookStartOwnedSound(movie::MoviePlayer* player, movie::Character* sound, const void* owner) {
    // Zeroed info: no sync flags, one pass, whole sound (outPoint 0 means no out point) and no
    // envelope.
    SoundInfo info{};
    startEventSound(hookMixer(player), sound, info, owner);
}
void hookStopOwner(movie::MoviePlayer* player, const void* owner) { stopOwnerSounds(hookMixer(player), owner); }
void hookSetVolume(movie::MoviePlayer*, int32_t volume) { platform::setTuneVolume(volume); }
void hookPauseOutput(movie::MoviePlayer* player, bool paused) {
    Mixer* mixer = hookMixer(player);
    if (mixer != nullptr) platform::waveOutputPause(mixer->output, paused);
}

} // namespace

void freeChannel(SoundChannel* channel) {
    sound::soundDecoderDestroy(&channel->decoder);
    if (channel->stream != nullptr) freeStream(channel->stream);
    vokFree(channel);
}

void removeFinished(Mixer* mixer) {
    // Walks the links themselves, so unlinking the head and inner nodes takes the same step.
    // Callers hold the list lock.
    SoundChannel** link = &mixer->channels;
    while (*link != nullptr) {
        SoundChannel* channel = *link;
        if (!channel->finished) {
            link = &channel->next;
            continue;
        }
        *link = channel->next;
        // A timeline that still points at this stream channel is cleared before the channel is
        // freed, so it never keeps a dangling pointer.
        if (channel->stream != nullptr && channel->stream->timeline != nullptr &&
            channel->stream->timeline->streamSound == channel) {
            channel->stream->timeline->streamSound = nullptr;
        }
        freeChannel(channel);
    }
}

bool appendChannel(Mixer* mixer, SoundChannel* channel) {
    {
        ListLock lock(mixer);
        // Finished channels are dropped on the host thread here, never in the mix.
        removeFinished(mixer);
        SoundChannel** link = &mixer->channels;
        while (*link != nullptr) link = &(*link)->next;
        *link = channel;
    }
    // Opening runs outside the lock. If it fails, every channel, the new one included, is finished
    // and freed, so on false the caller must not touch the channel again.
    if (openOutput(mixer)) return true;
    ListLock lock(mixer);
    markAllFinished(mixer, nullptr, nullptr, true);
    removeFinished(mixer);
    return false;
}

Mixer* mixerOf(movie::MoviePlayer& player) { return static_cast<Mixer*>(player.sound.context); }

bool startEventSound(Mixer* mixer, const movie::Character* sound, const SoundInfo& info, const void* owner) {
    if (mixer == nullptr || sound == nullptr || sound->kind != movie::kKindSound) return false;
    uint8_t format = sound->soundFormat;
    if (!sound::codingPlayable(format)) return false;
    if ((info.syncFlags & kSoundStop) != 0) {
        stopCharacterSounds(mixer, sound);
        return false;
    }
    if ((info.syncFlags & kSoundNoMultiple) != 0 && isSoundPlaying(mixer, sound)) return false;
    int32_t shift = sound::formatRateShift(format);
    // Points arrive in 44100 Hz samples and become the sound's own frames. Example: shift 1 turns
    // an in-point of 44100 into frame 22050.
    int64_t inPoint = static_cast<int64_t>(info.inPoint) >> shift;
    int64_t outPoint = info.outPoint != 0 ? static_cast<int64_t>(info.outPoint) >> shift : INT32_MAX;
    // The end is the smaller of the out-point and the sound's sample count, capped to int32.
    int64_t end = outPoint < static_cast<int64_t>(sound->sampleCount) ? outPoint : static_cast<int64_t>(sound->sampleCount);
    if (end > INT32_MAX) end = INT32_MAX;
    // An empty or inverted range starts nothing.
    if (inPoint >= end) return false;
    auto* channel = allocZeroed<SoundChannel>(kAllocSound);
    if (channel == nullptr) return false;
    channel->owner = owner;
    channel->sound = sound;
    channel->format = format;
    channel->syncFlags = info.syncFlags;
    // A loop count of 0 still plays once.
    channel->loopsLeft = info.loopCount > 0 ? info.loopCount : 1;
    channel->inPoint = static_cast<int32_t>(inPoint);
    channel->end = static_cast<int32_t>(end);
    envelopeFrom(channel, info);
    // The decoder is set up before the channel is visible to the mix.
    if (!sound::soundDecoderCreate(&channel->decoder, format) ||
        !sound::soundDecoderReset(&channel->decoder, sound->data, sound->dataLength)) {
        freeChannel(channel);
        return false;
    }
    // Skipping happens before linking, so the mix never decodes frames before the in-point.
    skipToInPoint(channel);
    return appendChannel(mixer, channel);
}

void stopAllSounds(Mixer* mixer) {
    if (mixer == nullptr) return;
    ListLock lock(mixer);
    markAllFinished(mixer, nullptr, nullptr, true);
    removeFinished(mixer);
}

void stopOwnerSounds(Mixer* mixer, const void* owner) {
    if (mixer == nullptr || owner == nullptr) return;
    ListLock lock(mixer);
    markAllFinished(mixer, owner, nullptr, false);
    removeFinished(mixer);
}

void stopCharacterSounds(Mixer* mixer, const movie::Character* sound) {
    if (mixer == nullptr || sound == nullptr) return;
    ListLock lock(mixer);
    markAllFinished(mixer, nullptr, sound, false);
    removeFinished(mixer);
}

bool isSoundPlaying(Mixer* mixer, const movie::Character* sound) {
    if (mixer == nullptr) return false;
    ListLock lock(mixer);
    for (SoundChannel* channel = mixer->channels; channel != nullptr; channel = channel->next) {
        if (channel->sound == sound && !channel->finished) return true;
    }
    return false;
}

int32_t activeChannelCount(Mixer* mixer) {
    if (mixer == nullptr) return 0;
    ListLock lock(mixer);
    int32_t count = 0;
    for (SoundChannel* channel = mixer->channels; channel != nullptr; channel = channel->next) count += channel->finished ? 0 : 1;
    return count;
}

void mixOnce(Mixer* mixer) {
    const uint8_t* slices[kMaxHeardChannels] = {};
    int32_t heard = 0;
    for (SoundChannel* channel = mixer->channels; channel != nullptr; channel = channel->next) {
        if (channel->finished) continue;
        // Only the first kMaxHeardChannels unfinished channels get a scratch buffer; later ones
        // decode to null, so they keep their position but are not heard.
        uint8_t* destination = heard < kMaxHeardChannels ? mixer->scratch[heard] : nullptr;
        // Each channel covers the same span of time. Example: a 22050 Hz sound (shift 1) decodes
        // 1024 frames per mix.
        int32_t frames = kSliceSamples >> sound::formatRateShift(channel->format);
        if (channel->stream != nullptr) {
            fillStream(channel, destination, frames);
        } else {
            fillEvent(channel, destination, frames);
        }
        if (destination != nullptr) {
            // Converts in place to the output format; the rate converter keeps its state per
            // channel between mixes.
            sound::convertSlice(destination, frames, channel->format, mixer->outputFormat, &channel->rate);
            if (channel->envelopeCount > 0) {
                // The envelope position is in 44100 Hz samples, so the shift brings it to output
                // samples before the envelope is applied.
                sound::applyEnvelope(destination, mixer->samplesPerMix, mixer->outputFormat, channel->envelope,
                                     channel->envelopeCount, channel->envelopePosition >> mixer->outputShift,
                                     mixer->outputShift);
            }
            slices[heard++] = destination;
        }
        // Advances in 44100 Hz samples whether or not the channel was heard.
        channel->envelopePosition += kSliceSamples;
    }
    // Counts interleaved samples: samplesPerMix frames times the output's channel count.
    int32_t samples = mixer->samplesPerMix * sound::formatChannels(mixer->outputFormat);
    sound::sumSaturated(mixer->mixBuffer, slices, heard, samples, (mixer->outputFormat & sound::kFormat16Bit) != 0);
    mixer->silentMixes = heard == 0 ? (mixer->silentMixes + 1) % kMaxSilentMixes : 0;
}

void mixerFill(void* context, uint8_t* buffer, int32_t bytes) {
    auto* mixer = static_cast<Mixer*>(context);
    while (bytes > 0) {
        // Example at 44100 Hz stereo 16-bit: bytesPerMix is 8192. A request of 10000 bytes right
        // after opening mixes, copies 8192, mixes again and copies 1808, leaving mixRead at 1808
        // for the next call.
        if (mixer->mixRead >= mixer->bytesPerMix) {
            mixOnce(mixer);
            mixer->mixRead = 0;
        }
        int32_t left = mixer->bytesPerMix - mixer->mixRead;
        int32_t take = left < bytes ? left : bytes;
        std::memcpy(buffer, mixer->mixBuffer + mixer->mixRead, static_cast<size_t>(take));
        mixer->mixRead += take;
        buffer += take;
        bytes -= take;
    }
}

void installMixer(movie::MoviePlayer& player) {
    auto* mixer = allocZeroed<Mixer>(kAllocSound);
    if (mixer == nullptr) return;
    mixer->player = &player;
    int32_t rate = platform::preferredWaveRate();
    // The output is always stereo 16-bit, at the platform's preferred rate.
    mixer->outputFormat = outputFormatFor(rate, 2, 16);
    mixer->outputShift = sound::formatRateShift(mixer->outputFormat);
    mixer->samplesPerMix = kSliceSamples >> mixer->outputShift;
    // Example at 22050 Hz: 1024 frames of 4 bytes give 8192 bytes per mix.
    mixer->bytesPerMix = mixer->samplesPerMix * sound::formatFrameBytes(mixer->outputFormat);
    mixer->output = platform::waveOutputCreate(mixerFill, mixer);
    // Without an output the hooks stay uninstalled and the player stays silent.
    if (mixer->output == nullptr) {
        vokFree(mixer);
        return;
    }
    movie::SoundHooks& hooks = player.sound;
    // The hook bodies find the mixer through this context.
    hooks.context = mixer;
    hooks.outputActive = hookOutputActive;
    hooks.startSound = hookStartSound;
    hooks.startStream = hookStartStream;
    hooks.stopStream = hookStopStream;
    hooks.streamFrame = hookStreamFrame;
    hooks.characterRemoved = hookCharacterRemoved;
    hooks.stopAll = hookStopAll;
    hooks.startOwnedSound = hookStartOwnedSound;
    hooks.stopOwner = hookStopOwner;
    hooks.setVolume = hookSetVolume;
    hooks.pauseOutput = hookPauseOutput;
}

void releaseMixer(movie::MoviePlayer& player) {
    Mixer* mixer = mixerOf(player);
    if (mixer == nullptr) return;
    // The output closes first, so no mix runs while the channels go.
    platform::waveOutputClose(mixer->output);
    mixer->outputOpen = false;
    // The timelines are gone by now: streams forget theirs.
    for (SoundChannel* channel = mixer->channels; channel != nullptr; channel = channel->next) {
        // Clearing the timeline lets removeFinished skip timelines that are already gone.
        if (channel->stream != nullptr) channel->stream->timeline = nullptr;
    }
    markAllFinished(mixer, nullptr, nullptr, true);
    removeFinished(mixer);
    platform::waveOutputDestroy(mixer->output);
    vokFree(mixer->mixBuffer);
    for (uint8_t* scratch : mixer->scratch) vokFree(scratch);
    vokFree(mixer);
    // Emptying the hooks also clears the context, so mixerOf returns null afterwards.
    player.sound = movie::SoundHooks{};
}

} // namespace vok::mixer
