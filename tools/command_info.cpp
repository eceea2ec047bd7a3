// vok info FILE: what a movie file holds, without playing it.
#include <cstdio>
#include <string>

#include "command_line.h"
#include "commands.h"
#include "host/container.h"
#include "movie/stream_reader.h"
#include "movie/tag_codes.h"
#include "movie_file.h"
#include "sound_info.h"
#include "util/text.h"
#include "vok.h"

namespace vok::tool {
namespace {

// Returns the text quoted, or the bare word (none) when there is no text. The buffer holds 3 bytes
// per UTF-16 unit plus one: a single unit never needs more than 3 UTF-8 bytes, and a surrogate
// pair needs 4 for its 2 units. For example, 5 units reserve 16 bytes, and the string is then cut
// to the count the converter returns.
std::string wideToUtf8(const VokWideChar* text) {
    if (text == nullptr) return "(none)";
    size_t units = wideLength(text);
    std::string out(units * 3 + 1, '\0');
    int bytes = utf16ToUtf8(text, units, out.data(), static_cast<int>(out.size()));
    out.resize(static_cast<size_t>(bytes));
    // Keep each line on one output line.
    std::string escaped;
    // Only '\n' is escaped. Quotes, backslashes and other control characters are printed as they
    // are.
    for (char c : out) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
    return "\"" + escaped + "\"";
}

const char* sourceName(SourceKind kind) {
    switch (kind) {
    case SourceKind::kContainerPlain: return "VOK (plain body)";
    case SourceKind::kContainerCompressed: return "VOZ (compressed body)";
    case SourceKind::kPlainMovie: return "plain movie (FWS), read as a VOK container";
    }
    // Reached only for a kind outside the three cases.
    return "?";
}

} // namespace

const CommandInfo kInfoCommand = {
    "info", "what a movie file holds: header, description lines, tags",
    "usage: vok info FILE\n"
    "Prints the container kind, version, declared length, frame rectangle, frame\n"
    "rate and interval, frame count, the four description lines and the tag list,\n"
    "without playing the movie. Exits 1 when the tags are damaged or truncated.\n",
    runInfo};

// Takes exactly one argument, FILE. Reads the whole file, opens it as a container to get the movie
// data and its length, parses the header, prints it, and then walks the tags. Returns 0, or the
// failFile code when the file, the header or the tags are bad.
int runInfo(int argc, char** argv) {
    if (argc == 0) return failUsage(kInfoCommand, "no FILE given");
    for (int i = 0; i < argc; i++) {
        // A second argument fails because i > 0. A first argument that starts with '-' is reported
        // as an unknown option, not as a file name.
        if (argv[i][0] == '-' || i > 0) return failUnknownOption(kInfoCommand, argv[i]);
    }
    std::string path = argv[0];
    MovieFile file;
    std::string reason;
    if (!readMovieFile(path, &file, &reason)) return failFile(path, reason);

    OpenedMovie movie;
    if (!openMovieFile(file.bytes.data(), static_cast<int64_t>(file.bytes.size()), &movie)) {
        return failFile(path, movie.reason);
    }
    // From here on, every return path must call closeMovieFile, because the open succeeded.
    MovieHeader header{};
    if (!parseMovieHeader(movie.data, movie.length, &header)) {
        closeMovieFile(&movie);
        return failFile(path, "header is truncated");
    }
    const Rectangle& frame = header.frameRectangle;
    std::printf("file: %s\n", path.c_str());
    std::printf("container: %s\n", sourceName(file.source));
    std::printf("version: %d\n", header.version);
    std::printf("declared length: %u bytes (%u available)\n", header.declaredLength, movie.length);
    // Coordinates are in twips, 20 to a pixel. Widening to long long before subtracting keeps xMax
    // - xMin from overflowing int. For example, x 0..11000 prints 550 pixels. The division
    // truncates toward zero.
    std::printf("frame rectangle: x %d..%d, y %d..%d twips (%lld x %lld pixels)\n", frame.xMin, frame.xMax, frame.yMin,
                frame.yMax, (static_cast<long long>(frame.xMax) - frame.xMin) / 20,
                (static_cast<long long>(frame.yMax) - frame.yMin) / 20);
    // frameRate16 is a 16.16 fixed-point value, so 0x180000 / 65536 prints 24.00 fps.
    std::printf("frame rate: %.2f fps (interval %u ms)%s\n", header.frameRate16 / 65536.0, header.frameIntervalMs,
                header.frameRate16 == 0 ? " [rate 0: played at one frame a second]" : "");
    std::printf("frame count: %u\n", header.frameCount);
    static const int kSelectors[4] = {1, 3, 2, 4};
    for (int line = 0; line < 4; line++) {
        VokWideChar* text = VokGetDescription(file.bytes.data(), static_cast<int>(file.bytes.size()), kSelectors[line]);
        std::printf("description %d: %s\n", line + 1, wideToUtf8(text).c_str());
        if (text != nullptr) vokFree(text);
    }

    std::printf("tags:\n  %-9s %5s  %-20s %s\n", "offset", "code", "name", "length");
    StreamReader reader{};
    int32_t length = static_cast<int32_t>(movie.length);
    // The walk starts at the header's first tag offset and is bounded by the available length, not
    // the declared one.
    readerInit(reader, movie.data, length, static_cast<int32_t>(header.firstTagOffset), length);
    int tags = 0;
    int frames = 0;
    std::string problem;
    for (;;) {
        if (reader.position >= length) {
            problem = "tags end without an End tag";
            break;
        }
        // A negative code means the tag does not fit before length. On success, position sits
        // after the tag header, so tagEnd - position is the body length that gets printed.
        int32_t code = readTagHeader(reader, length);
        if (code < 0) {
            problem = "truncated: the tag at offset " + std::to_string(reader.position) + " runs past the end of the file";
            break;
        }
        std::printf("  %-9d %5d  %-20s %d\n", reader.tagStart, code, tagName(code), reader.tagEnd - reader.position);
        tags++;
        if (code == kTagShowFrame) frames++;
        // Jumping to tagEnd skips every body unparsed, so unknown codes are listed the same way as
        // known ones.
        reader.position = reader.tagEnd;
        if (code == kTagEnd) break;
    }
    // Trailing bytes are mentioned only when the walk stopped at an End tag. After any problem,
    // the count would be meaningless.
    int32_t trailing = length - reader.position;
    std::printf("%d tags, %d frames shown", tags, frames);
    if (problem.empty() && trailing > 0) std::printf(", %d bytes after the End tag", trailing);
    std::printf("\n");
    // The sound lines and the summary print even when the tags are damaged. The exit code 1 comes
    // only after all output.
    printSoundLines(movie.data, length, static_cast<int32_t>(header.firstTagOffset));
    closeMovieFile(&movie);
    if (!problem.empty()) return failFile(path, problem);
    return 0;
}

} // namespace vok::tool
