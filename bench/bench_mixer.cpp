// Mixing speed: 8 channels of 44100 Hz stereo sound (ADPCM, MP3, and half
// of each) mixed into a 44100 Hz stereo output for 60 s of sound, through a
// real player and the capture wave device, so the whole path counts:
// decoding, conversion, the saturating sum and the output's fill. Prints,
// for each mix, the CPU time of the mixing thread and how many times faster
// than real time that is (the target: at least 50 x, 2% of a core).
//
// The ADPCM sounds are 4-bit codes of a noise-like signal (each code costs
// the same to decode whatever its value); the MP3 sounds repeat a 128 kbit/s
// joint-stereo test stream for the full minute.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "movie_builder.h"
#include "platform/platform.h"
#include "platform/wave_output.h"
#include "vok.h"

namespace {

using vok::test::Bytes;
using vok::test::MovieBuilder;

constexpr int kSeconds = 60;
constexpr int kRate = 44100;
constexpr uint8_t kAdpcmStereo = 0x1F;  // ADPCM, 44100 Hz, 16-bit, stereo
constexpr uint8_t kMp3Stereo = 0x2F;    // MP3, 44100 Hz, 16-bit, stereo

double threadSeconds() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

Bytes adpcmSound(uint32_t seed) {
    std::mt19937 random(seed);
    // Code size 4 in the first two bits; packets of 4096 frames carry their
    // headers in the bit stream like any other bits, so random bits decode
    // as a sequence of packets of noise.
    size_t bytes = static_cast<size_t>(kSeconds) * kRate * 2 * 4 / 8 + 64;
    Bytes data(bytes);
    for (uint8_t& byte : data) byte = static_cast<uint8_t>(random());
    data[0] = static_cast<uint8_t>((data[0] & 0x3F) | 0x80);
    return data;
}

Bytes mp3Sound() {
    std::ifstream file(VOK_SOURCE_DIR "/tests/data/mpeg/l3_joint_128.mp3", std::ios::binary);
    Bytes stream((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    Bytes data = {0, 0};  // the seek word
    // A little over a minute of 1152-sample frames.
    size_t copies = stream.empty() ? 0 : static_cast<size_t>(kSeconds) * 16000 / stream.size() + 2;
    for (size_t i = 0; i < copies; i++) data.insert(data.end(), stream.begin(), stream.end());
    return data;
}

// Mixes `adpcm` ADPCM and `mp3` MP3 channels for a minute; returns the CPU seconds.
double mixMinute(int adpcm, int mp3) {
    MovieBuilder movie;
    uint32_t samples = static_cast<uint32_t>(kSeconds * kRate);
    for (int i = 0; i < adpcm; i++) movie.defineSound(static_cast<uint16_t>(1 + i), kAdpcmStereo, samples, adpcmSound(static_cast<uint32_t>(i)));
    Bytes mpeg = mp3Sound();
    for (int i = 0; i < mp3; i++) movie.defineSound(static_cast<uint16_t>(100 + i), kMp3Stereo, samples, mpeg);
    for (int i = 0; i < adpcm; i++) movie.startSound(static_cast<uint16_t>(1 + i), {});
    for (int i = 0; i < mp3; i++) movie.startSound(static_cast<uint16_t>(100 + i), {});
    movie.showFrame();
    Bytes file = movie.finish();
    vok::platform::setWaveDevice(vok::platform::WaveDevice::Capture, kRate);
    VokHostContext host{};
    double start = threadSeconds();
    VokPlayer* player = DllVokCreate(file.data(), static_cast<int>(file.size()), 0, 0, &host);
    std::vector<uint8_t> pcm(static_cast<size_t>(kRate) * 4);  // one second at a time
    for (int second = 0; second < kSeconds; second++) {
        vok::platform::waveCapturePull(pcm.data(), static_cast<int32_t>(pcm.size()));
        benchmark::DoNotOptimize(pcm.data());
    }
    double elapsed = threadSeconds() - start;
    VokClose(player);
    vok::platform::setWaveDevice(vok::platform::WaveDevice::None);
    return elapsed;
}

} // namespace

int main() {
    struct Mix {
        const char* name;
        int adpcm;
        int mp3;
    };
    const Mix mixes[] = {{"8 ADPCM channels", 8, 0}, {"8 MP3 channels", 0, 8}, {"4 ADPCM + 4 MP3 channels", 4, 4}};
    std::printf("60 s of 44100 Hz stereo sound mixed into a 44100 Hz stereo output\n");
    for (const Mix& mix : mixes) {
        double seconds = mixMinute(mix.adpcm, mix.mp3);
        std::printf("  %-26s %7.3f s of CPU: %6.1f x faster than real time (%.2f%% of a core)\n", mix.name, seconds,
                    kSeconds / seconds, 100.0 * seconds / kSeconds);
    }
    return 0;
}
