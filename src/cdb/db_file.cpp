// The db container, the keys and the device identity, and whole-tree file
// reads and writes.
#include "cdb/db_file.h"

#include <cstdio>
#include <cstring>

#include "platform/file_time.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "util/memory.h"
#include "util/sha1.h"
#include "util/text.h"

namespace vok::cdb {
namespace {

constexpr char kBuiltInPreloadKey[] = "861529047735106";
// Writable copy with room for 16 key bytes and a NUL. setPreloadKeyText rewrites it and preloadKey
// reads it.
char preloadKeyText[kCipherKeySize + 1] = "861529047735106";

// The two registry values whose texts make the device identity.
constexpr const char* kRingToneKey = "ControlPanel\\Sounds\\RingTone0";
constexpr const char* kRingToneValue = "SoundType";
constexpr const char* kTodayKey = "Software\\Microsoft\\Today";
constexpr const char* kTodayValue = "SysTime";
// A registry string of 256 bytes holds at most 127 units and a NUL.
constexpr size_t kIdentityPartMaximum = 127;
// Identities shorter than this are padded with '0' units up to this length.
constexpr size_t kIdentityMinimum = 15;

// Hashes bytes 20..size-1, so the digest never covers itself. Callers keep size at least 20:
// decoding checks it, and encoding always makes at least 32 bytes.
void computeDigest(const uint8_t* plaintext, size_t size, uint8_t digest[kDigestSize]) {
    Sha1 context;
    sha1Init(context);
    sha1Update(context, plaintext + kDigestSize, size - kDigestSize);
    sha1Final(context, digest);
}

uint32_t readLittleEndian32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// One part of the identity: the stored text, or a new one stored now.
IdentityResult identityPart(const char* key, const char* name, const char* newText, bool createMissing,
                            char16_t* out, size_t* length) {
    using platform::RegistryResult;
    // Only when missing values may be created is the key opened with registryOpenKey; otherwise
    // registryFindKey only looks for it.
    RegistryResult keyState = createMissing ? platform::registryOpenKey(key) : platform::registryFindKey(key);
    Vector<char> stored;
    RegistryResult valueState = RegistryResult::Missing;
    if (keyState == RegistryResult::Found) valueState = platform::registryReadString(key, name, &stored);
    // A registry that cannot be read is not an empty one: making a new
    // identity then would change the key and lose the database.
    if (keyState == RegistryResult::Failed || valueState == RegistryResult::Failed) return IdentityResult::Failed;
    // Read only when the value was found; otherwise text is replaced by newText below.
    const char* text = stored.data();
    if (valueState != RegistryResult::Found) {
        if (!createMissing) return IdentityResult::Missing;
        text = newText;
        // The new text is stored before it is used, so a later start reads the same text and
        // derives the same key. If the write fails, no identity is produced.
        if (!platform::registryWriteString(key, name, newText)) return IdentityResult::Failed;
    }
    *length = static_cast<size_t>(utf8ToUtf16(reinterpret_cast<const uint8_t*>(text), std::strlen(text), out,
                                              static_cast<int>(kIdentityPartMaximum)));
    // The converted part is capped at 127 units, so two parts fit the 256-unit identity.
    return IdentityResult::Ok;
}

} // namespace

const char* dbStatusText(DbStatus status) {
    switch (status) {
    case DbStatus::Ok: return "ok";
    case DbStatus::Absent: return "absent";
    case DbStatus::ReadFailed: return "cannot be read";
    case DbStatus::TooShort: return "too short to hold a digest and a length";
    case DbStatus::DigestMismatch: return "digest does not match (damaged, or another device's key)";
    case DbStatus::LengthError: return "text length runs past the end of the file";
    case DbStatus::EmptyText: return "holds no text";
    case DbStatus::OutOfMemory: return "out of memory";
    }
    // Reached only for a value outside the listed enumerators.
    return "?";
}

bool encodeDbContent(const uint8_t* text, size_t length, const CipherKey& key, Vector<uint8_t>* file) {
    file->clear();
    // Keeps the padded size within 32 bits, which also keeps the 4-byte length field from
    // overflowing.
    if (length > UINT32_MAX - kTextOffset - kCipherBlockSize) return false;
    // Rounds the text plus its 24-byte header up to whole blocks. Example: 100 bytes of text gives
    // (100 + 24 + 15) / 16 * 16 = 128. Empty text gives 32.
    size_t size = (length + kTextOffset + kCipherBlockSize - 1) / kCipherBlockSize * kCipherBlockSize;
    if (!file->resize(size)) {
        reportAllocationFailure(kAllocSmall);
        return false;
    }
    uint8_t* bytes = file->data();
    // Writes the length into bytes 20..23, low byte first.
    for (int i = 0; i < 4; i++) bytes[kDigestSize + i] = static_cast<uint8_t>(length >> (8 * i));
    if (length != 0) std::memcpy(bytes + kTextOffset, text, length);
    // The digest is written into bytes 0..19 of the same buffer it is computed over, which is why
    // it covers only bytes 20 onwards.
    computeDigest(bytes, size, bytes);
    if (!encipherChained(key, bytes, size)) {
        // On failure the vector is released rather than returned half-built.
        file->release();
        return false;
    }
    return true;
}

DbStatus decodeDbContent(const uint8_t* file, size_t size, const CipherKey& key, Vector<uint8_t>* plaintext,
                         size_t* textLength) {
    *textLength = 0;
    plaintext->clear();
    // Checked before deciphering. A file of 20..23 bytes still gets its digest compared first and
    // is reported TooShort only afterwards.
    if (size < kDigestSize) return DbStatus::TooShort;
    if (!plaintext->resize(size)) {
        reportAllocationFailure(kAllocSmall);
        return DbStatus::OutOfMemory;
    }
    // A trailing partial block is not deciphered: it reads as zeros.
    size_t whole = size / kCipherBlockSize * kCipherBlockSize;
    std::memcpy(plaintext->data(), file, whole);
    // Deciphering fails only when the schedule cannot be allocated.
    if (!decipherChained(key, plaintext->data(), whole)) return DbStatus::OutOfMemory;
    uint8_t digest[kDigestSize];
    computeDigest(plaintext->data(), size, digest);
    if (std::memcmp(digest, plaintext->data(), kDigestSize) != 0) return DbStatus::DigestMismatch;
    if (size < kTextOffset) return DbStatus::TooShort;
    uint32_t length = readLittleEndian32(plaintext->data() + kDigestSize);
    // Example: a 48-byte file allows a text length of at most 24.
    if (length > size - kTextOffset) return DbStatus::LengthError;
    if (length == 0) return DbStatus::EmptyText;
    *textLength = length;
    return DbStatus::Ok;
}

DbStatus readDbTree(const char* fileName, const CipherKey& key, XmlElement* root) {
    Vector<char> path;
    if (!platform::joinPath(&path, platform::executableDirectory(), fileName)) return DbStatus::OutOfMemory;
    Vector<uint8_t> file;
    switch (platform::readWholeFile(path.data(), &file)) {
    case platform::FileReadResult::Absent: return DbStatus::Absent;
    case platform::FileReadResult::Failed: return DbStatus::ReadFailed;
    case platform::FileReadResult::Ok: break;
    }
    // An empty file is treated like a missing one.
    if (file.empty()) return DbStatus::Absent;
    Vector<uint8_t> plaintext;
    size_t length = 0;
    DbStatus status = decodeDbContent(file.data(), file.size(), key, &plaintext, &length);
    if (status != DbStatus::Ok) return status;
    MemoryStream in;
    streamOverBuffer(&in, plaintext.data() + kTextOffset, length);
    // Parses only the L text bytes; the zero padding after them is never seen by the parser.
    if (!parseInto(root, &in)) {
        // An incomplete tree must never be saved over the file: drop it.
        while (root->firstChild != nullptr) destroyNode(root->firstChild);
        return DbStatus::OutOfMemory;
    }
    return DbStatus::Ok;
}

bool writeDbTree(const char* fileName, const CipherKey& key, const XmlElement* root) {
    MemoryStream out;
    streamForWriting(&out);
    writeElement(root, &out);
    Vector<uint8_t> file;
    // A failed write anywhere during serialising marks the stream failed and stops the save before
    // anything is encoded.
    bool encoded = !out.failed && encodeDbContent(out.buffer, out.size, key, &file);
    streamRelease(&out);
    if (!encoded) return false;

    const char* directory = platform::executableDirectory();
    Vector<char> path, contentDirectory;
    if (!platform::joinPath(&path, directory, fileName) ||
        !platform::joinPath(&contentDirectory, directory, kContentDirectory))
        return false;
    // Room is checked on the volume of the content directory, or of the
    // database directory while the content directory does not exist yet.
    uint64_t available = 0;
    // The free-space check compares against the full encoded size, not the growth over the old
    // file.
    const char* volume = platform::isDirectory(contentDirectory.data()) ? contentDirectory.data() : directory;
    if (!platform::freeSpace(volume, &available) || available < file.size()) return false;
    return platform::replaceFileAtomically(path.data(), file.data(), file.size());
}

CipherKey preloadKey() {
    CipherKey key{};
    // Copies up to the NUL; bytes after it stay zero. The default digits fill 15 bytes, so the
    // sixteenth key byte is 0.
    std::memcpy(key.bytes, preloadKeyText, std::strlen(preloadKeyText));
    return key;
}

void setPreloadKeyText(const char* text) {
    std::memset(preloadKeyText, 0, sizeof(preloadKeyText));
    if (text == nullptr) text = kBuiltInPreloadKey;
    size_t length = std::strlen(text);
    // At most 16 bytes are copied, so byte 16 of the buffer stays NUL from the memset.
    std::memcpy(preloadKeyText, text, length < kCipherKeySize ? length : kCipherKeySize);
}

IdentityResult deviceIdentity(char16_t identity[kIdentityCapacity], bool createMissing) {
    // Both fallback texts are built on every call, but one is stored only for a part whose
    // registry value is missing.
    platform::LocalTime now = platform::localTime();
    char seconds[8], fileTime[32];
    std::snprintf(seconds, sizeof(seconds), "%d", now.second);
    uint64_t local = platform::fileTimeFromCalendar(now);
    // The high and low halves are each printed as signed 32-bit decimals, so either can carry a
    // minus sign.
    std::snprintf(fileTime, sizeof(fileTime), "%d%d", static_cast<int32_t>(static_cast<uint32_t>(local >> 32)),
                  static_cast<int32_t>(static_cast<uint32_t>(local)));
    size_t lengthA = 0, lengthB = 0;
    IdentityResult part = identityPart(kRingToneKey, kRingToneValue, seconds, createMissing, identity, &lengthA);
    if (part != IdentityResult::Ok) return part;
    // The second part is written right after the first. Each part is at most 127 units, so the
    // total of 254 plus the terminator fits in 256.
    part = identityPart(kTodayKey, kTodayValue, fileTime, createMissing, identity + lengthA, &lengthB);
    if (part != IdentityResult::Ok) return part;
    size_t length = lengthA + lengthB;
    while (length < kIdentityMinimum) identity[length++] = u'0';
    identity[length] = 0;
    return IdentityResult::Ok;
}

CipherKey keyFromIdentity(const char16_t* identity) {
    CipherKey key{};
    // Takes only the low byte of each unit and stops at the terminator, leaving the later key
    // bytes zero. A 15-unit identity leaves byte 15 zero.
    for (size_t i = 0; i < kCipherKeySize && identity[i] != 0; i++) key.bytes[i] = static_cast<uint8_t>(identity[i]);
    return key;
}

} // namespace vok::cdb
