// The object store's image, its check, and the file it lives in.
#include "device/object_store.h"

#include <cstring>

#include "platform/files.h"
#include "script/script_object.h"
#include "util/memory.h"

namespace vok::device {
namespace {

// Smallest kind that readProperty accepts; with script::kNull as the upper bound, it sets the
// range a stored kind must fall in, and a kind outside that range makes the whole image invalid.
constexpr uint32_t kLowestStoredKind = 242;

// Little-endian 32-bit read, so the caller must have four readable bytes at p; for example, bytes
// 01 02 00 00 give 0x201, which is 513.
uint32_t readWord(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// One stored property, borrowed from the image.
struct StoredProperty {
    const char* name;
    uint32_t kind;
    const uint8_t* payload;   // 4 bytes, or the NUL-terminated text
};

// Reads the property at *offset; false when the image ends too soon or
// the kind is not one the store keeps.
bool readProperty(const uint8_t* bytes, size_t size, size_t* offset, StoredProperty* out) {
    // Precondition: *offset <= size. *offset moves past the property only when the whole property
    // fits, so a failed read leaves it where it was.
    size_t at = *offset;
    // Bounded by size - at, so a name that has no NUL before the image ends fails the read rather
    // than running past it.
    const void* nameEnd = std::memchr(bytes + at, 0, size - at);
    if (nameEnd == nullptr) return false;
    out->name = reinterpret_cast<const char*>(bytes + at);
    at = static_cast<size_t>(static_cast<const uint8_t*>(nameEnd) - bytes) + 1;
    // at is at most size here because nameEnd lies inside the image, so the subtraction cannot
    // wrap.
    if (size - at < 4) return false;
    out->kind = readWord(bytes + at);
    at += 4;
    // The kind is checked before any payload is read, so an unknown kind fails even when enough
    // bytes follow it.
    if (out->kind < kLowestStoredKind || out->kind > script::kNull) return false;
    out->payload = bytes + at;
    if (out->kind == script::kString) {
        const void* textEnd = std::memchr(bytes + at, 0, size - at);
        if (textEnd == nullptr) return false;
        at = static_cast<size_t>(static_cast<const uint8_t*>(textEnd) - bytes) + 1;
    } else {
        // Every kind except a string has a fixed four-byte payload.
        if (size - at < 4) return false;
        at += 4;
    }
    *offset = at;
    return true;
}

} // namespace

// Two passes: the call with a null buffer only measures the size and the count, and the second
// call writes into the image after the four-byte count prefix.
bool encodeObjectStore(const script::ScriptObject* object, Vector<uint8_t>* image, int32_t* count) {
    size_t size = script::serialiseProperties(object, nullptr, 0, count);
    if (!image->resize(size + 4)) return false;
    uint32_t n = static_cast<uint32_t>(*count);
    uint8_t* out = image->data();
    out[0] = static_cast<uint8_t>(n);
    out[1] = static_cast<uint8_t>(n >> 8);
    out[2] = static_cast<uint8_t>(n >> 16);
    out[3] = static_cast<uint8_t>(n >> 24);
    (void)script::serialiseProperties(object, out + 4, size, count);
    return true;
}

bool validateObjectStore(const uint8_t* bytes, size_t size, int32_t* count) {
    if (bytes == nullptr || size < 4) return false;
    uint32_t stored = readWord(bytes);
    // Every property takes at least six bytes: a NUL name, a kind, a NUL text.
    if (stored > (size - 4) / 6) return false;
    size_t offset = 4;
    for (uint32_t i = 0; i < stored; i++) {
        StoredProperty property;
        if (!readProperty(bytes, size, &offset, &property)) return false;
    }
    // Bytes left over after the last property make the image invalid, so a store must match its
    // count exactly.
    if (offset != size) return false;
    *count = static_cast<int32_t>(stored);
    return true;
}

script::ScriptObject* decodeObjectStore(script::ActionContext& context, const uint8_t* bytes, size_t size) {
    int32_t count = 0;
    // An empty store loads as null, matching saveObjectStore, which writes none.
    if (!validateObjectStore(bytes, size, &count) || count == 0) return nullptr;
    script::ScriptObject* object = script::createPlainObject(context);
    if (object == nullptr) return nullptr;
    // The hold keeps the object alive while properties are set, and releaseObject drops it on
    // failure.
    script::retainObject(object);
    size_t offset = 4;
    bool failed = false;
    for (int32_t i = 0; i < count && !failed; i++) {
        StoredProperty property;
        (void)readProperty(bytes, size, &offset, &property);
        script::ActionValue value = script::makeUndefined();
        if (property.kind == script::kString) {
            char* text = script::copyText(context, reinterpret_cast<const char*>(property.payload));
            if (text == nullptr) {
                failed = true;
                break;
            }
            value = script::makeOwnedString(text);
        } else if (property.kind >= script::kInteger) {
            // Non-string payloads are read as signed 32-bit values.
            int32_t payload = static_cast<int32_t>(readWord(property.payload));
            // Kinds without a payload keep none; a boolean is 0 or 1.
            if (property.kind == script::kNaN || property.kind == script::kUndefined || property.kind == script::kNull) payload = 0;
            if (property.kind == script::kBoolean) payload = payload != 0 ? 1 : 0;
            value = script::makeNumberValue(property.kind, payload);
        } else {
            // The skipped property still advanced offset, so the next one is read correctly.
            continue;   // a kind no value of this engine has
        }
        if (!script::setPropertyMove(context, object, property.name, value)) failed = true;
    }
    if (failed) {
        script::releaseObject(context, object);
        return nullptr;
    }
    // Handed over with no holder, as a new object is.
    object->referenceCount--;
    return object;
}

bool saveObjectStore(const char* path, const script::ScriptObject* object) {
    if (path == nullptr || object == nullptr) return false;
    Vector<uint8_t> image;
    int32_t count = 0;
    if (!encodeObjectStore(object, &image, &count)) {
        reportAllocationFailure(kAllocSmall);
        return false;
    }
    // An object without plain properties writes nothing and leaves any earlier file in place.
    if (count == 0) return false;
    return platform::replaceFileAtomically(path, image.data(), image.size());
}

script::ScriptObject* loadObjectStore(script::ActionContext& context, const char* path) {
    if (path == nullptr) return nullptr;
    Vector<uint8_t> image;
    // Any read result other than Ok, including a missing file, loads as null.
    if (platform::readWholeFile(path, &image) != platform::FileReadResult::Ok) return nullptr;
    return decodeObjectStore(context, image.data(), image.size());
}

} // namespace vok::device
