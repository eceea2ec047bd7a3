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

// Opens the key, creating it when missing; *existed tells which.
[[nodiscard]] bool registryOpenKey(const char* key, bool* existed);
bool registryKeyExists(const char* key);
// The value as UTF-8 (NUL-terminated in *value); false when it is missing.
[[nodiscard]] bool registryReadString(const char* key, const char* name, Vector<char>* value);
// Stores the value, creating the key when missing.
[[nodiscard]] bool registryWriteString(const char* key, const char* name, const char* value);

void setRegistryFile(const char* path);  // null restores the default
const char* registryFile();

} // namespace vok::platform
