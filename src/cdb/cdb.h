// The content database: the handle with its two trees, loading with its
// three attempts, and the operations behind the CDB exports.
//
// Folders are "folder" elements (the two unnamed roots act as the top
// folders), records are "animation" elements directly under a folder, and
// fields are child elements whose first text is the value. Settings are the
// fields of the "usersetting" element directly under the download root.
// Every change is saved at once; a failed save leaves the change in memory
// and reports 0.
#pragma once

#include <cstdint>

#include "cdb/cipher.h"
#include "cdb/db_file.h"
#include "cdb/xml.h"
#include "vok.h"

namespace vok::cdb {

struct CdbHandle {
    XmlElement* downloadRoot;
    XmlElement* preinstallRoot;
    int32_t saveTarget;  // non-zero: SaveCDBToDB writes the preinstall tree
    // The key of the download files, from the device identity; without an
    // identity (the tool's read-only mode) the download files are not read
    // and never written.
    bool haveDeviceKey;
    CipherKey deviceKey;
};

// What loading found, for the tool and for tests.
struct CdbLoadReport {
    DbStatus download;
    DbStatus secondary;  // Absent unless "download.db" was absent
    DbStatus preload;
    int attempts;
    bool identityMissing;
    bool keptDamagedCopy;  // the unreadable "download.db" was kept aside
};

struct CdbOpenOptions {
    bool saveAfterLoading;  // DllGetCDB saves; read-only inspection does not
    bool createIdentity;    // make and store the device identity when missing
};

// DllGetCDB is openCdb({true, true}, ...). Null when memory runs out
// (a tree that could not be built whole is never saved over its file).
CdbHandle* openCdb(const CdbOpenOptions& options, CdbLoadReport* report);
void freeCdb(CdbHandle* cdb);
[[nodiscard]] bool saveCdb(CdbHandle* cdb);

inline VokCDB* toPublic(CdbHandle* cdb) { return reinterpret_cast<VokCDB*>(cdb); }
inline CdbHandle* fromPublic(VokCDB* cdb) { return reinterpret_cast<CdbHandle*>(cdb); }
inline VokXmlNode* toPublic(XmlElement* element) { return reinterpret_cast<VokXmlNode*>(element); }
// The element behind a host's node handle, or null for null or a text node.
inline XmlElement* elementFromPublic(VokXmlNode* node) { return asElement(reinterpret_cast<XmlNode*>(node)); }

// Record and folder helpers shared with the tool.
extern const char16_t kFolderName[];
extern const char16_t kRecordName[];
extern const char16_t kFolderTitleName[];
extern const char16_t kSettingsName[];
// The key of field number 1..16, or null.
const char16_t* fieldKeyOfNumber(int number);
// The value of a record field (depth-first from the record), or null.
const char16_t* recordField(XmlElement* record, const char16_t* key);
// The text of a folder's direct "foldertitle" child, or null.
const char16_t* folderTitle(const XmlElement* folder);
// Whether a record's "filename" may name a file in the content directory:
// not empty, not absolute, no path separator, no "..".
bool isSafeContentFileName(const char16_t* name);

} // namespace vok::cdb
