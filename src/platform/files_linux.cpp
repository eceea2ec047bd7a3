// Linux files: whole-file reads, atomic replacement through a flushed
// temporary file, deletion, free space and the executable directory.
#include "platform/files.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace vok::platform {
namespace {

// Filled lazily by the first executableDirectory call and reused after. The extra two bytes hold
// the trailing "/" that copyDirectory may add, plus the NUL.
char realExecutableDirectory[PATH_MAX + 2];
char overriddenExecutableDirectory[PATH_MAX + 2];
bool executableDirectoryOverridden = false;

// Below 0 means off; otherwise freeSpace reports exactly this many bytes without asking the
// volume.
int64_t freeSpaceOverride = -1;
int writeFaultCountdown = 0;
int renameFaultCountdown = 0;

// True when the armed fault counter reaches this call.
bool faultFires(int* countdown) {
    // Fires once. With a countdown of 2, the first call leaves 1 and returns false, and the second
    // reaches 0 and returns true. After that it stays 0, which means off.
    if (*countdown <= 0) return false;
    return --*countdown == 0;
}

// Keeps at most PATH_MAX bytes and ends them with "/", so the result fits the PATH_MAX + 2
// buffers.
void copyDirectory(char* target, const char* directory) {
    size_t length = std::strlen(directory);
    if (length > PATH_MAX) length = PATH_MAX;
    std::memcpy(target, directory, length);
    if (length == 0 || target[length - 1] != '/') target[length++] = '/';
    target[length] = '\0';
}

// Loops over short writes and retries a write interrupted by a signal.
bool writeAll(int descriptor, const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t written = ::write(descriptor, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Flushes the directory entry of a rename so that it survives a power cut.
void flushDirectoryOf(const char* path) {
    Vector<char> directory;
    const char* slash = std::strrchr(path, '/');
    // With no slash the directory is "." (the append copies its NUL). A leading slash gives "/",
    // and "db/a.dat" gives "db".
    if (slash == nullptr) {
        if (!directory.append(".", 2)) return;
    } else {
        size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);
        if (!directory.append(path, length) || !directory.push('\0')) return;
    }
    // Best effort: the rename has already happened, so failing to open or flush the directory does
    // not change the caller's true result.
    int descriptor = ::open(directory.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return;
    ::fsync(descriptor);
    ::close(descriptor);
}

} // namespace

FileReadResult readWholeFile(const char* path, Vector<uint8_t>* contents) {
    contents->clear();
    int descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
    // ENOTDIR means a path component is not a directory; like a missing file, it counts as Absent.
    if (descriptor < 0) return errno == ENOENT || errno == ENOTDIR ? FileReadResult::Absent : FileReadResult::Failed;
    struct stat status {};
    // Only regular files are read. A directory or device is Failed.
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return FileReadResult::Failed;
    }
    FileReadResult result = FileReadResult::Ok;
    uint8_t chunk[4096];
    for (;;) {
        ssize_t got = ::read(descriptor, chunk, sizeof(chunk));
        if (got < 0) {
            if (errno == EINTR) continue;
            result = FileReadResult::Failed;
            break;
        }
        if (got == 0) break;
        if (!contents->append(chunk, static_cast<size_t>(got))) {
            reportAllocationFailure(kAllocSmall);
            result = FileReadResult::Failed;
            break;
        }
    }
    ::close(descriptor);
    // On failure nothing partial is handed back: the buffer is emptied and freed.
    if (result != FileReadResult::Ok) contents->release();
    return result;
}

bool replaceFileAtomically(const char* path, const void* data, size_t size) {
    Vector<char> temporary;
    // The temporary name is the target path plus ".tmp" in the same directory, so the rename stays
    // within one file system. The 5 includes the NUL.
    if (!temporary.append(path, std::strlen(path)) || !temporary.append(".tmp", 5)) {
        reportAllocationFailure(kAllocSmall);
        return false;
    }
    // O_TRUNC discards whatever a leftover temporary file held.
    int descriptor = ::open(temporary.data(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        // A leftover read-only temporary file: make it writable, try once more.
        clearReadOnly(temporary.data());
        descriptor = ::open(temporary.data(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (descriptor < 0) return false;
    }
    // The injected write fault is tested before any byte is written. It only counts down when the
    // temporary file opened.
    bool written = !faultFires(&writeFaultCountdown) && writeAll(descriptor, static_cast<const uint8_t*>(data), size);
    bool flushed = written && ::fsync(descriptor) == 0;
    bool closed = ::close(descriptor) == 0;
    // Data is flushed and closed before the rename, so the old file is replaced only by complete
    // content. Because of short-circuiting, the rename fault only counts down when write, flush
    // and close all succeeded. Any failure removes the temporary file.
    if (!written || !flushed || !closed || faultFires(&renameFaultCountdown) ||
        ::rename(temporary.data(), path) != 0) {
        ::unlink(temporary.data());
        return false;
    }
    flushDirectoryOf(path);
    return true;
}

bool deleteFile(const char* path) { return ::unlink(path) == 0; }

bool clearReadOnly(const char* path) {
    struct stat status {};
    if (::stat(path, &status) != 0) return false;
    // Masking with 07777 keeps the permission bits and drops the file-type bits, then adds owner
    // write.
    return ::chmod(path, (status.st_mode & 07777) | S_IWUSR) == 0;
}

bool isDirectory(const char* path) {
    struct stat status {};
    return ::stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

// A directory that already exists counts as success; a non-directory of that name does not.
bool makeDirectory(const char* path) { return ::mkdir(path, 0755) == 0 || (errno == EEXIST && isDirectory(path)); }

bool freeSpace(const char* path, uint64_t* bytes) {
    if (freeSpaceOverride >= 0) {
        *bytes = static_cast<uint64_t>(freeSpaceOverride);
        return true;
    }
    struct statvfs volume {};
    if (::statvfs(path, &volume) != 0) return false;
    *bytes = static_cast<uint64_t>(volume.f_bavail) * volume.f_frsize;
    return true;
}

const char* executableDirectory() {
    if (executableDirectoryOverridden) return overriddenExecutableDirectory;
    if (realExecutableDirectory[0] == '\0') {
        char path[PATH_MAX + 1];
        // readlink writes no NUL, so one is added at the returned length. Reading at most PATH_MAX
        // bytes keeps that index inside the buffer.
        ssize_t length = ::readlink("/proc/self/exe", path, PATH_MAX);
        if (length <= 0) {
            std::strcpy(realExecutableDirectory, "./");
        } else {
            path[length] = '\0';
            char* slash = std::strrchr(path, '/');
            // Cuts after the last slash: "/opt/vok/bin/vok" becomes "/opt/vok/bin/".
            if (slash != nullptr) slash[1] = '\0';
            copyDirectory(realExecutableDirectory, path);
        }
    }
    return realExecutableDirectory;
}

void setExecutableDirectory(const char* directory) {
    // Null only clears the override; the cached real directory is kept.
    executableDirectoryOverridden = directory != nullptr;
    if (directory != nullptr) copyDirectory(overriddenExecutableDirectory, directory);
}

bool joinPath(Vector<char>* path, const char* directory, const char* name) {
    path->clear();
    size_t length = std::strlen(directory);
    bool ok = path->append(directory, length);
    // An empty directory gets no separator, so ("", "x") gives "x" while ("a", "b") gives "a/b".
    // The name is copied with its NUL.
    if (ok && length > 0 && directory[length - 1] != '/') ok = path->push('/');
    ok = ok && path->append(name, std::strlen(name) + 1);
    if (!ok) reportAllocationFailure(kAllocSmall);
    return ok;
}

void setFreeSpaceOverride(int64_t bytes) { freeSpaceOverride = bytes; }
void failFileWriteAt(int n) { writeFaultCountdown = n; }
void failFileRenameAt(int n) { renameFaultCountdown = n; }

} // namespace vok::platform
