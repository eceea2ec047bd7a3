// Fuzzed HTTP answers (header block and body, in fuzzed piece sizes)
// through the scripted transport into a download manager, whose callback
// asks every info level with short and long buffers and collects the body
// with the built-in client's cap; then the content type is classified as
// the built-in client does. The run must end with exactly one final event.
//
// Input: byte 0 picks the piece size, byte 1 bit 0 a short body; then the
// header block up to the first blank line; the rest is the body.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <thread>

#include "host/load_client.h"
#include "platform/internet.h"
#include "platform/platform.h"
#include "vok.h"

namespace {

int finals = 0;
size_t received = 0;

int32_t onEvent(VokHttpManager*, int32_t event, intptr_t, intptr_t second, int32_t) {
    if (event == VOK_HTTP_HEADERS) {
        static const int32_t levels[] = {VOK_QUERY_CONTENT_TYPE, VOK_QUERY_CONTENT_LENGTH, VOK_QUERY_STATUS_CODE,
                                         VOK_QUERY_RAW_HEADERS, VOK_QUERY_RAW_HEADERS_CRLF};
        for (int32_t level : levels) {
            for (int32_t flag : {int32_t{0}, int32_t{VOK_QUERY_FLAG_NUMBER}}) {
                VokWideChar buffer[512];
                int32_t length = 6;
                int32_t index = 0;
                if (QueryRequestInfo(level | flag, buffer, &length, &index) == 0 && length > 0 &&
                    static_cast<size_t>(length) <= sizeof buffer) {
                    QueryRequestInfo(level | flag, buffer, &length, nullptr);
                }
                if (level == VOK_QUERY_CONTENT_TYPE && flag == 0) {
                    length = sizeof buffer;
                    if (QueryRequestInfo(level, buffer, &length, nullptr) == 1) {
                        char narrow[512];
                        int32_t units = length / 2;
                        for (int32_t i = 0; i < units; i++) narrow[i] = static_cast<char>(buffer[i]);
                        narrow[units] = '\0';
                        int32_t code = vok::loadContentTypeCode(narrow);
                        if (code < 1 || code > 5) abort();
                    }
                }
            }
        }
        return 0;
    }
    if (event == VOK_HTTP_DATA) {
        received += static_cast<size_t>(second);
        return received > vok::kMaxLoadedVariablesBytes ? -1 : 0;
    }
    if (event != VOK_HTTP_DIALLING && event != VOK_HTTP_CONNECTED && event != VOK_HTTP_SENDING) finals++;
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > (1 << 16)) return 0;
    size_t piece = 1 + data[0] * 37u;
    bool shortBody = (data[1] & 1) != 0;
    const char* text = reinterpret_cast<const char*>(data + 2);
    size_t rest = size - 2;
    size_t headerLength = rest;
    for (size_t i = 0; i + 3 < rest; i++) {
        if (std::memcmp(text + i, "\r\n\r\n", 4) == 0) {
            headerLength = i + 4;
            break;
        }
    }
    vok::platform::setScriptedResponse(text, headerLength, data + 2 + headerLength, rest - headerLength, piece, shortBody);
    vok::platform::setInternetTransport(&vok::platform::scriptedTransport());
    vok::platform::useFakeClock(1000);
    finals = 0;
    received = 0;
    const int32_t params[3] = {0, 60000, 0};
    VokHttpManager* manager = InitHttpDownload(params, onEvent);
    if (manager == nullptr) return 0;
    static const VokWideChar url[] = u"http://fuzz.invalid/x";
    VokHttpRequest request{};
    request.url = url;
    AddRequest(manager, &request);
    // The clock stands still, so no time-out can fire: the workers' wake-ups
    // alone drive the steps, whatever the scheduling.
    for (int turn = 0; turn < 100000 && finals == 0; turn++) {
        VokPumpMessages(0);
        if (finals == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    if (finals != 1) abort();
    CloseHttpDownload(manager);
    vok::platform::resetMessagesAndTimers();
    return 0;
}
