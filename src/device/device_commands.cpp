// The device commands, the device functions, the capability variables and
// the "FSCommand:" URLs, with the binding that ties them to an engine.
#include "device/device.h"

#include <cstdio>
#include <cstring>

#include "cdb/db_file.h"
#include "device/object_store.h"
#include "platform/debug_hook.h"
#include "platform/device_services.h"
#include "platform/platform.h"
#include "script/script_object.h"
#include "util/ascii.h"
#include "util/memory.h"
#include "util/text.h"

namespace vok::device {
namespace {

using script::ActionContext;
using script::ActionValue;
using script::ScriptObject;

// runDeviceCommand stores this before dispatching, so a handler that returns without answering
// leaves -1 in place.
constexpr int32_t kFailed = -1;

// What the layer was asked, on the "device" debug channel (tools show it;
// nothing is built without a hook).
void logDevice(const char* what, const char* name, const char* argument) {
    // The check comes first so that nothing is formatted when no tool listens.
    if (!platform::debugHookSet()) return;
    char line[256];
    // Name and argument are each cut to 100 characters, and snprintf truncates anything that still
    // would not fit the 256-byte line.
    std::snprintf(line, sizeof(line), "%s %.100s(%.100s)", what, name, argument != nullptr ? argument : "");
    platform::debugOutput("device", line);
}

// ---- Values ----------------------------------------------------------------

// The integer form of a value: integers as they are, fixed values rounded,
// false for NaN and values without a numeric meaning.
bool integerOf(ActionContext& context, const ActionValue& value, int32_t* out) {
    // Fixed values are rounded rather than truncated; any other kind leaves *out untouched and
    // reports false, so callers keep their own default.
    script::Number n = script::toNumber(context, value);
    if (n.kind == script::kNumberInteger) *out = n.payload;
    else if (n.kind == script::kNumberFixed) *out = script::roundFixed(n.payload);
    else return false;
    return true;
}

int32_t clampInteger(int32_t value, int32_t low, int32_t high) { return value < low ? low : value > high ? high : value; }

// Kilobyte counts above INT32_MAX answer INT32_MAX, so a very large figure never turns into a
// negative answer.
int32_t clampToInt32(uint64_t value) { return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value); }

// The clip whose variables a command's variable name refers to: the one
// told by tellTarget, else the clip running the list.
ScriptObject* currentTarget(ActionContext& context) {
    // Only the innermost frame counts; a tellTarget frame whose scope is not a clip falls through
    // to the frame's own target, then to the root clip.
    script::ScopeFrame& frame = context.frames[context.depth];
    if (frame.kind == script::kFrameTellTarget && frame.scope.kind == script::kClipReference) return frame.scope.object;
    return frame.target != nullptr ? frame.target : context.rootClip;
}

// The argument after the command names a variable that receives `moved`
// (consumed either way).
void storeVariable(ActionContext& context, int argumentCount, const ActionValue* arguments, ActionValue moved) {
    ScriptObject* target = currentTarget(context);
    // The caller handed over ownership of `moved`, so every path that stores nothing must release
    // it here.
    if (argumentCount < 2 || target == nullptr) {
        script::releaseValue(context, moved);
        return;
    }
    char* name = script::toStringValue(context, arguments[1]);
    if (name == nullptr) {
        script::releaseValue(context, moved);
        return;
    }
    // "path:name" and "path.name" name a variable of another clip.
    char* split = std::strrchr(name, ':');
    if (split == nullptr) split = std::strrchr(name, '.');
    const char* leaf = name;
    if (split != nullptr) {
        *split = '\0';
        // An empty path such as ":x" keeps the current target; a path that resolves to no clip
        // leaves target null and the value is released below.
        if (name[0] != '\0') target = script::resolveClipPath(context, target, name);
        leaf = split + 1;
    }
    // setPropertyMove takes the value; an empty leaf, as in "a:", stores nothing.
    if (target != nullptr && leaf[0] != '\0') (void)script::setPropertyMove(context, target, leaf, moved);
    else script::releaseValue(context, moved);
    // The split wrote its NUL only into this copy, so the caller's argument is unchanged.
    vokFree(name);
}

// An owned string value of printf output; undefined when memory runs out.
ActionValue formattedString(ActionContext& context, const char* text) {
    // The command formats into a stack buffer, so the value must own a copy that outlives the
    // handler.
    char* copy = script::copyText(context, text);
    return copy != nullptr ? script::makeOwnedString(copy) : script::makeUndefined();
}

// UTF-16 text of the host record as UTF-8 into `out`; false when absent.
bool hostText(const VokHostContext* host, int slot, Vector<char>* out) {
    // Host slots hold pointers as integers; 0 means the host gave no text.
    if (host == nullptr || host->slot[slot] == 0) return false;
    const VokWideChar* wide = reinterpret_cast<const VokWideChar*>(host->slot[slot]);
    size_t units = wideLength(wide);
    // At most 4096 units are converted; the rest is dropped.
    if (units > 4096) units = 4096;
    // Each UTF-16 unit yields at most three UTF-8 bytes, plus one for the NUL: 4096 units need
    // 12289 bytes.
    if (!out->resize(units * 3 + 1)) return false;
    int length = utf16ToUtf8(wide, units, out->data(), static_cast<int>(units * 3));
    out->data()[length] = '\0';
    return true;
}

const char* const kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

// ---- Commands ----------------------------------------------------------------

struct Call {
    // Bundles what a handler needs for one dispatch; the arguments and the binding are borrowed,
    // not owned.
    ActionContext& context;
    DeviceBinding& binding;
    int argumentCount;
    const ActionValue* arguments;
    ActionValue* result;
    // Replaces the -1 that runDeviceCommand put in *result.
    void answer(int32_t n) { *result = script::makeInteger(n); }
};

using CommandHandler = void (*)(Call& call);

// True when argument `index` is a string equal to `word`, ignoring case.
bool argumentIsWord(Call& call, int index, const char* word) {
    // An argument past the end or of another kind never matches; a null string compares as empty.
    if (call.argumentCount <= index) return false;
    const ActionValue& value = call.arguments[index];
    if (value.kind != script::kString) return false;
    return equalIgnoringAsciiCase(value.string != nullptr ? value.string : "", word);
}

VokWideChar* softKeyLabel(const char* text) {
    // Text is cut to 255 units so the terminator still fits the fixed buffer the host receives.
    auto* label = static_cast<VokWideChar*>(vokMalloc(kSoftKeyLabelUnits * sizeof(VokWideChar)));
    if (label == nullptr) return nullptr;
    const char* source = text != nullptr ? text : "";
    int units = utf8ToUtf16(reinterpret_cast<const uint8_t*>(source), std::strlen(source), label, kSoftKeyLabelUnits - 1);
    label[units] = 0;
    return label;
}

void postOrFree(platform::WindowHandle window, uint32_t message, uintptr_t wParam, SoftKeyLabels* labels) {
    // Once posted, the labels belong to the host; they are freed here only when posting fails.
    if (platform::postMessage(window, message, wParam, reinterpret_cast<intptr_t>(labels))) return;
    if (labels != nullptr) {
        vokFree(labels->left);
        vokFree(labels->right);
        vokFree(labels);
    }
}

platform::WindowHandle hostWindowOf(const DeviceBinding& binding) {
    // A host record decides the window even when its slot is 0; the player's window is used only
    // without a record.
    if (binding.host != nullptr) return binding.host->slot[VOK_HOST_WINDOW];
    return binding.player != nullptr ? binding.player->window : 0;
}

void commandSetSoftKeys(Call& call) {
    SoftKeyLabels* labels = nullptr;
    // Both labels must be strings; otherwise the message is posted with lParam 0 and carries no
    // labels.
    if (call.argumentCount >= 3 && call.arguments[1].kind == script::kString && call.arguments[2].kind == script::kString) {
        labels = static_cast<SoftKeyLabels*>(vokMalloc(sizeof(SoftKeyLabels)));
        if (labels == nullptr) {
            reportAllocationFailure(kAllocSmall);
        } else {
            labels->left = softKeyLabel(call.arguments[1].string);
            labels->right = softKeyLabel(call.arguments[2].string);
            // A label that could not be allocated stays null inside the pair, which the header
            // allows.
            if (labels->left == nullptr || labels->right == nullptr) reportAllocationFailure(kAllocSmall);
        }
    }
    // The answer is 0 whether or not the post succeeded.
    postOrFree(hostWindowOf(call.binding), kMessageSoftKeys, 0, labels);
    call.answer(0);
}

void commandResetSoftKeys(Call& call) {
    // wParam 1 asks the host to reset the labels; no payload travels with it.
    platform::postMessage(hostWindowOf(call.binding), kMessageSoftKeys, 1, 0);
    call.answer(0);
}

void commandHideBackground(Call& call) {
    movie::MoviePlayer* player = call.binding.player;
    // Only the strings TRUE and FALSE, in any case, change anything; a boolean argument is not
    // read here.
    bool hide = argumentIsWord(call, 1, "TRUE");
    bool show = argumentIsWord(call, 1, "FALSE");
    // Only a movie that set a background colour has a background to hide.
    if (player != nullptr && (hide || show) && player->stage.backgroundPriority > 0) {
        player->stage.backgroundHidden = hide ? 1 : 0;
        if (player->render.backgroundChanged != nullptr) player->render.backgroundChanged(player);
    }
    // The answer is -1 in every case, including after a change.
    call.answer(kFailed);
}

void commandFreeMemory(Call& call) {
    platform::MemoryStatus memory;
    call.answer(platform::memoryStatus(&memory) ? clampToInt32(memory.freeKilobytes) : kFailed);
}

void commandTotalMemory(Call& call) {
    platform::MemoryStatus memory;
    call.answer(platform::memoryStatus(&memory) ? clampToInt32(memory.totalKilobytes) : kFailed);
}

void commandQuit(Call& call) {
    // Only the player's flag is set; the answer is null rather than a number.
    if (call.binding.player != nullptr) call.binding.player->quitRequested = 1;
    *call.result = script::makeNull();
}

void commandDateDay(Call& call) { call.answer(platform::localTime().day); }
void commandDateMonth(Call& call) { call.answer(platform::localTime().month); }
void commandDateWeekday(Call& call) { call.answer(platform::localTime().dayOfWeek); }
void commandDateYear(Call& call) { call.answer(platform::localTime().year); }
void commandTimeHours(Call& call) { call.answer(platform::localTime().hour); }
void commandTimeMinutes(Call& call) { call.answer(platform::localTime().minute); }
void commandTimeSeconds(Call& call) { call.answer(platform::localTime().second); }

// The date and time texts: a month outside 1..12 (an hour outside 0..23)
// stores undefined; the answer is 0 either way.
enum class LocaleText { kLongDate, kShortDate, kTime };

void storeLocaleText(Call& call, LocaleText which) {
    platform::LocalTime now = platform::localTime();
    char buffer[64];
    // The month check keeps kMonthNames from being indexed out of range for the long form and
    // applies to both date forms; the time form checks the hour instead.
    bool valid = which == LocaleText::kTime ? now.hour >= 0 && now.hour <= 23 : now.month >= 1 && now.month <= 12;
    if (!valid) {
    } else if (which == LocaleText::kLongDate) {
        // Month 3 picks kMonthNames[2], "March".
        std::snprintf(buffer, sizeof(buffer), "%s %d, %d", kMonthNames[now.month - 1], now.day, now.year);
    } else if (which == LocaleText::kShortDate) {
        std::snprintf(buffer, sizeof(buffer), "%d/%d/%d", now.month, now.day, now.year);
    } else {
        // Minutes and seconds are padded to two digits: hour 9, minute 5, second 0 gives
        // "9:05:00".
        std::snprintf(buffer, sizeof(buffer), "%d:%02d:%02d", now.hour, now.minute, now.second);
    }
    // Undefined is still stored, so the variable becomes undefined instead of keeping its previous
    // text.
    ActionValue text = valid ? formattedString(call.context, buffer) : script::makeUndefined();
    storeVariable(call.context, call.argumentCount, call.arguments, text);
    call.answer(0);
}

void commandLongDate(Call& call) { storeLocaleText(call, LocaleText::kLongDate); }
void commandShortDate(Call& call) { storeLocaleText(call, LocaleText::kShortDate); }
void commandLocaleTime(Call& call) { storeLocaleText(call, LocaleText::kTime); }

void commandTimeZone(Call& call) {
    int32_t bias = 0;
    // When the platform cannot tell, 0 is both stored and answered.
    if (!platform::timeZoneBias(&bias)) bias = 0;
    storeVariable(call.context, call.argumentCount, call.arguments, script::makeInteger(bias));
    // The answer is -1 only when the bias itself is -1; every other bias answers 0.
    call.answer(bias == -1 ? -1 : 0);
}

void commandHundred(Call& call) { call.answer(100); }
void commandZero(Call& call) { call.answer(0); }

void commandVolumeLevel(Call& call) {
    if (call.binding.host == nullptr) {
        call.answer(kFailed);
        return;
    }
    // Only the low 16 bits of the slot count: with integer division 65535 answers 100 and 32768
    // answers 50.
    uint32_t deviceVolume = static_cast<uint32_t>(call.binding.host->slot[VOK_HOST_DEVICE_VOLUME]) & 0xFFFFu;
    call.answer(static_cast<int32_t>(deviceVolume * 100 / 65535));
}

void commandBatteryLevel(Call& call) {
    platform::PowerStatus power;
    call.answer(platform::powerStatus(&power) ? power.batteryPercent : kFailed);
}

void commandPowerSource(Call& call) {
    platform::PowerStatus power;
    call.answer(platform::powerStatus(&power) ? power.source : kFailed);
}

// Commands that store a text and answer 0, or answer -1 when it is not there.
void storeTextOrFail(Call& call, bool known, const char* text) {
    if (!known) {
        call.answer(kFailed);
        return;
    }
    storeVariable(call.context, call.argumentCount, call.arguments, formattedString(call.context, text));
    call.answer(0);
}

void commandLanguage(Call& call) {
    char code[8];
    bool known = platform::languageCode(code, sizeof(code));
    storeTextOrFail(call, known, code);
}

void commandDeviceId(Call& call) {
    // The identity the content database keys its files with; never made here.
    char16_t identity[cdb::kIdentityCapacity];
    // Any result other than Ok answers -1; this flag also keeps the call from creating an
    // identity.
    if (cdb::deviceIdentity(identity, false) != cdb::IdentityResult::Ok) {
        call.answer(kFailed);
        return;
    }
    // Three UTF-8 bytes per UTF-16 unit plus one for the NUL.
    char text[cdb::kIdentityCapacity * 3 + 1];
    int length = utf16ToUtf8(identity, wideLength(identity), text, static_cast<int>(sizeof(text) - 1));
    text[length] = '\0';
    storeTextOrFail(call, true, text);
}

void commandPlatform(Call& call) {
    char name[64];
    bool known = platform::platformName(name, sizeof(name));
    storeTextOrFail(call, known, name);
}

void commandDevice(Call& call) { call.answer(kFailed); }

void commandStartVibrate(Call& call) {
    int32_t times[2] = {0, 0};
    for (int i = 0; i < 2; i++) {
        // A missing or non-numeric argument counts as 0; each time is then kept within 0..5000.
        if (call.argumentCount > i + 1 && !integerOf(call.context, call.arguments[i + 1], &times[i])) times[i] = 0;
        times[i] = clampInteger(times[i], 0, 5000);
    }
    // The second time must exceed the first: (200, 800) goes on, while (800, 200) or no arguments
    // answer 1 without asking the platform.
    if (times[1] <= times[0]) {
        call.answer(1);
        return;
    }
    int32_t repeat = 1;
    // The repeat count defaults to 1 and is kept within 1..3.
    if (call.argumentCount > 3 && !integerOf(call.context, call.arguments[3], &repeat)) repeat = 1;
    repeat = clampInteger(repeat, 1, 3);
    platform::requestVibrate(times[0], times[1], repeat);
    call.answer(0);
}

void commandStopVibrate(Call& call) {
    platform::requestStopVibrate();
    call.answer(0);
}

void commandFullScreen(Call& call) {
    // Any count other than exactly one argument after the name leaves the -1 that runDeviceCommand
    // stored.
    if (call.argumentCount != 2) return;
    const ActionValue& value = call.arguments[1];
    int on = -1;
    // A boolean is read directly and a string must be TRUE or FALSE in any case; anything else
    // also leaves -1.
    if (value.kind == script::kBoolean) on = value.number != 0 ? 1 : 0;
    else if (argumentIsWord(call, 1, "TRUE")) on = 1;
    else if (argumentIsWord(call, 1, "FALSE")) on = 0;
    if (on < 0) return;
    platform::postMessage(hostWindowOf(call.binding), kMessageFullScreen, static_cast<uintptr_t>(on), 0);
    call.answer(0);
}

struct Command {
    const char* name;
    CommandHandler handler;
};

// Names match ignoring ASCII case and the first match handles the command; the maximum levels, the
// signal level and the network status answer fixed numbers.
const Command kCommands[] = {
    {"SetSoftKeys", commandSetSoftKeys},
    {"ResetSoftKeys", commandResetSoftKeys},
    {"HideBackgroundColor", commandHideBackground},
    {"GetFreePlayerMemory", commandFreeMemory},
    {"GetTotalPlayerMemory", commandTotalMemory},
    {"Quit", commandQuit},
    {"GetDateDay", commandDateDay},
    {"GetDateMonth", commandDateMonth},
    {"GetDateWeekday", commandDateWeekday},
    {"GetDateYear", commandDateYear},
    {"GetLocaleLongDate", commandLongDate},
    {"GetLocaleShortDate", commandShortDate},
    {"GetLocaleTime", commandLocaleTime},
    {"GetTimeHours", commandTimeHours},
    {"GetTimeMinutes", commandTimeMinutes},
    {"GetTimeSeconds", commandTimeSeconds},
    {"GetTimeZoneOffset", commandTimeZone},
    {"GetMaxVolumeLevel", commandHundred},
    {"GetVolumeLevel", commandVolumeLevel},
    {"GetMaxBatteryLevel", commandHundred},
    {"GetBatteryLevel", commandBatteryLevel},
    {"GetPowerSource", commandPowerSource},
    {"GetMaxSignalLevel", commandHundred},
    {"GetSignalLevel", commandHundred},
    {"GetNetworkConnectStatus", commandZero},
    {"GetLanguage", commandLanguage},
    {"GetDeviceID", commandDeviceId},
    {"GetPlatform", commandPlatform},
    {"GetDevice", commandDevice},
    {"StartVibrate", commandStartVibrate},
    {"StopVibrate", commandStopVibrate},
    {"FullScreen", commandFullScreen},
};

// ---- Functions ---------------------------------------------------------------

int32_t playerVolume(const DeviceBinding& binding) {
    // The host record's slot wins when there is one; the binding's copy serves only without a
    // record, and __FMSetVolume writes both.
    if (binding.host != nullptr) return static_cast<int32_t>(binding.host->slot[VOK_HOST_PLAYER_VOLUME]);
    return binding.playerVolume;
}

ActionValue systemInfo(ActionContext& context, DeviceBinding& binding, const ActionValue& key) {
    // Keys that are not strings, and strings that match no known key, give undefined.
    if (key.kind != script::kString) return script::makeUndefined();
    const char* name = key.string != nullptr ? key.string : "";
    if (equalIgnoringAsciiCase(name, "runEnvironment")) return formattedString(context, "unknown");
    if (equalIgnoringAsciiCase(name, "incallNumber")) {
        Vector<char> number;
        // No call number from the host gives an empty string rather than undefined.
        return formattedString(context, hostText(binding.host, VOK_HOST_CALL_NUMBER, &number) ? number.data() : "");
    }
    if (equalIgnoringAsciiCase(name, "Profile") || equalIgnoringAsciiCase(name, "RecentProgram") ||
        equalIgnoringAsciiCase(name, "MobileServices")) {
        return formattedString(context, "");
    }
    bool width = equalIgnoringAsciiCase(name, "LCD_width");
    if (width || equalIgnoringAsciiCase(name, "LCD_height")) {
        int32_t w = 0, h = 0;
        // Answers -1 when the binding has no size callback or the callback cannot tell.
        if (binding.screenSize == nullptr || !binding.screenSize(binding.player, &w, &h)) return script::makeInteger(-1);
        return script::makeInteger(width ? w : h);
    }
    // These keys are recognised but answer -1, as a value that cannot be read.
    const char* unknown[] = {"MissedCall", "NewMessages", "KeypadLocked", "BluetoothConnected", "IrDAConnected",
                             "USBConnected"};
    for (const char* candidate : unknown) {
        if (equalIgnoringAsciiCase(name, candidate)) return script::makeInteger(-1);
    }
    return script::makeUndefined();
}

void saveObject(DeviceBinding& binding, int argumentCount, const ActionValue* arguments) {
    // With a name the phone kept nothing, so neither does this: no name from
    // a script ever becomes part of a path.
    if (argumentCount != 1 || arguments[0].kind != script::kObject) return;
    Vector<char> path;
    if (!objectStorePath(binding, &path)) {
        platform::debugOutput("device", "object store: the host names no store file");
        return;
    }
    // Failures are only logged; the script's result stays undefined either way.
    if (!saveObjectStore(path.data(), arguments[0].object)) platform::debugOutput("device", "object store: not saved");
}

ActionValue loadObject(ActionContext& context, DeviceBinding& binding, int argumentCount) {
    // Loading takes no arguments; any argument gives undefined without touching the file.
    if (argumentCount != 0) return script::makeUndefined();
    Vector<char> path;
    if (!objectStorePath(binding, &path)) return script::makeUndefined();
    ScriptObject* object = loadObjectStore(context, path.data());
    if (object == nullptr) return script::makeUndefined();
    // The value handed to the script holds its own reference, taken here before it is wrapped.
    script::retainObject(object);
    return script::makeObjectValue(script::kObject, object);
}

// ---- Host table entries ------------------------------------------------------

void deviceCommandAction(ActionContext* context) {
    // Operands: the count, then that many arguments, the name first.
    ActionValue countValue = script::popValue(*context);
    int32_t count = 0;
    // The count may be an integer or a fixed value, which is truncated here, not rounded as
    // integerOf does.
    if (countValue.kind == script::kInteger) count = countValue.number;
    else if (countValue.kind == script::kFixed) count = script::truncateFixed(countValue.number);
    script::releaseValue(*context, countValue);
    if (count < 0) count = 0;
    // A count larger than the stack holds is cut to what is there, so popping never runs past the
    // bottom.
    if (static_cast<uint32_t>(count) > context->stackTop) count = static_cast<int32_t>(context->stackTop);
    Vector<ActionValue> arguments;
    // Values are popped even when the buffer could not be reserved, so the operands leave the
    // stack in both cases; without the buffer they are released at once.
    bool held = arguments.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; i++) {
        ActionValue value = script::popValue(*context);
        // The first value popped after the count is the command name, which becomes arguments[0].
        if (held) (void)arguments.push(value);
        else script::releaseValue(*context, value);
    }
    ActionValue result = script::makeInteger(kFailed);
    if (held) {
        runDeviceCommand(*context, count, arguments.data(), &result);
        // The handler only borrows the arguments, so they are released here once it returns.
        for (ActionValue& value : arguments) script::releaseValue(*context, value);
    } else {
        reportAllocationFailure(kAllocActionEngine);
        // Running out of memory aborts the action list; -1 is still pushed as the answer.
        context->abortFlag = true;
    }
    // When the push fails the result is released so an owned string in it is freed.
    if (!script::pushValue(*context, result)) script::releaseValue(*context, result);
}

bool hostCallGlobalFunction(ActionContext* context, const char* name, int argumentCount, ActionValue* arguments,
                            ActionValue* result) {
    return callDeviceFunction(*context, name, argumentCount, arguments, result);
}

bool hostReadCapability(ActionContext* context, const char* name, ActionValue* out) {
    return readDeviceCapability(*context, name, out);
}

bool hostDeviceUrl(ActionContext* context, int slot) {
    const script::PendingUrl& request = context->pending[slot];
    return runDeviceUrl(*context, request.url, request.target);
}

void setDefaultInCall(DeviceBinding& binding, int value) {
    // Only while a call is in progress does the flag mean anything.
    if (binding.host == nullptr || binding.host->slot[VOK_HOST_CALL_NUMBER] == 0) return;
    // Values other than 0 and 1 are ignored.
    if (value == 0 || value == 1) binding.host->slot[VOK_HOST_IN_CALL_DEFAULT] = static_cast<uintptr_t>(value);
}

} // namespace

bool attachDeviceServices(ActionContext& context, movie::MoviePlayer* player, VokHostContext* host,
                          bool (*screenSize)(movie::MoviePlayer*, int32_t*, int32_t*)) {
    // allocZeroed leaves every field zero before the ones below are set.
    auto* binding = allocZeroed<DeviceBinding>(kAllocActionEngine);
    if (binding == nullptr) return false;
    binding->player = player;
    binding->host = host;
    binding->screenSize = screenSize;
    // Volume starts at 100 percent until __FMSetVolume changes it.
    binding->playerVolume = 100;
    // Each host entry below finds the binding again through deviceBindingOf, so it must be stored
    // with them.
    context.host.device = binding;
    context.host.deviceCommand = deviceCommandAction;
    context.host.callGlobalFunction = hostCallGlobalFunction;
    context.host.readCapability = hostReadCapability;
    context.host.deviceUrl = hostDeviceUrl;
    return true;
}

void detachDeviceServices(ActionContext& context) {
    // The entries are cleared with the binding, so later lookups find no binding and nothing
    // points at freed memory.
    vokFree(context.host.device);
    context.host.device = nullptr;
    context.host.deviceCommand = nullptr;
    context.host.callGlobalFunction = nullptr;
    context.host.readCapability = nullptr;
    context.host.deviceUrl = nullptr;
}

void releaseMessagePayload(const platform::Message& message) {
    // Labels travel only with wParam 0 and a non-zero lParam; a reset (wParam 1) or a post without
    // labels carries nothing to free.
    if (message.message == kMessageSoftKeys && message.wParam == 0 && message.lParam != 0) {
        auto* labels = reinterpret_cast<SoftKeyLabels*>(message.lParam);
        vokFree(labels->left);
        vokFree(labels->right);
        vokFree(labels);
    } else if (message.message == kMessageOpenUrl && message.wParam != 0) {
        // The URL copy rides in wParam, not in lParam.
        vokFree(reinterpret_cast<void*>(message.wParam));
    }
}

DeviceBinding* deviceBindingOf(const ActionContext& context) { return static_cast<DeviceBinding*>(context.host.device); }

void runDeviceCommand(ActionContext& context, int argumentCount, const ActionValue* arguments, ActionValue* result) {
    *result = script::makeInteger(kFailed);
    DeviceBinding* binding = deviceBindingOf(context);
    // A missing binding, no arguments or a null name answers -1.
    if (binding == nullptr || argumentCount < 1 || arguments[0].kind == script::kNull) return;
    char* name = script::toStringValue(context, arguments[0]);
    if (name == nullptr) return;
    bool known = false;
    for (const Command& command : kCommands) {
        // Names match ignoring ASCII case: "quit" runs Quit.
        if (equalIgnoringAsciiCase(name, command.name)) {
            Call call{context, *binding, argumentCount, arguments, result};
            command.handler(call);
            known = true;
            break;
        }
    }
    // Known and unknown names are both logged, after the handler has run.
    logDevice(known ? "command" : "unknown command", name, nullptr);
    vokFree(name);
}

bool callDeviceFunction(ActionContext& context, const char* name, int argumentCount, ActionValue* arguments,
                        ActionValue* result) {
    DeviceBinding* binding = deviceBindingOf(context);
    if (binding == nullptr || name == nullptr) return false;
    *result = script::makeUndefined();
    if (equalIgnoringAsciiCase(name, "__FMDial")) {
        if (argumentCount >= 1) {
            char* number = script::toStringValue(context, arguments[0]);
            // Dialling and text messages are only requested from the platform; the outcome never
            // reaches the script.
            if (number != nullptr) (void)platform::requestDial(number);
            vokFree(number);
        }
    } else if (equalIgnoringAsciiCase(name, "__FMSendSms")) {
        if (argumentCount >= 2) {
            char* number = script::toStringValue(context, arguments[0]);
            char* text = script::toStringValue(context, arguments[1]);
            if (number != nullptr && text != nullptr) (void)platform::requestSms(number, text);
            vokFree(number);
            vokFree(text);
        }
    } else if (equalIgnoringAsciiCase(name, "__FMSetVolume")) {
        int32_t level = 0;
        if (argumentCount >= 1 && integerOf(context, arguments[0], &level)) {
            // The level is kept within 0..100, stored in the binding and the host record, and
            // passed to the player's sound hook, so __FMGetVolume reads it back.
            level = clampInteger(level, 0, 100);
            binding->playerVolume = level;
            if (binding->host != nullptr) binding->host->slot[VOK_HOST_PLAYER_VOLUME] = static_cast<uintptr_t>(level);
            movie::MoviePlayer* player = binding->player;
            if (player != nullptr && player->sound.setVolume != nullptr) player->sound.setVolume(player, level);
        }
    } else if (equalIgnoringAsciiCase(name, "__FMGetVolume")) {
        *result = script::makeInteger(playerVolume(*binding));
    } else if (equalIgnoringAsciiCase(name, "__FMVibrate")) {
        // A fixed request: times 0 and 1000 with one repeat, in the same form StartVibrate builds.
        platform::requestVibrate(0, 1000, 1);
    } else if (equalIgnoringAsciiCase(name, "__FMGetSysinfo")) {
        if (argumentCount >= 1) *result = systemInfo(context, *binding, arguments[0]);
    } else if (equalIgnoringAsciiCase(name, "__FMLoadObject")) {
        *result = loadObject(context, *binding, argumentCount);
    } else if (equalIgnoringAsciiCase(name, "__FMSaveObject")) {
        saveObject(*binding, argumentCount, arguments);
    } else if (equalIgnoringAsciiCase(name, "UMenu_load") || equalIgnoringAsciiCase(name, "UMenu_cancel")) {
        // Loading or cancelling a menu clears the acknowledgement that UMenu_finished reports.
        if (binding->player != nullptr) binding->player->menuFinished = 0;
    } else if (equalIgnoringAsciiCase(name, "UMenu_finished")) {
        *result = script::makeBoolean(binding->player != nullptr && binding->player->menuFinished != 0);
    } else if (equalIgnoringAsciiCase(name, "fscommandM")) {
        // fscommandM passes its arguments unchanged, so its first argument is the command name.
        runDeviceCommand(context, argumentCount, arguments, result);
    } else {
        return false;
    }
    // Only recognised functions reach the log; unknown names have already returned false.
    logDevice("function", name, nullptr);
    return true;
}

bool readDeviceCapability(ActionContext& context, const char* name, ActionValue* out) {
    DeviceBinding* binding = deviceBindingOf(context);
    if (binding == nullptr || name == nullptr) return false;
    if (equalIgnoringAsciiCase(name, "$version")) {
        Vector<char> version;
        *out = hostText(binding->host, VOK_HOST_VERSION_TEXT, &version) ? formattedString(context, version.data())
                                                                         : script::makeUndefined();
        return true;
    }
    struct Capability {
        const char* name;
        bool present;
    };
    // What this player can do: compound and MIDI sound, text messages,
    // loading data and four-way key navigation.
    const Capability capabilities[] = {
        {"_capCompoundSound", true}, {"_capEmail", false}, {"_capMMS", false},     {"_capSMS", true},
        {"_capStreamSound", false},  {"_capMFi", false},   {"_capMIDI", true},     {"_capSMAF", false},
        {"_capLoadData", true},      {"_cap4WayKeyAS", true},
    };
    for (const Capability& capability : capabilities) {
        if (equalIgnoringAsciiCase(name, capability.name)) {
            *out = capability.present ? script::makeInteger(1) : script::makeUndefined();
            return true;
        }
    }
    return false;
}

bool runDeviceUrl(ActionContext& context, const char* url, const char* target) {
    static const char kPrefix[] = "FSCommand:";
    // The prefix is matched ignoring case; any other URL is left to the caller.
    if (url == nullptr || !startsWithIgnoringAsciiCase(url, kPrefix)) return false;
    DeviceBinding* binding = deviceBindingOf(context);
    // Without a binding the URL is still reported as handled, and nothing else happens.
    if (binding == nullptr) return true;
    // sizeof counts the NUL, so the command starts 10 characters in: "FSCommand:rotate" gives
    // "rotate".
    const char* command = url + sizeof(kPrefix) - 1;
    const char* argument = target != nullptr ? target : "";
    logDevice("FSCommand", command, argument);
    if (equalIgnoringAsciiCase(command, "exec")) {
        struct Application {
            const char* name;
            int code;
        };
        const Application applications[] = {{"telephone", platform::kAppDialler},
                                            {"camera", platform::kAppCamera},
                                            {"message", platform::kAppMessages},
                                            {"contact", platform::kAppContacts}};
        // "wap" is checked apart from the table below; both checks run, but no argument matches
        // both.
        if (equalIgnoringAsciiCase(argument, "wap")) {
            // No address: the browser's start page.
            platform::postMessage(hostWindowOf(*binding), kMessageOpenUrl, 0, 0);
        }
        for (const Application& application : applications) {
            if (equalIgnoringAsciiCase(argument, application.name)) (void)platform::requestLaunch(application.code);
        }
    } else if (equalIgnoringAsciiCase(command, "rotate")) {
        platform::postMessage(hostWindowOf(*binding), kMessageCommand, kCommandRotate, 0);
    } else if (equalIgnoringAsciiCase(command, "defaultincall")) {
        // Any other argument changes nothing.
        if (equalIgnoringAsciiCase(argument, "on")) setDefaultInCall(*binding, 1);
        else if (equalIgnoringAsciiCase(argument, "off")) setDefaultInCall(*binding, 0);
    }
    // "changedisplaymode" asks for a display mode a desktop window does not
    // have; "quitfocuse" and "updatelist" are taken and need nothing; other
    // commands are dropped. None of them is a load.
    return true;
}

bool objectStorePath(const DeviceBinding& binding, Vector<char>* path) {
    Vector<char> base;
    // A missing or empty host text means there is no store file.
    if (!hostText(binding.host, VOK_HOST_STORE_PATH, &base) || base.data()[0] == '\0') return false;
    size_t length = std::strlen(base.data());
    // Five more bytes hold ".dat" and its NUL: base "save" becomes "save.dat".
    if (!path->resize(length + 5)) return false;
    std::memcpy(path->data(), base.data(), length);
    std::memcpy(path->data() + length, ".dat", 5);
    return true;
}

} // namespace vok::device
