// The caption track and its clock (see caption.h).
#include "movie/caption.h"

#include <cstring>

#include "movie/stream_reader.h"
#include "platform/device_text.h"
#include "util/memory.h"

namespace vok::movie {

namespace {

// Marker units are dropped from the shown text but still count in an entry's length and in the
// highlight position.
constexpr char16_t kHighlightMarker = u'~';

void clearLines(Caption& caption) {
    caption.upper = -1;
    caption.lower = -1;
    for (CaptionLine& line : caption.lines) {
        line.entry = -1;
        line.length = 0;
        line.highlighted = 0;
    }
}

// The line of `entry`: its text without "~", cut to the line buffer, and the
// highlighted part when it is the current entry.
void fillLine(CaptionLine& line, const Caption& caption, int32_t entry, bool current, int32_t elapsed) {
    line.entry = entry;
    line.length = 0;
    line.highlighted = 0;
    // The line is emptied first, so an index of -1 or one out of range leaves an empty line.
    if (entry < 0 || entry >= caption.count) return;
    const CaptionEntry& source = caption.entries[entry];
    int32_t highlightUnits = 0;
    // The highlight grows linearly with time. Start 1000, end 3000, elapsed 2000 and length 10
    // give 10 * 1000 / 2000 = 5 units. An entry with no duration is fully highlighted, and lines
    // that are not current get no highlight.
    if (current) {
        int64_t duration = static_cast<int64_t>(source.end) - source.start;
        int64_t into = static_cast<int64_t>(elapsed) - source.start;
        if (duration <= 0) {
            highlightUnits = source.length;
        } else {
            if (into > duration) into = duration;
            if (into < 0) into = 0;
            highlightUnits = static_cast<int32_t>(source.length * into / duration);
        }
    }
    for (int32_t i = 0; i < source.length; i++) {
        if (source.text[i] == kHighlightMarker) continue;
        if (line.length == kCaptionLineUnits) break;
        line.text[line.length++] = source.text[i];
        // highlighted ends as the number of copied units whose source index lies below
        // highlightUnits; units past kCaptionLineUnits are cut off.
        if (i < highlightUnits) line.highlighted = line.length;
    }
}

bool matches(const Caption& caption, int32_t index, int32_t elapsed) {
    const CaptionEntry& entry = caption.entries[index];
    if (entry.start > elapsed) return false;
    if (entry.end > elapsed) return true;
    // After its end an entry still matches until the next one starts, so a gap keeps the earlier
    // text on screen; the last entry stops matching at its end.
    return index + 1 < caption.count && caption.entries[index + 1].start > elapsed;
}

} // namespace

bool readCaptionTrack(Caption& caption, const uint8_t* body, int32_t length) {
    StreamReader reader{};
    readerInit(reader, body, length, 0, length);
    uint16_t count = read16(reader);
    // The count is checked before the old entries are released, so a rejected count leaves the
    // caption untouched. An allocation failure just below leaves it released and empty.
    if (reader.overrun || count > kMaxCaptionEntries) return false;
    captionRelease(caption);
    if (count > 0) {
        caption.entries = allocZeroed<CaptionEntry>(kAllocCaption, count);
        if (caption.entries == nullptr) return false;
    }
    int32_t read = 0;
    while (read < count && bytesRemaining(reader) > 0) {
        CaptionEntry& entry = caption.entries[read];
        // Times are stored as signed 16-bit counts of 100 ms, so a stored 25 becomes 2500 ms.
        entry.start = static_cast<int16_t>(read16(reader)) * 100;
        entry.end = static_cast<int16_t>(read16(reader)) * 100;
        entry.colour = static_cast<uint32_t>(read32(reader));
        if (reader.overrun) break;
        // Text is a run of little-endian 16-bit units ended by 0 or by the end of the data. The
        // first pass counts the units, the copy reads them again from body, and the extra zeroed
        // unit terminates the string.
        int32_t first = reader.position;
        int32_t units = 0;
        while (bytesRemaining(reader) >= 2) {
            uint16_t unit = read16(reader);
            if (unit == 0) break;
            units++;
        }
        entry.text = allocZeroed<char16_t>(kAllocCaption, static_cast<size_t>(units) + 1);
        // Running out of memory keeps the entries already read, and the function still returns
        // true.
        if (entry.text == nullptr) break;
        for (int32_t i = 0; i < units; i++) {
            entry.text[i] = static_cast<char16_t>(body[first + i * 2] | body[first + i * 2 + 1] << 8);
        }
        entry.length = units;
        read++;
    }
    // Clock and display state restart with the new track; the font fields are left as they are.
    caption.count = read;
    caption.current = 0;
    caption.hasBase = 0;
    caption.baseTick = 0;
    caption.pauseTick = 0;
    caption.stopped = 0;
    clearLines(caption);
    return true;
}

void captionRelease(Caption& caption) {
    if (caption.entries != nullptr) {
        for (int32_t i = 0; i < caption.count; i++) vokFree(caption.entries[i].text);
        vokFree(caption.entries);
    }
    caption.entries = nullptr;
    caption.count = 0;
    clearLines(caption);
}

void destroyCaption(Caption* caption) {
    if (caption == nullptr) return;
    captionRelease(*caption);
    // The font and the object itself are freed only here, not by captionRelease.
    platform::deviceFontDelete(static_cast<platform::DeviceFont*>(caption->font));
    vokFree(caption);
}

void captionClockNotify(Caption& caption, int32_t state, uint32_t now) {
    switch (state) {
    case 2:
        caption.baseTick = now;
        caption.hasBase = 1;
        caption.stopped = 0;
        break;
    case 3:
        caption.stopped = 1;
        break;
    case 4:
        if (caption.hasBase) {
            // Shifts the base by the time since pauseTick. Base 1000, pauseTick 5000 and now 8000
            // give a base of 4000, so elapsed resumes at the 4000 it had at pauseTick.
            caption.baseTick = caption.baseTick - caption.pauseTick + now;
        } else {
            caption.baseTick = now;
            caption.hasBase = 1;
        }
        caption.pauseTick = 0;
        caption.stopped = 0;
        break;
    case 5:
        // This state only records the tick; updateCaption keeps using baseTick until the shift
        // above.
        if (caption.hasBase) caption.pauseTick = now;
        break;
    default:
        break;
    }
}

bool updateCaption(Caption& caption, uint32_t now) {
    if (caption.count == 0 || !caption.hasBase || caption.stopped) {
        // With no entries, no started clock, or a stopped clock, the lines keep their last content
        // and the result reports whether any line is shown.
        return caption.lines[0].entry >= 0 || caption.lines[1].entry >= 0;
    }
    int32_t elapsed = static_cast<int32_t>(now - caption.baseTick);
    int32_t found = -1;
    // The search only goes forward from current, so entries are taken in order of time.
    for (int32_t i = caption.current < 0 ? 0 : caption.current; i < caption.count; i++) {
        if (matches(caption, i, elapsed)) {
            found = i;
            break;
        }
    }
    if (found < 0) {
        clearLines(caption);
        return false;
    }
    caption.current = found;
    // Entries are shown in pairs, and the slot of a finished entry takes the one after the current
    // entry. With four or more entries, upper/lower go 0/1, then 2/1 when 1 is current, then 2/3
    // when 2 is current. Nothing changes while the current entry is the earlier of the two shown.
    bool bothShown = caption.upper >= 0 && caption.lower >= 0;
    int32_t smaller = caption.upper < caption.lower ? caption.upper : caption.lower;
    if (!(bothShown && found == smaller)) {
        if (found + 1 < caption.count) {
            if (found != caption.upper && found != caption.lower) {
                caption.upper = found;
                caption.lower = found + 1;
            } else if (found == caption.lower) {
                caption.upper = found + 1;
            } else {
                caption.lower = found + 1;
            }
        } else if (found != caption.upper && found != caption.lower) {
            // The last entry reached while not shown (a one-entry track, or
            // entries skipped): it takes the upper line alone.
            caption.upper = found;
            caption.lower = -1;
        }
    }
    // Only the slot holding the current entry gets a highlight.
    fillLine(caption.lines[0], caption, caption.upper, caption.upper == found, elapsed);
    fillLine(caption.lines[1], caption, caption.lower, caption.lower == found, elapsed);
    return true;
}

CaptionBand captionBand(int32_t bufferWidth, int32_t bufferHeight, int32_t movieWidth, int32_t movieHeight,
                        int32_t fontHeight) {
    CaptionBand band{};
    // 64-bit products compare aspect ratios without overflow. The frame is fitted inside the
    // buffer and centred: a 240x320 buffer with a 550x400 movie gives a 240x174 frame with offsetY
    // 73.
    int64_t width = bufferWidth, height = bufferHeight;
    if (movieWidth <= 0 || movieHeight <= 0) {
        band.fittedWidth = bufferWidth;
        band.fittedHeight = bufferHeight;
    } else if (width * movieHeight > height * movieWidth) {
        band.fittedHeight = bufferHeight;
        band.fittedWidth = static_cast<int32_t>(height * movieWidth / movieHeight);
        band.offsetX = (bufferWidth - band.fittedWidth) / 2;
    } else {
        band.fittedWidth = bufferWidth;
        band.fittedHeight = static_cast<int32_t>(width * movieHeight / movieWidth);
        band.offsetY = (bufferHeight - band.fittedHeight) / 2;
    }
    // The band spans 73% to 92% of the fitted height. For the frame above, top is 127 + 73 = 200
    // and bottom is 160 + 73 = 233.
    band.left = band.fittedWidth * 3 / 100 + band.offsetX;
    band.right = bufferWidth;
    band.top = band.fittedHeight * 73 / 100 + band.offsetY;
    band.bottom = band.fittedHeight * 92 / 100 + band.offsetY;
    // The band grows to hold two lines. With fontHeight 12 the lowest allowed bottom is 200 + 24 -
    // 4 + 9 = 229, which is below 233, so the bottom stays.
    int32_t lowest = band.top + 2 * fontHeight - fontHeight * 40 / 100 + 9;
    if (band.bottom < lowest) band.bottom = lowest;
    band.upperLeft = band.left;
    band.upperTop = band.fittedHeight * 74 / 100 + band.offsetY;
    band.upperBottom = band.fittedHeight * 80 / 100 + band.offsetY;
    // The upper line is at least one font height tall.
    if (band.upperBottom - band.upperTop < fontHeight) band.upperBottom = band.upperTop + fontHeight;
    return band;
}

int32_t captionFontHeight(int32_t bufferWidth, int32_t bufferHeight,
                          int32_t (*measure)(void* context, const char16_t* text, int32_t length, int32_t height),
                          void* context) {
    constexpr int32_t kDefaultHeight = 12;
    if (bufferWidth <= 0 || bufferHeight <= 0 || measure == nullptr) return kDefaultHeight;
    static const char16_t kSample[] = u"ABCDEFGHIJKLMNOPQRST";
    // A 240x320 buffer starts at min(16, 18) = 16 and steps down one pixel at a time until the
    // sample measures at most 240 wide or the height reaches 1.
    int32_t byWidth = bufferWidth * 12 / 176, byHeight = bufferHeight * 12 / 208;
    int32_t height = byWidth < byHeight ? byWidth : byHeight;
    if (height < 1) height = 1;
    for (;;) {
        int32_t width = measure(context, kSample, 20, height);
        if (width < 0) return kDefaultHeight;  // no font could be made
        if (width <= bufferWidth || height == 1) return height;
        height--;
    }
}

} // namespace vok::movie
