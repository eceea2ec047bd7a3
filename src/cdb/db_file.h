// The database files: the db container around the XML text, the two keys
// and the device identity they come from, and reading and writing a tree.
//
// Container (after deciphering; integers little-endian):
//   0   20  SHA-1 of bytes 20..N-1
//   20  4   L, the length of the XML text in bytes
//   24  L   UTF-16LE text starting with the byte-order mark
//   ... zero bytes up to N, the next multiple of 16 at or above L + 24
// The N bytes are enciphered in cipher-block chaining with the key bytes as
// the first chaining value.
//
// Files live in the executable directory; record content files in its
// "voks" subdirectory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cdb/cipher.h"
#include "cdb/xml.h"
#include "util/vector.h"

namespace vok::cdb {

constexpr const char* kDownloadFile = "download.db";
constexpr const char* kSecondaryDownloadFile = "download1.db";
constexpr const char* kPreloadFile = "preload.db";
constexpr const char* kDamagedDownloadCopy = "download.db.bad";
constexpr const char* kContentDirectory = "voks";

constexpr size_t kDigestSize = 20;
constexpr size_t kTextOffset = 24;
constexpr size_t kIdentityCapacity = 256;  // units, with the terminator

enum class DbStatus {
    Ok,
    Absent,          // no file, or an empty one
    ReadFailed,      // the file exists but cannot be read
    TooShort,        // fewer than 24 bytes
    DigestMismatch,  // wrong key or damaged content
    LengthError,     // the text length runs past the content
    EmptyText,       // a text length of 0
    OutOfMemory,
};
const char* dbStatusText(DbStatus status);

// Builds the file content for `length` bytes of XML text.
[[nodiscard]] bool encodeDbContent(const uint8_t* text, size_t length, const CipherKey& key, Vector<uint8_t>* file);
// Deciphers and checks file content; on Ok the text is plaintext[24..24+L).
DbStatus decodeDbContent(const uint8_t* file, size_t size, const CipherKey& key, Vector<uint8_t>* plaintext,
                         size_t* textLength);

// Reads `fileName` from the executable directory into `root` (as its
// children). Anything but Ok leaves root without children.
DbStatus readDbTree(const char* fileName, const CipherKey& key, XmlElement* root);
// Serialises `root` and replaces the file atomically, after checking that
// the volume of the content directory has room for it.
[[nodiscard]] bool writeDbTree(const char* fileName, const CipherKey& key, const XmlElement* root);

// The key of "preload.db": a setting whose default is the built-in digits
// "861529047735106" with their NUL; longer texts are cut to 16 bytes.
CipherKey preloadKey();
void setPreloadKeyText(const char* text);  // null restores the default

// The device identity (at least 15 units and a NUL, at most 255 units)
// from the two registry values, made and stored when they are missing
// (only when createMissing is true). Failed when the registry cannot be
// read or written: a new identity is never made in its place.
enum class IdentityResult { Ok, Missing, Failed };
[[nodiscard]] IdentityResult deviceIdentity(char16_t identity[kIdentityCapacity], bool createMissing);
// The key of the download files: the identity's low bytes, first 16.
CipherKey keyFromIdentity(const char16_t* identity);

} // namespace vok::cdb
