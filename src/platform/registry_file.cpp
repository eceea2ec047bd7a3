// The file-backed registry stand-in. The file is tiny (a few values), so
// every call reads it whole and every write rebuilds it.
#include "platform/registry.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"

namespace vok::platform {
namespace {

// Holds the registry file path, either set by setRegistryFile or built once by registryFile;
// PATH_MAX plus one leaves room for the terminator after a truncating copy.
char registryPath[PATH_MAX + 1];
// False until a path is chosen; while false, the next registryFile call builds the default path.
bool registryPathSet = false;

// A view into the read buffer: `start` is not NUL-terminated and stays valid only while that
// buffer lives, so a line is measured by `length` alone.
struct Line {
    const char* start;
    size_t length;
};

// Lowers only ASCII letters, so names and section keys match without regard to case; differing
// lengths fail before any byte is compared.
bool equalIgnoringAsciiCase(const char* a, size_t aLength, const char* b, size_t bLength) {
    if (aLength != bLength) return false;
    for (size_t i = 0; i < aLength; i++) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Walks the file line by line.
struct LineCursor {
    const char* position;
    const char* end;
    // Yields the next line without its '\n' and without one trailing '\r', so CRLF files read the
    // same; a last line with no newline is still returned, and false comes only once the whole
    // buffer has been walked.
    bool next(Line* line) {
        if (position >= end) return false;
        const char* newline = static_cast<const char*>(std::memchr(position, '\n', static_cast<size_t>(end - position)));
        const char* lineEnd = newline != nullptr ? newline : end;
        line->start = position;
        line->length = static_cast<size_t>(lineEnd - position);
        if (line->length > 0 && line->start[line->length - 1] == '\r') line->length--;
        position = newline != nullptr ? newline + 1 : end;
        return true;
    }
};

// Matches a line shaped "[key]" whose inner text equals `key` ignoring case; "[]" passes the
// length check with an empty inner text.
bool isSectionFor(const Line& line, const char* key) {
    return line.length >= 2 && line.start[0] == '[' && line.start[line.length - 1] == ']' &&
           equalIgnoringAsciiCase(line.start + 1, line.length - 2, key, std::strlen(key));
}
// Any line of two or more bytes starting with '[' ends the current section, even without a closing
// bracket.
bool isSection(const Line& line) { return line.length >= 2 && line.start[0] == '['; }

// The value text of a "name=value" line, or null when the name differs.
const char* valueOf(const Line& line, const char* name) {
    // Splits at the first '=', so a value may itself contain '='; a line with no '=' never matches
    // a name.
    const char* equals = static_cast<const char*>(std::memchr(line.start, '=', line.length));
    if (equals == nullptr) return nullptr;
    if (!equalIgnoringAsciiCase(line.start, static_cast<size_t>(equals - line.start), name, std::strlen(name)))
        return nullptr;
    // The returned text runs to the end of the line and is not NUL-terminated; callers stop at
    // line.start + line.length.
    return equals + 1;
}

// Writes backslash, newline and carriage return as two-byte escapes so each value stays on one
// line; a value a<newline>b is stored as a\nb, and registryReadString undoes this.
bool appendEscaped(Vector<char>* out, const char* value) {
    for (const char* c = value; *c != '\0'; c++) {
        const char* escape = *c == '\\' ? "\\\\" : *c == '\n' ? "\\n" : *c == '\r' ? "\\r" : nullptr;
        if (escape != nullptr ? !out->append(escape, 2) : !out->push(*c)) return false;
    }
    return true;
}

bool appendValueLine(Vector<char>* out, const char* name, const char* value) {
    return out->append(name, std::strlen(name)) && out->push('=') && appendEscaped(out, value) && out->push('\n');
}

bool appendSectionLine(Vector<char>* out, const char* key) {
    return out->push('[') && out->append(key, std::strlen(key)) && out->append("]\n", 2);
}

// Only FileReadResult::Failed counts as failure; any other result lets the caller go on with
// whatever `contents` holds.
bool readRegistry(Vector<uint8_t>* contents) {
    FileReadResult result = readWholeFile(registryFile(), contents);
    return result != FileReadResult::Failed;
}

// Makes the directories above the registry file.
void makeParentDirectories(const char* path) {
    char directory[PATH_MAX + 1];
    std::strncpy(directory, path, PATH_MAX);
    directory[PATH_MAX] = '\0';
    // Cuts the path at each '/' after the first byte and makes that prefix, so
    // "/h/u/.config/vok/registry" makes /h, /h/u, /h/u/.config and /h/u/.config/vok; the file
    // itself is never made, and makeDirectory results are not checked.
    for (char* slash = std::strchr(directory + 1, '/'); slash != nullptr; slash = std::strchr(slash + 1, '/')) {
        *slash = '\0';
        makeDirectory(directory);
        *slash = '/';
    }
}

bool writeRegistry(const Vector<char>& contents) {
    makeParentDirectories(registryFile());
    return replaceFileAtomically(registryFile(), contents.data(), contents.size());
}

// Rebuilds the file with `key` present and, when name is given, the value set.
bool storeInRegistry(const char* key, const char* name, const char* value) {
    Vector<uint8_t> contents;
    if (!readRegistry(&contents)) return false;
    Vector<char> rebuilt;
    LineCursor cursor{reinterpret_cast<const char*>(contents.data()),
                      reinterpret_cast<const char*>(contents.data()) + contents.size()};
    // inKey tracks whether the current section is `key`, keySeen whether it appeared at all,
    // stored whether the value line was written; with no name there is nothing to store, so only
    // the section is ensured.
    bool inKey = false, keySeen = false, stored = name == nullptr;
    bool ok = true;
    Line line;
    while (ok && cursor.next(&line)) {
        if (isSection(line)) {
            // Leaving the key's section without meeting the name puts the new line at the end of
            // that section, before the next header: with "[k]", "x=1", "[m]", storing y=2 in k
            // gives "[k]", "x=1", "y=2", "[m]".
            if (inKey && !stored) ok = stored = appendValueLine(&rebuilt, name, value);
            inKey = isSectionFor(line, key);
            keySeen = keySeen || inKey;
        } else if (inKey && !stored && valueOf(line, name) != nullptr) {
            // The old line for the name is replaced by the new one and `continue` skips copying
            // it; later lines with the same name are copied unchanged, since stored is already
            // true.
            ok = stored = appendValueLine(&rebuilt, name, value);
            continue;
        }
        // Blank lines are not copied, so each rewrite leaves the file without empty lines.
        if (line.length == 0) continue;
        ok = ok && rebuilt.append(line.start, line.length) && rebuilt.push('\n');
    }
    // A key seen nowhere gets its header at the end of the file, followed by the value when one is
    // given.
    if (ok && !keySeen) ok = appendSectionLine(&rebuilt, key);
    if (ok && !stored) ok = appendValueLine(&rebuilt, name, value);
    if (!ok) {
        // Every false `ok` here comes from an append or push, so it is reported as an allocation
        // failure and nothing is written.
        reportAllocationFailure(kAllocSmall);
        return false;
    }
    return writeRegistry(rebuilt);
}

} // namespace

RegistryResult registryFindKey(const char* key) {
    Vector<uint8_t> contents;
    if (!readRegistry(&contents)) return RegistryResult::Failed;
    LineCursor cursor{reinterpret_cast<const char*>(contents.data()),
                      reinterpret_cast<const char*>(contents.data()) + contents.size()};
    Line line;
    while (cursor.next(&line))
        if (isSectionFor(line, key)) return RegistryResult::Found;
    return RegistryResult::Missing;
}

RegistryResult registryOpenKey(const char* key) {
    RegistryResult found = registryFindKey(key);
    if (found != RegistryResult::Missing) return found;
    // A missing key is created as an empty section but still reported as Missing; Failed comes
    // from a failed read or write.
    return storeInRegistry(key, nullptr, nullptr) ? RegistryResult::Missing : RegistryResult::Failed;
}

RegistryResult registryReadString(const char* key, const char* name, Vector<char>* value) {
    value->clear();
    Vector<uint8_t> contents;
    if (!readRegistry(&contents)) return RegistryResult::Failed;
    LineCursor cursor{reinterpret_cast<const char*>(contents.data()),
                      reinterpret_cast<const char*>(contents.data()) + contents.size()};
    bool inKey = false;
    Line line;
    while (cursor.next(&line)) {
        if (isSection(line)) {
            inKey = isSectionFor(line, key);
            continue;
        }
        // Only the first line for `name` within a matching section is used; lines of other
        // sections are skipped.
        const char* text = inKey ? valueOf(line, name) : nullptr;
        if (text == nullptr) continue;
        const char* end = line.start + line.length;
        for (const char* c = text; c < end; c++) {
            char unit = *c;
            // A backslash escapes the next byte: 'n' and 'r' become newline and carriage return,
            // anything else, such as a second backslash, stands for itself; a backslash ending the
            // line is kept.
            if (unit == '\\' && c + 1 < end) {
                c++;
                unit = *c == 'n' ? '\n' : *c == 'r' ? '\r' : *c;
            }
            if (!value->push(unit)) return RegistryResult::Failed;
        }
        // The result is NUL-terminated, so the vector's size is the text length plus one.
        return value->push('\0') ? RegistryResult::Found : RegistryResult::Failed;
    }
    return RegistryResult::Missing;
}

bool registryWriteString(const char* key, const char* name, const char* value) {
    return storeInRegistry(key, name, value);
}

void setRegistryFile(const char* path) {
    registryPathSet = path != nullptr;
    if (path != nullptr) {
        std::strncpy(registryPath, path, PATH_MAX);
        registryPath[PATH_MAX] = '\0';
    }
}

const char* registryFile() {
    if (!registryPathSet) {
        // Tries an absolute XDG_CONFIG_HOME, then an absolute HOME under .config, then the
        // executable's directory, joined to "registry" with no separator added; snprintf truncates
        // anything longer than PATH_MAX.
        const char* config = std::getenv("XDG_CONFIG_HOME");
        const char* home = std::getenv("HOME");
        if (config != nullptr && config[0] == '/') {
            std::snprintf(registryPath, sizeof(registryPath), "%s/vok/registry", config);
        } else if (home != nullptr && home[0] == '/') {
            std::snprintf(registryPath, sizeof(registryPath), "%s/.config/vok/registry", home);
        } else {
            std::snprintf(registryPath, sizeof(registryPath), "%sregistry", executableDirectory());
        }
        registryPathSet = true;
    }
    return registryPath;
}

} // namespace vok::platform
