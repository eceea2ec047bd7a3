// The object store: one small file in which a movie keeps a plain object
// between runs (high scores, settings).
//
// Layout (little-endian): a 32-bit property count, then per property its
// 8-bit name with a NUL, its 32-bit value kind (242..255) and either the
// 32-bit payload or, for a string, the text with a NUL. Only plain values
// are kept; objects, clips and functions are skipped when saving. Kinds
// 242..248 (no value of this engine has them) are read past and dropped.
//
// Saving replaces the file atomically (a temporary file in the same
// directory renamed over the old one), so a crash or a full disk during a
// save leaves the previous store whole. Loading checks the whole image
// before building anything: a damaged file loads as nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "script/action_context.h"
#include "util/vector.h"

namespace vok::device {

// The store image of an object's plain properties; false on allocation
// failure. *count receives the number of properties written.
[[nodiscard]] bool encodeObjectStore(const script::ScriptObject* object, Vector<uint8_t>* image, int32_t* count);

// True when the image is a whole, well-formed store; *count gets its count.
bool validateObjectStore(const uint8_t* bytes, size_t size, int32_t* count);

// A new plain object (count 0, not yet held) with the image's properties;
// null when the image is damaged, holds no property or memory runs out.
script::ScriptObject* decodeObjectStore(script::ActionContext& context, const uint8_t* bytes, size_t size);

// Writes the object's plain properties to `path`; nothing is written for
// an object without plain properties. False when nothing was stored.
bool saveObjectStore(const char* path, const script::ScriptObject* object);
// Reads the store at `path` into a new plain object (see decodeObjectStore).
script::ScriptObject* loadObjectStore(script::ActionContext& context, const char* path);

} // namespace vok::device
