// Stream sounds: the read-ahead of a timeline's SoundStreamBlock and
// StartSound tags on the host thread, and the mix side that plays the
// queued blocks (see mixer.h).
#include <cstring>

#include "mixer/mixer.h"
#include "movie/tag_codes.h"
#include "util/memory.h"

namespace vok::mixer {

namespace {

SoundChannel* streamChannel(movie::Timeline* timeline) { return static_cast<SoundChannel*>(timeline->streamSound); }

// Reads the tags after the scan position while the queue has room: blocks
// are queued, StartSound tags wait for their frame, ShowFrame counts the
// frame, End ends the scan. Only whole tags already loaded are read.
void readAhead(Mixer* mixer, SoundChannel* channel) {
    StreamState* stream = channel->stream;
    movie::Timeline* timeline = stream->timeline;
    if (timeline == nullptr || stream->scanEnded) return;
    StreamReader reader;
    readerInit(reader, timeline->reader.base, timeline->reader.size, stream->scanPosition, timeline->dataEnd);
    bool isMp3 = sound::formatCoding(channel->format) == sound::kCodingMp3;
    for (;;) {
        int32_t queued;
        {
            ListLock lock(mixer);
            queued = stream->count;
        }
        if (queued >= kStreamQueueBlocks || stream->pendingCount >= kStreamPendingStarts) return;
        reader.bitsLeft = 0;
        int32_t code = readTagHeader(reader, timeline->dataEnd);
        if (code < 0) return;
        int32_t bodyStart = reader.position;
        int32_t tagEnd = reader.tagEnd;
        stream->scanPosition = tagEnd;
        if (code == kTagEnd) {
            // The mix reads this flag to tell the end from a starved queue.
            ListLock lock(mixer);
            stream->scanEnded = true;
            return;
        }
        if (code == kTagShowFrame) {
            if (!stream->scanFrameHasBlock) {
                // A frame without a block lasts its interval in silence, so
                // the frames of a gap in the soundtrack keep their pace.
                int32_t interval = timeline->movie != nullptr ? timeline->movie->frameInterval : 0;
                int32_t samples = static_cast<int32_t>(static_cast<int64_t>(sound::formatRate(channel->format)) * interval / 1000);
                ListLock lock(mixer);
                stream->blocks[(stream->head + stream->count) % kStreamQueueBlocks] =
                    StreamBlock{nullptr, 0, samples, 0, stream->scanFrame + 1};
                stream->count++;
            }
            stream->scanFrameHasBlock = false;
            stream->scanFrame++;
        } else if (code == kTagStartSound) {
            if ((mixer->player->flags & movie::kPlayerFlagNoSounds) == 0) {
                PendingStart& start = stream->pending[stream->pendingCount];
                StreamReader body;
                readerInit(body, reader.base, tagEnd, bodyStart, tagEnd);
                start.id = read16(body);
                readSoundInfo(body, &start.info);
                start.frame = stream->scanFrame + 1;
                if (!body.overrun) stream->pendingCount++;
            }
        } else if (code == kTagSoundStreamBlock) {
            StreamBlock block{reader.base + bodyStart, tagEnd - bodyStart, stream->samplesPerBlock, 0, stream->scanFrame + 1};
            if (isMp3) {
                StreamReader body;
                readerInit(body, reader.base, tagEnd, bodyStart, tagEnd);
                block.samples = read16(body);
                block.seek = static_cast<int16_t>(read16(body));
                block.data += 4;
                block.length -= 4;
                if (body.overrun) block = StreamBlock{reader.base + tagEnd, 0, 0, 0, stream->scanFrame + 1};
            }
            stream->scanFrameHasBlock = true;
            ListLock lock(mixer);
            stream->blocks[(stream->head + stream->count) % kStreamQueueBlocks] = block;
            stream->count++;
        }
        reader.position = tagEnd;
    }
}

// Starts the sounds whose frame the stream has reached; a sound that is
// not defined yet waits until the timeline has passed its frame.
void startPending(Mixer* mixer, StreamState* stream, int32_t reached) {
    movie::Timeline* timeline = stream->timeline;
    int32_t kept = 0;
    for (int32_t i = 0; i < stream->pendingCount; i++) {
        PendingStart& start = stream->pending[i];
        if (start.frame > reached) {
            stream->pending[kept++] = start;
            continue;
        }
        movie::Character* sound = movie::lookupCharacter(*timeline->movie, start.id);
        if (sound != nullptr && sound->kind == movie::kKindSound) {
            startEventSound(mixer, sound, start.info, nullptr);
        } else if (timeline->currentFrame <= start.frame) {
            stream->pending[kept++] = start;
        }
    }
    stream->pendingCount = kept;
}

} // namespace

void freeStream(StreamState* stream) { vokFree(stream); }

void startStream(Mixer* mixer, movie::Timeline* timeline) {
    if (mixer == nullptr || timeline->streamSound != nullptr || platform::waveDevice() == platform::WaveDevice::None) return;
    uint8_t format = timeline->streamFormat;
    if (!sound::codingPlayable(format)) return;
    auto* channel = allocZeroed<SoundChannel>(kAllocSound);
    if (channel == nullptr) return;
    channel->stream = allocZeroed<StreamState>(kAllocSound);
    channel->format = format;
    channel->loopsLeft = 1;
    if (channel->stream == nullptr || !sound::soundDecoderCreate(&channel->decoder, format)) {
        freeChannel(channel);
        return;
    }
    StreamState* stream = channel->stream;
    stream->timeline = timeline;
    // The block tag that asked for the stream is read again as its first block.
    stream->scanPosition = timeline->reader.tagStart;
    stream->scanFrame = timeline->currentFrame;
    stream->startFrame = timeline->currentFrame;
    stream->lastSeenFrame = timeline->currentFrame;
    stream->reachedFrame = timeline->currentFrame;
    stream->samplesPerBlock = timeline->streamSamplesPerBlock;
    readAhead(mixer, channel);
    timeline->streamSound = channel;
    if (!appendChannel(mixer, channel)) timeline->streamSound = nullptr;
}

void stopStream(Mixer* mixer, movie::Timeline* timeline) {
    if (mixer == nullptr || timeline->streamSound == nullptr) return;
    ListLock lock(mixer);
    SoundChannel* channel = streamChannel(timeline);
    channel->finished = true;
    removeFinished(mixer);
    timeline->streamSound = nullptr;
}

int32_t streamFrame(Mixer* mixer, movie::Timeline* timeline) {
    if (mixer == nullptr || timeline->streamSound == nullptr) return -1;
    SoundChannel* channel = streamChannel(timeline);
    StreamState* stream = channel->stream;
    int32_t reached;
    bool over;
    {
        ListLock lock(mixer);
        reached = stream->reachedFrame;
        over = channel->finished || stream->ended;
    }
    // A jump away from where the stream plays (back, or forward past the
    // stream) ends the stream; the next block the timeline meets starts a
    // new one there. The stream may lead the timeline by what the output
    // has buffered, so only a frame behind the one last seen counts as a
    // jump back.
    timeline->soundResync = 0;
    if (timeline->currentFrame < stream->lastSeenFrame || timeline->currentFrame > reached + 1) over = true;
    stream->lastSeenFrame = timeline->currentFrame;
    if (over) {
        stopStream(mixer, timeline);
        return -1;
    }
    readAhead(mixer, channel);
    startPending(mixer, stream, reached);
    {
        ListLock lock(mixer);
        removeFinished(mixer);
    }
    return reached;
}

void fillStream(SoundChannel* channel, uint8_t* destination, int32_t frames) {
    StreamState* stream = channel->stream;
    int32_t frameBytes = sound::formatFrameBytes(channel->format);
    uint8_t silence = sound::formatSilence(channel->format);
    while (frames > 0) {
        if (stream->gapLeft > 0) {
            int32_t take = stream->gapLeft < frames ? stream->gapLeft : frames;
            if (destination != nullptr) {
                std::memset(destination, silence, static_cast<size_t>(take) * frameBytes);
                destination += static_cast<size_t>(take) * frameBytes;
            }
            stream->gapLeft -= take;
            frames -= take;
            continue;
        }
        if (stream->available <= 0) {
            if (stream->count == 0) {
                // Starved (the host has not read ahead yet) or at the end.
                if (stream->scanEnded) stream->ended = true;
                break;
            }
            StreamBlock& block = stream->blocks[stream->head];
            stream->head = (stream->head + 1) % kStreamQueueBlocks;
            stream->count--;
            stream->reachedFrame = block.frame;
            stream->available = block.samples;
            if (block.data == nullptr) {
                // A gap: silence, and the block after it starts afresh.
                stream->gapLeft = block.samples;
                stream->available = 0;
                stream->started = false;
                continue;
            }
            bool first = !stream->started;
            stream->started = true;
            if (!sound::soundDecoderNextBlock(&channel->decoder, block.data, block.length, first)) {
                stream->available = 0;  // a silent block
                continue;
            }
            // A block's seek skips the samples of its first frame that the
            // block before already played; decoding on from that block has
            // consumed them, so only the first block of a stream skips.
            if (first && block.seek > 0 && stream->available > 0) {
                int32_t skip = block.seek < stream->available ? block.seek : stream->available;
                sound::soundDecoderDecode(&channel->decoder, nullptr, skip);
                stream->available -= skip;
            }
            continue;
        }
        int32_t take = stream->available < frames ? stream->available : frames;
        sound::soundDecoderDecode(&channel->decoder, destination, take);
        stream->available -= take;
        frames -= take;
        if (destination != nullptr) destination += static_cast<size_t>(take) * frameBytes;
    }
    if (frames > 0 && destination != nullptr) std::memset(destination, silence, static_cast<size_t>(frames) * frameBytes);
}

} // namespace vok::mixer
