// The caption track (vendor tag 202) and its clock.
//
// The device tune player drives the clock through event 0xA00 (start, stop,
// pause, continue). Every render computes which entries are shown on the two
// lines and how much of the current one is highlighted; drawing that with
// device text is a separate step (the text layer), so the computation here is
// pure and testable.
//
// Times are milliseconds. Texts are UTF-16, owned by the caption object.
#pragma once

#include <cstdint>

namespace vok::movie {

constexpr int32_t kMaxCaptionEntries = 200;
constexpr int32_t kCaptionLineUnits = 32;

struct CaptionEntry {
    int32_t start;       // ms
    int32_t end;         // ms
    uint32_t colour;     // red bits 0-7, green 8-15, blue 16-23
    char16_t* text;      // owned, terminated
    int32_t length;      // units, "~" included
};

struct CaptionLine {
    int32_t entry;                       // -1: empty
    char16_t text[kCaptionLineUnits];    // entry text without "~", cut to the buffer
    int32_t length;
    int32_t highlighted;                 // leading units drawn highlighted
};

struct Caption {
    CaptionEntry* entries;
    int32_t count;
    // Clock.
    uint32_t baseTick;
    uint8_t hasBase;
    uint32_t pauseTick;
    uint8_t stopped;
    // Display state.
    int32_t current;
    int32_t upper;       // entry index in the upper slot, -1 empty
    int32_t lower;
    CaptionLine lines[2];
    // Device font (platform::DeviceFont, owned; made by the renderer for the
    // buffer size it was measured on).
    void* font;
    int32_t fontHeight;
    int32_t spaceWidth;
    int32_t fontBufferWidth, fontBufferHeight;
};

// Reads a tag-202 body into `caption` (entries replaced). Returns false when
// the count is above 200 (the caller discards the object) or memory ran out.
[[nodiscard]] bool readCaptionTrack(Caption& caption, const uint8_t* body, int32_t length);
void captionRelease(Caption& caption);
void destroyCaption(Caption* caption);

// Clock notifications (event 0xA00 states 2 to 5).
void captionClockNotify(Caption& caption, int32_t state, uint32_t now);

// Recomputes the shown lines for the current tick. Returns false when
// nothing is to be drawn (both lines cleared).
bool updateCaption(Caption& caption, uint32_t now);

// Geometry of the caption band for a buffer and a movie frame size (pixels).
struct CaptionBand {
    int32_t left, top, right, bottom;     // band in pixels
    int32_t upperLeft, upperTop, upperBottom;
    int32_t fittedWidth, fittedHeight, offsetX, offsetY;
};
CaptionBand captionBand(int32_t bufferWidth, int32_t bufferHeight, int32_t movieWidth, int32_t movieHeight,
                        int32_t fontHeight);

// Font height for a buffer: from min(width * 12 / 176, height * 12 / 208)
// down until the 20-letter sample fits the width; 12 without a buffer or a
// measuring function. `measure` gives the width in pixels of `text` at `height`.
int32_t captionFontHeight(int32_t bufferWidth, int32_t bufferHeight,
                          int32_t (*measure)(void* context, const char16_t* text, int32_t length, int32_t height),
                          void* context);

} // namespace vok::movie
