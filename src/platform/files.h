// Files, the executable directory and free space of a volume.
//
// Paths are UTF-8 with "/" separators. Whole-file reads and atomic
// replacement are all the library needs: the database files are small and
// rewritten whole on every change.
//
// Atomic replacement writes a temporary file in the same directory, flushes
// it to the disk, renames it over the old file and flushes the directory,
// so a crash or a full disk at any point leaves either the old content or
// the new one, never an empty or half-written file.
//
// Test doubles: the executable directory can be set (tests and the vok tool
// point it at a directory of their own), and file faults can be injected
// (free space reported, the n-th write or rename failing).
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/vector.h"

namespace vok::platform {

enum class FileReadResult { Ok, Absent, Failed };

// Reads a whole file. A missing file is Absent; anything else that goes
// wrong (no permission, a directory, out of memory) is Failed.
[[nodiscard]] FileReadResult readWholeFile(const char* path, Vector<uint8_t>* contents);

// Replaces the file's content atomically (see above). False when anything
// fails; the old content is then untouched.
[[nodiscard]] bool replaceFileAtomically(const char* path, const void* data, size_t size);

// Deletes a file; false when it did not exist or could not be deleted.
bool deleteFile(const char* path);
// Makes an existing file writable by its owner (clears "read-only").
bool clearReadOnly(const char* path);
bool isDirectory(const char* path);
bool makeDirectory(const char* path);

// Bytes available to the caller on the volume that holds `path`.
[[nodiscard]] bool freeSpace(const char* path, uint64_t* bytes);

// The directory of the running executable, with a trailing "/", or the
// directory set with setExecutableDirectory (null restores the real one).
const char* executableDirectory();
void setExecutableDirectory(const char* directory);

// A new path: directory (with or without a trailing "/") plus name.
[[nodiscard]] bool joinPath(Vector<char>* path, const char* directory, const char* name);

// Test switches. A value below 0 turns the fault off.
void setFreeSpaceOverride(int64_t bytes);
// Fails the n-th data write or rename of replaceFileAtomically from now
// (1 = the next one); 0 turns it off.
void failFileWriteAt(int n);
void failFileRenameAt(int n);

} // namespace vok::platform
