#include "mpeg_test_support.h"

#include <mpg123.h>

#include <cmath>
#include <cstdio>

#include "sound/mpeg_decoder.h"

namespace vok::test {

DecodedStream decodeWithOurs(const std::vector<uint8_t>& stream, size_t chunk, bool fineWindow) {
    DecodedStream out;
    mpeg::MpegDecoder* decoder = nullptr;
    if (mpeg::createMpegDecoder(&decoder) != mpeg::kMpegOk || mpeg::useMemoryConfiguration(decoder) != mpeg::kMpegOk) {
        mpeg::destroyMpegDecoder(decoder);
        out.failed = true;
        return out;
    }
    mpeg::controlBlock(decoder)->fineWindow = fineWindow;
    uint8_t pcm[mpeg::kMaxFramePcmBytes];
    size_t offset = 0;
    for (int guard = 0; guard < 1000000; ++guard) {
        int32_t result = mpeg::decodeNext(decoder, pcm);
        if (result == mpeg::kMpegNeedMoreInput) {
            if (offset == stream.size()) {
                mpeg::endMemoryInput(decoder);
                continue;
            }
            size_t size = std::min(chunk, stream.size() - offset);
            offset += static_cast<size_t>(mpeg::feedMemoryInput(decoder, stream.data() + offset, static_cast<int32_t>(size)));
            continue;
        }
        if (result == mpeg::kMpegEndOfStream) break;
        if (result == mpeg::kMpegFatalError) {
            ++out.undecodableFrames;
            continue;
        }
        if (result != mpeg::kMpegOk) {
            out.failed = true;
            break;
        }
        const mpeg::StreamStatus* status = mpeg::streamStatus(decoder);
        out.channels = status->channels;
        out.sampleRate = status->sampleRate;
        int32_t bytes = mpeg::pcmBytesWritten(decoder);
        const int16_t* samples = reinterpret_cast<const int16_t*>(pcm);
        out.samples.insert(out.samples.end(), samples, samples + bytes / 2);
    }
    out.frames = mpeg::streamStatus(decoder)->frameCount;
    mpeg::closeInput(decoder);
    mpeg::destroyMpegDecoder(decoder);
    return out;
}

mpg123_handle* openReferenceDecoder() {
#if MPG123_API_VERSION < 46
    static bool initialised = mpg123_init() == MPG123_OK;
    (void)initialised;
#endif
    int error = 0;
    mpg123_handle* handle = mpg123_new("generic", &error);
    if (handle == nullptr) return nullptr;
    mpg123_param(handle, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    mpg123_format_none(handle);
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i) mpg123_format(handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    mpg123_open_feed(handle);
    return handle;
}

DecodedStream decodeWithReference(const std::vector<uint8_t>& stream) {
    DecodedStream out;
    mpg123_handle* handle = openReferenceDecoder();
    if (handle == nullptr) {
        out.failed = true;
        return out;
    }
    mpg123_feed(handle, stream.data(), stream.size());
    std::vector<unsigned char> buffer(65536);
    for (;;) {
        size_t done = 0;
        int result = mpg123_read(handle, buffer.data(), buffer.size(), &done);
        const int16_t* samples = reinterpret_cast<const int16_t*>(buffer.data());
        out.samples.insert(out.samples.end(), samples, samples + done / 2);
        if (result == MPG123_NEW_FORMAT) {
            long rate;
            int channels, encoding;
            mpg123_getformat(handle, &rate, &channels, &encoding);
            out.sampleRate = static_cast<int>(rate);
            out.channels = channels;
            continue;
        }
        if (result == MPG123_OK) continue;
        break;
    }
    mpg123_delete(handle);
    return out;
}

Accuracy compareSamples(const std::vector<int16_t>& ours, const std::vector<int16_t>& reference) {
    Accuracy accuracy;
    size_t n = std::min(ours.size(), reference.size());
    double errorPower = 0, signalPower = 0;
    for (size_t i = 0; i < n; ++i) {
        int difference = ours[i] - reference[i];
        errorPower += static_cast<double>(difference) * difference;
        signalPower += static_cast<double>(reference[i]) * reference[i];
        accuracy.maxAbs = std::max(accuracy.maxAbs, std::abs(difference));
    }
    accuracy.compared = n;
    accuracy.rms = n ? std::sqrt(errorPower / static_cast<double>(n)) : 0;
    accuracy.snrDb = errorPower > 0 ? 10 * std::log10(signalPower / errorPower) : 999;
    return accuracy;
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::vector<uint8_t> data;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return data;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) data.insert(data.end(), chunk, chunk + got);
    std::fclose(file);
    return data;
}

void BitWriter::put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
        if (bitsInLast == 8) {
            bytes.push_back(0);
            bitsInLast = 0;
        }
        if ((value >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> bitsInLast);
        ++bitsInLast;
    }
}

std::vector<uint8_t> randomLayer1Stream(std::mt19937& random, int frames, bool lowSamplingRate, int rateBits,
                                        int bitRateIndex, int mode, int modeExtension, bool crc) {
    static const int kRates[2][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}};
    static const int kBitRates[2][15] = {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
                                         {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256}};
    int rate = kRates[lowSamplingRate][rateBits];
    int bitRate = kBitRates[lowSamplingRate][bitRateIndex];
    int channels = mode == 3 ? 1 : 2;
    int bound = mode == 1 ? 4 * (modeExtension + 1) : 32;
    std::vector<uint8_t> stream;
    for (int f = 0; f < frames; ++f) {
        int frameBytes = (12000 * bitRate / rate) * 4;
        BitWriter w;
        w.put(0xFFF, 12);
        w.put(lowSamplingRate ? 0 : 1, 1);
        w.put(3, 2); // layer I
        w.put(crc ? 0 : 1, 1);
        w.put(static_cast<uint32_t>(bitRateIndex), 4);
        w.put(static_cast<uint32_t>(rateBits), 2);
        w.put(0, 1); // no padding
        w.put(0, 1);
        w.put(static_cast<uint32_t>(mode), 2);
        w.put(static_cast<uint32_t>(modeExtension), 2);
        w.put(0, 4);
        if (crc) w.put(0, 16); // nobody checks it
        int budget = frameBytes * 8 - static_cast<int>(w.bitCount());
        // Allocations that fit the frame: draw, then drop bands until they fit.
        int allocation[2][32] = {};
        auto cost = [&]() {
            int bits = 0;
            for (int sb = 0; sb < 32; ++sb)
                for (int ch = 0; ch < channels; ++ch) {
                    bool shared = sb >= bound && ch == 1;
                    bits += shared ? 0 : 4;
                    if (allocation[ch][sb]) bits += 6 + (shared ? 0 : 12 * (allocation[ch][sb] + 1));
                }
            return bits;
        };
        std::uniform_int_distribution<int> allocationDraw(0, 14);
        for (int sb = 0; sb < 32; ++sb)
            for (int ch = 0; ch < channels; ++ch)
                allocation[ch][sb] = (sb >= bound && ch == 1) ? allocation[0][sb] : (random() % 3 == 0 ? 0 : allocationDraw(random));
        for (int sb = 31; sb >= 0 && cost() > budget; --sb)
            for (int ch = 0; ch < channels; ++ch) allocation[ch][sb] = 0;
        for (int sb = 0; sb < 32; ++sb)
            for (int ch = 0; ch < channels; ++ch)
                if (sb < bound || ch == 0) w.put(static_cast<uint32_t>(allocation[ch][sb]), 4);
        std::uniform_int_distribution<int> scaleDraw(6, 62);
        for (int sb = 0; sb < 32; ++sb)
            for (int ch = 0; ch < channels; ++ch)
                if (allocation[ch][sb]) w.put(static_cast<uint32_t>(scaleDraw(random)), 6);
        for (int s = 0; s < 12; ++s)
            for (int sb = 0; sb < 32; ++sb)
                for (int ch = 0; ch < channels; ++ch) {
                    if (!allocation[ch][sb] || (sb >= bound && ch == 1)) continue;
                    int bits = allocation[ch][sb] + 1;
                    // A smooth-ish value: all ones is forbidden.
                    uint32_t value = static_cast<uint32_t>(random()) % ((1u << bits) - 1);
                    w.put(value, bits);
                }
        while (static_cast<int>(w.bitCount()) < frameBytes * 8) w.put(0, 1);
        stream.insert(stream.end(), w.bytes.begin(), w.bytes.end());
    }
    return stream;
}

} // namespace vok::test
