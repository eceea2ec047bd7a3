// VokGetDescription: the description lines of a movie's vendor tag 203,
// read without creating a player. The tag is looked for only at offset 20,
// where the first tag of a movie with an 8-byte frame rectangle begins.
#include "host/container.h"
#include "util/memory.h"

namespace {

constexpr uint32_t kDescriptionTagOffset = 20;
constexpr int kDescriptionTag = 203;

uint16_t unitAt(const uint8_t* body, uint32_t index) {
    return static_cast<uint16_t>(body[index * 2] | body[index * 2 + 1] << 8);
}

// Finds line `wanted` (0..3) in the UTF-16 body: its first unit and unit
// count. Lines 0-2 end at a line feed; line 3 runs to the terminator. The
// end of the tag body counts as a terminator.
bool findLine(const uint8_t* body, uint32_t units, int wanted, uint32_t* start, uint32_t* count) {
    uint32_t lineStart = 0;
    for (int line = 0; line < 3; line++) {
        uint32_t end = lineStart;
        while (end < units && unitAt(body, end) != 0x000A && unitAt(body, end) != 0) end++;
        bool endedByTerminator = end >= units || unitAt(body, end) == 0;
        if (line == wanted) {
            *start = lineStart;
            *count = end - lineStart;
            return true;
        }
        // Once the text has ended there are no further lines.
        if (endedByTerminator) return false;
        lineStart = end + 1;
    }
    uint32_t end = lineStart;
    while (end < units && unitAt(body, end) != 0) end++;
    if (end == lineStart) return false;
    *start = lineStart;
    *count = end - lineStart;
    return true;
}

VokWideChar* descriptionLine(const uint8_t* data, uint32_t length, int selector) {
    int wanted;
    switch (selector) {
    case 1: wanted = 0; break;
    case 3: wanted = 1; break;
    case 2: wanted = 2; break;
    case 4: wanted = 3; break;
    default: return nullptr;
    }
    if (length < kDescriptionTagOffset + 2) return nullptr;
    uint32_t header = data[20] | data[21] << 8;
    uint32_t code = header >> 6;
    uint32_t bodyLength = header & 0x3F;
    uint32_t bodyOffset = 22;
    if (bodyLength == 0x3F) {
        if (length - 22 < 4) return nullptr;
        bodyLength = data[22] | data[23] << 8 | data[24] << 16 | static_cast<uint32_t>(data[25]) << 24;
        bodyOffset = 26;
    }
    if (bodyLength > length - bodyOffset || code != kDescriptionTag) return nullptr;
    uint32_t start = 0, count = 0;
    if (!findLine(data + bodyOffset, bodyLength / 2, wanted, &start, &count)) return nullptr;
    auto* line = static_cast<VokWideChar*>(vokMalloc((count + 1) * sizeof(VokWideChar)));
    if (line == nullptr) {
        vok::reportAllocationFailure(vok::kAllocSmall);
        return nullptr;
    }
    for (uint32_t i = 0; i < count; i++) line[i] = unitAt(data + bodyOffset, start + i);
    line[count] = 0;
    return line;
}

} // namespace

extern "C" VOK_API VokWideChar* VokGetDescription(const void* data, int size, int selector) {
    if (data == nullptr || size < 0) return nullptr;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    uint32_t length = static_cast<uint32_t>(size);
    uint8_t* inflated = nullptr;
    if (length >= 8 && bytes[0] == 'V' && bytes[1] == 'O' && bytes[2] == 'Z' && bytes[3] == 5) {
        inflated = vok::inflateCompressedFile(bytes, length, &length);
        if (inflated == nullptr) return nullptr;
        bytes = inflated;
    }
    VokWideChar* line = descriptionLine(bytes, length, selector);
    if (inflated != nullptr) vokFree(inflated);
    return line;
}
