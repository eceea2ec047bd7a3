// ASCII-only case folding for names that movies compare without case (frame
// labels, exports, level names): letters outside A-Z are never folded, so
// the result does not depend on a locale.
#pragma once

namespace vok {

inline unsigned char asciiLower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

inline bool equalIgnoringAsciiCase(const char* a, const char* b) {
    for (;; a++, b++) {
        unsigned char x = asciiLower(static_cast<unsigned char>(*a));
        unsigned char y = asciiLower(static_cast<unsigned char>(*b));
        if (x != y) return false;
        if (x == 0) return true;
    }
}

// True when `text` begins with `prefix`, ignoring ASCII case.
inline bool startsWithIgnoringAsciiCase(const char* text, const char* prefix) {
    for (; *prefix != 0; text++, prefix++) {
        if (asciiLower(static_cast<unsigned char>(*text)) != asciiLower(static_cast<unsigned char>(*prefix))) return false;
    }
    return true;
}

} // namespace vok
