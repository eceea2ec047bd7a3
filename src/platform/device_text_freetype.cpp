// Device text through FreeType and fontconfig (see device_text.h).
//
// One FreeType library and the two faces are opened on first use and kept
// for the life of the process (guarded by a mutex: players may live on
// different threads). A DeviceFont is a pair of FT_Size objects, one per
// face, at the font's height; drawing and measuring select them under the
// mutex. Glyph bitmaps are rendered anti-aliased (8-bit coverage) and
// blended into the target with the coverage as alpha.
#include "platform/device_text.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SIZES_H
#include <fontconfig/fontconfig.h>

#include <mutex>

#include "util/memory.h"

namespace vok::platform {

struct DeviceFont {
    int32_t height;
    FT_Size latin;    // null in the box double or without the face
    FT_Size fallback; // null without a CJK face
};

namespace {

std::mutex faceLock;
bool facesTried = false;
FT_Library library = nullptr;
FT_Face latinFace = nullptr;
FT_Face fallbackFace = nullptr;
bool boxText = false;

// The file fontconfig gives for a family, when it really is that family
// (fontconfig always answers with something).
bool findFamily(FcConfig* config, const char* family, char* path, size_t room) {
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family));
    if (pattern == nullptr) return false;
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    FcPatternDestroy(pattern);
    bool found = false;
    FcChar8* file = nullptr;
    FcChar8* matchedFamily = nullptr;
    if (match != nullptr && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
        FcPatternGetString(match, FC_FAMILY, 0, &matchedFamily) == FcResultMatch &&
        FcStrCmpIgnoreCase(matchedFamily, reinterpret_cast<const FcChar8*>(family)) == 0) {
        size_t i = 0;
        for (; file[i] != 0 && i + 1 < room; i++) path[i] = static_cast<char>(file[i]);
        path[i] = 0;
        found = file[i] == 0;
    }
    if (match != nullptr) FcPatternDestroy(match);
    return found;
}

FT_Face openFace(FcConfig* config, const char* family, const char* debianPath) {
    char path[512];
    FT_Face face = nullptr;
    if (config != nullptr && findFamily(config, family, path, sizeof path) && FT_New_Face(library, path, 0, &face) == 0) return face;
    if (FT_New_Face(library, debianPath, 0, &face) == 0) return face;
    return nullptr;
}

// Call with faceLock held.
void openFaces() {
    if (facesTried) return;
    facesTried = true;
    if (FT_Init_FreeType(&library) != 0) {
        library = nullptr;
        return;
    }
    // A configuration of our own, freed once the files are found: the
    // process-wide one would stay allocated until exit.
    FcConfig* config = FcInitLoadConfigAndFonts();
    latinFace = openFace(config, "Liberation Sans", "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf");
    fallbackFace = openFace(config, "WenQuanYi Micro Hei", "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc");
    if (config != nullptr) FcConfigDestroy(config);
}

FT_Size sizeFor(FT_Face face, int32_t height) {
    if (face == nullptr) return nullptr;
    FT_Size size = nullptr;
    if (FT_New_Size(face, &size) != 0) return nullptr;
    FT_Activate_Size(size);
    // The cell height (ascender - descender) is the font's pixel height.
    FT_Size_RequestRec request = {FT_SIZE_REQUEST_TYPE_CELL, 0, static_cast<FT_Long>(height) * 64, 0, 0};
    if (FT_Request_Size(face, &request) != 0) {
        FT_Done_Size(size);
        return nullptr;
    }
    return size;
}

// The face and size that show a character (the Latin face first), with the
// glyph index; false when neither has it.
bool selectGlyph(DeviceFont* font, char32_t code, FT_Face* face, FT_UInt* glyph) {
    if (font->latin != nullptr) {
        FT_UInt index = FT_Get_Char_Index(latinFace, code);
        if (index != 0 || font->fallback == nullptr) {
            FT_Activate_Size(font->latin);
            *face = latinFace;
            *glyph = index;
            return true;
        }
    }
    if (font->fallback != nullptr) {
        FT_Activate_Size(font->fallback);
        *face = fallbackFace;
        *glyph = FT_Get_Char_Index(fallbackFace, code);
        return true;
    }
    return false;
}

// Decodes one character of UTF-16 (a lone surrogate stands for itself).
char32_t nextCode(const char16_t* text, int32_t length, int32_t& i) {
    char32_t unit = text[i++];
    if (unit >= 0xD800 && unit < 0xDC00 && i < length && text[i] >= 0xDC00 && text[i] < 0xE000) {
        char32_t low = text[i++];
        return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    return unit;
}

int32_t boxAdvance(const DeviceFont* font) { return font->height / 2; }
// The box double, or a font made while the double was on.
bool drawsBoxes(const DeviceFont* font) { return boxText || (font->latin == nullptr && font->fallback == nullptr); }

// Call with faceLock held. Advance of one character in 26.6 pixels.
FT_Pos advanceOf(DeviceFont* font, char32_t code) {
    if (drawsBoxes(font)) return boxAdvance(font) * 64;
    FT_Face face;
    FT_UInt glyph;
    if (!selectGlyph(font, code, &face, &glyph) || FT_Load_Glyph(face, glyph, FT_LOAD_DEFAULT) != 0) return 0;
    return face->glyph->advance.x;
}

// Blends `coverage` (0..255) of the colour into one premultiplied pixel.
inline void blendPixel(uint32_t& pixel, uint32_t red, uint32_t green, uint32_t blue, uint32_t coverage) {
    if (coverage == 0) return;
    if (coverage == 255) {
        pixel = 0xFF000000u | red << 16 | green << 8 | blue;
        return;
    }
    uint32_t keep = 255 - coverage;
    auto mix = [&](int shift, uint32_t value) {
        uint32_t below = (pixel >> shift) & 0xFF;
        return ((value * coverage + below * keep + 127) / 255) << shift;
    };
    pixel = mix(24, 255) | mix(16, red) | mix(8, green) | mix(0, blue);
}

struct Clip {
    int32_t left, top, right, bottom;
};

void drawCoverage(const DeviceTextTarget& target, const Clip& clip, int32_t x0, int32_t y0, const FT_Bitmap& bitmap, uint32_t colour) {
    uint32_t red = colour & 0xFF, green = (colour >> 8) & 0xFF, blue = (colour >> 16) & 0xFF;
    for (uint32_t row = 0; row < bitmap.rows; row++) {
        int32_t y = y0 + static_cast<int32_t>(row);
        if (y < clip.top || y >= clip.bottom) continue;
        const uint8_t* source = bitmap.buffer + static_cast<ptrdiff_t>(row) * bitmap.pitch;
        uint32_t* line = target.pixels + static_cast<ptrdiff_t>(y) * target.pitch;
        for (uint32_t column = 0; column < bitmap.width; column++) {
            int32_t x = x0 + static_cast<int32_t>(column);
            if (x < clip.left || x >= clip.right) continue;
            blendPixel(line[x], red, green, blue, source[column]);
        }
    }
}

void drawBox(const DeviceTextTarget& target, const Clip& clip, int32_t x, int32_t top, int32_t advance, int32_t height,
             uint32_t colour) {
    uint32_t red = colour & 0xFF, green = (colour >> 8) & 0xFF, blue = (colour >> 16) & 0xFF;
    for (int32_t y = top + 2; y < top + height - 2; y++) {
        if (y < clip.top || y >= clip.bottom) continue;
        for (int32_t column = x + 1; column < x + advance - 1; column++) {
            if (column >= clip.left && column < clip.right) blendPixel(target.pixels[y * target.pitch + column], red, green, blue, 255);
        }
    }
}

} // namespace

DeviceFont* deviceFontCreate(int32_t pixelHeight) {
    if (pixelHeight < kMinimumDeviceFontHeight) pixelHeight = kMinimumDeviceFontHeight;
    if (pixelHeight > 4096) pixelHeight = 4096;
    auto* font = allocZeroed<DeviceFont>(kAllocSmall);
    if (font == nullptr) return nullptr;
    font->height = pixelHeight;
    if (boxText) return font;
    std::lock_guard<std::mutex> hold(faceLock);
    openFaces();
    font->latin = sizeFor(latinFace, pixelHeight);
    font->fallback = sizeFor(fallbackFace, pixelHeight);
    if (font->latin == nullptr && font->fallback == nullptr) {
        vokFree(font);
        return nullptr;
    }
    return font;
}

void deviceFontDelete(DeviceFont* font) {
    if (font == nullptr) return;
    {
        std::lock_guard<std::mutex> hold(faceLock);
        if (font->latin != nullptr) FT_Done_Size(font->latin);
        if (font->fallback != nullptr) FT_Done_Size(font->fallback);
    }
    vokFree(font);
}

int32_t deviceFontHeight(const DeviceFont* font) { return font != nullptr ? font->height : 0; }

int32_t deviceTextWidth(DeviceFont* font, const char16_t* text, int32_t length) {
    if (font == nullptr || text == nullptr || length <= 0) return 0;
    std::lock_guard<std::mutex> hold(faceLock);
    FT_Pos width = 0;
    for (int32_t i = 0; i < length;) width += advanceOf(font, nextCode(text, length, i));
    return static_cast<int32_t>((width + 32) >> 6);
}

void deviceTextDraw(DeviceFont* font, const char16_t* text, int32_t length, uint32_t colour, int32_t alignment,
                    int32_t left, int32_t top, int32_t right, int32_t bottom, const DeviceTextTarget& target) {
    if (font == nullptr || text == nullptr || length <= 0 || target.pixels == nullptr) return;
    Clip clip = {left < 0 ? 0 : left, top < 0 ? 0 : top, right > target.width ? target.width : right,
                 bottom > target.height ? target.height : bottom};
    if (clip.left >= clip.right || clip.top >= clip.bottom) return;
    int32_t width = deviceTextWidth(font, text, length);
    int32_t x = left;
    if (alignment == kAlignRight) x = right - width;
    else if (alignment == kAlignCentre) x = left + (right - left - width) / 2;
    std::lock_guard<std::mutex> hold(faceLock);
    if (drawsBoxes(font)) {
        int32_t advance = boxAdvance(font);
        for (int32_t i = 0; i < length; x += advance) {
            if (nextCode(text, length, i) != u' ') drawBox(target, clip, x, top, advance, font->height, colour);
        }
        return;
    }
    FT_Pos pen = static_cast<FT_Pos>(x) * 64;
    for (int32_t i = 0; i < length;) {
        FT_Face face;
        FT_UInt glyph;
        if (!selectGlyph(font, nextCode(text, length, i), &face, &glyph)) continue;
        if (FT_Load_Glyph(face, glyph, FT_LOAD_DEFAULT) != 0) continue;
        FT_GlyphSlot slot = face->glyph;
        if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) == 0 && slot->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
            int32_t ascent = static_cast<int32_t>((face->size->metrics.ascender + 32) >> 6);
            int32_t glyphX = static_cast<int32_t>((pen + 32) >> 6) + slot->bitmap_left;
            int32_t glyphY = top + ascent - slot->bitmap_top;
            drawCoverage(target, clip, glyphX, glyphY, slot->bitmap, colour);
        }
        pen += slot->advance.x;
    }
}

void useBoxDeviceText(bool boxes) {
    std::lock_guard<std::mutex> hold(faceLock);
    boxText = boxes;
}

int32_t screenFontSize(int32_t width, int32_t height) {
    if (width < 1 || height < 1) return 12;
    int32_t size = width * 12 / 176 < height * 12 / 208 ? width * 12 / 176 : height * 12 / 208;
    static const char16_t kProbe[] = u"ABCDEFGHIJKLMNOPQRST";
    for (;;) {
        if (size < 1) return 1;
        DeviceFont* font = deviceFontCreate(size);
        if (font == nullptr) return 12;
        int32_t measured = deviceTextWidth(font, kProbe, 20);
        deviceFontDelete(font);
        if (measured <= width) return size;
        size--;
    }
}

} // namespace vok::platform
