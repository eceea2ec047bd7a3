// vok render: drives the player API as a host would and writes the host
// buffer of every rendered frame as a PNG file, and with --sheet one
// contact sheet of all of them.
//
// The host buffer comes from VokGetSize (or --size), is handed over with
// VokSetBuffer, and frames are advanced with forced frame ticks. The
// player runs on a fake clock that moves one frame interval per frame, so
// movies that read the time or draw random numbers render the same pictures
// on every run and at any machine speed.
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "commands.h"
#include "movie_file.h"
#include "platform/platform.h"
#include "vok.h"

namespace vok::tool {

namespace {

struct RenderOptions {
    std::string file;
    std::string outDirectory;
    int firstFrame = 0;
    int lastFrame = -1; // -1: every frame of the movie
    int quality = 2;
    int bitsPerPixel = 32;
    int width = 0, height = 0;
    bool sheet = false;
};

// An RGB picture.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// Creates the directory and any missing parents.
void makeDirectories(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0755);
    }
    mkdir(path.c_str(), 0755);
}

int usage() {
    std::fprintf(stderr, "usage: vok render FILE --out DIR [--frames A-B] [--quality low|medium|high] [--bpp 16|32] [--size WxH] [--sheet]\n");
    return 2;
}

bool parseOptions(int argc, char** argv, RenderOptions* options) {
    for (int i = 0; i < argc; i++) {
        std::string arg = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--out") {
            const char* value = next();
            if (value == nullptr) return false;
            options->outDirectory = value;
        } else if (arg == "--frames") {
            const char* value = next();
            if (value == nullptr || std::sscanf(value, "%d-%d", &options->firstFrame, &options->lastFrame) != 2) return false;
            if (options->firstFrame < 0 || options->lastFrame < options->firstFrame) return false;
        } else if (arg == "--quality") {
            const char* value = next();
            if (value == nullptr) return false;
            std::string q = value;
            if (q == "low") options->quality = 0;
            else if (q == "medium") options->quality = 1;
            else if (q == "high") options->quality = 2;
            else return false;
        } else if (arg == "--bpp") {
            const char* value = next();
            if (value == nullptr) return false;
            options->bitsPerPixel = std::atoi(value);
            if (options->bitsPerPixel != 16 && options->bitsPerPixel != 32) return false;
        } else if (arg == "--size") {
            const char* value = next();
            if (value == nullptr || std::sscanf(value, "%dx%d", &options->width, &options->height) != 2) return false;
            if (options->width <= 0 || options->height <= 0 || options->width > 8192 || options->height > 8192) return false;
        } else if (arg == "--sheet") {
            options->sheet = true;
        } else if (!arg.empty() && arg[0] != '-' && options->file.empty()) {
            options->file = arg;
        } else {
            return false;
        }
    }
    return !options->file.empty() && !options->outDirectory.empty();
}

Picture pictureFromBuffer(const std::vector<uint8_t>& pixels, int width, int height, int pitch, int bitsPerPixel) {
    Picture picture;
    picture.width = width;
    picture.height = height;
    picture.rgb.resize(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; y++) {
        const uint8_t* row = pixels.data() + static_cast<size_t>(y) * pitch;
        uint8_t* out = picture.rgb.data() + static_cast<size_t>(y) * width * 3;
        for (int x = 0; x < width; x++) {
            if (bitsPerPixel == 32) {
                out[3 * x] = row[4 * x + 2];
                out[3 * x + 1] = row[4 * x + 1];
                out[3 * x + 2] = row[4 * x];
            } else {
                uint32_t v = static_cast<uint32_t>(row[2 * x] | row[2 * x + 1] << 8);
                uint32_t r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
                out[3 * x] = static_cast<uint8_t>(r << 3 | r >> 2);
                out[3 * x + 1] = static_cast<uint8_t>(g << 3 | g >> 2);
                out[3 * x + 2] = static_cast<uint8_t>(b << 3 | b >> 2);
            }
        }
    }
    return picture;
}

bool writePng(const std::string& path, const Picture& picture) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < picture.height; y++) {
        png_write_row(png, const_cast<png_bytep>(picture.rgb.data() + static_cast<size_t>(y) * picture.width * 3));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

// All frames side by side in a grid, each scaled down to at most 160 pixels wide.
Picture contactSheet(const std::vector<Picture>& frames) {
    Picture sheet;
    if (frames.empty()) return sheet;
    int columns = 1;
    while (columns * columns < static_cast<int>(frames.size())) columns++;
    int rows = (static_cast<int>(frames.size()) + columns - 1) / columns;
    int step = 1;
    while (frames[0].width / step > 160 || frames[0].height / step > 200) step++;
    int cellWidth = frames[0].width / step + 4, cellHeight = frames[0].height / step + 4;
    sheet.width = columns * cellWidth;
    sheet.height = rows * cellHeight;
    sheet.rgb.assign(static_cast<size_t>(sheet.width) * sheet.height * 3, 64);
    for (size_t i = 0; i < frames.size(); i++) {
        const Picture& frame = frames[i];
        int ox = static_cast<int>(i % columns) * cellWidth + 2, oy = static_cast<int>(i / columns) * cellHeight + 2;
        for (int y = 0; y < frame.height / step; y++) {
            for (int x = 0; x < frame.width / step; x++) {
                const uint8_t* in = frame.rgb.data() + (static_cast<size_t>(y * step) * frame.width + x * step) * 3;
                uint8_t* out = sheet.rgb.data() + (static_cast<size_t>(oy + y) * sheet.width + ox + x) * 3;
                std::memcpy(out, in, 3);
            }
        }
    }
    return sheet;
}

} // namespace

int runRender(int argc, char** argv) {
    RenderOptions options;
    if (!parseOptions(argc, argv, &options)) return usage();
    MovieFile movie;
    std::string reason;
    if (!readMovieFile(options.file, &movie, &reason)) return failFile(options.file, reason);
    makeDirectories(options.outDirectory);
    platform::useFakeClock(0);
    VokHostContext host{};
    VokPlayer* player = DllVokCreate(movie.bytes.data(), static_cast<int>(movie.bytes.size()), 0, 0, &host);
    if (player == nullptr) return failFile(options.file, "not a playable movie");
    // The player accepted the movie, so its header reads.
    MovieTiming timing{};
    if (!readMovieTiming(movie, &timing, &reason)) {
        VokClose(player);
        return failFile(options.file, reason);
    }
    int width = options.width, height = options.height;
    if (width == 0) {
        VokGetSize(player, &width, &height);
        if (width <= 0 || height <= 0 || width > 4096 || height > 4096) {
            VokClose(player);
            return failFile(options.file, "the movie's frame size is not usable; give --size WxH");
        }
    }
    int bytesPerPixel = options.bitsPerPixel / 8;
    int pitch = width * bytesPerPixel;
    std::vector<uint8_t> pixels(static_cast<size_t>(pitch) * height);
    VokSetQuality(player, options.quality);
    VokSetBuffer(player, width, height, pitch, options.bitsPerPixel, pixels.data());
    VokPlay(player);
    int lastFrame = options.lastFrame;
    if (lastFrame < 0) {
        int frames = static_cast<int>(timing.frameCount);
        lastFrame = (frames > 0 ? frames : 1) - 1;
    }
    bool terminal = isatty(STDERR_FILENO) != 0;
    std::vector<Picture> sheetFrames;
    int written = 0;
    for (int frame = 0; frame <= lastFrame; frame++) {
        if (frame > 0) {
            platform::advanceFakeClock(timing.frameIntervalMs > 0 ? timing.frameIntervalMs : 1);
            VokHandleEvent(player, VOK_EVENT_FRAME_TICK, 0, 1);
        }
        int left, top, w, h;
        VokGetUpdateRect(player, &left, &top, &w, &h);
        if (frame < options.firstFrame) continue;
        Picture picture = pictureFromBuffer(pixels, width, height, pitch, options.bitsPerPixel);
        char name[64];
        std::snprintf(name, sizeof name, "/frame%04d.png", frame);
        if (!writePng(options.outDirectory + name, picture)) {
            VokClose(player);
            return failFile(options.outDirectory + name, "cannot write the picture");
        }
        written++;
        if (options.sheet) sheetFrames.push_back(std::move(picture));
        if (terminal) std::fprintf(stderr, "\rvok render: frame %d of %d-%d", frame, options.firstFrame, lastFrame);
    }
    if (terminal) std::fprintf(stderr, "\n");
    VokClose(player);
    if (options.sheet && !writePng(options.outDirectory + "/sheet.png", contactSheet(sheetFrames))) {
        return failFile(options.outDirectory + "/sheet.png", "cannot write the contact sheet");
    }
    std::printf("%d frames of %dx%d written to %s\n", written, width, height, options.outDirectory.c_str());
    return 0;
}

} // namespace vok::tool
