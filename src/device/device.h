// The device layer: how a movie talks to the phone.
//
// Four doors lead here: the device-command action (a command name and its
// arguments, answering with a value), the global functions scripts call by
// name (`__FM...`, `UMenu_...`, `fscommandM`), the capability variables
// (`$version`, `_cap...`) and URL requests of the form "FSCommand:name".
// Each ends in a platform service (facts, the wall clock, posted host
// messages, the host's request handlers, the object store file) or in the
// movie player's own state (quit request, menu acknowledgement, volume,
// background).
//
// The layer keeps one DeviceBinding per action engine, hung on the engine's
// host table (ScriptHost::device) and freed by detachDeviceServices.
#pragma once

#include <cstdint>

#include "movie/movie_player.h"
#include "script/action_context.h"
#include "vok.h"

namespace vok::device {

// Window messages posted to the host.
constexpr uint32_t kMessageCommand = 273;      // wParam kCommandRotate
constexpr uintptr_t kCommandRotate = 40025;
constexpr uint32_t kMessageFullScreen = 1141;  // wParam 1 on, 0 off
constexpr uint32_t kMessageSoftKeys = 1142;    // wParam 0 with labels, 1 reset
constexpr uint32_t kMessageOpenUrl = 1143;     // wParam: URL copy or 0

// Soft-key labels: a pair of UTF-16 buffers of this many units (the
// terminator included), each and the pair from vokMalloc; the host frees
// all three with vokFree.
constexpr int kSoftKeyLabelUnits = 256;
struct SoftKeyLabels {
    VokWideChar* left;    // may be null
    VokWideChar* right;   // may be null
};

// Frees what a message posted by this layer carries (soft-key labels, a
// URL copy), for hosts and tools that drop messages without acting on them.
void releaseMessagePayload(const platform::Message& message);

struct DeviceBinding {
    movie::MoviePlayer* player;   // not owned; may be null (engine tests)
    VokHostContext* host;         // the host's record; may be null
    // The size of the host's drawing buffer; null or false: unknown.
    bool (*screenSize)(movie::MoviePlayer* player, int32_t* width, int32_t* height);
    int32_t playerVolume;         // percent, kept when there is no host record
};

// Installs the device entries of the engine's host table; false (error hook
// 0x303) when the binding cannot be allocated: scripts then get -1 and
// undefined as before.
[[nodiscard]] bool attachDeviceServices(script::ActionContext& context, movie::MoviePlayer* player,
                                        VokHostContext* host,
                                        bool (*screenSize)(movie::MoviePlayer*, int32_t*, int32_t*));
void detachDeviceServices(script::ActionContext& context);
DeviceBinding* deviceBindingOf(const script::ActionContext& context);

// One device command: arguments[0] is its name. Stores its answer in
// *result (the integer -1 for unknown names and failed queries). The
// arguments stay the caller's.
void runDeviceCommand(script::ActionContext& context, int argumentCount, const script::ActionValue* arguments,
                      script::ActionValue* result);

// The global functions; false when `name` is none of them.
bool callDeviceFunction(script::ActionContext& context, const char* name, int argumentCount,
                        script::ActionValue* arguments, script::ActionValue* result);

// Capability variables; false when `name` is none of them.
bool readDeviceCapability(script::ActionContext& context, const char* name, script::ActionValue* out);

// Runs a URL of the form "FSCommand:command" with its target as argument;
// false for any other URL.
bool runDeviceUrl(script::ActionContext& context, const char* url, const char* target);

// The object store file: host-context slot 1 (UTF-16 path and base name)
// plus ".dat"; false when the host names none.
[[nodiscard]] bool objectStorePath(const DeviceBinding& binding, Vector<char>* path);

} // namespace vok::device
