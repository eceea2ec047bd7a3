/*
 * Holds the profile volume, starting at 5, and an optional ring-tone entry point in atomics.
 */
#include "platform/device_profile.h"

#include <atomic>

namespace vok::platform {
namespace {

std::atomic<int> profileVolume{5};
std::atomic<RingToneEntry> ringToneEntry{nullptr};

} // namespace

int currentProfileVolume() { return profileVolume.load(); }
void setProfileVolume(int volume) { profileVolume.store(volume); }

bool ringTonePlayerCommand(int command, const void* arguments) {
    RingToneEntry entry = ringToneEntry.load();
    if (entry == nullptr) return false;
    // The player's return value is discarded; only whether a player is installed decides the
    // result.
    entry(command, arguments);
    return true;
}

void setRingTonePlayer(RingToneEntry entry) { ringToneEntry.store(entry); }

} // namespace vok::platform
