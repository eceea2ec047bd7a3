// Command-line conventions shared by the vok subcommands (see command_line.h).
#include "command_line.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

namespace vok::tool {

int failUsage(const CommandInfo& command, const std::string& message) {
    std::fprintf(stderr, "vok %s: %s\n", command.name, message.c_str());
    return kExitUsage;
}

int failOptionValue(const CommandInfo& command, const char* option, const char* value, const char* expected) {
    return failUsage(command, std::string(option) + " " + value + ": " + expected);
}

// The wording depends on the leading '-'. For example, "-x" gives "unknown option -x" and "foo"
// gives "unexpected argument foo".
int failUnknownOption(const CommandInfo& command, const char* argument) {
    std::string what = argument[0] == '-' ? "unknown option " : "unexpected argument ";
    return failUsage(command, what + argument + " (vok help " + command.name + " lists the options)");
}

bool parseWholeNumber(const char* text, long limit, long* out) {
    // The first-digit check rejects what strtol would otherwise accept: leading spaces, a sign,
    // and the empty string (its '\0' is below '0'). A value too large for long is clamped to
    // LONG_MAX, so it fails the limit test.
    if (text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    // Trailing text fails, so "12x" is rejected. *out is written only on success.
    if (*end != 0 || value > limit) return false;
    *out = value;
    return true;
}

int takeScriptLimitOption(const CommandInfo& command, int argc, char** argv, int* index, ScriptLimits* limits) {
    std::string arg = argv[*index];
    bool limit = arg == "--script-limit";
    // For any other argument, returns 0 and leaves *index alone, so callers can try the next
    // option parser.
    if (!limit && arg != "--script-memory") return 0;
    if (*index + 1 >= argc) return failUsage(command, arg + ": needs a value");
    const char* value = argv[++*index];
    long number = 0;
    // Both stay far below the 32-bit counters they end up in.
    if (!parseWholeNumber(value, limit ? 3600000 : 4095, &number) || number < 1) {
        return failOptionValue(command, arg.c_str(), value,
                               limit ? "expected milliseconds, 1 to 3600000" : "expected megabytes, 1 to 4095");
    }
    (limit ? limits->runLimitMs : limits->memoryMegabytes) = number;
    return 1;
}

namespace {

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar
// (years counted from March, so the leap day ends its year).
int64_t daysSinceEpoch(int64_t year, int64_t month, int64_t day) {
    // Counts years from March, so January and February belong to the previous year. For example,
    // 1970-01-01 becomes year 1969, month offset 10 (306 days), and dayOfEra 135080. That plus 4
    // eras of 146097 days is 719468, which returns 0.
    year -= month <= 2 ? 1 : 0;
    int64_t era = year / 400;
    int64_t yearOfEra = year - era * 400;
    // Maps March to 0 through February to 11. (153 * m + 2) / 5 gives that month's first day, so
    // April (m = 1) starts at day 31.
    int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 146097 is the number of days in a 400-year cycle. 719468 is the day count from 0000-03-01 to
    // 1970-01-01.
    return era * 146097 + dayOfEra - 719468;
}

bool isLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Reads exactly `digits` decimal digits at *text.
bool readDigits(const char** text, int digits, int64_t* out) {
    int64_t value = 0;
    for (int i = 0; i < digits; i++) {
        char c = (*text)[i];
        // The terminating '\0' fails this test, so reading never runs past the end of a short
        // string. On failure, *text is not advanced.
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    *text += digits;
    *out = value;
    return true;
}

bool readSeparator(const char** text, char separator) {
    if (**text != separator) return false;
    ++*text;
    return true;
}

} // namespace

// The format is strict: fixed field widths, one space between date and time, and nothing after the
// seconds. The fields are range-checked only after the whole text has parsed. For example,
// "2000-01-01 00:00:00" gives 10957 days * 86400 = 946684800.
bool parseToolDate(const char* text, int64_t* utcSeconds) {
    int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!readDigits(&text, 4, &year) || !readSeparator(&text, '-') || !readDigits(&text, 2, &month) ||
        !readSeparator(&text, '-') || !readDigits(&text, 2, &day) || !readSeparator(&text, ' ') ||
        !readDigits(&text, 2, &hour) || !readSeparator(&text, ':') || !readDigits(&text, 2, &minute) ||
        !readSeparator(&text, ':') || !readDigits(&text, 2, &second) || *text != 0) {
        return false;
    }
    static const int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Years before 1970 are refused, so the result is never negative. A 60th second is rejected.
    if (year < 1970 || month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59) return false;
    // Adds February 29 only in leap years, so 2100-02-29 fails while 2000-02-29 passes.
    int64_t monthDays = kMonthDays[month - 1] + (month == 2 && isLeapYear(year) ? 1 : 0);
    if (day < 1 || day > monthDays) return false;
    *utcSeconds = daysSinceEpoch(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return true;
}

int takeDateOption(const CommandInfo& command, int argc, char** argv, int* index, ToolDate* date) {
    std::string arg = argv[*index];
    if (arg != "--date") return 0;
    if (*index + 1 >= argc) return failUsage(command, arg + ": needs a value");
    const char* value = argv[++*index];
    // "now" leaves utcSeconds untouched. If --date appears more than once, the last one wins,
    // because a dated value sets realClock back to false.
    if (std::string(value) == "now") {
        date->realClock = true;
        return 1;
    }
    if (!parseToolDate(value, &date->utcSeconds)) {
        return failOptionValue(command, "--date", value, "expected \"YYYY-MM-DD HH:MM:SS\" (1970 on) or now");
    }
    date->realClock = false;
    return 1;
}

void useToolDate(const ToolDate& date) {
    // With realClock, the platform's clock is not touched at all.
    if (!date.realClock) platform::setFakeWallClock(date.utcSeconds, 0);
}

namespace {

// The length of the UTF-8 sequence at `text`, or 0 when it is not one:
// overlong forms, surrogates and values past U+10FFFF do not count.
size_t utf8SequenceLength(const unsigned char* text) {
    unsigned char lead = text[0];
    // ASCII bytes, including the terminator's predecessor, are one-byte sequences.
    if (lead < 0x80) return 1;
    size_t length;
    uint32_t value;
    // Leads 0x80..0xC1 (continuation bytes and the always-overlong C0/C1) and 0xF5..0xFF fall
    // through to 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    for (size_t i = 1; i < length; i++) {
        if ((text[i] & 0xC0) != 0x80) return 0; // also stops at the terminating zero
        value = value << 6 | (text[i] & 0x3F);
    }
    static const uint32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    // kSmallest rejects overlong 3- and 4-byte forms. For example, E0 80 80 decodes to 0, which is
    // below 0x800. F4 90 80 80 exceeds 0x10FFFF and is rejected too.
    if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    return length;
}

} // namespace

std::string utf8FromMovieText(const char* text) {
    if (text == nullptr) return "";
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    bool valid = true;
    // The first pass only validates. It stops at the first bad sequence, because valid becomes
    // false before a zero length could stall i.
    for (size_t i = 0; bytes[i] != 0 && valid;) {
        size_t length = utf8SequenceLength(bytes + i);
        valid = length > 0;
        i += length;
    }
    if (valid) return text;
    // A single bad sequence sends the whole string through Latin-1, including parts that were
    // valid UTF-8. Each byte of 0x80 or more becomes two bytes, so 0xE9 becomes C3 A9.
    std::string out;
    for (size_t i = 0; bytes[i] != 0; i++) {
        if (bytes[i] < 0x80) {
            out += static_cast<char>(bytes[i]);
        } else {
            out += static_cast<char>(0xC0 | bytes[i] >> 6);
            out += static_cast<char>(0x80 | (bytes[i] & 0x3F));
        }
    }
    return out;
}

void progressBegin(ProgressLine* progress, const char* command, bool needsQuietStdout) {
    progress->command = command;
    // Enabled only when stderr is a terminal. When the command needs a quiet stdout, stdout must
    // also not be a terminal, because both terminals would share one screen.
    progress->enabled = isatty(STDERR_FILENO) != 0 && !(needsQuietStdout && isatty(STDOUT_FILENO) != 0);
    progress->shown = false;
    progress->start = progress->lastShown = std::chrono::steady_clock::now();
}

void progressUpdate(ProgressLine* progress, long frame, long framesDone, long filesWritten) {
    if (!progress->enabled) return;
    using std::chrono::duration;
    auto now = std::chrono::steady_clock::now();
    double elapsed = duration<double>(now - progress->start).count();
    // Quiet for the first second, then at most four updates a second.
    if (elapsed < 1.0 || (progress->shown && duration<double>(now - progress->lastShown).count() < 0.25)) return;
    progress->shown = true;
    progress->lastShown = now;
    // '\r' returns to the start of the line, so each update overwrites the last one. The trailing
    // "\033[K" erases what a longer earlier line left behind.
    std::fprintf(stderr, "\rvok %s: frame %ld, %.1f frames/s", progress->command, frame, framesDone / elapsed);
    if (filesWritten >= 0) std::fprintf(stderr, ", %ld files written", filesWritten);
    std::fprintf(stderr, "\033[K");
    std::fflush(stderr);
}

void progressEnd(ProgressLine* progress) {
    // The newline keeps the next output off the progress line. Resetting shown makes a second call
    // print nothing.
    if (progress->shown) std::fprintf(stderr, "\n");
    progress->shown = false;
}

} // namespace vok::tool
