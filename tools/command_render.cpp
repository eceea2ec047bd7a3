// vok render: drives the player API as a host would and writes the host
// buffer of every rendered frame as a PNG file, and with --sheet one
// contact sheet of all of them.
//
// The host buffer comes from VokGetSize (or --size), is handed over with
// VokSetBuffer, and frames are advanced with forced frame ticks. The
// player runs on a fake clock that moves one frame interval per frame, so
// movies that read the time or draw random numbers render the same pictures
// on every run and at any machine speed. Frame numbers count those ticks
// from the start: frame 0 is the first picture, frame N the one after N
// ticks, whatever the movie's timelines did meanwhile.
//
// Memory stays bounded whatever the frame count: one host buffer, one RGB
// picture, and for --sheet one row of small area-averaged thumbnails; the
// thumbnails wait in a temporary file and the sheet is written row by row.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "command_line.h"
#include "host/load_client.h"
#include "net/download_manager.h"
#include "commands.h"
#include "input_script.h"
#include "movie_file.h"
#include "picture.h"
#include "wave_file.h"
#include "platform/platform.h"
#include "vok.h"

namespace vok::tool {

namespace {

constexpr int kLargestBufferSide = 8192;
// Thumbnails of the contact sheet fit in this box.
constexpr int kThumbnailWidth = 160, kThumbnailHeight = 200;
constexpr int kSheetBorder = 2;
constexpr uint8_t kSheetBackground = 64;

struct RenderOptions {
    std::string file;
    std::string outDirectory;
    long firstFrame = 0;
    long lastFrame = -1; // -1: up to the last frame the header declares
    bool untilStop = false;
    int quality = 2;
    ScriptLimits scriptLimits;
    ToolDate date;
    int bitsPerPixel = 32;
    int width = 0, height = 0;
    bool sheet = false;
    std::string inputFile;
    std::string wavFile;  // --wav: the mixed sound, in step with the frames
    long rate = 11025;
};

// Creates the directory and any missing parents.
void makeDirectories(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0755);
    }
    mkdir(path.c_str(), 0755);
}

// "A-B" or "A" (frame A only), frame numbers from 0.
int parseFrameRange(const char* value, RenderOptions* options) {
    constexpr long kLargestFrame = 100000000;
    const char* dash = std::strchr(value, '-');
    std::string first = dash != nullptr ? std::string(value, dash) : std::string(value);
    const char* last = dash != nullptr ? dash + 1 : first.c_str();
    if (!parseWholeNumber(first.c_str(), kLargestFrame, &options->firstFrame) ||
        !parseWholeNumber(last, kLargestFrame, &options->lastFrame)) {
        return failOptionValue(kRenderCommand, "--frames", value, "expected A-B or A, frame numbers from 0");
    }
    if (options->firstFrame > options->lastFrame) {
        return failOptionValue(kRenderCommand, "--frames", value, "the first frame is after the last");
    }
    return 0;
}

// Returns 0, or the exit code of a bad command line after saying why.
int parseOptions(int argc, char** argv, RenderOptions* options) {
    for (int i = 0; i < argc; i++) {
        if (int taken = takeScriptLimitOption(kRenderCommand, argc, argv, &i, &options->scriptLimits); taken != 0) {
            if (taken != 1) return taken;
            continue;
        }
        if (int dated = takeDateOption(kRenderCommand, argc, argv, &i, &options->date); dated != 0) {
            if (dated != 1) return dated;
            continue;
        }
        std::string arg = argv[i];
        bool takesValue = arg == "--out" || arg == "--frames" || arg == "--quality" || arg == "--bpp" || arg == "--size" ||
                          arg == "--input" || arg == "--wav" || arg == "--rate";
        if (takesValue && i + 1 >= argc) return failUsage(kRenderCommand, arg + ": needs a value");
        const char* value = takesValue ? argv[++i] : nullptr;
        if (arg == "--out") {
            options->outDirectory = value;
        } else if (arg == "--frames") {
            if (int status = parseFrameRange(value, options); status != 0) return status;
        } else if (arg == "--until-stop") {
            options->untilStop = true;
        } else if (arg == "--quality") {
            std::string q = value;
            if (q == "low") options->quality = 0;
            else if (q == "medium") options->quality = 1;
            else if (q == "high") options->quality = 2;
            else return failOptionValue(kRenderCommand, "--quality", value, "expected low, medium or high");
        } else if (arg == "--bpp") {
            std::string bits = value;
            if (bits != "16" && bits != "32") return failOptionValue(kRenderCommand, "--bpp", value, "expected 16 or 32");
            options->bitsPerPixel = bits == "16" ? 16 : 32;
        } else if (arg == "--size") {
            const char* cross = std::strchr(value, 'x');
            long width = 0, height = 0;
            if (cross == nullptr || !parseWholeNumber(std::string(value, cross).c_str(), 1L << 30, &width) ||
                !parseWholeNumber(cross + 1, 1L << 30, &height)) {
                return failOptionValue(kRenderCommand, "--size", value, "expected WxH, for example 240x320");
            }
            if (width < 1 || height < 1 || width > kLargestBufferSide || height > kLargestBufferSide) {
                return failOptionValue(kRenderCommand, "--size", value, "width and height must be 1 to 8192");
            }
            options->width = static_cast<int>(width);
            options->height = static_cast<int>(height);
        } else if (arg == "--input") {
            options->inputFile = value;
        } else if (arg == "--wav") {
            options->wavFile = value;
        } else if (arg == "--rate") {
            std::string rate = value;
            if (rate != "11025" && rate != "22050" && rate != "44100") {
                return failOptionValue(kRenderCommand, "--rate", value, "expected 11025, 22050 or 44100");
            }
            options->rate = std::stol(rate);
        } else if (arg == "--sheet") {
            options->sheet = true;
        } else if (!arg.empty() && arg[0] != '-' && options->file.empty()) {
            options->file = arg;
        } else {
            return failUnknownOption(kRenderCommand, arg.c_str());
        }
    }
    if (options->file.empty()) return failUsage(kRenderCommand, "no FILE given");
    if (options->outDirectory.empty() && options->wavFile.empty()) return failUsage(kRenderCommand, "no --out DIR given, nor --wav FILE");
    if (options->outDirectory.empty() && options->sheet) return failUsage(kRenderCommand, "--sheet needs --out DIR");
    return 0;
}

// The thumbnails of a contact sheet, made as frames are drawn: each frame is
// reduced by a whole factor to fit the thumbnail box, every thumbnail pixel
// the average of the block it covers, so thin lines fade instead of
// vanishing between samples. Thumbnails wait in a temporary file, not in
// memory, so a sheet of thousands of frames costs one row of cells.
struct ContactSheet {
    int step = 0; // reduction factor, fixed by the first frame
    int thumbnailWidth = 0, thumbnailHeight = 0;
    int count = 0;
    FILE* store = nullptr; // count thumbnails, RGB, one after the other
    std::vector<uint8_t> thumbnail; // the one being made
};

size_t thumbnailBytes(const ContactSheet& sheet) {
    return static_cast<size_t>(sheet.thumbnailWidth) * sheet.thumbnailHeight * 3;
}

[[nodiscard]] bool addToSheet(ContactSheet* sheet, const Picture& frame) {
    if (sheet->step == 0) {
        sheet->step = 1;
        while (frame.width / sheet->step > kThumbnailWidth || frame.height / sheet->step > kThumbnailHeight) sheet->step++;
        sheet->thumbnailWidth = frame.width / sheet->step;
        sheet->thumbnailHeight = frame.height / sheet->step;
        sheet->thumbnail.resize(thumbnailBytes(*sheet));
        sheet->store = std::tmpfile();
    }
    if (sheet->store == nullptr) return false;
    int step = sheet->step;
    uint32_t blockArea = static_cast<uint32_t>(step * step);
    uint8_t* out = sheet->thumbnail.data();
    for (int ty = 0; ty < sheet->thumbnailHeight; ty++) {
        for (int tx = 0; tx < sheet->thumbnailWidth; tx++) {
            uint32_t sum[3] = {0, 0, 0};
            for (int y = ty * step; y < (ty + 1) * step; y++) {
                const uint8_t* in = frame.rgb.data() + (static_cast<size_t>(y) * frame.width + tx * step) * 3;
                for (int x = 0; x < step * 3; x += 3) {
                    sum[0] += in[x];
                    sum[1] += in[x + 1];
                    sum[2] += in[x + 2];
                }
            }
            for (int c = 0; c < 3; c++) *out++ = static_cast<uint8_t>((sum[c] + blockArea / 2) / blockArea);
        }
    }
    sheet->count++;
    return std::fwrite(sheet->thumbnail.data(), 1, sheet->thumbnail.size(), sheet->store) == sheet->thumbnail.size();
}

void closeSheet(ContactSheet* sheet) {
    if (sheet->store != nullptr) std::fclose(sheet->store);
    sheet->store = nullptr;
}

// All thumbnails in a grid of about as many columns as rows, with a grey
// border round each. Rows are composed one at a time as the file is
// written, from the thumbnails of one row of cells read back from the store.
bool writeSheet(const std::string& path, ContactSheet* sheet) {
    if (sheet->count == 0) return true;
    if (sheet->store == nullptr || std::fflush(sheet->store) != 0) return false;
    int columns = 1;
    while (columns * columns < sheet->count) columns++;
    int rows = (sheet->count + columns - 1) / columns;
    int cellWidth = sheet->thumbnailWidth + 2 * kSheetBorder, cellHeight = sheet->thumbnailHeight + 2 * kSheetBorder;
    int width = columns * cellWidth;
    size_t bytes = thumbnailBytes(*sheet);
    std::vector<uint8_t> cells(bytes * columns), line(static_cast<size_t>(width) * 3);
    int cellsInRow = 0;
    bool readFailed = false;
    bool written = writePngRows(path, width, rows * cellHeight, [&](int y) {
        int row = y / cellHeight, inCell = y % cellHeight - kSheetBorder;
        if (y % cellHeight == 0) {
            cellsInRow = std::min(columns, sheet->count - row * columns);
            long offset = static_cast<long>(row) * columns * static_cast<long>(bytes);
            readFailed |= std::fseek(sheet->store, offset, SEEK_SET) != 0 ||
                          std::fread(cells.data(), bytes, static_cast<size_t>(cellsInRow), sheet->store) != static_cast<size_t>(cellsInRow);
        }
        std::memset(line.data(), kSheetBackground, line.size());
        if (inCell < 0 || inCell >= sheet->thumbnailHeight) return line.data();
        for (int column = 0; column < cellsInRow; column++) {
            const uint8_t* in = cells.data() + column * bytes + static_cast<size_t>(inCell) * sheet->thumbnailWidth * 3;
            std::memcpy(line.data() + (static_cast<size_t>(column) * cellWidth + kSheetBorder) * 3, in,
                        static_cast<size_t>(sheet->thumbnailWidth) * 3);
        }
        return line.data();
    });
    return written && !readFailed;
}

} // namespace

const CommandInfo kRenderCommand = {
    "render", "play a movie through the player calls and write its frames as PNG files",
    "usage: vok render FILE --out DIR [OPTIONS]\n"
    "       vok render FILE --wav OUT.wav [--rate 11025|22050|44100] [OPTIONS]\n"
    "Plays the movie as a host would (buffer from VokGetSize or --size, forced frame\n"
    "ticks on a fake clock) and writes each frame as DIR/frameNNNN.png.\n"
    "  --out DIR            directory for the pictures, created when missing\n"
    "  --frames A-B         frames A to B; frame N is the picture after N frame ticks\n"
    "                       from the start, whatever the timelines did (0 is the\n"
    "                       first picture); --frames A is frame A only; default:\n"
    "                       0 to the frame count of the header less one\n"
    "  --until-stop         end early once nothing has changed on screen for a\n"
    "                       second of movie time (every timeline has stopped)\n"
    "  --quality low|medium|high   rendering quality (default high)\n"
    "  --bpp 16|32          depth of the host buffer (default 32)\n"
    "  --size WxH           size of the host buffer, 1 to 8192 each (default: the\n"
    "                       movie's frame size)\n"
    "  --sheet              also DIR/sheet.png, area-averaged thumbnails of the frames\n"
    "  --input FILE         pen and key events, one per line: FRAME pen-down X Y,\n"
    "                       pen-move X Y, pen-up X Y, key-down CODE, key-up CODE,\n"
    "                       key CODE (down then up); # starts a comment. Events of\n"
    "                       frame N reach the player before picture N is taken\n"
    "  --script-limit MS    stop an action run after MS milliseconds (default 2000;\n"
    "                       on the fake clock of the tools: 25,000 actions per ms)\n"
    "  --script-memory MB   stop action runs while scripts hold more than MB\n"
    "                       megabytes (default 64)\n"
    "  --date \"YYYY-MM-DD HH:MM:SS\"   the date and time scripts read at the start\n"
    "                       (a zone at UTC; it moves on with the frame ticks);\n"
    "                       default 2000-01-01 00:00:00, so the output is the same\n"
    "                       every run; --date now reads the real clock\n"
    "  --wav OUT.wav        also (or only) the mixed sound of the rendered frames as a\n"
    "                       16-bit stereo wave file, pulled one frame interval per\n"
    "                       frame, so a movie always gives the same bytes\n"
    "  --rate R             output rate of --wav: 11025 (default), 22050 or 44100\n"
    "On a terminal a progress line shows the frame, frames per second and files\n"
    "written. A truncated file is drawn as far as it goes, then exits 1.\n",
    runRender};

namespace {

// Loads a movie asks for resolve against its own file, so a set of movies
// that load each other plays from disk.
void setMovieUrlFromPath(VokPlayer* player, const std::string& path) {
    char* absolute = realpath(path.c_str(), nullptr);
    if (absolute == nullptr) return;
    (void)vok::setMovieUrl(player, (std::string("file://") + absolute).c_str());
    std::free(absolute);
}

// The message number the tune player posts its notifications with; they go
// back to the player, which runs the caption clock on them.
constexpr uint32_t kTuneMessage = 0x8001;

void handleMessages(VokPlayer* player) {
    platform::Message message;
    while (platform::nextMessage(&message)) {
        if (message.message == kTuneMessage) {
            VokHandleEvent(player, VOK_EVENT_TUNE_NOTIFY, static_cast<intptr_t>(message.wParam), message.lParam);
        } else {
            (void)net::handleManagerTimer(message);
        }
    }
}

// Lets the loads the last frame asked for arrive before the picture is
// taken: only the download timers and tune notifications are handled here
// (the frame ticks are forced).
void finishMovieLoads(VokPlayer* player) {
    handleMessages(player);
    for (int waited = 0; vok::activeLoadCount() > 0 && waited < 10000; waited++) {
        handleMessages(player);
        if (vok::activeLoadCount() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

int runRender(int argc, char** argv) {
    RenderOptions options;
    if (int status = parseOptions(argc, argv, &options); status != 0) return status;
    MovieFile movie;
    std::string reason;
    InputScript input;
    if (!options.inputFile.empty() && !loadInputScript(options.inputFile, &input, &reason)) {
        return failFile(options.inputFile, reason);
    }
    if (!readMovieFile(options.file, &movie, &reason)) return failFile(options.file, reason);
    platform::useFakeClock(0);
    useToolDate(options.date);
    WaveTrack track;
    if (!options.wavFile.empty()) {
        waveTrackUseCapture(static_cast<int32_t>(options.rate));
        if (!waveTrackOpen(&track, options.wavFile, static_cast<int32_t>(options.rate))) {
            waveTrackClose(&track);
            return failFile(options.wavFile, "cannot write the sound");
        }
    }
    VokHostContext host{};
    // Tunes play, at full volume, so the sound track holds them too.
    host.slot[VOK_HOST_TUNES_ENABLED] = 1;
    host.slot[VOK_HOST_PLAYER_VOLUME] = 100;
    host.slot[VOK_HOST_TUNE_MESSAGE] = kTuneMessage;
    VokPlayer* player = DllVokCreate(movie.bytes.data(), static_cast<int>(movie.bytes.size()), 0, 0, &host);
    if (player == nullptr) {
        waveTrackClose(&track);
        return failFile(options.file, "not a playable movie");
    }
    (void)VokSetScriptLimits(player, static_cast<uint32_t>(options.scriptLimits.runLimitMs),
                             static_cast<uint32_t>(options.scriptLimits.memoryMegabytes) << 20);
    setMovieUrlFromPath(player, options.file);
    // The player accepted the movie, so its header reads.
    MovieTiming timing{};
    if (!readMovieTiming(movie, &timing, &reason)) {
        VokClose(player);
        return failFile(options.file, reason);
    }
    int width = options.width, height = options.height;
    if (width == 0) {
        VokGetSize(player, &width, &height);
        if (width <= 0 || height <= 0 || width > kLargestBufferSide || height > kLargestBufferSide) {
            VokClose(player);
            return failFile(options.file, "the movie's frame size is not usable; give --size WxH");
        }
    }
    if (!options.outDirectory.empty()) makeDirectories(options.outDirectory);
    int bytesPerPixel = options.bitsPerPixel / 8;
    int pitch = width * bytesPerPixel;
    std::vector<uint8_t> pixels(static_cast<size_t>(pitch) * height);
    VokSetQuality(player, options.quality);
    VokSetBuffer(player, width, height, pitch, options.bitsPerPixel, pixels.data());
    VokPlay(player);
    long lastFrame = options.lastFrame;
    if (lastFrame < 0) lastFrame = (timing.frameCount > 0 ? static_cast<long>(timing.frameCount) : 1) - 1;
    uint32_t interval = timing.frameIntervalMs > 0 ? timing.frameIntervalMs : 1;
    // With --until-stop: a second of movie time without any change on screen.
    long idleTicksToStop = static_cast<long>((1000 + interval - 1) / interval);
    long idleTicks = 0;
    ProgressLine progress;
    progressBegin(&progress, "render", false);
    Picture picture;
    ContactSheet sheet;
    long written = 0;
    for (long frame = 0; frame <= lastFrame; frame++) {
        if (frame > 0) {
            // The sound of the interval that ends with this frame's tick.
            waveTrackPull(&track, interval);
            platform::advanceFakeClock(interval);
            VokHandleEvent(player, VOK_EVENT_FRAME_TICK, 0, 1);
        }
        deliverInputEvents(player, &input, frame);
        finishMovieLoads(player);
        int left, top, w, h;
        VokGetUpdateRect(player, &left, &top, &w, &h);
        idleTicks = frame > 0 && (w <= 0 || h <= 0) ? idleTicks + 1 : 0;
        if (frame >= options.firstFrame && !options.outDirectory.empty()) {
            pictureFromBuffer(pixels, width, height, pitch, options.bitsPerPixel, &picture);
            char name[64];
            std::snprintf(name, sizeof name, "/frame%04ld.png", frame);
            if (!writePng(options.outDirectory + name, picture)) {
                progressEnd(&progress);
                closeSheet(&sheet);
                VokClose(player);
                return failFile(options.outDirectory + name, "cannot write the picture");
            }
            written++;
            if (options.sheet && !addToSheet(&sheet, picture)) {
                progressEnd(&progress);
                closeSheet(&sheet);
                VokClose(player);
                return failFile(options.outDirectory + "/sheet.png", "cannot keep the thumbnails in a temporary file");
            }
        }
        progressUpdate(&progress, frame, frame + 1, written);
        if (options.untilStop && idleTicks >= idleTicksToStop) break;
    }
    progressEnd(&progress);
    // The last frame's interval, so the track lasts as long as the frames.
    waveTrackPull(&track, interval);
    VokClose(player);
    if (!options.wavFile.empty() && !waveTrackClose(&track)) return failFile(options.wavFile, "cannot write the sound");
    bool sheetWritten = !options.sheet || writeSheet(options.outDirectory + "/sheet.png", &sheet);
    closeSheet(&sheet);
    if (!sheetWritten) {
        return failFile(options.outDirectory + "/sheet.png", "cannot write the contact sheet");
    }
    if (!options.outDirectory.empty()) {
        std::printf("%ld frames of %dx%d written to %s\n", written, width, height, options.outDirectory.c_str());
    }
    if (!options.wavFile.empty()) {
        std::printf("%.3f s of sound at %ld Hz written to %s\n", static_cast<double>(track.pulledFrames) / options.rate,
                    options.rate, options.wavFile.c_str());
    }
    if (isTruncated(timing)) return failFile(options.file, truncationReason(timing));
    return 0;
}

} // namespace vok::tool
