// vok: inspect, convert and play movies with the library.
//
// Dispatches to the subcommands of one table; every help form (`vok
// --help`, `vok help`, `vok help COMMAND`, `vok COMMAND --help` or `-h`)
// prints from the same table on stdout and exits 0. A wrong command line
// exits 2 with its message on stderr.
#include <cstdio>
#include <cstring>

#include "command_line.h"
#include "commands.h"
#include "device_requests.h"

// The build passes the project version; this is the one fallback.
#ifndef VOK_VERSION
#define VOK_VERSION "0.0.0-unversioned"
#endif

namespace vok::tool {
namespace {

const CommandInfo* const kCommands[] = {&kInfoCommand, &kTimelineCommand, &kRenderCommand,
                                        &kPackCommand, &kCdbCommand,      &kMp3Command,
                                        &kPlayCommand,    &kGetCommand};

const CommandInfo* findCommand(const char* name) {
    for (const CommandInfo* command : kCommands) {
        if (std::strcmp(command->name, name) == 0) return command;
    }
    return nullptr;
}

bool isHelpOption(const char* argument) {
    return std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0;
}

void printCommandList(FILE* out) {
    std::fprintf(out, "usage: vok COMMAND [ARGUMENTS]\n\ncommands:\n");
    for (const CommandInfo* command : kCommands) std::fprintf(out, "  %-10s %s\n", command->name, command->summary);
    std::fprintf(out, "\n`vok help COMMAND` or `vok COMMAND --help` shows the options of one command;\n"
                      "`vok --version` the version.\n");
}

int runHelp(int argc, char** argv) {
    if (argc == 0) {
        printCommandList(stdout);
        return 0;
    }
    const CommandInfo* command = findCommand(argv[0]);
    if (command == nullptr) {
        std::fprintf(stderr, "vok help: %s: no such command (vok --help lists the commands)\n", argv[0]);
        return kExitUsage;
    }
    if (argc > 1) {
        std::fprintf(stderr, "vok help: %s: unexpected argument; give one COMMAND\n", argv[1]);
        return kExitUsage;
    }
    std::fputs(command->usage, stdout);
    return 0;
}

} // namespace
} // namespace vok::tool

int main(int argc, char** argv) {
    using namespace vok::tool;
    if (argc < 2) {
        printCommandList(stderr);
        return kExitUsage;
    }
    const char* name = argv[1];
    installDeviceRequestPrinter();
    if (isHelpOption(name)) return runHelp(0, nullptr);
    if (std::strcmp(name, "help") == 0) return runHelp(argc - 2, argv + 2);
    if (std::strcmp(name, "--version") == 0) {
        std::printf("vok %s\n", VOK_VERSION);
        return 0;
    }
    const CommandInfo* command = findCommand(name);
    if (command == nullptr) {
        std::fprintf(stderr, "vok: %s: unknown %s (vok --help lists the commands)\n", name,
                     name[0] == '-' ? "option" : "command");
        return kExitUsage;
    }
    for (int i = 2; i < argc; i++) {
        if (isHelpOption(argv[i])) {
            std::fputs(command->usage, stdout);
            return 0;
        }
    }
    return command->run(argc - 2, argv + 2);
}
