// VokPumpMessages: the library's message loop for hosts without a window
// system (the vok tool, tests, headless hosts). One wait for the next due
// timer or posted message, then everything else that is due right now, each
// delivered to its owner: a download manager's timer to its tick, the frame
// timer of the current player to VokHandleEvent as event 0x900, and posted
// host messages to the host's message callback.
#include "host/player.h"
#include "net/download_manager.h"
#include "platform/platform.h"

namespace vok {
namespace {

// More than this many in one call would starve the caller (a callback that
// posts a message for every message it receives).
constexpr int kMostPerPump = 256;

VokMessageCallback messageCallback;
void* messageCallbackUser;

void deliverMessage(const platform::Message& message) {
    if (net::handleManagerTimer(message)) return;
    if (message.message == platform::kTimerMessage) {
        PlayerInstance* current = processState().currentInstance;
        if (message.wParam == VOK_FRAME_TIMER_ID && current != nullptr && message.window == current->movie.window) {
            VokHandleEvent(static_cast<VokPlayer*>(current), VOK_EVENT_FRAME_TICK, 0, 0);
        }
        return;
    }
    if (messageCallback != nullptr) {
        messageCallback(message.window, message.message, message.wParam, message.lParam, messageCallbackUser);
    }
}

} // namespace
} // namespace vok

extern "C" {

VOK_API void VokSetMessageCallback(VokMessageCallback callback, void* user) {
    vok::messageCallback = callback;
    vok::messageCallbackUser = user;
}

VOK_API int VokPumpMessages(unsigned timeoutMs) {
    vok::platform::Message message;
    if (!vok::platform::waitMessage(&message, timeoutMs)) return 0;
    int handled = 0;
    do {
        vok::deliverMessage(message);
        handled++;
    } while (handled < vok::kMostPerPump && vok::platform::nextMessage(&message));
    return handled;
}

} // extern "C"
