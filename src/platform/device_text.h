// Device text: the system font drawn by the operating system's text
// renderer, for text fields without outlines, the caption band and the
// player's own texts.
//
// The Linux implementation draws with FreeType: the system face is
// Liberation Sans; a character it has no glyph for is taken from a CJK face
// (WenQuanYi Micro Hei), both found through fontconfig or at their Debian
// paths. Glyph coverage becomes alpha: text is drawn as premultiplied
// colour over the target's premultiplied 0xAARRGGBB words, so device text
// is smooth and black text stays black.
//
// A font's height is its cell height in pixels (ascent plus descent, the
// way the phone sized its fonts), at least kMinimumDeviceFontHeight.
//
// The test double (useBoxDeviceText) draws every character as a box of
// fixed advance, so layouts can be checked to the pixel on any machine.
#pragma once

#include <cstdint>

namespace vok::platform {

constexpr int32_t kMinimumDeviceFontHeight = 14;

struct DeviceFont;

// A font of the system face, `pixelHeight` tall (raised to the minimum);
// null when no face can be loaded or memory runs out.
DeviceFont* deviceFontCreate(int32_t pixelHeight);
void deviceFontDelete(DeviceFont* font);
// The cell height the font was made with, in pixels.
int32_t deviceFontHeight(const DeviceFont* font);
// Advance width of a run of text in pixels.
int32_t deviceTextWidth(DeviceFont* font, const char16_t* text, int32_t length);

// A 32-bit premultiplied target: `pitch` is in words.
struct DeviceTextTarget {
    uint32_t* pixels;
    int32_t width;
    int32_t height;
    int32_t pitch;
};

enum DeviceTextAlignment : int32_t { kAlignLeft = 0, kAlignRight = 1, kAlignCentre = 2 };

// Draws one line of text inside the rectangle (pixels of the target, right
// and bottom exclusive; clipped to it and to the target) in `colour`
// (red in bits 0-7, green 8-15, blue 16-23), aligned horizontally; the
// cell's top is the rectangle's top.
void deviceTextDraw(DeviceFont* font, const char16_t* text, int32_t length, uint32_t colour, int32_t alignment,
                    int32_t left, int32_t top, int32_t right, int32_t bottom, const DeviceTextTarget& target);

// Test double: characters are boxes (space: an empty advance) of
// advance = height / 2 pixels, filled from 2 pixels below the cell's top to
// 2 pixels above its bottom and 1 pixel in from each side.
void useBoxDeviceText(bool boxes);

// The screen font size for a screen of width x height pixels: starting
// from min(width x 12 / 176, height x 12 / 208), lowered while the
// 20 characters "ABCDEFGHIJKLMNOPQRST" are wider than the screen; never below
// 1; 12 for a screen without size or when no font can be made.
int32_t screenFontSize(int32_t width, int32_t height);

} // namespace vok::platform
