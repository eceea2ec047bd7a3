// What the phone tells the player about itself, and the requests a desktop
// must never carry out on its own.
//
// Facts (memory, battery, language, platform name) have real Linux answers:
// sysinfo for memory, /sys/class/power_supply for the battery and the mains,
// the locale variables for the language, uname for the platform. A test
// double (setFakeDeviceFacts) replaces all of them at once.
//
// Requests (dial, text message, launching a phone application, message
// boxes, the choice between two SIM cards) go to handlers the host installs.
// Without a handler a request is refused and logged on the "device" debug
// channel; nothing is ever dialled or sent by this layer itself. Numbers and
// texts are cut to what a phone's dialler and message service take before
// any handler sees them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vok::platform {

struct MemoryStatus {
    uint64_t freeKilobytes;
    uint64_t totalKilobytes;
};

enum PowerSource : int { kPowerUnknown = -1, kPowerBattery = 0, kPowerExternal = 1 };

struct PowerStatus {
    int batteryPercent;   // 0..100
    int source;           // PowerSource
};

// Free and total main memory; false when the system does not say.
[[nodiscard]] bool memoryStatus(MemoryStatus* out);
// Battery level and power source; false when there is no battery to ask.
[[nodiscard]] bool powerStatus(PowerStatus* out);
// The user's language as a phone reports it: "zh-CN", "zh-TW", "en",
// "en-UK", or "xu" for any other; false when no locale is set.
[[nodiscard]] bool languageCode(char* out, size_t capacity);
// The platform's name ("Linux"); false when unknown.
[[nodiscard]] bool platformName(char* out, size_t capacity);

// Test double: every fact above comes from this record while it is set
// (null restores the real answers). A false `*Known` makes that query fail.
struct DeviceFacts {
    bool memoryKnown;
    MemoryStatus memory;
    bool powerKnown;
    PowerStatus power;
    const char* language;   // null: no locale
    const char* platform;   // null: unknown
};
void setFakeDeviceFacts(const DeviceFacts* facts);

// Number of SIM cards in the phone (a setting; default 1).
int simCardCount();
void setSimCardCount(int count);

// Phone applications a movie may ask to start.
enum PhoneApplication : int { kAppDialler = 2, kAppCamera = 3, kAppMessages = 4, kAppContacts = 5 };
const char* phoneApplicationName(int code);  // "telephone", "camera", "message", "contact"; null otherwise

// Longest number and text handed on, in characters.
constexpr size_t kMaxDialNumber = 14;
constexpr size_t kMaxSmsText = 674;

// Handlers the host installs. `context` is the host's own. Every text is
// NUL-terminated UTF-8, already bounded. A null entry refuses its request.
struct DeviceRequestHandlers {
    void* context;
    // A voice call with the phone's call mode (2 or 7).
    void (*dial)(void* context, const char* number, int mode);
    void (*sendSms)(void* context, const char* number, const char* text);
    void (*launch)(void* context, int application);
    void (*messageBox)(void* context, const char* text, const char* caption);
    // Asks which of two SIM cards to call with: 1 or 2; anything else cancels.
    int (*chooseSimCard)(void* context);
    // Vibration pattern (milliseconds on and off, repeats) and its end.
    void (*vibrate)(void* context, int onMs, int offMs, int repeats);
    void (*stopVibrate)(void* context);
};
// Copies the record (null removes every handler).
void setDeviceRequestHandlers(const DeviceRequestHandlers* handlers);

// The requests. Each returns true when a handler took it, false when it was
// refused (no handler, no SIM card, the choice cancelled).
bool requestDial(const char* number);
bool requestSms(const char* number, const char* text);
bool requestLaunch(int application);
bool requestMessageBox(const char* text, const char* caption);
bool requestVibrate(int onMs, int offMs, int repeats);
bool requestStopVibrate();

// Cuts UTF-8 text to at most `maxCharacters` characters (never inside a
// character) into `out`, which has room for `capacity` bytes with the NUL.
void boundText(const char* text, size_t maxCharacters, char* out, size_t capacity);

} // namespace vok::platform
