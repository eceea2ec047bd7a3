// The MPEG audio decoder: layers I, II and III of MPEG-1 (32, 44.1, 48 kHz)
// and of the MPEG-2 low sampling rates (16, 22.05, 24 kHz) to 16-bit PCM,
// one frame per call, in integer arithmetic only.
//
// A decoder instance ties together three exchangeable modules, each a table
// of operations: an input module that supplies bytes, an output module that
// receives PCM and the codec module that decodes. The player uses one
// configuration: the memory input (a 4096-byte buffer the caller feeds), the
// PCM output (writes each frame into the caller's buffer) and the MPEG audio
// codec.
//
// Use:
//   MpegDecoder* decoder = nullptr;
//   createMpegDecoder(&decoder);                     // -100 when memory runs out
//   registerInputModule(decoder, &kMemoryInputModule); ... output, codec
//   openInput(decoder, nullptr, -1); openOutput(decoder, nullptr, -1);
//   loop: r = decodeNext(decoder, pcm);   // pcm holds kMaxFramePcmBytes
//         r == kMpegNeedMoreInput: feedMemoryInput(...) or endMemoryInput(...)
//         r == kMpegOk: pcmBytesWritten(decoder) bytes of interleaved PCM
//   closeInput(decoder); destroyMpegDecoder(decoder);
#pragma once

#include <cstdint>

namespace vok::mpeg {

// Results of the decoder's operations.
enum : int32_t {
    kMpegOk = 0,
    kMpegOutOfMemory = -100,
    kMpegNoInstance = -101,
    kMpegInputNotOpen = -102,
    kMpegNeedMoreInput = -103,
    kMpegNoModule = -104,
    kMpegUnknownDevice = -507,
    kMpegNoDevice = -508,
    kMpegEndOfStream = -514,
    kMpegFatalError = -700,
};

constexpr int32_t kMemoryInputBytes = 4096;
constexpr int32_t kMaxFramePcmBytes = 4608; // 1152 stereo 16-bit samples
constexpr const char* kMpegVersionText = "1.3.1";

struct MpegDecoder;

// Module tables. A null operation is reported through the error callback.
struct InputModule {
    const char* name;
    void* (*create)();                                   // new device, null when memory runs out
    void (*destroy)(void* device);
    int32_t (*open)(void* device, const char* name, int32_t number); // 0 or a result code
    void (*close)(void* device);
    // Copies up to `count` bytes; returns the count, or -1 when the input
    // has ended and nothing is left.
    int32_t (*read)(void* device, uint8_t* destination, int32_t count);
};

struct OutputModule {
    const char* name;
    void* (*create)();
    void (*destroy)(void* device);
    int32_t (*open)(void* device, const char* name, int32_t number);
    void (*close)(void* device);
    int32_t (*write)(void* device, const uint8_t* pcm, int32_t bytes);
};

struct CodecInfo {
    const char* name;
    int32_t version;
    int32_t layers;
    int32_t maxFrameBytes;
};

struct CodecModule {
    const char* name;
    int32_t (*probe)(const char* mimeType);  // 1 when the codec takes that type
    void (*getInfo)(CodecInfo* info);
    void* (*create)();
    void (*destroy)(void* state);
    // Decodes one frame: reads through readInput, writes through writeOutput.
    int32_t (*decode)(void* state, MpegDecoder* decoder);
    // Control: forget the stream (buffered bytes, bit reservoir, filter
    // history); and how many input bytes the codec holds undecoded.
    void (*reset)(void* state);
    int32_t (*bufferedBytes)(const void* state);
};

// Control block: settings the caller may change between frames.
struct ControlBlock {
    // Selects the accurate variant of the synthesis: a 64-bit cosine
    // transform with 24-bit constants and a 64-bit sum over the
    // 16-bit-fraction window, instead of the 32-bit transform with 12-bit
    // constants and the 32-bit sum over the 14-bit-fraction window (full
    // accuracy in the unrounded output, about 8% more work per frame).
    bool fineWindow;
    // When not null, each decoded frame's samples also land here, before
    // the rounding to 16 bits, as fractions of full scale (1.0 = 32768),
    // interleaved like the PCM; room for 1152 * 2 values. For checking the
    // decoder's accuracy; the player leaves it null.
    float* unroundedPcm;
};

// What the decoder knows about the stream after each frame.
struct StreamStatus {
    int32_t frameCount;
    int32_t layer;       // 1..3 of the last frame
    int32_t mpegVersion; // 1 = MPEG-1, 2 = MPEG-2 low sampling rates
    int32_t sampleRate;
    int32_t channels;
    int32_t bitRate;     // kbit/s of the last frame
    int64_t sampleCount; // per channel, all frames so far
    int32_t durationMs;  // sampleCount in milliseconds
};

using ErrorCallback = void (*)(void* user, const char* text, const char* detail);

extern const InputModule kMemoryInputModule;
extern const OutputModule kPcmOutputModule;
extern const CodecModule kMpegAudioCodecModule;

[[nodiscard]] int32_t createMpegDecoder(MpegDecoder** decoder);
void destroyMpegDecoder(MpegDecoder* decoder);
void setErrorCallback(MpegDecoder* decoder, ErrorCallback callback, void* user);
int32_t registerInputModule(MpegDecoder* decoder, const InputModule* module);
int32_t registerOutputModule(MpegDecoder* decoder, const OutputModule* module);
int32_t registerCodecModule(MpegDecoder* decoder, const CodecModule* module);
// Registers the player's configuration (memory input, PCM output, codec) and
// opens input and output; the usual first call after createMpegDecoder.
int32_t useMemoryConfiguration(MpegDecoder* decoder);
int32_t openInput(MpegDecoder* decoder, const char* deviceName, int32_t deviceNumber);
int32_t closeInput(MpegDecoder* decoder);
int32_t openOutput(MpegDecoder* decoder, const char* deviceName, int32_t deviceNumber);
int32_t closeOutput(MpegDecoder* decoder);
ControlBlock* controlBlock(MpegDecoder* decoder);
const StreamStatus* streamStatus(const MpegDecoder* decoder);
const char* inputMimeType(const MpegDecoder* decoder);

// Decodes the next frame into `pcm` (room for kMaxFramePcmBytes).
int32_t decodeNext(MpegDecoder* decoder, uint8_t* pcm);
int32_t pcmBytesWritten(const MpegDecoder* decoder);

// Memory input: copies as many bytes as fit into the 4096-byte buffer and
// returns that count (0 when the input is not the memory input).
int32_t feedMemoryInput(MpegDecoder* decoder, const uint8_t* data, int32_t size);
// No more bytes will come: decodeNext drains what is buffered, then ends.
void endMemoryInput(MpegDecoder* decoder);

// Starts a new stream: empties the memory input (and clears its end mark)
// and resets the codec. The stream status keeps counting.
void restartStream(MpegDecoder* decoder);
// Input bytes taken but not yet decoded (memory input plus codec buffer).
int32_t bufferedInputBytes(const MpegDecoder* decoder);

// For the codec: pull input bytes and hand over PCM.
int32_t readInput(MpegDecoder* decoder, uint8_t* destination, int32_t count);
int32_t writeOutput(MpegDecoder* decoder, const uint8_t* pcm, int32_t bytes);

// Frame headers, also used to step over frames without decoding them.
struct FrameHeader {
    int32_t layer;          // 1..3
    bool lowSamplingRate;   // MPEG-2 16/22.05/24 kHz
    bool protectedByCrc;
    int32_t bitRate;        // kbit/s
    int32_t bitRateIndex;
    int32_t sampleRate;
    int32_t rateIndex;      // 0..2 MPEG-1 44.1/48/32, 3..5 MPEG-2 22.05/24/16
    int32_t padding;
    int32_t mode;           // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
    int32_t modeExtension;
    int32_t channels;
    int32_t frameBytes;
    int32_t samplesPerFrame;
};
// False for anything that is not a decodable header (free format included).
[[nodiscard]] bool parseFrameHeader(const uint8_t bytes[4], FrameHeader* header);

} // namespace vok::mpeg
