// Command-line conventions shared by the vok subcommands: how a bad command
// line is reported (exit 2, one line naming the option, the value and what
// was expected), the progress line shown on a terminal, and the conversion
// of movie text to the UTF-8 every printer writes.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "commands.h"

namespace vok::tool {

// Exit codes: 0 done, 1 the file or the run failed, 2 the command line is wrong.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Prints "vok NAME: message" on stderr and returns kExitUsage.
int failUsage(const CommandInfo& command, const std::string& message);
// "vok NAME: OPTION VALUE: expected" for a value that does not fit.
int failOptionValue(const CommandInfo& command, const char* option, const char* value, const char* expected);
// For an argument that is no option of the command.
int failUnknownOption(const CommandInfo& command, const char* argument);

// Parses a whole decimal number in 0..limit; false for anything else.
bool parseWholeNumber(const char* text, long limit, long* out);

// The script limits of the commands that run scripts: --script-limit MS
// (the run limit, default 2000) and --script-memory MB (the script memory
// cap, default 64); 0 keeps the default.
struct ScriptLimits {
    long runLimitMs = 0;
    long memoryMegabytes = 0;
};
// Takes argv[*index] when it is one of the two options, with its value
// (advancing *index): 1 when taken, 0 when it is another argument, or
// kExitUsage after reporting a bad value.
int takeScriptLimitOption(const CommandInfo& command, int argc, char** argv, int* index, ScriptLimits* limits);

// The wall clock of the commands that play on the fake clock (timeline,
// render): --date "YYYY-MM-DD HH:MM:SS" fixes it at that moment (a zone at
// UTC), --date now reads the real clock. By default it is fixed at
// 2000-01-01 00:00:00, so movies that show the date give the same output
// every run. A fixed clock moves on with the fake ticks, as movie time passes.
struct ToolDate {
    bool realClock = false;
    int64_t utcSeconds = 946684800;   // 2000-01-01 00:00:00 UTC
};
// Takes argv[*index] when it is --date, with its value (advancing *index):
// 1 when taken, 0 when it is another argument, or kExitUsage after
// reporting a bad value.
int takeDateOption(const CommandInfo& command, int argc, char** argv, int* index, ToolDate* date);
// Reads "YYYY-MM-DD HH:MM:SS" (years 1970 to 9999) as seconds since 1970
// UTC; false when the text is no such date.
bool parseToolDate(const char* text, int64_t* utcSeconds);
// Sets the platform's fake wall clock from `date` (call after the fake tick
// clock is started); the real clock leaves it alone.
void useToolDate(const ToolDate& date);

// Movie text as UTF-8: text that already is valid UTF-8 is kept, anything
// else is read as Latin-1, the 8-bit text of movies of version 5 and lower.
std::string utf8FromMovieText(const char* text);

// A one-line progress report on stderr, shown only when stderr is a
// terminal (and, when `needsQuietStdout`, stdout is not: the report would
// tear the output apart) and only once the run has taken a second.
struct ProgressLine {
    const char* command = "";
    bool enabled = false;
    bool shown = false;
    std::chrono::steady_clock::time_point start, lastShown;
};

void progressBegin(ProgressLine* progress, const char* command, bool needsQuietStdout);
// `filesWritten` < 0 leaves the count out.
void progressUpdate(ProgressLine* progress, long frame, long framesDone, long filesWritten);
// Ends the line if one was shown.
void progressEnd(ProgressLine* progress);

} // namespace vok::tool
