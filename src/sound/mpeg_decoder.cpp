// The decoder framework: the instance, its module tables (memory input, PCM
// output, the MPEG audio codec), decodeNext with its result codes, the stream
// status and the error texts; and the codec's frame finding: sync search,
// header checks and the dispatch to the layer decoders.
//
// The codec keeps its own stream buffer filled from the input module; a
// frame is decoded only once all its bytes are there, so input may arrive in
// pieces of any size. Every failure is a result code: the layer decoders
// report an undecodable frame by returning false, which decodeNext turns
// into kMpegFatalError after stepping over the frame.
#include "sound/mpeg_decoder.h"

#include "sound/mpeg_core.h"
#include "util/memory.h"

namespace vok::mpeg {

// One decoder instance: an input, an output and a codec module, each with the device (or state)
// its own create made and its own destroy frees. Devices are opened through openDevice, and
// codecDecode is driven by decodeNext.
struct MpegDecoder {
    const InputModule* inputModule;
    void* inputDevice;
    bool inputOpen;
    const char* mimeType;
    const OutputModule* outputModule;
    void* outputDevice;
    bool outputOpen;
    const CodecModule* codecModule;
    void* codecState;
    ControlBlock* control;
    StreamStatus status;
    ErrorCallback errorCallback;
    void* errorUser;
    uint8_t* pcmTarget; // where the PCM output writes during decodeNext
    // Bytes the PCM output has written since decodeNext began. pcmOutputWrite never lets it pass
    // kMaxFramePcmBytes, and it is kept after the call for pcmBytesWritten.
    int32_t pcmBytes;
};

namespace {

// Every error goes out with the fixed text "internal error" plus the detail. Without a callback
// the error is dropped, and the caller only sees the result code.
void reportError(MpegDecoder* decoder, const char* detail) {
    if (decoder->errorCallback != nullptr) decoder->errorCallback(decoder->errorUser, "internal error", detail);
}

// --- Memory input -----------------------------------------------------------

struct MemoryInput {
    // Queued input lies between start and end. feedMemoryInput appends at end and memoryInputRead
    // consumes from start.
    uint8_t buffer[kMemoryInputBytes];
    int32_t start;
    int32_t end;
    // Set by endMemoryInput. Once set, an empty queue reads as -1 (end of input) instead of 0, and
    // feeds are refused.
    bool ended;
};

// Zeroed, so the queue starts empty and not ended.
void* memoryInputCreate() { return allocZeroed<MemoryInput>(kAllocSound); }
void memoryInputDestroy(void* device) { vokFree(device); }
// Only the default device (null name, number -1) opens. Any number other than -1 gives
// kMpegUnknownDevice; a name with number -1 gives kMpegNoDevice.
int32_t memoryInputOpen(void* device, const char* name, int32_t number) {
    if (name != nullptr || number != -1) return number == -1 ? kMpegNoDevice : kMpegUnknownDevice;
    auto* input = static_cast<MemoryInput*>(device);
    // Opening drops anything already queued.
    input->start = input->end = 0;
    input->ended = false;
    return kMpegOk;
}
void memoryInputClose(void*) {}
// Returns the bytes copied (at most count), 0 when empty but more may come, and -1 when empty and
// ended. codecDecode tells these apart.
int32_t memoryInputRead(void* device, uint8_t* destination, int32_t count) {
    auto* input = static_cast<MemoryInput*>(device);
    int32_t available = input->end - input->start;
    if (available == 0) return input->ended ? -1 : 0;
    if (count > available) count = available;
    std::memcpy(destination, input->buffer + input->start, count);
    input->start += count;
    // Once drained, both indices go back to 0, so the next feed has the whole buffer without a
    // memmove.
    if (input->start == input->end) input->start = input->end = 0;
    return count;
}

// --- PCM output -------------------------------------------------------------

struct PcmOutput {
    // Set only when kPcmOutputModule is registered; while null, writes are dropped.
    MpegDecoder* owner;
};

void* pcmOutputCreate() { return allocZeroed<PcmOutput>(kAllocSound); }
void pcmOutputDestroy(void* device) { vokFree(device); }
int32_t pcmOutputOpen(void*, const char* name, int32_t number) {
    if (name != nullptr || number != -1) return number == -1 ? kMpegNoDevice : kMpegUnknownDevice;
    return kMpegOk;
}
void pcmOutputClose(void*) {}
// Copies into the caller's buffer given to decodeNext and cuts the write at kMaxFramePcmBytes in
// total. Outside decodeNext pcmTarget is null and nothing is written.
int32_t pcmOutputWrite(void* device, const uint8_t* pcm, int32_t bytes) {
    MpegDecoder* decoder = static_cast<PcmOutput*>(device)->owner;
    if (decoder == nullptr || decoder->pcmTarget == nullptr) return 0;
    int32_t room = kMaxFramePcmBytes - decoder->pcmBytes;
    if (bytes > room) bytes = room;
    std::memcpy(decoder->pcmTarget + decoder->pcmBytes, pcm, bytes);
    decoder->pcmBytes += bytes;
    return bytes;
}

// --- The codec ---------------------------------------------------------------

int32_t codecProbe(const char* mimeType) {
    // Returns 1 only for the two MPEG MIME types, and 0 for any other or a null type.
    if (mimeType == nullptr) return 0;
    return std::strcmp(mimeType, "audio/mpeg") == 0 || std::strcmp(mimeType, "audio/x-mpeg") == 0;
}
void codecGetInfo(CodecInfo* info) {
    info->name = "MPEG Audio";
    info->version = 513;
    info->layers = 3;
    info->maxFrameBytes = kMaxFramePcmBytes;
}
void* codecCreate() { return allocZeroed<CodecState>(kAllocSound); }
void codecDestroy(void* state) { vokFree(state); }
// Zeroing clears everything: the stream buffer, the sync lock, the measured free-format length,
// the synthesis rings, the Layer III overlap and the reservoir. The next frame decodes as at the
// start of a stream.
void codecReset(void* state) { std::memset(state, 0, sizeof(CodecState)); }
// Bytes already taken from the input but not yet consumed as frames.
int32_t codecBufferedBytes(const void* opaque) {
    const auto* state = static_cast<const CodecState*>(opaque);
    return state->streamEnd - state->streamStart;
}

// Two headers belong to one stream when layer, version and rate agree.
bool sameStream(const FrameHeader& a, const FrameHeader& b) {
    // Bit rate, padding and channel mode may change from frame to frame and are not compared.
    return a.layer == b.layer && a.lowSamplingRate == b.lowSamplingRate && a.sampleRate == b.sampleRate;
}

// Defined in the anonymous namespace further down; parseFrameHeader also goes through it.
bool parseHeader(const uint8_t bytes[4], FrameHeader* header, bool allowFreeFormat);

// The largest free-format frame the decoder takes: its frame buffer's size.
constexpr int32_t kMaxFreeFrameBytes = 2048;

// Free format fixes one frame length (plus the padding slot) for the whole
// stream but does not say it: it is the distance from this header to the
// next one of the same stream. Sets header->frameBytes and a bit rate from
// it (what the layer II tables are chosen by); false when no such header
// lies within reach. `needMore` is set when more input could still find one.
bool measureFreeFormat(CodecState& state, const uint8_t* bytes, int32_t available, FrameHeader* header,
                       bool* needMore) {
    *needMore = false;
    int32_t slot = header->layer == 1 ? 4 : 1;
    int32_t padding = header->padding * slot;
    // The length is measured once per stream and then reused. codecDecode sets it back to 0 when
    // the frame after a measured one fails its check.
    if (state.freeFormatBytes == 0) {
        // The largest frame plus its padding slot plus the next header's 4 bytes. For Layer III
        // that is 2048 + 1 + 4 = 2053.
        int32_t limit = kMaxFreeFrameBytes + slot + 4;
        int32_t end = available < limit ? available : limit;
        // Same sync, version, layer, protection, rate index and sampling
        // rate, and same channel mode; the padding bit may differ.
        auto matches = [bytes](const uint8_t* next) {
            // Masking byte 2 with 0xFD ignores the padding bit. Masking byte 3 with 0xC0 compares
            // only the channel mode, so mode extension and the flags after it may differ.
            return next[0] == bytes[0] && next[1] == bytes[1] && (next[2] & 0xFD) == (bytes[2] & 0xFD) &&
                   (next[3] & 0xC0) == (bytes[3] & 0xC0);
        };
        // The first candidate lies one byte past this header and its padding, so the shortest
        // measured length is 5 bytes.
        for (int32_t distance = 4 + padding + 1; distance + 4 <= end; ++distance) {
            if (!matches(bytes + distance)) continue;
            // The length is only measured, so the header after the next one
            // must be where it says too (unless the stream ends first).
            int32_t base = distance - padding;
            // The third header lies one base length past the second, plus the second frame's own
            // padding slot. Example, Layer III: this header pads, and a match at 418 gives base
            // 417. If that header does not pad, the third header is expected at 418 + 417 = 835.
            int32_t third = distance + base + ((bytes[distance + 2] >> 1) & 1) * slot;
            // When the third header lies beyond the data, the decoder waits for more input. Once
            // input has ended, the single match is accepted.
            if (third + 4 > available) {
                if (!state.inputEnded) {
                    *needMore = true;
                    return false;
                }
            } else if (!matches(bytes + third)) {
                continue;
            }
            state.freeFormatBytes = base;
            break;
        }
        // Nothing was found. More input can only help if the search was cut short by the data
        // rather than by the limit.
        if (state.freeFormatBytes == 0) {
            *needMore = available < limit && !state.inputEnded;
            return false;
        }
    }
    // Each frame adds its own padding slot to the measured length.
    header->frameBytes = state.freeFormatBytes + padding;
    if (header->frameBytes > kMaxFreeFrameBytes) return false;
    int32_t bytesPerKilobit = header->layer == 1 ? 48000 : header->layer == 3 && header->lowSamplingRate ? 72000 : 144000;
    int32_t slots = header->layer == 1 ? state.freeFormatBytes / 4 * 4 : state.freeFormatBytes;
    // Rounded to the nearest kbit/s. Example: Layer III at 44100 Hz with base 417 gives (417 ×
    // 44100 + 72000) / 144000 = 128.
    header->bitRate = static_cast<int32_t>((static_cast<int64_t>(slots) * header->sampleRate + bytesPerKilobit / 2) /
                                           bytesPerKilobit);
    // A length that rounds to 0 kbit/s is not taken as a frame.
    return header->bitRate > 0;
}

// Each pass either returns a result code or moves streamStart forward, so the loop always ends.
int32_t codecDecode(void* opaque, MpegDecoder* decoder) {
    auto* state = static_cast<CodecState*>(opaque);
    for (;;) {
        // Fill the stream buffer from the input.
        if (state->streamStart > 0 && state->streamEnd - state->streamStart < kStreamBufferBytes / 2) {
            std::memmove(state->stream, state->stream + state->streamStart, state->streamEnd - state->streamStart);
            state->streamEnd -= state->streamStart;
            state->streamStart = 0;
        }
        // Reads stop kReadPadding bytes short of the buffer end. A read of 0 means nothing is
        // available now, and a negative read means the input has ended.
        while (state->streamEnd < kStreamBufferBytes - kReadPadding) {
            int32_t got = readInput(decoder, state->stream + state->streamEnd, kStreamBufferBytes - kReadPadding - state->streamEnd);
            if (got < 0) state->inputEnded = true;
            if (got <= 0) break;
            state->streamEnd += got;
        }
        const uint8_t* bytes = state->stream + state->streamStart;
        int32_t available = state->streamEnd - state->streamStart;
        // Fewer than 4 bytes cannot hold a header.
        if (available < 4) return state->inputEnded ? kMpegEndOfStream : kMpegNeedMoreInput;

        FrameHeader header;
        bool freeFormat = false;
        // A fixed-rate header is tried first. Free format is tried only when that fails on a sync
        // byte; its parse gives bit rate and length 0 until they are measured.
        bool headerFound = bytes[0] == 0xFF && (bytes[1] & 0xE0) == 0xE0 && parseFrameHeader(bytes, &header);
        if (!headerFound && bytes[0] == 0xFF && parseHeader(bytes, &header, true)) {
            bool needMore;
            freeFormat = headerFound = measureFreeFormat(*state, bytes, available, &header, &needMore);
            // Nothing has been consumed yet, so the same header is tried again once more input has
            // arrived.
            if (needMore) return kMpegNeedMoreInput;
        }
        // The decoder steps to the next 0xFF byte, or past all the data if there is none. The lock
        // is dropped so the next candidate is checked against its successor.
        if (!headerFound) {
            // Not a frame here: step to the next possible sync byte.
            int32_t skip = 1;
            while (skip < available && bytes[skip] != 0xFF) ++skip;
            state->streamStart += skip;
            state->locked = false;
            continue;
        }
        // With the input ended, a truncated last frame is thrown away whole.
        if (available < header.frameBytes) {
            if (!state->inputEnded) return kMpegNeedMoreInput;
            state->streamStart = state->streamEnd; // a truncated last frame
            return kMpegEndOfStream;
        }
        // Before trusting a header found by searching, see that the next
        // frame starts where this one says it ends.
        if (!state->locked) {
            // The check needs the 4 bytes after the frame. At the end of the input, a last frame
            // with nothing after it is accepted unchecked.
            if (available < header.frameBytes + 4 && !state->inputEnded) return kMpegNeedMoreInput;
            if (available >= header.frameBytes + 4) {
                FrameHeader next;
                const uint8_t* following = bytes + header.frameBytes;
                if (following[0] != 0xFF || (following[1] & 0xE0) != 0xE0 ||
                    !parseHeader(following, &next, freeFormat) || !sameStream(header, next)) {
                    // A failed check also forgets a measured free-format length, so the next
                    // candidate, one byte on, measures afresh.
                    if (freeFormat) state->freeFormatBytes = 0;
                    state->streamStart += 1;
                    continue;
                }
            }
        }
        // The frame's bytes, followed by zero padding for the bit readers.
        uint8_t frame[2048 + kReadPadding];
        int32_t frameBytes = header.frameBytes;
        std::memcpy(frame, bytes, frameBytes);
        std::memset(frame + frameBytes, 0, kReadPadding);
        // The frame is consumed before it is decoded, so a frame that fails to decode is still
        // stepped over.
        state->streamStart += frameBytes;
        state->locked = true;
        // The layer decoders read the frame's header from the state.
        state->header = header;
        bool decoded;
        if (header.layer == 1) decoded = decodeLayer1(*state, frame, *decoder->control);
        else if (header.layer == 2) decoded = decodeLayer2(*state, frame, *decoder->control);
        else decoded = decodeLayer3(*state, frame, *decoder->control);

        // The status counts failed frames too, so frameCount and durationMs include them.
        StreamStatus& status = decoder->status;
        status.frameCount++;
        status.layer = header.layer;
        status.mpegVersion = header.lowSamplingRate ? 2 : 1;
        status.sampleRate = header.sampleRate;
        status.channels = header.channels;
        status.bitRate = header.bitRate;
        status.sampleCount += header.samplesPerFrame;
        // Example: 100 frames of 1152 samples at 44100 Hz give 115200 × 1000 / 44100 = 2612 ms.
        status.durationMs = static_cast<int32_t>(status.sampleCount * 1000 / header.sampleRate);
        // A failed frame writes no PCM, so pcmBytesWritten stays 0.
        if (!decoded) return kMpegFatalError;
        // Samples per channel × channels × 2 bytes. A stereo Layer III frame gives 1152 × 2 × 2 =
        // 4608 bytes.
        writeOutput(decoder, reinterpret_cast<const uint8_t*>(state->pcm),
                    header.samplesPerFrame * header.channels * static_cast<int32_t>(sizeof(int16_t)));
        return kMpegOk;
    }
}

// Shared by openInput and openOutput, and each failed check is reported. Opening a device that is
// already open is refused. When the module's open fails, its own code is returned, reported as
// "unknown device name".
int32_t openDevice(MpegDecoder* decoder, bool input, const char* name, int32_t number) {
    if (decoder == nullptr) return kMpegNoInstance;
    if (input ? decoder->inputModule == nullptr : decoder->outputModule == nullptr) {
        reportError(decoder, input ? "null input module" : "null output module");
        return kMpegNoModule;
    }
    if (input ? decoder->inputOpen : decoder->outputOpen) {
        reportError(decoder, input ? "input not closed" : "output not closed");
        return kMpegNoModule;
    }
    void* device = input ? decoder->inputDevice : decoder->outputDevice;
    if (device == nullptr) {
        reportError(decoder, input ? "null input device" : "null output device");
        return kMpegNoModule;
    }
    int32_t (*open)(void*, const char*, int32_t) = input ? decoder->inputModule->open : decoder->outputModule->open;
    if (open == nullptr) {
        reportError(decoder, "null 'open' method in module");
        return kMpegNoModule;
    }
    int32_t result = open(device, name, number);
    if (result != kMpegOk) {
        reportError(decoder, "unknown device name");
        return result;
    }
    if (input) decoder->inputOpen = true;
    else decoder->outputOpen = true;
    return kMpegOk;
}

} // namespace

// The tables are filled by position, so the entries must follow the module structs' field order.
const InputModule kMemoryInputModule = {"memory", memoryInputCreate, memoryInputDestroy, memoryInputOpen,
                                        memoryInputClose, memoryInputRead};
const OutputModule kPcmOutputModule = {"pcm", pcmOutputCreate, pcmOutputDestroy, pcmOutputOpen, pcmOutputClose,
                                       pcmOutputWrite};
const CodecModule kMpegAudioCodecModule = {"mpeg",       codecProbe,  codecGetInfo,      codecCreate,
                                           codecDestroy, codecDecode, codecReset, codecBufferedBytes};

// Public parsing refuses free format (bit rate index 0).
bool parseFrameHeader(const uint8_t bytes[4], FrameHeader* header) { return parseHeader(bytes, header, false); }

namespace {

// With allowFreeFormat, bit rate index 0 is taken too, with bit rate and
// frame length 0 (the caller measures them).
bool parseHeader(const uint8_t bytes[4], FrameHeader* header, bool allowFreeFormat) {
    // Indexed by [lowSamplingRate][layer - 1][bit rate index], in kbit/s; index 0 (free format)
    // gives 0.
    static const int16_t kBitRates[2][3][15] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
    };
    // MPEG-1 rates come first and MPEG-2 rates after them; rateIndex adds 3 for low-rate streams.
    static const int32_t kSampleRates[6] = {44100, 48000, 32000, 22050, 24000, 16000};
    if (bytes[0] != 0xFF || (bytes[1] & 0xE0) != 0xE0) return false;
    int32_t version = (bytes[1] >> 3) & 3; // 3 = MPEG-1, 2 = MPEG-2, 0 = MPEG-2.5 (not decoded)
    int32_t layerBits = (bytes[1] >> 1) & 3;
    int32_t bitRateIndex = bytes[2] >> 4;
    int32_t rateBits = (bytes[2] >> 2) & 3;
    // Only MPEG-1 and MPEG-2 are accepted, so MPEG-2.5 and the reserved value are rejected.
    if (version != 3 && version != 2) return false;
    // Layer bits 0 and sampling-rate bits 3 are reserved, and bit rate index 15 is invalid.
    if (layerBits == 0 || (bitRateIndex == 0 && !allowFreeFormat) || bitRateIndex == 15 || rateBits == 3) return false;
    FrameHeader h;
    // Layer bits 3, 2 and 1 stand for Layers I, II and III.
    h.layer = 4 - layerBits;
    h.lowSamplingRate = version == 2;
    // A protection bit of 0 means a CRC follows the header.
    h.protectedByCrc = (bytes[1] & 1) == 0;
    h.bitRateIndex = bitRateIndex;
    h.bitRate = kBitRates[h.lowSamplingRate][h.layer - 1][bitRateIndex];
    h.rateIndex = rateBits + (h.lowSamplingRate ? 3 : 0);
    h.sampleRate = kSampleRates[h.rateIndex];
    h.padding = (bytes[2] >> 1) & 1;
    h.mode = bytes[3] >> 6;
    h.modeExtension = (bytes[3] >> 4) & 3;
    // Mode 3 is the only single-channel mode.
    h.channels = h.mode == 3 ? 1 : 2;
    if (h.layer == 1) {
        h.frameBytes = (12000 * h.bitRate / h.sampleRate + h.padding) * 4;
        h.samplesPerFrame = 384;
    } else if (h.layer == 2 || !h.lowSamplingRate) {
        // Example: 128 kbit/s at 44100 Hz gives 144000 × 128 / 44100 = 417 bytes, or 418 with
        // padding.
        h.frameBytes = 144000 * h.bitRate / h.sampleRate + h.padding;
        h.samplesPerFrame = 1152;
    } else {
        // Low-rate Layer III frames carry half the samples, so the constant is halved.
        h.frameBytes = 72000 * h.bitRate / h.sampleRate + h.padding;
        h.samplesPerFrame = 576;
    }
    // Only for MPEG-1 Layer II with a fixed rate; free format skips this check.
    if (h.layer == 2 && !h.lowSamplingRate && bitRateIndex != 0) {
        // Layer II allows only some rate and mode pairs.
        int32_t br = h.bitRate;
        // Single channel allows at most 192 kbit/s. The other modes refuse 32, 48, 56 and 80
        // kbit/s.
        if (h.mode == 3 ? br > 192 : (br == 32 || br == 48 || br == 56 || br == 80)) return false;
    }
    *header = h;
    return true;
}

} // namespace

// Makes a zeroed instance with a zeroed control block and no modules. *result stays null on every
// failure, and a failed control allocation frees the instance again.
int32_t createMpegDecoder(MpegDecoder** result) {
    if (result == nullptr) return kMpegNoInstance;
    *result = nullptr;
    MpegDecoder* decoder = allocZeroed<MpegDecoder>(kAllocSound);
    if (decoder == nullptr) return kMpegOutOfMemory;
    decoder->control = allocZeroed<ControlBlock>(kAllocSound);
    if (decoder->control == nullptr) {
        vokFree(decoder);
        return kMpegOutOfMemory;
    }
    decoder->mimeType = "audio/unknown";
    *result = decoder;
    return kMpegOk;
}

// Each registered module's destroy gets its own device or state; the control block and the
// instance are freed last.
void destroyMpegDecoder(MpegDecoder* decoder) {
    if (decoder == nullptr) return;
    if (decoder->inputModule != nullptr && decoder->inputModule->destroy != nullptr)
        decoder->inputModule->destroy(decoder->inputDevice);
    if (decoder->outputModule != nullptr && decoder->outputModule->destroy != nullptr)
        decoder->outputModule->destroy(decoder->outputDevice);
    if (decoder->codecModule != nullptr && decoder->codecModule->destroy != nullptr)
        decoder->codecModule->destroy(decoder->codecState);
    vokFree(decoder->control);
    vokFree(decoder);
}

void setErrorCallback(MpegDecoder* decoder, ErrorCallback callback, void* user) {
    if (decoder == nullptr) return;
    decoder->errorCallback = callback;
    decoder->errorUser = user;
}

namespace {

struct Requirement {
    bool missing;
    const char* text;
};

// Reports the first requirement not met through the error callback.
template <size_t N>
bool meetsAll(MpegDecoder* decoder, const Requirement (&requirements)[N]) {
    for (const Requirement& requirement : requirements) {
        if (requirement.missing) {
            reportError(decoder, requirement.text);
            return false;
        }
    }
    return true;
}

// Puts a module and its new device (or state) in place of the old ones.
template <typename Module>
void installModule(const Module*& moduleSlot, void*& deviceSlot, const Module* module, void* device) {
    if (moduleSlot != nullptr && moduleSlot->destroy != nullptr) moduleSlot->destroy(deviceSlot);
    moduleSlot = module;
    deviceSlot = device;
}

} // namespace

// Replacing the input is refused while it is open. A destroy method is optional, and open is
// checked only when the device is opened.
int32_t registerInputModule(MpegDecoder* decoder, const InputModule* module) {
    if (decoder == nullptr) return kMpegNoInstance;
    if (module == nullptr) {
        reportError(decoder, "null input module");
        return kMpegNoModule;
    }
    const Requirement requirements[] = {
        {decoder->inputOpen, "input not closed"},
        {module->create == nullptr, "null 'new' method in module"},
        {module->read == nullptr, "null 'read' method in module"},
        {module->close == nullptr, "null 'close' method in module"},
    };
    if (!meetsAll(decoder, requirements)) return kMpegNoModule;
    void* device = module->create();
    // When the device cannot be created, nothing changes and nothing is reported.
    if (device == nullptr) return kMpegOutOfMemory;
    installModule(decoder->inputModule, decoder->inputDevice, module, device);
    return kMpegOk;
}

int32_t registerOutputModule(MpegDecoder* decoder, const OutputModule* module) {
    if (decoder == nullptr) return kMpegNoInstance;
    if (module == nullptr) {
        reportError(decoder, "null output module");
        return kMpegNoModule;
    }
    const Requirement requirements[] = {
        {decoder->outputOpen, "output not closed"},
        {module->create == nullptr, "null 'new' method in module"},
        {module->write == nullptr, "null 'write' method in module"},
        {module->close == nullptr, "null 'close' method in module"},
    };
    if (!meetsAll(decoder, requirements)) return kMpegNoModule;
    void* device = module->create();
    if (device == nullptr) return kMpegOutOfMemory;
    // Only the built-in PCM output is told its instance, which it needs to reach pcmTarget.
    if (module == &kPcmOutputModule) static_cast<PcmOutput*>(device)->owner = decoder;
    installModule(decoder->outputModule, decoder->outputDevice, module, device);
    return kMpegOk;
}

// There is no open state to check here. Replacing the codec throws away its whole state, and reset
// and bufferedBytes are optional.
int32_t registerCodecModule(MpegDecoder* decoder, const CodecModule* module) {
    if (decoder == nullptr) return kMpegNoInstance;
    if (module == nullptr) {
        reportError(decoder, "unknown module name");
        return kMpegNoModule;
    }
    const Requirement requirements[] = {
        {module->probe == nullptr, "null 'probe' method in module"},
        {module->getInfo == nullptr, "null 'get_info' method"},
        {module->create == nullptr, "null 'new' method in module"},
        {module->decode == nullptr, "null 'decode' method in module"},
    };
    if (!meetsAll(decoder, requirements)) return kMpegNoModule;
    void* state = module->create();
    if (state == nullptr) return kMpegOutOfMemory;
    installModule(decoder->codecModule, decoder->codecState, module, state);
    return kMpegOk;
}

// Registers the three modules, then opens input and output. The first failure stops the chain and
// its code is returned; steps already done stay in place.
int32_t useMemoryConfiguration(MpegDecoder* decoder) {
    int32_t result = registerInputModule(decoder, &kMemoryInputModule);
    if (result == kMpegOk) result = registerOutputModule(decoder, &kPcmOutputModule);
    if (result == kMpegOk) result = registerCodecModule(decoder, &kMpegAudioCodecModule);
    if (result == kMpegOk) result = openInput(decoder, nullptr, -1);
    if (result == kMpegOk) result = openOutput(decoder, nullptr, -1);
    return result;
}

// On success the input MIME type becomes "audio/mpeg"; closeInput sets it back to "audio/unknown".
int32_t openInput(MpegDecoder* decoder, const char* name, int32_t number) {
    int32_t result = openDevice(decoder, true, name, number);
    if (result == kMpegOk) decoder->mimeType = "audio/mpeg";
    return result;
}

int32_t closeInput(MpegDecoder* decoder) {
    if (decoder == nullptr) return kMpegNoInstance;
    if (!decoder->inputOpen) {
        reportError(decoder, "input not open");
        return kMpegInputNotOpen;
    }
    if (decoder->inputModule->close != nullptr) decoder->inputModule->close(decoder->inputDevice);
    decoder->inputOpen = false;
    decoder->mimeType = "audio/unknown";
    return kMpegOk;
}

int32_t openOutput(MpegDecoder* decoder, const char* name, int32_t number) {
    return openDevice(decoder, false, name, number);
}

// Unlike closeInput, a close of output that is not open returns kMpegNoModule.
int32_t closeOutput(MpegDecoder* decoder) {
    if (decoder == nullptr) return kMpegNoInstance;
    if (!decoder->outputOpen) {
        reportError(decoder, "output not open");
        return kMpegNoModule;
    }
    if (decoder->outputModule->close != nullptr) decoder->outputModule->close(decoder->outputDevice);
    decoder->outputOpen = false;
    return kMpegOk;
}

// All four accessors take a null instance and return null or 0.
ControlBlock* controlBlock(MpegDecoder* decoder) { return decoder != nullptr ? decoder->control : nullptr; }
const StreamStatus* streamStatus(const MpegDecoder* decoder) { return decoder != nullptr ? &decoder->status : nullptr; }
const char* inputMimeType(const MpegDecoder* decoder) { return decoder != nullptr ? decoder->mimeType : nullptr; }
int32_t pcmBytesWritten(const MpegDecoder* decoder) { return decoder != nullptr ? decoder->pcmBytes : 0; }

// pcm needs room for kMaxFramePcmBytes bytes. Afterwards pcmTarget is cleared so later writes go
// nowhere, while pcmBytes stays readable.
int32_t decodeNext(MpegDecoder* decoder, uint8_t* pcm) {
    if (decoder == nullptr) return kMpegNoInstance;
    if (!decoder->inputOpen) {
        reportError(decoder, "input not open");
        return kMpegInputNotOpen;
    }
    if (!decoder->outputOpen) {
        reportError(decoder, "output not open");
        return kMpegNoModule;
    }
    if (decoder->control == nullptr) {
        reportError(decoder, "null control block");
        return kMpegNoModule;
    }
    if (decoder->codecModule == nullptr || decoder->codecModule->decode == nullptr) {
        reportError(decoder, "null 'decode' method in module");
        return kMpegNoModule;
    }
    decoder->pcmTarget = pcm;
    decoder->pcmBytes = 0;
    int32_t result = decoder->codecModule->decode(decoder->codecState, decoder);
    decoder->pcmTarget = nullptr;
    return result;
}

// There are no checks here. It is reached from codecDecode inside decodeNext, after the input has
// been checked to be open.
int32_t readInput(MpegDecoder* decoder, uint8_t* destination, int32_t count) {
    return decoder->inputModule->read(decoder->inputDevice, destination, count);
}

int32_t writeOutput(MpegDecoder* decoder, const uint8_t* pcm, int32_t bytes) {
    return decoder->outputModule->write(decoder->outputDevice, pcm, bytes);
}

// Returns the bytes accepted, which can be fewer than size when the queue is full; the caller
// offers the rest later. It returns 0 for another input module, ended input or bad arguments. The
// queue is compacted first.
int32_t feedMemoryInput(MpegDecoder* decoder, const uint8_t* data, int32_t size) {
    if (decoder == nullptr || decoder->inputModule != &kMemoryInputModule || data == nullptr || size <= 0) return 0;
    auto* input = static_cast<MemoryInput*>(decoder->inputDevice);
    if (input->ended) return 0;
    if (input->start > 0) {
        std::memmove(input->buffer, input->buffer + input->start, input->end - input->start);
        input->end -= input->start;
        input->start = 0;
    }
    int32_t room = kMemoryInputBytes - input->end;
    if (size > room) size = room;
    std::memcpy(input->buffer + input->end, data, size);
    input->end += size;
    return size;
}

// Empties the memory queue and clears its end mark, then resets the codec. The stream status is
// not reset.
void restartStream(MpegDecoder* decoder) {
    if (decoder == nullptr) return;
    if (decoder->inputModule == &kMemoryInputModule) {
        auto* input = static_cast<MemoryInput*>(decoder->inputDevice);
        input->start = input->end = 0;
        input->ended = false;
    }
    if (decoder->codecModule != nullptr && decoder->codecModule->reset != nullptr)
        decoder->codecModule->reset(decoder->codecState);
}

// The total is the memory queue plus the codec's unconsumed stream buffer.
int32_t bufferedInputBytes(const MpegDecoder* decoder) {
    if (decoder == nullptr) return 0;
    int32_t bytes = 0;
    if (decoder->inputModule == &kMemoryInputModule) {
        const auto* input = static_cast<const MemoryInput*>(decoder->inputDevice);
        bytes += input->end - input->start;
    }
    if (decoder->codecModule != nullptr && decoder->codecModule->bufferedBytes != nullptr)
        bytes += decoder->codecModule->bufferedBytes(decoder->codecState);
    return bytes;
}

// After this, an empty queue reads as -1, so the codec marks its input ended and returns
// kMpegEndOfStream after the last frame. Feeds are refused until restartStream.
void endMemoryInput(MpegDecoder* decoder) {
    if (decoder == nullptr || decoder->inputModule != &kMemoryInputModule) return;
    static_cast<MemoryInput*>(decoder->inputDevice)->ended = true;
}

} // namespace vok::mpeg
