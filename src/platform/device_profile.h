// The phone's sound profile and its ring-tone player entry point.
//
// On Linux there are no sound profiles: the profile volume is a setting of
// this layer (tests and hosts may change it). The ring-tone player entry
// point is absent until a tune player is installed, so commands to it are
// silent no-ops, as on a phone without that library.
#pragma once

namespace vok::platform {

// Volume word of the current sound profile.
int currentProfileVolume();
void setProfileVolume(int volume);

// Calls the ring-tone player entry point with a command and a pointer to its
// argument block; false when no player is loaded.
using RingToneEntry = int (*)(int command, const void* arguments);
bool ringTonePlayerCommand(int command, const void* arguments);
void setRingTonePlayer(RingToneEntry entry);

} // namespace vok::platform
