// The player instance's inner steps: loading level 0, the frame timer, the
// buffer clear and the update rectangle.
#include "host/player.h"

#include <cstring>

#include "movie/stream_reader.h"
#include "util/memory.h"

namespace vok {

namespace {

constexpr int kTagEnd = 0;
constexpr int kTagShowFrame = 1;
constexpr int kTagSetBackgroundColour = 9;
constexpr int kTagDescription = 203;

// Reads up to four description lines, each ended by a line feed or the
// terminator; an empty run at the end of the text gives no line, and after
// the terminator no further lines are read.
void storeDescriptionLines(PlayerInstance* player, const uint8_t* body, int32_t length) {
    if (player->descriptionLines[0] != nullptr) return;
    int32_t units = length / 2;
    auto unitAt = [&](int32_t i) { return static_cast<uint16_t>(body[i * 2] | body[i * 2 + 1] << 8); };
    int32_t lineStart = 0;
    for (int line = 0; line < kDescriptionLineCount && lineStart < units; line++) {
        int32_t end = lineStart;
        while (end < units && unitAt(end) != 0 && unitAt(end) != 0x000A) end++;
        bool textEnds = end >= units || unitAt(end) == 0;
        if (textEnds && end == lineStart) return;
        auto* text = static_cast<VokWideChar*>(vokMalloc((end - lineStart + 1) * sizeof(VokWideChar)));
        if (text == nullptr) {
            reportAllocationFailure(kAllocSmall);
            return;
        }
        for (int32_t i = lineStart; i < end; i++) text[i - lineStart] = unitAt(i);
        text[end - lineStart] = 0;
        player->descriptionLines[line] = text;
        if (textEnds) return;
        lineStart = end + 1;
    }
}

void offerBackgroundColour(PlayerInstance* player, ColourWord colour, int priority) {
    if (priority <= player->backgroundPriority) return;
    player->backgroundColour = colour | 0xFF000000u;
    player->backgroundPriority = priority;
}

// Walks the tags of frame 0 for the values the host sees before playing.
void buildFirstFrame(PlayerInstance* player) {
    RootMovie& root = player->root;
    StreamReader reader{};
    readerInit(reader, root.bytes, static_cast<int32_t>(root.length), static_cast<int32_t>(root.header.firstTagOffset),
               static_cast<int32_t>(root.length));
    for (;;) {
        int32_t code = readTagHeader(reader, static_cast<int32_t>(root.length));
        if (code < 0 || code == kTagEnd || code == kTagShowFrame) break;
        if (code == kTagSetBackgroundColour) {
            offerBackgroundColour(player, readColour(reader, false), 1);
        } else if (code == kTagDescription) {
            storeDescriptionLines(player, root.bytes + reader.position, reader.tagEnd - reader.position);
        }
        reader.position = reader.tagEnd;
    }
}

uint16_t packPixel16(int format, ColourWord colour) {
    uint32_t red = colour & 0xFF, green = colour >> 8 & 0xFF, blue = colour >> 16 & 0xFF;
    if (format == kPixelFormat444) return static_cast<uint16_t>((red >> 4) << 8 | (green >> 4) << 4 | blue >> 4);
    if (format == kPixelFormat565) return static_cast<uint16_t>((red & 0xF8) << 8 | (green & 0xFC) << 3 | blue >> 3);
    return static_cast<uint16_t>((red >> 3) << 10 | (green >> 3) << 5 | blue >> 3);
}

} // namespace

ProcessState& processState() {
    static ProcessState state;
    return state;
}

platform::WindowHandle hostWindow() {
    VokHostContext* host = processState().hostContext;
    return host != nullptr ? host->slot[VOK_HOST_WINDOW] : 0;
}

int pixelFormatForBits(int bitsPerPixel) {
    switch (bitsPerPixel) {
    case 1: return kPixelFormat1;
    case 4: return kPixelFormat4;
    case 8: return kPixelFormatPalette8;
    case 12: return kPixelFormat444;
    case 16: return kPixelFormat555;
    case 24: return kPixelFormatBgr24;
    case 32: return kPixelFormatArgb32;
    default: return -1;
    }
}

bool loadInitialMovie(PlayerInstance* player, const uint8_t* data, uint32_t length) {
    RootMovie& root = player->root;
    root.bytes = static_cast<uint8_t*>(vokMalloc(length));
    if (root.bytes == nullptr) {
        reportAllocationFailure(kAllocInstance);
        return false;
    }
    std::memcpy(root.bytes, data, length);
    root.length = length;
    if (!parseMovieHeader(root.bytes, root.length, &root.header)) return true; // loaded, never ready
    root.currentFrame = 0;
    root.playing = true;
    buildFirstFrame(player);
    player->clock.movieReady = true;
    return true;
}

void releasePlayer(PlayerInstance* player) {
    for (VokWideChar*& line : player->descriptionLines) {
        if (line != nullptr) vokFree(line);
        line = nullptr;
    }
    if (player->baseUrl != nullptr) vokFree(player->baseUrl);
    if (player->root.bytes != nullptr) vokFree(player->root.bytes);
    vokFree(player);
}

void startFrameTimer(PlayerInstance* player) {
    if (!player->clock.movieReady) return;
    ProcessState& state = processState();
    uint32_t period = player->root.header.frameIntervalMs / 10;
    if (period == 0) period = 1;
    state.frameTimerId = platform::setTimer(hostWindow(), VOK_FRAME_TIMER_ID, period);
    state.frameTimerPeriod = period;
    if (state.hostContext != nullptr) state.hostContext->slot[VOK_HOST_TIMER_PERIOD] = period;
    player->clock.timerRunning = state.frameTimerId != 0;
    player->clock.nextDue = platform::tickCount();
}

void stopFrameTimer() {
    ProcessState& state = processState();
    if (state.frameTimerId != 0) platform::killTimer(hostWindow(), state.frameTimerId);
    state.frameTimerId = 0;
    if (state.currentInstance != nullptr) state.currentInstance->clock.timerRunning = false;
}

bool frameTick(PlayerInstance* player, bool force) {
    if (!player->clock.movieReady || player->clock.runGuard != 0) return false;
    uint32_t now = platform::tickCount();
    if (!force && static_cast<int32_t>(now - player->clock.nextDue) < 0) return false;
    player->clock.nextDue = now + player->root.header.frameIntervalMs;
    RootMovie& root = player->root;
    if (root.playing && root.header.frameCount > 1) {
        root.currentFrame = (root.currentFrame + 1) % root.header.frameCount;
    }
    return true;
}

void clearBufferToBackground(PlayerInstance* player) {
    FrameBufferDescriptor& buffer = player->frameBuffer;
    if (buffer.pixels == nullptr || buffer.width <= 0 || buffer.height <= 0) return;
    ColourWord colour = player->backgroundColour;
    uint8_t red = colour & 0xFF, green = colour >> 8 & 0xFF, blue = colour >> 16 & 0xFF;
    for (int y = 0; y < buffer.height; y++) {
        uint8_t* row = buffer.pixels + static_cast<ptrdiff_t>(y) * buffer.pitch;
        switch (buffer.bytesPerPixel) {
        case 2: {
            uint16_t pixel = packPixel16(buffer.pixelFormat, colour);
            for (int x = 0; x < buffer.width; x++) {
                row[x * 2] = static_cast<uint8_t>(pixel);
                row[x * 2 + 1] = static_cast<uint8_t>(pixel >> 8);
            }
            break;
        }
        case 3:
            for (int x = 0; x < buffer.width; x++) {
                row[x * 3] = blue;
                row[x * 3 + 1] = green;
                row[x * 3 + 2] = red;
            }
            break;
        case 4:
            for (int x = 0; x < buffer.width; x++) {
                row[x * 4] = blue;
                row[x * 4 + 1] = green;
                row[x * 4 + 2] = red;
                row[x * 4 + 3] = 0xFF;
            }
            break;
        default:
            break; // palette formats need a colour table; nothing to clear with
        }
    }
}

void redrawEverything(PlayerInstance* player) {
    clearBufferToBackground(player);
    addToUpdateRectangle(player, 0, 0, player->frameBuffer.width, player->frameBuffer.height);
}

void addToUpdateRectangle(PlayerInstance* player, int left, int top, int right, int bottom) {
    FrameBufferDescriptor& buffer = player->frameBuffer;
    if (right <= left || bottom <= top) return;
    if (buffer.updateWidth == 0 || buffer.updateHeight == 0) {
        buffer.updateLeft = left;
        buffer.updateTop = top;
        buffer.updateWidth = right - left;
        buffer.updateHeight = bottom - top;
        return;
    }
    int newLeft = left < buffer.updateLeft ? left : buffer.updateLeft;
    int newTop = top < buffer.updateTop ? top : buffer.updateTop;
    int oldRight = buffer.updateLeft + buffer.updateWidth;
    int oldBottom = buffer.updateTop + buffer.updateHeight;
    buffer.updateLeft = newLeft;
    buffer.updateTop = newTop;
    buffer.updateWidth = (right > oldRight ? right : oldRight) - newLeft;
    buffer.updateHeight = (bottom > oldBottom ? bottom : oldBottom) - newTop;
}

} // namespace vok
