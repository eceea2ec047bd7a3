// The subcommands of the vok tool. Each lives in its own tools/command_*.cpp
// with its CommandInfo record: the dispatcher in vok.cpp and every help
// output read the one table built from these records, so a command's usage
// text is written once, next to the code that parses its options.
#pragma once

namespace vok::tool {

struct CommandInfo {
    const char* name;
    const char* summary; // one line for the command list of `vok --help`
    const char* usage;   // the full usage text, starting "usage: vok NAME", ending in a newline
    int (*run)(int argc, char** argv); // takes the arguments after the name; returns the exit code
};

extern const CommandInfo kInfoCommand;
extern const CommandInfo kTimelineCommand;
extern const CommandInfo kRenderCommand;
extern const CommandInfo kPackCommand;
extern const CommandInfo kCdbCommand;
extern const CommandInfo kMp3Command;
extern const CommandInfo kPlayCommand;
extern const CommandInfo kGetCommand;

int runInfo(int argc, char** argv);
int runPack(int argc, char** argv);
int runTimeline(int argc, char** argv);
int runRender(int argc, char** argv);
int runCdb(int argc, char** argv);
int runMp3(int argc, char** argv);
int runPlay(int argc, char** argv);
int runGet(int argc, char** argv);

} // namespace vok::tool
