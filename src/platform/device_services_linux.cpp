// Linux answers to the phone's questions, and the gate every phone request
// passes through on its way to the host's handlers.
#include "platform/device_services.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include "platform/debug_hook.h"

namespace vok::platform {
namespace {

// Guards the installed handlers and the SIM card count; both are read and written only while it is
// held.
std::mutex handlerLock;
// Value-initialised, so every handler starts null and every request is refused until a host
// installs handlers.
DeviceRequestHandlers installedHandlers{};
int simCards = 1;
// Holds the caller's pointer, not a copy, so the record must stay alive while it is set.
const DeviceFacts* fakeFacts = nullptr;

// Cuts by bytes, not characters, so it may split a UTF-8 sequence; with capacity 3, "zh-CN"
// becomes "zh".
void copyText(const char* text, char* out, size_t capacity) {
    if (capacity == 0) return;
    size_t length = std::strlen(text);
    if (length >= capacity) length = capacity - 1;
    std::memcpy(out, text, length);
    out[length] = '\0';
}

// The first line of a small sysfs file, without its line break.
bool readSysfsLine(const char* directory, const char* entry, const char* name, char* out, size_t capacity) {
    char path[512];
    // A snprintf result at or above the buffer size means the path was cut short, so the read
    // fails instead of opening a different file.
    if (std::snprintf(path, sizeof(path), "%s/%s/%s", directory, entry, name) >= static_cast<int>(sizeof(path))) return false;
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) return false;
    bool read = std::fgets(out, static_cast<int>(capacity), file) != nullptr;
    std::fclose(file);
    if (!read) return false;
    // Ends the text at the first CR or LF, so "Battery\n" compares equal to "Battery".
    out[std::strcspn(out, "\r\n")] = '\0';
    return true;
}

void logRefusal(const char* what) { debugOutput("device", what); }

// Returns a copy so handlers run without the lock held; a handler may then call
// setDeviceRequestHandlers or simCardCount without blocking on the non-recursive mutex.
DeviceRequestHandlers currentHandlers() {
    std::lock_guard<std::mutex> guard(handlerLock);
    return installedHandlers;
}

} // namespace

bool memoryStatus(MemoryStatus* out) {
    if (fakeFacts != nullptr) {
        if (fakeFacts->memoryKnown) *out = fakeFacts->memory;
        return fakeFacts->memoryKnown;
    }
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return false;
    // sysinfo counts memory in units of mem_unit bytes, and a zero unit is treated as 1. Example:
    // freeram 1000 plus bufferram 24 at unit 4096 gives 4096 KB free.
    uint64_t unit = info.mem_unit != 0 ? info.mem_unit : 1;
    out->freeKilobytes = (static_cast<uint64_t>(info.freeram) + info.bufferram) * unit / 1024;
    out->totalKilobytes = static_cast<uint64_t>(info.totalram) * unit / 1024;
    return true;
}

bool powerStatus(PowerStatus* out) {
    if (fakeFacts != nullptr) {
        if (fakeFacts->powerKnown) *out = fakeFacts->power;
        return fakeFacts->powerKnown;
    }
    const char* directory = "/sys/class/power_supply";
    DIR* supplies = opendir(directory);
    if (supplies == nullptr) return false;
    bool batteryFound = false;
    bool mainsOnline = false;
    bool mainsFound = false;
    int percent = 100;
    bool discharging = false;
    while (dirent* entry = readdir(supplies)) {
        // Skips "." and "..", along with any hidden entry.
        if (entry->d_name[0] == '.') continue;
        char type[32], value[32];
        if (!readSysfsLine(directory, entry->d_name, "type", type, sizeof(type))) continue;
        // Only the first battery with a readable capacity counts; any later ones are ignored.
        if (std::strcmp(type, "Battery") == 0 && !batteryFound &&
            readSysfsLine(directory, entry->d_name, "capacity", value, sizeof(value))) {
            batteryFound = true;
            // Out-of-range values are clamped: "105" reports 100, and "-3" reports 0.
            percent = std::atoi(value);
            if (percent < 0) percent = 0;
            if (percent > 100) percent = 100;
            if (readSysfsLine(directory, entry->d_name, "status", value, sizeof(value))) {
                discharging = std::strcmp(value, "Discharging") == 0;
            }
        } else if (std::strcmp(type, "Mains") == 0 &&
                   readSysfsLine(directory, entry->d_name, "online", value, sizeof(value))) {
            mainsFound = true;
            // Any mains supply that reports online marks the source as external.
            mainsOnline = mainsOnline || std::atoi(value) == 1;
        }
    }
    closedir(supplies);
    // With no battery there is nothing to report, even when a mains supply was found.
    if (!batteryFound) return false;
    out->batteryPercent = percent;
    // A mains entry decides when one exists. Without one, only a "Discharging" battery means
    // battery power; "Charging", "Full" or an unreadable status count as external.
    if (mainsFound) out->source = mainsOnline ? kPowerExternal : kPowerBattery;
    else out->source = discharging ? kPowerBattery : kPowerExternal;
    return true;
}

bool languageCode(char* out, size_t capacity) {
    const char* locale = nullptr;
    if (fakeFacts != nullptr) {
        locale = fakeFacts->language;
    } else {
        // LC_ALL takes precedence over LC_MESSAGES, which takes precedence over LANG; unset or
        // empty variables are skipped.
        const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
        for (const char* name : names) {
            const char* value = std::getenv(name);
            if (value != nullptr && value[0] != '\0') {
                locale = value;
                break;
            }
        }
    }
    // The C and POSIX locales, or no locale at all, count as no language. The same tests apply to
    // a fake record.
    if (locale == nullptr || locale[0] == '\0' || std::strcmp(locale, "C") == 0 || std::strcmp(locale, "POSIX") == 0 ||
        std::strncmp(locale, "C.", 2) == 0) {
        return false;
    }
    // "ll_CC.codeset@modifier": the language and the country decide.
    const char* code = "xu";
    // Matching is on prefixes. Singapore maps to zh-CN, Hong Kong to zh-TW, and British English to
    // en-UK; "en_US.UTF-8" reaches the en branch because its third character is '_', while "eng"
    // falls through to "xu".
    if (std::strncmp(locale, "zh_CN", 5) == 0 || std::strncmp(locale, "zh-CN", 5) == 0 ||
        std::strncmp(locale, "zh_SG", 5) == 0) {
        code = "zh-CN";
    } else if (std::strncmp(locale, "zh_TW", 5) == 0 || std::strncmp(locale, "zh-TW", 5) == 0 ||
               std::strncmp(locale, "zh_HK", 5) == 0) {
        code = "zh-TW";
    } else if (std::strncmp(locale, "en_GB", 5) == 0 || std::strncmp(locale, "en-GB", 5) == 0 ||
               std::strncmp(locale, "en-UK", 5) == 0) {
        code = "en-UK";
    } else if (std::strncmp(locale, "en", 2) == 0 && (locale[2] == '\0' || locale[2] == '_' || locale[2] == '-' ||
                                                       locale[2] == '.')) {
        code = "en";
    }
    // A capacity that is too small truncates the code by bytes.
    copyText(code, out, capacity);
    return true;
}

bool platformName(char* out, size_t capacity) {
    if (fakeFacts != nullptr) {
        if (fakeFacts->platform == nullptr) return false;
        copyText(fakeFacts->platform, out, capacity);
        return true;
    }
    struct utsname names {};
    if (uname(&names) != 0) return false;
    copyText(names.sysname, out, capacity);
    return true;
}

void setFakeDeviceFacts(const DeviceFacts* facts) { fakeFacts = facts; }

int simCardCount() {
    std::lock_guard<std::mutex> guard(handlerLock);
    return simCards;
}

void setSimCardCount(int count) {
    std::lock_guard<std::mutex> guard(handlerLock);
    // A negative count is stored as zero, which makes requestDial show the no-SIM message and
    // refuse.
    simCards = count < 0 ? 0 : count;
}

const char* phoneApplicationName(int code) {
    switch (code) {
    case kAppDialler: return "telephone";
    case kAppCamera: return "camera";
    case kAppMessages: return "message";
    case kAppContacts: return "contact";
    default: return nullptr;
    }
}

void setDeviceRequestHandlers(const DeviceRequestHandlers* handlers) {
    std::lock_guard<std::mutex> guard(handlerLock);
    // A null argument installs an all-null record, which refuses every request.
    installedHandlers = handlers != nullptr ? *handlers : DeviceRequestHandlers{};
}

void boundText(const char* text, size_t maxCharacters, char* out, size_t capacity) {
    if (capacity == 0) return;
    size_t length = 0;
    size_t characters = 0;
    // Null text is handled as empty text.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text != nullptr ? text : "");
    while (p[length] != 0 && characters < maxCharacters) {
        // A character is a lead byte and the continuation bytes after it.
        size_t next = length + 1;
        while ((p[next] & 0xC0) == 0x80) next++;
        // Stops before a character that would leave no byte for the NUL. Example: "héllo" with at
        // most 2 characters copies 'h' (1 byte) and 'é' (2 bytes), giving "hé" in 3 bytes.
        if (next >= capacity) break;
        length = next;
        characters++;
    }
    std::memcpy(out, p, length);
    out[length] = '\0';
}

bool requestMessageBox(const char* text, const char* caption) {
    DeviceRequestHandlers handlers = currentHandlers();
    if (handlers.messageBox == nullptr) {
        logRefusal("message box refused: no handler");
        return false;
    }
    handlers.messageBox(handlers.context, text, caption);
    return true;
}

bool requestDial(const char* number) {
    // Each character may take up to four bytes.
    char bounded[kMaxDialNumber * 4 + 1];
    boundText(number, kMaxDialNumber, bounded, sizeof(bounded));
    DeviceRequestHandlers handlers = currentHandlers();
    int cards = simCardCount();
    // With no SIM card the refusal is shown through a message box, which is itself refused when no
    // handler is installed; nothing is dialled.
    if (cards == 0) {
        // The phone's own words: "No SIM card found!" / "Notice".
        requestMessageBox("未发现SIM卡！", "提示");
        return false;
    }
    // One card always calls in mode 7; with two the user picks: the first
    // card is mode 2, the second mode 7.
    int mode = 7;
    if (cards >= 2) {
        if (handlers.chooseSimCard == nullptr) {
            logRefusal("dial refused: no SIM choice handler");
            return false;
        }
        // Any answer other than 1 or 2 cancels the call silently, without logging.
        int choice = handlers.chooseSimCard(handlers.context);
        if (choice == 1) mode = 2;
        else if (choice != 2) return false;
    }
    // The dial handler is checked only after the SIM choice, so the user may pick a card and still
    // be refused.
    if (handlers.dial == nullptr) {
        logRefusal("dial refused: no handler");
        return false;
    }
    handlers.dial(handlers.context, bounded, mode);
    return true;
}

bool requestSms(const char* number, const char* text) {
    char boundedNumber[kMaxDialNumber * 4 + 1];
    boundText(number, kMaxDialNumber, boundedNumber, sizeof(boundedNumber));
    // About 2.7 KB, kept as one buffer per thread rather than on the stack.
    static thread_local char boundedText[kMaxSmsText * 4 + 1];
    boundText(text, kMaxSmsText, boundedText, sizeof(boundedText));
    DeviceRequestHandlers handlers = currentHandlers();
    if (handlers.sendSms == nullptr) {
        logRefusal("SMS refused: no handler");
        return false;
    }
    handlers.sendSms(handlers.context, boundedNumber, boundedText);
    return true;
}

bool requestVibrate(int onMs, int offMs, int repeats) {
    DeviceRequestHandlers handlers = currentHandlers();
    // Unlike the other requests, vibration refusals are not logged.
    if (handlers.vibrate == nullptr) return false;
    handlers.vibrate(handlers.context, onMs, offMs, repeats);
    return true;
}

bool requestStopVibrate() {
    DeviceRequestHandlers handlers = currentHandlers();
    if (handlers.stopVibrate == nullptr) return false;
    handlers.stopVibrate(handlers.context);
    return true;
}

bool requestLaunch(int application) {
    // Unknown application codes are refused before the handlers are consulted, and without
    // logging.
    if (phoneApplicationName(application) == nullptr) return false;
    DeviceRequestHandlers handlers = currentHandlers();
    if (handlers.launch == nullptr) {
        logRefusal("application launch refused: no handler");
        return false;
    }
    handlers.launch(handlers.context, application);
    return true;
}

} // namespace vok::platform
