// The polyphase synthesis filter bank against a double-precision model of
// the same filter (exact cosines, the same window tables): quiet blocks,
// loud blocks that the integer transform scales down, and overloaded blocks
// that must clip with the right sign, in both windowing variants. The fine
// variant's unrounded sums (the decoder's float output) must be close to the
// model at every level, overloaded blocks included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "sound/mpeg_core.h"
#include "sound/mpeg_tables.h"

using namespace vok::mpeg;

namespace {

// The model keeps the last 16 matrixed blocks, newest first.
struct ModelSynthesis {
    std::vector<std::vector<double>> blocks = std::vector<std::vector<double>>(16, std::vector<double>(64, 0.0));

    // `subbands` are Q22; returns the 32 unrounded, unclipped output samples
    // in LSBs.
    std::vector<double> step(const int32_t* subbands, bool fineWindow) {
        std::vector<double> block(64);
        for (int i = 0; i < 64; ++i) {
            double value = 0;
            for (int k = 0; k < 32; ++k)
                value += std::cos((16 + i) * (2 * k + 1) * M_PI / 64) * subbands[k] / double(1 << (kSampleFraction - 15));
            // The filter holds its stored values within the bound that keeps
            // its integer sums from overflowing.
            block[i] = std::clamp(value, -double(kSynthesisSampleLimit), double(kSynthesisSampleLimit));
        }
        blocks.pop_back();
        blocks.insert(blocks.begin(), block);
        std::vector<double> out(32, 0.0);
        for (int j = 0; j < 32; ++j) {
            for (int i = 0; i < 8; ++i) {
                double first = fineWindow ? kSynthesisWindowFine[64 * i + j] / 65536.0 : kSynthesisWindow[64 * i + j] / 16384.0;
                double second = fineWindow ? kSynthesisWindowFine[64 * i + 32 + j] / 65536.0
                                           : kSynthesisWindow[64 * i + 32 + j] / 16384.0;
                out[j] += first * blocks[2 * i][j] + second * blocks[2 * i + 1][32 + j];
            }
        }
        return out;
    }
};

TEST(MpegSynthesis, MatchesAFloatingPointModelFromQuietToOverloaded) {
    // The standard variant's error grows with the level (its transform's
    // constants are 12-bit fractions), so each case has its own bounds;
    // overloaded blocks are checked only for clipping to the right sign. The
    // fine variant's unrounded sums stay within a small fraction of an LSB
    // (overloaded blocks, scaled down before its transform, a little more).
    struct Case {
        const char* name;
        int32_t peak;        // largest subband magnitude, Q22
        int32_t activeBands; // the lowest bands carry the signal
        double maxRms;       // LSBs over the unclipped samples (0: not checked)
        double maxError;     // LSBs, any unclipped sample
        double maxFineError; // LSBs, the fine variant's unrounded sums, any sample
        int32_t minClipped;  // samples that must clip
        bool extremes;       // every sample is +peak or -peak
    } cases[] = {
        {"quiet, all bands", 1 << 14, 32, 0.6, 2.0, 0.05, 0, false},
        {"moderate, low bands", 1 << 19, 8, 1.5, 6.5, 0.05, 0, false},
        {"loud, all bands (scaled down before the transform)", 1 << 21, 32, 10.5, 48.0, 0.05, 400, false},
        {"full scale, low bands (scaled down)", 1 << 22, 4, 5.5, 22.0, 0.05, 300, false},
        {"far overloaded, the largest allowed values", kSpectralLimit, 32, 0.0, 0.0, 1.0, 600, false},
        {"far overloaded, every value at the limit", kSpectralLimit, 32, 0.0, 0.0, 1.0, 600, true},
    };
    for (bool fineWindow : {false, true}) {
        for (const Case& c : cases) {
            std::mt19937 random(77);
            std::uniform_int_distribution<int32_t> sample(-c.peak, c.peak);
            SynthesisChannel channel;
            std::memset(&channel, 0, sizeof channel);
            ModelSynthesis model;
            double squares = 0;
            double largest = 0, largestFine = 0;
            int compared = 0, clipped = 0;
            for (int block = 0; block < 40; ++block) {
                int32_t subbands[32] = {};
                for (int k = 0; k < c.activeBands; ++k) {
                    subbands[k] = sample(random);
                    if (c.extremes) subbands[k] = subbands[k] < 0 ? -c.peak : c.peak;
                }
                // Stereo-style stride: the samples land two apart.
                int16_t pcm[64];
                float unrounded[64];
                synthesize(channel, subbands, pcm, 2, fineWindow, unrounded);
                std::vector<double> expected = model.step(subbands, fineWindow);
                for (int j = 0; j < 32; ++j) {
                    double want = expected[j];
                    // Float resolution: 24 bits of the value.
                    double resolution = std::fabs(want) * std::ldexp(1.0, -23);
                    largestFine = std::max(largestFine, std::fabs(unrounded[2 * j] * 32768.0 - want) - resolution);
                    if (std::fabs(want) > 32767 + 8) {
                        // Overload: the output clips towards the true sign.
                        int16_t clip = want > 0 ? 32767 : -32768;
                        EXPECT_EQ(pcm[2 * j], clip) << c.name << " block " << block << " sample " << j;
                        ++clipped;
                        continue;
                    }
                    if (std::fabs(want) > 32767 - 8) continue; // too close to the edge to tell
                    double error = pcm[2 * j] - want;
                    squares += error * error;
                    largest = std::max(largest, std::fabs(error));
                    ++compared;
                }
            }
            const char* variant = fineWindow ? "fine" : "standard";
            EXPECT_GE(clipped, c.minClipped) << c.name << ", " << variant;
            double rms = compared == 0 ? 0 : std::sqrt(squares / compared);
            if (fineWindow) {
                EXPECT_LT(largestFine, c.maxFineError) << c.name;
            }
            if (c.maxRms > 0) {
                EXPECT_GT(compared, 500) << c.name << ", " << variant;
                EXPECT_LT(rms, c.maxRms) << c.name << ", " << variant;
                EXPECT_LT(largest, c.maxError) << c.name << ", " << variant;
            }
            std::printf("  %-52s %-8s rms %.3f max %.2f LSB over %d samples, %d clipped; unrounded max %.4f LSB\n",
                        c.name, variant, rms, largest, compared, clipped, largestFine);
        }
    }
}

} // namespace
