// A stand-in for the phone's registry under HKEY_CURRENT_USER: string
// values under backslash-separated key paths, kept in one small text file.
//
// The file holds sections "[Key\Path]" followed by "Name=value" lines; key
// and value names compare without regard to ASCII case, as the registry's
// do. Values escape "\" as "\\" and line breaks as "\n" and "\r". Every
// write rewrites the file atomically.
//
// The file lives in $XDG_CONFIG_HOME/vok/registry (or ~/.config/vok/registry);
// tests and the vok tool point it elsewhere with setRegistryFile.
#pragma once

#include "util/vector.h"

namespace vok::platform {

// Missing and Failed differ: a value that could not be read (the file is
// unreadable, memory ran out) must not be taken for one never written.
enum class RegistryResult { Found, Missing, Failed };

// Opens the key, creating it when missing: Found when it existed, Missing
// when it was created now, Failed when it could not be read or created.
[[nodiscard]] RegistryResult registryOpenKey(const char* key);
[[nodiscard]] RegistryResult registryFindKey(const char* key);
// The value as UTF-8, NUL-terminated in *value.
[[nodiscard]] RegistryResult registryReadString(const char* key, const char* name, Vector<char>* value);
// Stores the value, creating the key when missing.
[[nodiscard]] bool registryWriteString(const char* key, const char* name, const char* value);

void setRegistryFile(const char* path);  // null restores the default
const char* registryFile();

} // namespace vok::platform
