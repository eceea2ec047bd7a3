// Small text helpers shared by the library: UTF-16 lengths and case folding,
// and conversions between UTF-8 (the system code page on Linux) and UTF-16.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vok.h"

namespace vok {

size_t wideLength(const VokWideChar* text);

// Lower case for ASCII and Latin-1 letters; other units are returned as is.
int wideToLower(VokWideChar unit);

// Decodes UTF-8 into at most `capacity` UTF-16 units and returns how many
// were written. Bytes that are not valid UTF-8 are taken as Latin-1, so any
// byte string converts. Writes no terminator.
int utf8ToUtf16(const uint8_t* source, size_t length, VokWideChar* destination, int capacity);

// Encodes UTF-16 as UTF-8 into at most `capacity` bytes (a lone surrogate
// becomes U+FFFD); returns the byte count. Writes no terminator.
int utf16ToUtf8(const VokWideChar* source, size_t units, char* destination, int capacity);

} // namespace vok
