// Plays arbitrary tag streams with sound: the input (after one control byte)
// becomes the tags of a movie whose first tag is a SoundStreamHead of the
// format the control byte gives, played through the exported calls with the
// capture wave device pulled in step with the frames. Stream blocks, sound
// definitions and starts, jumps and sprites reach the mixer's read-ahead and
// the decoders; anything read past a tag shows up under the address
// sanitizer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "movie_builder.h"
#include "platform/platform.h"
#include "platform/wave_output.h"
#include "vok.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 << 20) return 0;
    static bool ready = false;
    if (!ready) {
        vok::platform::setWaveDevice(vok::platform::WaveDevice::Capture, 22050);
        ready = true;
    }
    uint8_t format = data[0];
    vok::test::MovieBuilder movie;
    movie.soundStreamHead(format, format, static_cast<uint16_t>(64 + format * 8));
    std::vector<uint8_t> file = movie.finish(20);
    // Before the End tag go the input's tags; the declared length follows.
    file.resize(file.size() - 2);
    file.insert(file.end(), data + 1, data + size);
    file.push_back(0);
    file.push_back(0);
    uint32_t length = static_cast<uint32_t>(file.size());
    for (int i = 0; i < 4; i++) file[4 + i] = static_cast<uint8_t>(length >> (8 * i));
    vok::platform::resetMessagesAndTimers();
    vok::platform::useFakeClock(1000);
    VokHostContext host{};
    host.slot[VOK_HOST_WINDOW] = 1;
    VokPlayer* player = DllVokCreate(file.data(), static_cast<int>(file.size()), 0, 0, &host);
    if (player != nullptr) {
        // Scripts are incidental here: a short run limit (an action count on
        // the fake clock) keeps a looping goto from replaying the timeline
        // millions of times in one input.
        (void)VokSetScriptLimits(player, 1, 8u << 20);
        VokPlay(player);
        std::vector<uint8_t> pcm(1838 * 4);  // one frame interval at 22050 Hz
        for (int frame = 0; frame < 30; frame++) {
            vok::platform::waveCapturePull(pcm.data(), static_cast<int32_t>(pcm.size()));
            vok::platform::advanceFakeClock(83);
            VokHandleEvent(player, VOK_EVENT_FRAME_TICK, 0, frame % 5 == 0 ? 1 : 0);
        }
        VokClose(player);
    }
    vok::platform::useRealClock();
    vok::platform::resetMessagesAndTimers();
    return 0;
}
