// vok play: a desktop viewer. The movie plays in an SDL window as on the
// phone: the host buffer (16-bit by default) shown scaled, the mouse as the
// pen, the keyboard as the keypad, the soft-key labels and the host messages
// in a status bar under the picture.
//
// The loop is the phone host's: frame steps come from the platform layer's
// window timer (the library starts it on VokPlay), posted messages are read
// from the platform queue, and the process sleeps in SDL's event wait
// between them. Each pass: window events, then due timer ticks and posted
// messages, then a redraw when the update rectangle says something changed.
// Sound plays live through the platform layer's wave output (SDL audio,
// fed by its own thread); without an audio device the movie plays silent.
// What the movie asks of the phone (dial, text message, launch) shows in the
// status bar and on stderr, and is never carried out.
#include <SDL.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "device_requests.h"
#include "movie_file.h"
#include "picture.h"
#include "platform/platform.h"
#include "platform/wave_output.h"
#include "play_status.h"
#include "vok.h"

namespace vok::tool {

namespace {

constexpr int kStatusBarHeight = 20;
constexpr int kStatusFontPixels = 13;
constexpr uintptr_t kViewerWindow = 0x5649;  // the host window handle the library posts to
// Largest buffer side accepted from --size or from the movie. A movie size that is larger, or not
// positive, falls back to 240x320 in openViewer.
constexpr int kLargestSide = 4096;
// Each wait for window events lasts at most this long, so posted messages and timer ticks are read
// about every 5 ms even when the window is idle.
constexpr uint32_t kWaitMs = 5;

// Defaults are scale 1, quality 2 (high) and a 16-bit buffer. A width of 0 means no --size was
// given, and the movie's own size is used.
struct PlayOptions {
    std::string file;
    int scale = 1;
    int quality = 2;
    int bitsPerPixel = 16;
    int width = 0, height = 0;
    bool smooth = false;
    ScriptLimits scriptLimits;
};

// The font handles may stay null when FreeType or fontconfig fails; the bar is then drawn as
// background only. dirty means the texture must be repainted, and textureWidth is the window width
// the texture was made for.
struct StatusBar {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    std::string leftLabel, rightLabel, news;
    bool dirty = true;
    SDL_Texture* texture = nullptr;
    int textureWidth = 0;
};

// The single state every function here works on. width and height are the host buffer's size,
// which rotate swaps.
struct Viewer {
    PlayOptions options;
    VokHostContext host{};
    VokPlayer* player = nullptr;
    int width = 0, height = 0;        // host buffer
    std::vector<uint8_t> pixels;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* picture = nullptr;
    SDL_Rect pictureArea{};           // where the picture sits in the window
    StatusBar status;
    bool running = true;
    bool paused = false;
    bool fullScreen = false;
    bool redraw = true;
    int screenshots = 0;
    std::vector<std::pair<SDL_Keycode, int>> heldKeys;  // keys sent down, for their key up
};

// Set only while runPlay's loop runs, so showStatus reaches the status bar then and writes to
// stderr at any other time.
Viewer* activeViewer = nullptr;

// Bytes per buffer row with no padding: 240 pixels at 16 bits give 480.
int pitchOf(const Viewer& viewer) { return viewer.width * viewer.options.bitsPerPixel / 8; }

// ---- status bar ----

void openStatusFont(StatusBar& status) {
    // Any failure leaves face null. Fontconfig picks the file of the best "monospace" match, and
    // FreeType loads it at 13 pixels.
    if (FT_Init_FreeType(&status.library) != 0) {
        status.library = nullptr;
        return;
    }
    // The FreeType library stays open here and is released by closeStatusFont.
    if (!FcInit()) return;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("monospace"));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcChar8* path = nullptr;
    if (match != nullptr && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) {
        if (FT_New_Face(status.library, reinterpret_cast<const char*>(path), 0, &status.face) != 0) status.face = nullptr;
        else FT_Set_Pixel_Sizes(status.face, 0, kStatusFontPixels);
    }
    if (match != nullptr) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
}

void closeStatusFont(StatusBar& status) {
    if (status.texture != nullptr) SDL_DestroyTexture(status.texture);
    if (status.face != nullptr) FT_Done_Face(status.face);
    if (status.library != nullptr) FT_Done_FreeType(status.library);
}

// The next code point of UTF-8 text (bad bytes read as Latin-1).
uint32_t nextCodePoint(const std::string& text, size_t& at) {
    auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    uint32_t lead = byte(at);
    int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    // Plain ASCII, a stray continuation byte, or a sequence cut off by the end of the text comes
    // back as the single byte itself.
    if (extra == 0 || at + extra >= text.size()) {
        at++;
        return lead;
    }
    // Example: "é" as C3 A9. Here extra is 1 and code = 0xC3 & 0x1F = 3, then 3 << 6 | 0x29 =
    // 0xE9, and at moves on by 2.
    uint32_t code = lead & (0x3F >> extra);
    for (int i = 1; i <= extra; i++) {
        // On a bad continuation byte only the lead byte is returned, and reading resumes at the
        // very next byte.
        if ((byte(at + i) & 0xC0) != 0x80) {
            at++;
            return lead;
        }
        code = code << 6 | (byte(at + i) & 0x3F);
    }
    at += extra + 1;
    return code;
}

// Gives text like "[F1 Menu] [F2 Back] paused"; an empty label leaves its bracket out.
std::string statusLine(const StatusBar& status) {
    std::string line;
    if (!status.leftLabel.empty()) line += "[F1 " + status.leftLabel + "] ";
    if (!status.rightLabel.empty()) line += "[F2 " + status.rightLabel + "] ";
    return line + status.news;
}

// Draws the line into an ARGB texture as wide as the window.
void drawStatusBar(Viewer& viewer, int windowWidth) {
    StatusBar& status = viewer.status;
    // The texture is remade whenever the window width changes, and a new texture is always
    // repainted.
    if (status.texture == nullptr || status.textureWidth != windowWidth) {
        if (status.texture != nullptr) SDL_DestroyTexture(status.texture);
        status.texture = SDL_CreateTexture(viewer.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, windowWidth, kStatusBarHeight);
        status.textureWidth = windowWidth;
        status.dirty = true;
    }
    // Unchanged text costs nothing, and a failed texture leaves the bar out of the frame.
    if (!status.dirty || status.texture == nullptr) return;
    status.dirty = false;
    std::vector<uint32_t> pixels(static_cast<size_t>(windowWidth) * kStatusBarHeight, 0xFF202020u);
    std::string line = statusLine(status);
    if (status.face != nullptr) {
        // The pen starts 4 pixels in, with the baseline 5 pixels above the bar's bottom.
        int penX = 4, baseline = kStatusBarHeight - 5;
        for (size_t at = 0; at < line.size() && penX < windowWidth;) {
            uint32_t code = nextCodePoint(line, at);
            // A character FreeType cannot load is skipped without moving the pen; at has already
            // advanced, so the loop still ends.
            if (FT_Load_Char(status.face, code, FT_LOAD_RENDER) != 0) continue;
            FT_GlyphSlot glyph = status.face->glyph;
            for (unsigned row = 0; row < glyph->bitmap.rows; row++) {
                int y = baseline - glyph->bitmap_top + static_cast<int>(row);
                if (y < 0 || y >= kStatusBarHeight) continue;
                for (unsigned column = 0; column < glyph->bitmap.width; column++) {
                    int x = penX + glyph->bitmap_left + static_cast<int>(column);
                    if (x < 0 || x >= windowWidth) continue;
                    uint32_t coverage = glyph->bitmap.buffer[row * static_cast<unsigned>(glyph->bitmap.pitch) + column];
                    // Coverage 0 to 255 blends from the background grey 0x20 to 0xF0. Full
                    // coverage gives 0xF0, and 128 gives 0x20 + 128*208/255 = 0x20 + 104 = 0x88.
                    uint32_t level = 0x20 + (coverage * (0xF0 - 0x20)) / 255;
                    pixels[static_cast<size_t>(y) * windowWidth + x] = 0xFF000000u | level << 16 | level << 8 | level;
                }
            }
            // The advance is in 26.6 fixed point, so shifting by 6 gives whole pixels.
            penX += static_cast<int>(glyph->advance.x >> 6);
        }
    }
    SDL_UpdateTexture(status.texture, nullptr, pixels.data(), windowWidth * 4);
}

// Marks both the bar and the window, so the next loop pass repaints the text and presents it.
void setNews(Viewer& viewer, const std::string& text) {
    viewer.status.news = text;
    viewer.status.dirty = true;
    viewer.redraw = true;
}

// ---- picture ----

// The picture keeps the movie's aspect ratio inside the window above the bar.
void layoutPicture(Viewer& viewer) {
    // Example: a 240x320 buffer in an 800x520 window leaves 500 rows of room. Full width would
    // need 1066 rows, so the height becomes 500 and the width 500*240/320 = 375, placed at (212,
    // 0).
    int windowWidth = 0, windowHeight = 0;
    SDL_GetRendererOutputSize(viewer.renderer, &windowWidth, &windowHeight);
    int room = windowHeight - kStatusBarHeight;
    // A window no taller than the bar still gets a picture rectangle at least one pixel high.
    if (room < 1) room = 1;
    int width = windowWidth, height = static_cast<int>(static_cast<int64_t>(windowWidth) * viewer.height / viewer.width);
    if (height > room) {
        height = room;
        width = static_cast<int>(static_cast<int64_t>(room) * viewer.width / viewer.height);
    }
    viewer.pictureArea = {(windowWidth - width) / 2, (room - height) / 2, width > 0 ? width : 1, height > 0 ? height : 1};
}

bool createPictureTexture(Viewer& viewer) {
    if (viewer.picture != nullptr) SDL_DestroyTexture(viewer.picture);
    // The texture format matches the buffer depth (RGB555 for 16 bits, ARGB8888 for 32), so the
    // buffer bytes are uploaded without conversion.
    Uint32 format = viewer.options.bitsPerPixel == 16 ? SDL_PIXELFORMAT_RGB555 : SDL_PIXELFORMAT_ARGB8888;
    viewer.picture = SDL_CreateTexture(viewer.renderer, format, SDL_TEXTUREACCESS_STREAMING, viewer.width, viewer.height);
    return viewer.picture != nullptr;
}

// Hands the player a buffer of the current size (a rotation swaps it).
void giveBuffer(Viewer& viewer) {
    // pixels is only resized here, right before VokSetBuffer is given its new data pointer; the
    // buffer starts black.
    viewer.pixels.assign(static_cast<size_t>(pitchOf(viewer)) * viewer.height, 0);
    VokSetBuffer(viewer.player, viewer.width, viewer.height, pitchOf(viewer), viewer.options.bitsPerPixel, viewer.pixels.data());
}

void present(Viewer& viewer) {
    int windowWidth = 0, windowHeight = 0;
    SDL_GetRendererOutputSize(viewer.renderer, &windowWidth, &windowHeight);
    // The layout is worked out again on every redraw, so window resizes and rotations take effect.
    // The whole buffer is uploaded each time, whatever the update rectangle covered.
    layoutPicture(viewer);
    SDL_UpdateTexture(viewer.picture, nullptr, viewer.pixels.data(), pitchOf(viewer));
    SDL_SetRenderDrawColor(viewer.renderer, 0, 0, 0, 255);
    SDL_RenderClear(viewer.renderer);
    SDL_RenderCopy(viewer.renderer, viewer.picture, nullptr, &viewer.pictureArea);
    // The bar goes in after the picture, across the bottom kStatusBarHeight rows of the window.
    drawStatusBar(viewer, windowWidth);
    if (viewer.status.texture != nullptr) {
        SDL_Rect bar = {0, windowHeight - kStatusBarHeight, windowWidth, kStatusBarHeight};
        SDL_RenderCopy(viewer.renderer, viewer.status.texture, nullptr, &bar);
    }
    SDL_RenderPresent(viewer.renderer);
    viewer.redraw = false;
}

void saveScreenshot(Viewer& viewer) {
    Picture picture;
    pictureFromBuffer(viewer.pixels, viewer.width, viewer.height, pitchOf(viewer), viewer.options.bitsPerPixel, &picture);
    char name[64];
    // Names count up from vok-play-001.png, once per run; the result shows in the status bar.
    std::snprintf(name, sizeof name, "vok-play-%03d.png", ++viewer.screenshots);
    setNews(viewer, writePng(name, picture) ? std::string("saved ") + name : std::string("cannot write ") + name);
}

// ---- input ----

// Window coordinates to buffer pixels (outside the picture: beyond its edge).
void penPoint(const Viewer& viewer, int windowX, int windowY, int* x, int* y) {
    // Example: with the picture at 480x640 from (0, 20) over a 240x320 buffer, window point (100,
    // 100) maps to (50, 40). Points right of or below the picture map to width or height and
    // beyond.
    const SDL_Rect& area = viewer.pictureArea;
    if (area.w <= 0 || area.h <= 0) {
        *x = *y = -1;
        return;
    }
    *x = static_cast<int>(static_cast<int64_t>(windowX - area.x) * viewer.width / area.w);
    *y = static_cast<int>(static_cast<int64_t>(windowY - area.y) * viewer.height / area.h);
    // Points left of or above the picture are set to -1 outright. Integer division rounds small
    // negatives toward zero, which would land them on column or row 0.
    if (windowX < area.x) *x = -1;
    if (windowY < area.y) *y = -1;
}

// Key codes of the left and right soft keys (the phone's first two function keys).
constexpr int kSoftKeyLeft = 0x70;
constexpr int kSoftKeyRight = 0x71;

// The keypad code of a key, 0 for none.
int keypadCode(const SDL_Keysym& key) {
    // Shift+3 and Shift+8 give # and *, and other shifted digits give nothing. Unshifted digits
    // and keypad digits give 48 to 57, so keypad 5 gives 49 + 4 = 53, the same as 5.
    bool shift = (key.mod & KMOD_SHIFT) != 0;
    switch (key.sym) {
    case SDLK_LEFT: return 1;
    case SDLK_RIGHT: return 2;
    case SDLK_UP: return 14;
    case SDLK_DOWN: return 15;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return 13;
    case SDLK_TAB: return 18;
    case SDLK_BACKSPACE: return 8;
    // The phone's two soft keys arrive as its first two function keys.
    case SDLK_F1: return kSoftKeyLeft;
    case SDLK_F2: return kSoftKeyRight;
    case SDLK_HASH: return 35;
    case SDLK_ASTERISK:
    case SDLK_KP_MULTIPLY: return 42;
    default: break;
    }
    if (shift && key.sym == SDLK_3) return 35;
    if (shift && key.sym == SDLK_8) return 42;
    if (!shift && key.sym >= SDLK_0 && key.sym <= SDLK_9) return 48 + (key.sym - SDLK_0);
    if (key.sym >= SDLK_KP_1 && key.sym <= SDLK_KP_9) return 49 + (key.sym - SDLK_KP_1);
    if (key.sym == SDLK_KP_0) return 48;
    return 0;
}

void togglePause(Viewer& viewer) {
    // viewer.paused mirrors what was last asked of the player, so Space alternates pause and
    // resume.
    if (viewer.paused) VokResume(viewer.player);
    else VokPause(viewer.player);
    viewer.paused = !viewer.paused;
    setNews(viewer, viewer.paused ? "paused" : "playing");
}

// A key down sends its keypad code and records it with the key. The key up then sends the same
// code even if modifiers changed: Shift+3 goes down as 35, and releasing 3 after Shift still sends
// 35 up.
void viewerKey(Viewer& viewer, const SDL_KeyboardEvent& event) {
    SDL_Keycode sym = event.keysym.sym;
    if (event.type == SDL_KEYUP) {
        for (size_t i = 0; i < viewer.heldKeys.size(); i++) {
            // Only the first entry recorded for the key is released and removed.
            if (viewer.heldKeys[i].first != sym) continue;
            VokHandleEvent(viewer.player, VOK_EVENT_KEY_UP, viewer.heldKeys[i].second, 0);
            viewer.heldKeys.erase(viewer.heldKeys.begin() + static_cast<long>(i));
            break;
        }
        return;
    }
    // Auto-repeat reaches the player only for keypad keys, so holding Escape, Space, R, Q or S
    // acts once.
    if (event.repeat != 0 && keypadCode(event.keysym) == 0) return;
    switch (sym) {
    case SDLK_ESCAPE: viewer.running = false; return;
    case SDLK_SPACE: togglePause(viewer); return;
    case SDLK_r:
        VokPause(viewer.player);
        VokReplay(viewer.player);
        // The replay leaves the flag at playing, so the next Space pauses.
        viewer.paused = false;
        setNews(viewer, "replay");
        return;
    case SDLK_q: {
        // The quality cycles high, low, medium, high (2, 0, 1, 2).
        viewer.options.quality = (viewer.options.quality + 1) % 3;
        VokSetQuality(viewer.player, viewer.options.quality);
        static const char* const kNames[] = {"low", "medium", "high"};
        setNews(viewer, std::string("quality ") + kNames[viewer.options.quality]);
        return;
    }
    case SDLK_s: saveScreenshot(viewer); return;
    case SDLK_F1:
    case SDLK_F2: {
        const std::string& label = sym == SDLK_F1 ? viewer.status.leftLabel : viewer.status.rightLabel;
        setNews(viewer, std::string(sym == SDLK_F1 ? "left" : "right") + " soft key" + (label.empty() ? "" : ": " + label));
        // F1 and F2 break rather than return, so after the status text they also reach the player
        // as key codes 0x70 and 0x71.
        break;
    }
    default: break;
    }
    int code = keypadCode(event.keysym);
    if (code == 0) return;
    VokHandleEvent(viewer.player, VOK_EVENT_KEY_DOWN, code, 0);
    // Repeats send a key down again but add no second entry, so each held key is recorded once.
    if (event.repeat == 0) viewer.heldKeys.push_back({sym, code});
}

void viewerWindowEvent(Viewer& viewer, const SDL_Event& event) {
    int x = 0, y = 0;
    switch (event.type) {
    case SDL_QUIT: viewer.running = false; break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        // Only the left button acts as the pen; other buttons are ignored.
        if (event.button.button != SDL_BUTTON_LEFT) break;
        penPoint(viewer, event.button.x, event.button.y, &x, &y);
        // A press or release off the picture still reaches the player, with coordinates outside
        // the buffer.
        VokHandleEvent(viewer.player, event.type == SDL_MOUSEBUTTONDOWN ? VOK_EVENT_PEN_DOWN : VOK_EVENT_PEN_UP, x, y);
        break;
    case SDL_MOUSEMOTION:
        penPoint(viewer, event.motion.x, event.motion.y, &x, &y);
        VokHandleEvent(viewer.player, VOK_EVENT_PEN_MOVE, x, y);
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: viewerKey(viewer, event.key); break;
    case SDL_WINDOWEVENT:
        // A resize or an expose only asks for a redraw; present lays the picture out again.
        if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED || event.window.event == SDL_WINDOWEVENT_EXPOSED) viewer.redraw = true;
        break;
    default: break;
    }
}

// ---- host messages ----

std::string utf8FromWide(const char16_t* text) {
    std::string out;
    // At most 256 units are read, and each is encoded on its own in 1 to 3 bytes: U+00E9 gives C3
    // A9. A null text gives an empty string.
    for (int i = 0; text != nullptr && text[i] != 0 && i < 256; i++) {
        uint32_t c = text[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

void rotate(Viewer& viewer) {
    // A new texture and a new buffer of the swapped size are made. A 240x320 movie at scale 2
    // becomes a 640x500 window, 240*2 plus the 20-row bar tall.
    std::swap(viewer.width, viewer.height);
    createPictureTexture(viewer);
    giveBuffer(viewer);
    if (!viewer.fullScreen) {
        SDL_SetWindowSize(viewer.window, viewer.width * viewer.options.scale, viewer.height * viewer.options.scale + kStatusBarHeight);
    }
    setNews(viewer, "rotated to " + std::to_string(viewer.width) + "x" + std::to_string(viewer.height));
}

// The message number the tune player posts its notifications with; they go
// back to the player, which runs the caption clock on them.
constexpr uint32_t kTuneMessage = 0x8001;

void hostMessage(Viewer& viewer, const platform::Message& message) {
    // Tune notifications are handled before the switch and go back to the player with wParam and
    // lParam unchanged.
    if (message.message == kTuneMessage) {
        VokHandleEvent(viewer.player, VOK_EVENT_TUNE_NOTIFY, static_cast<intptr_t>(message.wParam), message.lParam);
        return;
    }
    switch (message.message) {
    case platform::kTimerMessage:
        // Only the frame timer's ticks advance the movie; other timer ids are ignored.
        if (message.wParam == VOK_FRAME_TIMER_ID) VokHandleEvent(viewer.player, VOK_EVENT_FRAME_TICK, 0, 0);
        break;
    case VOK_MSG_QUIT: viewer.running = false; break;
    case VOK_MSG_FULL_SCREEN:
        viewer.fullScreen = message.wParam != 0;
        SDL_SetWindowFullscreen(viewer.window, viewer.fullScreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
        setNews(viewer, viewer.fullScreen ? "full screen" : "windowed");
        break;
    case VOK_MSG_SOFT_KEYS: {
        StatusBar& status = viewer.status;
        auto** labels = reinterpret_cast<char16_t**>(message.lParam);
        // wParam 1 clears both labels; otherwise a non-null lParam points to two label strings.
        if (message.wParam == 1) {
            status.leftLabel.clear();
            status.rightLabel.clear();
        } else if (labels != nullptr) {
            status.leftLabel = utf8FromWide(labels[0]);
            status.rightLabel = utf8FromWide(labels[1]);
        }
        // The viewer frees the array and both strings whenever lParam is non-null, whichever
        // branch ran above.
        if (labels != nullptr) {
            vokFree(labels[0]);
            vokFree(labels[1]);
            vokFree(labels);
        }
        status.dirty = true;
        viewer.redraw = true;
        break;
    }
    case VOK_MSG_OPEN_URL: {
        auto* url = reinterpret_cast<char*>(message.wParam);
        // A null URL stands for the browser's start page. Nothing is opened: the address is only
        // printed and shown in the bar.
        std::string address = url != nullptr ? utf8FromMovieText(url) : std::string("(the browser's start page)");
        vokFree(url);
        std::printf("open URL: %s\n", address.c_str());
        std::fflush(stdout);
        setNews(viewer, "open " + address);
        break;
    }
    case VOK_MSG_COMMAND:
        // Only command 40025 is acted on, as a rotation; every other command is ignored.
        if (message.wParam == 40025) rotate(viewer);
        break;
    default: break;
    }
}

// ---- viewer ----

bool openViewer(Viewer& viewer, const MovieFile& movie) {
    // All host slots are filled before DllVokCreate receives a pointer to the host context.
    viewer.host.slot[VOK_HOST_WINDOW] = kViewerWindow;
    // Tunes play at full volume, like the movie's own sounds.
    viewer.host.slot[VOK_HOST_TUNES_ENABLED] = 1;
    viewer.host.slot[VOK_HOST_PLAYER_VOLUME] = 100;
    viewer.host.slot[VOK_HOST_TUNE_MESSAGE] = kTuneMessage;
    viewer.player = DllVokCreate(movie.bytes.data(), static_cast<int>(movie.bytes.size()), 0, 0, &viewer.host);
    if (viewer.player == nullptr) return false;
    (void)VokSetScriptLimits(viewer.player, static_cast<uint32_t>(viewer.options.scriptLimits.runLimitMs),
                             static_cast<uint32_t>(viewer.options.scriptLimits.memoryMegabytes) << 20);
    viewer.width = viewer.options.width;
    viewer.height = viewer.options.height;
    // A width of 0 means no --size was given, so the movie's own size is asked for.
    if (viewer.width == 0) VokGetSize(viewer.player, &viewer.width, &viewer.height);
    if (viewer.width <= 0 || viewer.height <= 0 || viewer.width > kLargestSide || viewer.height > kLargestSide) {
        viewer.width = 240;
        viewer.height = 320;
    }
    // The hint is set before the renderer and the picture texture are created. SDL reads it when a
    // texture is made, choosing nearest-neighbour ("0") or linear ("1") scaling.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, viewer.options.smooth ? "1" : "0");
    // The window is the buffer times the scale, plus the status bar's height.
    viewer.window = SDL_CreateWindow("vok play", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, viewer.width * viewer.options.scale,
                                     viewer.height * viewer.options.scale + kStatusBarHeight, SDL_WINDOW_RESIZABLE);
    if (viewer.window == nullptr) return false;
    viewer.renderer = SDL_CreateRenderer(viewer.window, -1, 0);
    if (viewer.renderer == nullptr || !createPictureTexture(viewer)) return false;
    openStatusFont(viewer.status);
    VokSetQuality(viewer.player, viewer.options.quality);
    giveBuffer(viewer);
    layoutPicture(viewer);
    // VokPlay comes last, once the buffer, quality and layout are in place.
    VokPlay(viewer.player);
    return true;
}

void closeViewer(Viewer& viewer) {
    // Each handle is checked, so this also works after openViewer stopped partway.
    if (viewer.player != nullptr) VokClose(viewer.player);
    closeStatusFont(viewer.status);
    if (viewer.picture != nullptr) SDL_DestroyTexture(viewer.picture);
    if (viewer.renderer != nullptr) SDL_DestroyRenderer(viewer.renderer);
    if (viewer.window != nullptr) SDL_DestroyWindow(viewer.window);
}

// One pass of the loop: sleeps until a window event or a few milliseconds
// have passed, then takes everything that is due.
void viewerStep(Viewer& viewer) {
    SDL_Event event;
    // The first event waits up to kWaitMs, and the rest of the queue is drained without waiting.
    // Once running turns false, no more events or messages are taken.
    if (SDL_WaitEventTimeout(&event, kWaitMs) != 0) {
        viewerWindowEvent(viewer, event);
        while (viewer.running && SDL_PollEvent(&event) != 0) viewerWindowEvent(viewer, event);
    }
    platform::Message message;
    while (viewer.running && platform::nextMessage(&message)) hostMessage(viewer, message);
    int left = 0, top = 0, width = 0, height = 0;
    VokGetUpdateRect(viewer.player, &left, &top, &width, &height);
    // A non-empty update rectangle means the player drew something since the last pass.
    if (width > 0 && height > 0) viewer.redraw = true;
    if (viewer.redraw && viewer.running) present(viewer);
}

// Returns 0 on success, otherwise the exit status from the failure helper that reported the
// problem.
int parseOptions(int argc, char** argv, PlayOptions* options) {
    for (int i = 0; i < argc; i++) {
        if (int taken = takeScriptLimitOption(kPlayCommand, argc, argv, &i, &options->scriptLimits); taken != 0) {
            // 1 means the script-limit option was taken; any other nonzero value is an error
            // status passed on as it is.
            if (taken != 1) return taken;
            continue;
        }
        std::string arg = argv[i];
        bool takesValue = arg == "--scale" || arg == "--quality" || arg == "--bpp" || arg == "--size";
        if (takesValue && i + 1 >= argc) return failUsage(kPlayCommand, arg + ": needs a value");
        // An option that takes a value consumes the next argument, so that argument is never read
        // as FILE or as an option.
        const char* value = takesValue ? argv[++i] : nullptr;
        if (arg == "--scale") {
            long scale = 0;
            if (!parseWholeNumber(value, 8, &scale) || scale < 1) return failOptionValue(kPlayCommand, "--scale", value, "expected 1 to 8");
            options->scale = static_cast<int>(scale);
        } else if (arg == "--quality") {
            std::string q = value;
            if (q == "low") options->quality = 0;
            else if (q == "medium") options->quality = 1;
            else if (q == "high") options->quality = 2;
            else return failOptionValue(kPlayCommand, "--quality", value, "expected low, medium or high");
        } else if (arg == "--bpp") {
            std::string bits = value;
            if (bits != "16" && bits != "32") return failOptionValue(kPlayCommand, "--bpp", value, "expected 16 or 32");
            options->bitsPerPixel = bits == "16" ? 16 : 32;
        } else if (arg == "--size") {
            // "--size 320x240" splits at the first x. Each side must be 1 to 4096, so "0x10" or
            // "320x" fails.
            const char* cross = std::strchr(value, 'x');
            long width = 0, height = 0;
            if (cross == nullptr || !parseWholeNumber(std::string(value, cross).c_str(), kLargestSide, &width) ||
                !parseWholeNumber(cross + 1, kLargestSide, &height) || width < 1 || height < 1) {
                return failOptionValue(kPlayCommand, "--size", value, "expected WxH, each 1 to 4096");
            }
            options->width = static_cast<int>(width);
            options->height = static_cast<int>(height);
        } else if (arg == "--smooth") {
            options->smooth = true;
        } else if (!arg.empty() && arg[0] != '-' && options->file.empty()) {
            options->file = arg;
        } else {
            return failUnknownOption(kPlayCommand, arg.c_str());
        }
    }
    if (options->file.empty()) return failUsage(kPlayCommand, "no FILE given");
    return 0;
}

// A request the movie made of the phone, in the status bar.
void showDeviceRequest(void*, const char* line) { showStatus(line); }

} // namespace

// Device requests come here through showDeviceRequest, so they reach the status bar while the
// viewer runs and stderr at any other time.
void showStatus(const std::string& text) {
    if (activeViewer != nullptr) setNews(*activeViewer, text);
    else std::fprintf(stderr, "vok play: %s\n", text.c_str());
}

const CommandInfo kPlayCommand = {
    "play", "play a movie in a window, with the mouse as the pen and the keyboard as the keypad",
    "usage: vok play FILE [--scale N] [--quality low|medium|high] [--bpp 16|32] [--size WxH] [--smooth]\n"
    "Plays the movie in a window at its frame rate. The status bar under the\n"
    "picture shows the soft-key labels the movie sets and what it asks of the host.\n"
    "  --scale N            window scale, 1 to 8 (default 1)\n"
    "  --quality low|medium|high   rendering quality (default high)\n"
    "  --bpp 16|32          depth of the host buffer (default 16, as on the phone)\n"
    "  --size WxH           size of the host buffer (default: the movie's frame size)\n"
    "  --smooth             smooth scaling instead of nearest-neighbour\n"
    "  --script-limit MS, --script-memory MB: see vok render\n"
    "Mouse: the pen. Keys: arrows, Enter (select), Tab, Backspace (clear), digits,\n"
    "# and * are the keypad; F1 and F2 the soft keys (key codes 112 and 113);\n"
    "Space pauses and resumes, R replays, Q cycles the quality, S saves a PNG in\n"
    "the current directory, Escape quits. Without a display it says so and exits 1.\n",
    runPlay};

int runPlay(int argc, char** argv) {
    Viewer viewer;
    if (int status = parseOptions(argc, argv, &viewer.options); status != 0) return status;
    MovieFile movie;
    std::string reason;
    if (!readMovieFile(viewer.options.file, &movie, &reason)) return failFile(viewer.options.file, reason);
    // SDL would fall back to an invisible off-screen window; a viewer
    // without a screen says so instead (unless a driver is asked for).
    bool driverChosen = std::getenv("SDL_VIDEODRIVER") != nullptr;
    // These checks apply only when SDL_VIDEODRIVER is unset. A chosen driver is used as it is,
    // even an off-screen one.
    if (!driverChosen && std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
        std::fprintf(stderr, "vok play: no display to open a window on (neither DISPLAY nor WAYLAND_DISPLAY is set)\n");
        return kExitFailure;
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "vok play: no display to open a window on (%s)\n", SDL_GetError());
        return kExitFailure;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driverChosen && driver != nullptr && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
        SDL_Quit();
        std::fprintf(stderr, "vok play: no display to open a window on (only the %s video driver is available)\n", driver);
        return kExitFailure;
    }
    // The platform queue and timers are reset before opening and again after closing, so messages
    // or ticks from another run are not taken.
    platform::resetMessagesAndTimers();
    if (!platform::useLiveAudio()) std::fprintf(stderr, "vok play: no audio device, the movie plays silent\n");
    installDeviceRequestPrinter(showDeviceRequest, nullptr);
    bool opened = openViewer(viewer, movie);
    if (!opened) {
        // A null player means the movie did not open, which is reported against the file;
        // otherwise the window or renderer failed.
        bool playable = viewer.player != nullptr;
        closeViewer(viewer);
        SDL_Quit();
        if (!playable) return failFile(viewer.options.file, "not a playable movie");
        std::fprintf(stderr, "vok play: cannot open a window (%s)\n", SDL_GetError());
        return kExitFailure;
    }
    // From here until the loop ends, status text goes to the bar instead of stderr.
    activeViewer = &viewer;
    setNews(viewer, "Space pause, R replay, Q quality, S screenshot, Esc quit");
    while (viewer.running) viewerStep(viewer);
    activeViewer = nullptr;
    closeViewer(viewer);
    platform::resetMessagesAndTimers();
    SDL_Quit();
    return 0;
}

} // namespace vok::tool
