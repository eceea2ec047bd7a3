// vok: inspect, convert and play movies with the library.
#include <cstdio>
#include <cstring>

#include "commands.h"

namespace {

struct Command {
    const char* name;
    int (*run)(int argc, char** argv);
    const char* usage;
};

const Command kCommands[] = {
    {"info", vok::tool::runInfo, "info FILE                      container, header, description lines and tags"},
    {"timeline", vok::tool::runTimeline, "timeline FILE [--frames N] [--chunk BYTES] [--vars] [--trace]  play headless, print display lists"},
    {"render", vok::tool::runRender, "render FILE --out DIR [--frames A-B] [--quality low|medium|high] [--bpp 16|32] [--size WxH] [--sheet]"},
    {"pack", vok::tool::runPack, "pack IN OUT [--compress]       write a VOK (or compressed VOZ) container"},
    {"cdb", vok::tool::runCdb, "cdb DIR COMMAND ...            inspect and repair a content database (vok cdb for details)"},
    {"mp3", vok::tool::runMp3, "mp3 IN.mp3 OUT.wav             decode MPEG audio with our decoder"},
};

void printUsage(FILE* out) {
    std::fprintf(out, "usage: vok COMMAND ...\n");
    for (const Command& command : kCommands) std::fprintf(out, "  vok %s\n", command.usage);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        printUsage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    for (const Command& command : kCommands) {
        if (command.run != nullptr && std::strcmp(argv[1], command.name) == 0) return command.run(argc - 2, argv + 2);
    }
    std::fprintf(stderr, "vok: unknown command '%s'\n", argv[1]);
    printUsage(stderr);
    return 2;
}
