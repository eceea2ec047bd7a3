// The memory and string exports: thin wrappers over the C runtime with the
// same meaning, plus the wide (UTF-16) string functions, which Linux's
// 32-bit wchar_t cannot serve.
#include <cstring>
#include <strings.h>

#include "util/memory.h"
#include "util/text.h"

extern "C" {

VOK_API void* vokMemset(void* pointer, int value, size_t count) { return std::memset(pointer, value, count); }

VOK_API void* vokZeroMem(void* pointer, size_t count) { return std::memset(pointer, 0, count); }

VOK_API void* vokMemCpy(void* destination, const void* source, size_t count) {
    return std::memcpy(destination, source, count);
}

VOK_API size_t vokStrlen(const char* text) { return std::strlen(text); }

VOK_API char* vokStrCpy(char* destination, const char* source) { return std::strcpy(destination, source); }

VOK_API char* vokStrCat(char* destination, const char* source) { return std::strcat(destination, source); }

VOK_API int vokStrCmp(const char* a, const char* b) { return std::strcmp(a, b); }

// strcasecmp is the POSIX function from <strings.h>; it compares byte by byte with letter case
// ignored.
VOK_API int vokStrICmp(const char* a, const char* b) { return strcasecmp(a, b); }

// The copy comes from vokMalloc, so the caller releases it with vokFree. A null input or a failed
// allocation both return null; the terminator is copied along with the text.
VOK_API char* vokStrDup(const char* text) {
    if (text == nullptr) return nullptr;
    size_t length = std::strlen(text);
    char* copy = static_cast<char*>(vokMalloc(length + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text, length + 1);
    return copy;
}

VOK_API char* vokStrStr(const char* haystack, const char* needle) {
    // In C++ strstr on const input returns a const pointer; the cast gives back the mutable
    // pointer that the C signature promises.
    return const_cast<char*>(std::strstr(haystack, needle));
}

VOK_API char* vokStrChr(const char* text, int character) { return const_cast<char*>(std::strchr(text, character)); }

VOK_API size_t vokWcslen(const VokWideChar* text) { return vok::wideLength(text); }

// Units are compared as unsigned 16-bit values, so units above 0x7FFF sort after ASCII whatever
// the signedness of VokWideChar. The result is only -1, 0 or 1. Example: "ab" against "ac" stops
// at 'b' against 'c' and returns -1.
VOK_API int vokWcscmp(const VokWideChar* a, const VokWideChar* b) {
    while (*a != 0 && *a == *b) {
        a++;
        b++;
    }
    if (*a == *b) return 0;
    return static_cast<uint16_t>(*a) < static_cast<uint16_t>(*b) ? -1 : 1;
}

// Each unit is folded through wideToLower, so only ASCII and Latin-1 letters match across case.
// The result is the difference of the folded units. Example: "Ab" against "aB" folds to equal
// units and reaches the shared terminator, giving 0.
VOK_API int vokWcsicmp(const VokWideChar* a, const VokWideChar* b) {
    for (;; a++, b++) {
        int left = vok::wideToLower(*a);
        int right = vok::wideToLower(*b);
        if (left != right || left == 0) return left - right;
    }
}

VOK_API VokWideChar* vokWcschr(const VokWideChar* text, VokWideChar character) {
    for (;; text++) {
        // The match is tested before the terminator, so searching for 0 returns a pointer to the
        // terminator, as strchr does.
        if (*text == character) return const_cast<VokWideChar*>(text);
        if (*text == 0) return nullptr;
    }
}

VOK_API VokWideChar* vokWcsdup(const VokWideChar* text) {
    if (text == nullptr) return nullptr;
    size_t units = vok::wideLength(text) + 1;
    auto* copy = static_cast<VokWideChar*>(vokMalloc(units * sizeof(VokWideChar)));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text, units * sizeof(VokWideChar));
    return copy;
}

// As with wcsncpy, at most count units are copied and the rest is zero-filled; a source of count
// units or more leaves the destination without a terminator.
VOK_API VokWideChar* vokWcsncpy(VokWideChar* destination, const VokWideChar* source, size_t count) {
    size_t i = 0;
    for (; i < count && source[i] != 0; i++) destination[i] = source[i];
    for (; i < count; i++) destination[i] = 0;
    return destination;
}

// A negative sourceLength means a NUL-terminated source and a negative capacity counts as 0. The
// number of units written is returned and is also stored back into *capacity.
VOK_API int vokAnsiToWide(const char* source, int sourceLength, VokWideChar* destination, int* capacity) {
    if (source == nullptr || destination == nullptr || capacity == nullptr) return 0;
    size_t length = sourceLength < 0 ? std::strlen(source) : static_cast<size_t>(sourceLength);
    int limit = *capacity < 0 ? 0 : *capacity;
    int produced = vok::utf8ToUtf16(reinterpret_cast<const uint8_t*>(source), length, destination, limit);
    destination[produced] = 0;
    *capacity = produced;
    return produced;
}

} // extern "C"
