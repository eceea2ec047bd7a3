// What the tool does when a movie asks the phone to dial, send a text
// message, start one of its applications or show a message box: it says so
// on stderr (and to a viewer's status bar) and does nothing else. A desktop
// never places calls or sends messages; the lines show what the movie would
// have done on a phone.
#include "device_requests.h"

#include <cstdarg>
#include <cstdio>

#include "platform/device_services.h"

namespace vok::tool {
namespace {

struct Sink {
    void (*show)(void* context, const char* line);
    void* context;
};
Sink sink;

void report(const char* format, ...) {
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof(line), format, arguments);
    va_end(arguments);
    std::fprintf(stderr, "%s\n", line);
    if (sink.show != nullptr) sink.show(sink.context, line);
}

void printDial(void*, const char* number, int) { report("dial %s requested", number); }
void printSms(void*, const char* number, const char* text) { report("SMS to %s requested: %s", number, text); }

void printLaunch(void*, int application) {
    const char* name = platform::phoneApplicationName(application);
    report("launch %s requested", name != nullptr ? name : "?");
}

void printMessageBox(void*, const char* text, const char* caption) {
    report("message box requested: %s: %s", caption, text);
}

// With two cards the first one is taken, as the phone's dialog preselects it.
int chooseFirstCard(void*) { return 1; }

void printVibrate(void*, int onMs, int offMs, int repeats) {
    report("vibrate %d/%d ms x%d requested", onMs, offMs, repeats);
}

void printStopVibrate(void*) { report("stop vibrating requested"); }

} // namespace

void installDeviceRequestPrinter(void (*show)(void* context, const char* line), void* context) {
    sink = Sink{show, context};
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
