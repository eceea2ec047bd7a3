// What the tool does when a movie asks the phone to dial, send a text
// message, start one of its applications or show a message box: it says so
// on stderr and does nothing else. A desktop never places calls or sends
// messages; the lines show what the movie would have done on a phone.
#include "device_requests.h"

#include <cstdio>

#include "platform/device_services.h"

namespace vok::tool {
namespace {

void printDial(void*, const char* number, int) { std::fprintf(stderr, "dial %s requested\n", number); }

void printSms(void*, const char* number, const char* text) {
    std::fprintf(stderr, "SMS to %s requested: %s\n", number, text);
}

void printLaunch(void*, int application) {
    const char* name = platform::phoneApplicationName(application);
    std::fprintf(stderr, "launch %s requested\n", name != nullptr ? name : "?");
}

void printMessageBox(void*, const char* text, const char* caption) {
    std::fprintf(stderr, "message box requested: %s: %s\n", caption, text);
}

// With two cards the first one is taken, as the phone's dialog preselects it.
int chooseFirstCard(void*) { return 1; }

void printVibrate(void*, int onMs, int offMs, int repeats) {
    std::fprintf(stderr, "vibrate %d/%d ms x%d requested\n", onMs, offMs, repeats);
}

void printStopVibrate(void*) { std::fputs("stop vibrating requested\n", stderr); }

} // namespace

void installDeviceRequestPrinter() {
    platform::DeviceRequestHandlers handlers{};
    handlers.dial = printDial;
    handlers.sendSms = printSms;
    handlers.launch = printLaunch;
    handlers.messageBox = printMessageBox;
    handlers.chooseSimCard = chooseFirstCard;
    handlers.vibrate = printVibrate;
    handlers.stopVibrate = printStopVibrate;
    platform::setDeviceRequestHandlers(&handlers);
}

} // namespace vok::tool
