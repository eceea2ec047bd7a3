// The content database model: loading, saving, folders, records, settings,
// insertion of downloaded items, and the CDB exports.
#include "cdb/cdb.h"

#include <cstdio>
#include <cstring>

#include "platform/file_time.h"
#include "platform/files.h"
#include "util/memory.h"
#include "util/text.h"
#include "util/vector.h"

namespace vok::cdb {

// Keeps the content database as two in-memory XML trees, one of downloaded records and one of
// preinstalled records, each read from and written to its own file with its own key. openCdb
// builds a handle, reads both trees and can retry when the main download file is unreadable;
// saveCdb writes back one tree, chosen by the handle's saveTarget. The C exports reach folders and
// records by index through the public node pointers, and most changes end by saving. Removing
// records or folders also deletes the content files their "filename" fields name, and inserted
// records get a fresh file name and a unique title.
const char16_t kFolderName[] = u"folder";
const char16_t kRecordName[] = u"animation";
const char16_t kFolderTitleName[] = u"foldertitle";
const char16_t kSettingsName[] = u"usersetting";

namespace {

constexpr char16_t kTitleKey[] = u"title";
constexpr char16_t kFileNameKey[] = u"filename";
constexpr char16_t kCurrentLengthKey[] = u"curlen";
constexpr char16_t kLineFeed[] = u"\n";
constexpr int kLoadAttempts = 3;

// Indexed by the public field numbers of GetCDBFileString and GetCDBFileInt; slot 0 is empty, so
// valid numbers run from 1 to 16.
const char16_t* const kFieldKeys[17] = {
    nullptr,      u"title",     u"filename",  u"curlen",      u"size",        u"author",
    u"company",   u"date",      u"time",      u"preinstall",  u"category",    u"saveimg",
    u"savering",  u"curversion", u"lastversion", u"playerurl", u"preview",
};

// The codes the exports return: 2 reports a title already used by a sibling, and also the refusal
// to move within one folder.
enum Result : int { kFailed = 0, kDone = 1, kNameInUse = 2 };

int resultOf(bool ok) { return ok ? kDone : kFailed; }

// Digits from the start of the text, until the first non-digit; no sign.
uint32_t decimalValue(const char16_t* text) {
    uint32_t value = 0;
    // Stops at the first non-digit, so "42kb" gives 42 and "" or "-5" gives 0; the unsigned
    // arithmetic wraps past 4294967295.
    for (; *text >= u'0' && *text <= u'9'; text++) value = value * 10 + static_cast<uint32_t>(*text - u'0');
    return value;
}

void formatDecimal(uint32_t value, char16_t out[11]) {
    // The largest uint32_t, 4294967295, has ten digits, so eleven bytes always hold the digits and
    // terminator.
    char digits[11];
    std::snprintf(digits, sizeof(digits), "%u", value);
    size_t i = 0;
    for (; digits[i] != '\0'; i++) out[i] = static_cast<char16_t>(digits[i]);
    out[i] = 0;
}

// The field element a setter writes: depth-first among the element's
// descendants (never the element itself), so that a later read finds the
// value just stored.
XmlElement* fieldForWriting(XmlElement* owner, const char16_t* key) {
    // The first match wins, taken in child order and depth-first inside each child.
    for (XmlNode* child = owner->firstChild; child != nullptr; child = child->next) {
        XmlElement* element = asElement(child);
        if (element == nullptr) continue;
        if (XmlElement* found = findSubElement(element, key)) return found;
    }
    return nullptr;
}

// Stores a field value: the field element's first child becomes a new text
// node, or a new field element is appended when the key is missing.
[[nodiscard]] bool storeField(XmlElement* owner, const char16_t* key, const char16_t* value) {
    XmlElement* field = fieldForWriting(owner, key);
    // An existing field only has its text replaced, so any attributes or position it has are kept.
    if (field != nullptr) return setElementText(field, value);
    // When the key is missing, a new element named by the key is appended as the owner's last
    // child.
    return appendTextElement(owner, key, value) != nullptr;
}

// A new element holding a single line feed, as new folders and the
// settings element are made.
XmlElement* createContainerElement(const char16_t* name) {
    XmlElement* element = createElement(name);
    if (element == nullptr) return nullptr;
    // Length 1 makes the text node hold exactly the single line feed.
    XmlText* lineFeed = createText(kLineFeed, 1);
    if (lineFeed == nullptr) {
        destroyElement(element);
        return nullptr;
    }
    appendChild(element, &lineFeed->node);
    return element;
}

XmlElement* settingsElement(CdbHandle* cdb, bool create) {
    XmlElement* settings = findChildElement(cdb->downloadRoot, kSettingsName);
    // With create false, a database without settings yields null, so the readers and RemoveCDBSet
    // report failure instead of adding an element.
    if (settings != nullptr || !create) return settings;
    settings = createContainerElement(kSettingsName);
    if (settings != nullptr) appendChild(cdb->downloadRoot, &settings->node);
    return settings;
}

bool writeDownloadTree(CdbHandle* cdb, const char* fileName) {
    // Without the device key the download files are never written: a file
    // under another key would be unreadable on the next start.
    if (!cdb->haveDeviceKey) return false;
    return writeDbTree(fileName, cdb->deviceKey, cdb->downloadRoot);
}

// The preinstall tree is written with the fixed preload key, so unlike the download files it is
// saved even without a device key.
bool writePreinstallTree(CdbHandle* cdb) { return writeDbTree(kPreloadFile, preloadKey(), cdb->preinstallRoot); }

// ------------------------------------------------------------------------
// Content files.

// The content file of a record and, when that goes, its ".dat" companion.
void deleteContentFiles(XmlElement* record) {
    const char16_t* name = recordField(record, kFileNameKey);
    // A name from downloaded text that could reach outside the content
    // directory is never used for a deletion.
    if (!isSafeContentFileName(name)) return;
    size_t units = wideLength(name);
    Vector<char> utf8, path;
    // Each UTF-16 unit becomes at most three UTF-8 bytes (a surrogate pair's two units become
    // four), so three bytes per unit plus a terminator is enough.
    if (!utf8.resize(units * 3 + 1)) {
        reportAllocationFailure(kAllocSmall);
        return;
    }
    int bytes = utf16ToUtf8(name, units, utf8.data(), static_cast<int>(units * 3));
    // Places the terminator right after the converted bytes, making the buffer a C string for
    // joinPath.
    utf8[static_cast<size_t>(bytes)] = '\0';
    Vector<char> directory;
    if (!platform::joinPath(&directory, platform::executableDirectory(), kContentDirectory) ||
        !platform::joinPath(&path, directory.data(), utf8.data()))
        return;
    // The ".dat" companion is only tried after the main file was deleted; a failed first deletion
    // leaves both files alone.
    if (!platform::deleteFile(path.data())) return;
    path.pop();  // the terminator
    // Five bytes copy ".dat" with its terminator, giving, for example, "content/ABC" then
    // "content/ABC.dat".
    if (!path.append(".dat", 5)) {
        reportAllocationFailure(kAllocSmall);
        return;
    }
    platform::deleteFile(path.data());
}

void deleteContentFilesOfRecords(XmlElement* folder) {
    for (XmlNode* child = folder->firstChild; child != nullptr; child = child->next) {
        XmlElement* element = asElement(child);
        if (element != nullptr && wideEqualIgnoringCase(elementName(element), kRecordName))
            deleteContentFiles(element);
    }
}

XmlElement* firstSubfolder(XmlElement* folder) { return childElementAt(folder, kFolderName, 0); }

// Visits `top` and every folder below it, each folder after all of its
// subfolders (in index order), without recursion. Stops at, and returns,
// the first folder for which `visit` returns true.
template <typename Visit>
XmlElement* visitFoldersSubfoldersFirst(XmlElement* top, Visit visit) {
    // Descends along first subfolders, so the deepest first descendant is visited first.
    XmlElement* current = top;
    while (XmlElement* below = firstSubfolder(current)) current = below;
    for (;;) {
        if (visit(current)) return current;
        // Checked before looking for siblings, so folders next to `top` are never visited.
        if (current == top) return nullptr;
        // A next sibling folder is entered at its own deepest first descendant, giving post-order:
        // with top T holding A (holding A1) and B, the order is A1, A, B, T.
        if (XmlElement* sibling = nextSiblingNamed(current)) {
            current = sibling;
            while (XmlElement* below = firstSubfolder(current)) current = below;
            continue;
        }
        // When no sibling remains, every subfolder of the parent has been visited, so the parent
        // comes next.
        current = current->node.parent;
    }
}

// ------------------------------------------------------------------------
// Generated names and unique titles.

bool fileNameInUse(XmlElement* root, const char16_t* name) {
    XmlElement* found = nullptr;
    // Records in every folder of the tree count, including those directly under the root itself.
    visitFoldersSubfoldersFirst(root, [&](XmlElement* folder) {
        for (XmlNode* child = folder->firstChild; child != nullptr && found == nullptr; child = child->next) {
            XmlElement* record = asElement(child);
            if (record == nullptr || !wideEqualIgnoringCase(elementName(record), kRecordName)) continue;
            const char16_t* existing = recordField(record, kFileNameKey);
            if (existing != nullptr && wideEqualIgnoringCase(existing, name)) found = record;
        }
        return found != nullptr;
    });
    return found != nullptr;
}

void formatFileName(uint64_t fileTime, char16_t out[17]) {
    char text[17];
    // The low 32 bits come first, so file time 0x0000000100000002 gives "0000000200000001".
    std::snprintf(text, sizeof(text), "%08X%08X", static_cast<uint32_t>(fileTime),
                  static_cast<uint32_t>(fileTime >> 32));
    for (int i = 0; i < 17; i++) out[i] = static_cast<char16_t>(text[i]);
}

// The current UTC file time as 16 hex digits. The clock has millisecond
// steps, so records added together would share a name (and one removal
// would delete the other's content): a name already in the database is
// moved on by one unit until it is free.
void generateFileName(CdbHandle* cdb, char16_t out[17]) {
    uint64_t fileTime = platform::systemFileTime();
    // Each step adds one file-time unit and checks both trees; after 100000 taken names the last
    // candidate stays in `out` unchecked.
    for (int attempt = 0; attempt < 100000; attempt++, fileTime++) {
        formatFileName(fileTime, out);
        if (!fileNameInUse(cdb->downloadRoot, out) && !fileNameInUse(cdb->preinstallRoot, out)) return;
    }
}

bool titleTakenByAnotherRecord(XmlElement* folder, XmlElement* except, const char16_t* title) {
    for (XmlNode* child = folder->firstChild; child != nullptr; child = child->next) {
        XmlElement* record = asElement(child);
        if (record == nullptr || record == except || !wideEqualIgnoringCase(elementName(record), kRecordName))
            continue;
        const char16_t* other = recordField(record, kTitleKey);
        if (other != nullptr && wideEqualIgnoringCase(other, title)) return true;
    }
    return false;
}

int renameRecord(CdbHandle* cdb, XmlElement* folder, XmlElement* record, const char16_t* title) {
    // Only records directly in this folder are compared, ignoring case, and the record being
    // renamed never counts as its own rival.
    if (titleTakenByAnotherRecord(folder, record, title)) return kNameInUse;
    if (!storeField(record, kTitleKey, title)) return kFailed;
    // kNameInUse and kFailed return without saving; otherwise the result is the save's success.
    return resultOf(saveCdb(cdb));
}

struct UniqueTitleResult {
    int result;
    bool saved;
};

// After an insertion at index 0 of the download root: a title that
// collides gets the first free suffix "(01)" to "(99)".
UniqueTitleResult makeNewestTitleUnique(CdbHandle* cdb) {
    XmlElement* root = cdb->downloadRoot;
    // The newest record is the first record element of the root, where insertDownloadedRecord and
    // MergeDownload put it.
    XmlElement* record = childElementAt(root, kRecordName, 0);
    const char16_t* title = record != nullptr ? recordField(record, kTitleKey) : nullptr;
    // A missing or empty title, or one no other root record shares, needs no change and nothing is
    // saved.
    if (title == nullptr || title[0] == 0 || !titleTakenByAnotherRecord(root, record, title))
        return {kDone, false};
    size_t length = wideLength(title);
    Vector<char16_t> candidate;
    // Five extra units hold "(NN)" and the terminator after the copied title.
    if (!candidate.resize(length + 5)) {
        reportAllocationFailure(kAllocSmall);
        return {kFailed, false};
    }
    std::memcpy(candidate.data(), title, length * sizeof(char16_t));
    for (int suffix = 1; suffix <= 99; suffix++) {
        candidate[length] = u'(';
        candidate[length + 1] = static_cast<char16_t>(u'0' + suffix / 10);
        // Two digits without a space: "Song" taken becomes "Song(01)", or "Song(02)" when
        // "Song(01)" is also taken.
        candidate[length + 2] = static_cast<char16_t>(u'0' + suffix % 10);
        candidate[length + 3] = u')';
        candidate[length + 4] = 0;
        if (titleTakenByAnotherRecord(root, record, candidate.data())) continue;
        // renameRecord saves the database itself, which is why saved is true here.
        return {renameRecord(cdb, root, record, candidate.data()), true};
    }
    // When all 99 suffixes are taken, the title stays a duplicate and kDone is still returned.
    return {kDone, false};
}

// Gives a record just placed first in the download root a new file name
// and "curlen" 0 (always, or only when it has no file name).
bool assignNewFileName(CdbHandle* cdb, XmlElement* record, bool onlyWhenMissing) {
    // MergeDownload passes true, keeping a file name the record already has.
    if (onlyWhenMissing && recordField(record, kFileNameKey) != nullptr) return true;
    char16_t name[17];
    generateFileName(cdb, name);
    // The file name is stored first; if storing "curlen" then fails, the new name stays and false
    // is returned.
    return storeField(record, kFileNameKey, name) && storeField(record, kCurrentLengthKey, u"0");
}

// One item of AddCDBRec: a detached copy of the element (written out and
// read back) becomes the newest record.
int insertDownloadedRecord(CdbHandle* cdb, const XmlElement* source) {
    MemoryStream text;
    // Writing the element out and parsing it again makes a copy independent of the caller's parsed
    // tree.
    streamForWriting(&text);
    writeElement(source, &text);
    if (text.failed) {
        streamRelease(&text);
        return kFailed;
    }
    bool complete = false;
    XmlElement* copy = loadXml(text.buffer, text.size, &complete);
    streamRelease(&text);
    // An incomplete parse is refused like a missing record.
    XmlElement* record = copy != nullptr && complete ? findSubElement(copy, kRecordName) : nullptr;
    if (record == nullptr) {
        destroyElement(copy);
        return kFailed;
    }
    // The record is moved out before the copy is destroyed, so it survives while the rest of the
    // copy is freed.
    moveToFirstChild(cdb->downloadRoot, &record->node);
    destroyElement(copy);
    // Without memory for its new fields the item is not inserted at all: it
    // must never keep a file name that came with the downloaded text.
    if (!assignNewFileName(cdb, record, false)) {
        destroyElement(record);
        return kFailed;
    }
    UniqueTitleResult unique = makeNewestTitleUnique(cdb);
    // A failure before any save removes the new record again; once renameRecord has saved, the
    // record stays even if that save failed.
    if (unique.result == kFailed && !unique.saved) destroyElement(record);
    if (unique.result != kDone) return unique.result;
    // Without a title change nothing has saved yet, so the database is saved here.
    return unique.saved ? kDone : resultOf(saveCdb(cdb));
}

// The saving rule of SetRecString and SetRecInt.
int saveAfterRecordChange(CdbHandle* cdb, int index, const char16_t* key) {
    // The index is compared with the count of records directly under the download root.
    int downloadRecords = countChildElements(cdb->downloadRoot, kRecordName);
    // For example, with three download records, index 3 or more writes only the preinstall file.
    if (index >= downloadRecords) return resultOf(writePreinstallTree(cdb));
    // A "curlen" change writes only the secondary download file; every other key goes through
    // saveCdb.
    if (wideEqual(key, kCurrentLengthKey)) return resultOf(writeDownloadTree(cdb, kSecondaryDownloadFile));
    return resultOf(saveCdb(cdb));
}

void emptyTree(XmlElement* root) {
    while (root->firstChild != nullptr) destroyNode(root->firstChild);
}

CdbHandle* newHandle() {
    CdbHandle* cdb = allocZeroed<CdbHandle>(kAllocSmall);
    if (cdb == nullptr) return nullptr;
    // Both roots are nameless elements that the database reads fill with folders, records and
    // settings.
    cdb->downloadRoot = createElement(nullptr, 0);
    cdb->preinstallRoot = createElement(nullptr, 0);
    if (cdb->downloadRoot == nullptr || cdb->preinstallRoot == nullptr) {
        freeCdb(cdb);
        return nullptr;
    }
    return cdb;
}

// One loading attempt. False when memory ran out.
bool loadOnce(CdbHandle* cdb, bool mayWrite, CdbLoadReport* report, bool* downloadFailed) {
    *downloadFailed = false;
    // Reset on each attempt so a secondary status from an earlier attempt never remains in the
    // report.
    report->secondary = DbStatus::Absent;
    if (cdb->haveDeviceKey) {
        report->download = readDbTree(kDownloadFile, cdb->deviceKey, cdb->downloadRoot);
        if (report->download == DbStatus::OutOfMemory) return false;
        if (report->download == DbStatus::Absent) {
            report->secondary = readDbTree(kSecondaryDownloadFile, cdb->deviceKey, cdb->downloadRoot);
            if (report->secondary == DbStatus::OutOfMemory) return false;
            // An unreadable secondary file leaves the download tree empty rather than partly
            // filled.
            if (report->secondary != DbStatus::Ok) emptyTree(cdb->downloadRoot);
            else if (mayWrite) (void)saveCdb(cdb);  // "download.db" comes back from the secondary copy
        } else if (report->download != DbStatus::Ok) {
            *downloadFailed = true;
        }
    }
    // The preload file is read on every attempt, whether or not a device key exists.
    report->preload = readDbTree(kPreloadFile, preloadKey(), cdb->preinstallRoot);
    return report->preload != DbStatus::OutOfMemory;
}

// Before an unreadable "download.db" is replaced, its bytes are kept aside
// so that a database written under another identity can still be recovered.
bool keepDamagedDownloadFile() {
    Vector<char> path, copyPath;
    const char* directory = platform::executableDirectory();
    if (!platform::joinPath(&path, directory, kDownloadFile) ||
        !platform::joinPath(&copyPath, directory, kDamagedDownloadCopy))
        return false;
    Vector<uint8_t> bytes;
    // Only a file read whole is copied; any read failure returns false and leaves the copy path
    // untouched.
    if (platform::readWholeFile(path.data(), &bytes) != platform::FileReadResult::Ok) return false;
    return platform::replaceFileAtomically(copyPath.data(), bytes.data(), bytes.size());
}

} // namespace

// For example, 1 gives "title", 3 gives "curlen" and 16 gives "preview"; 0, 17 and negatives give
// null.
const char16_t* fieldKeyOfNumber(int number) { return number >= 1 && number <= 16 ? kFieldKeys[number] : nullptr; }

const char16_t* recordField(XmlElement* record, const char16_t* key) {
    XmlElement* field = findSubElement(record, key);
    return field != nullptr ? elementText(field) : nullptr;
}

const char16_t* folderTitle(const XmlElement* folder) {
    XmlElement* title = findChildElement(folder, kFolderTitleName);
    return title != nullptr ? elementText(title) : nullptr;
}

// Empty names, ".", any "..", and any slash, backslash or colon are refused: "ABC" passes, "a..b"
// and "x/y" do not.
bool isSafeContentFileName(const char16_t* name) {
    if (name == nullptr || name[0] == 0) return false;
    if (name[0] == u'.' && name[1] == 0) return false;
    for (const char16_t* unit = name; *unit != 0; unit++) {
        if (*unit == u'/' || *unit == u'\\' || *unit == u':') return false;
        if (unit[0] == u'.' && unit[1] == u'.') return false;
    }
    return true;
}

CdbHandle* openCdb(const CdbOpenOptions& options, CdbLoadReport* report) {
    CdbLoadReport local{};
    if (report == nullptr) report = &local;
    *report = CdbLoadReport{DbStatus::Absent, DbStatus::Absent, DbStatus::Absent, 0, false, false};
    char16_t identity[kIdentityCapacity];
    IdentityResult identityResult = deviceIdentity(identity, options.createIdentity);
    // Only Failed stops the opening; any other non-Ok result opens a database without a device
    // key, so the download files are neither read nor written.
    if (identityResult == IdentityResult::Failed) return nullptr;
    bool haveIdentity = identityResult == IdentityResult::Ok;
    report->identityMissing = !haveIdentity;

    CdbHandle* cdb = nullptr;
    for (int attempt = 1; attempt <= kLoadAttempts; attempt++) {
        // Each attempt starts from a fresh handle; on the first pass freeCdb receives null and
        // returns at once.
        freeCdb(cdb);
        cdb = newHandle();
        if (cdb == nullptr) return nullptr;
        cdb->haveDeviceKey = haveIdentity;
        if (haveIdentity) cdb->deviceKey = keyFromIdentity(identity);
        report->attempts = attempt;
        bool downloadFailed = false;
        if (!loadOnce(cdb, options.saveAfterLoading, report, &downloadFailed)) {
            freeCdb(cdb);
            return nullptr;
        }
        // A missing or readable download file ends the retries; only an unreadable one tries
        // again.
        if (!downloadFailed) break;
        // The last attempt keeps its handle: the download tree stays empty.
        if (attempt == kLoadAttempts && options.saveAfterLoading) report->keptDamagedCopy = keepDamagedDownloadFile();
    }
    // This save runs after the damaged file was copied aside, since it writes the in-memory tree
    // over "download.db".
    if (options.saveAfterLoading) (void)saveCdb(cdb);
    return cdb;
}

void freeCdb(CdbHandle* cdb) {
    if (cdb == nullptr) return;
    destroyElement(cdb->downloadRoot);
    destroyElement(cdb->preinstallRoot);
    vokFree(cdb);
}

bool saveCdb(CdbHandle* cdb) {
    // Nothing in this file sets saveTarget, so the zeroed handle from newHandle writes the
    // download file unless code elsewhere changes it.
    if (cdb->saveTarget != 0) return writePreinstallTree(cdb);
    return writeDownloadTree(cdb, kDownloadFile);
}

} // namespace vok::cdb

// ==========================================================================
// The exports.

using namespace vok::cdb;

namespace {

XmlElement* recordAt(XmlElement* folder, int index) { return childElementAt(folder, kRecordName, index); }
XmlElement* folderAt(XmlElement* parent, int index) { return childElementAt(parent, kFolderName, index); }

bool folderTitleTaken(XmlElement* parent, XmlElement* except, const char16_t* title) {
    for (XmlNode* child = parent->firstChild; child != nullptr; child = child->next) {
        XmlElement* folder = asElement(child);
        if (folder == nullptr || folder == except || !wideEqualIgnoringCase(elementName(folder), kFolderName))
            continue;
        const char16_t* other = folderTitle(folder);
        if (other != nullptr && wideEqualIgnoringCase(other, title)) return true;
    }
    return false;
}

// Whether `node` is `ancestor` or lies below it.
bool isWithin(const XmlElement* node, const XmlElement* ancestor) {
    // Walks parent links upward; a null parent ends the walk with false.
    for (; node != nullptr; node = node->node.parent)
        if (node == ancestor) return true;
    return false;
}

// Shared argument checks of the record readers: the record, with *out
// cleared; null when the arguments or the record are missing.
template <typename Out>
XmlElement* recordForReading(VokCDB* cdb, VokXmlNode* folder, int index, Out* out, bool* argumentsValid) {
    XmlElement* folderElement = elementFromPublic(folder);
    *argumentsValid = cdb != nullptr && folderElement != nullptr && index >= 0 && out != nullptr;
    if (!*argumentsValid) return nullptr;
    *out = Out{};
    return recordAt(folderElement, index);
}

int readRecordString(VokCDB* cdb, VokXmlNode* folder, int index, const char16_t* key, const VokWideChar** out) {
    bool valid = false;
    XmlElement* record = recordForReading(cdb, folder, index, out, &valid);
    // A missing record, missing key or missing field returns 0 with *out already cleared.
    if (record == nullptr || key == nullptr) return 0;
    const char16_t* value = recordField(record, key);
    if (value == nullptr) return 0;
    *out = value;
    return 1;
}

int readRecordInt(VokCDB* cdb, VokXmlNode* folder, int index, const char16_t* key, int* out) {
    bool valid = false;
    XmlElement* record = recordForReading(cdb, folder, index, out, &valid);
    if (record == nullptr || key == nullptr) return 0;
    const char16_t* value = recordField(record, key);
    if (value == nullptr) return 0;
    *out = static_cast<int>(decimalValue(value));
    return 1;
}

int writeRecordString(VokCDB* cdb, VokXmlNode* folder, int index, const char16_t* key, const char16_t* value,
                      bool zeroCountsAsAbsent) {
    XmlElement* folderElement = elementFromPublic(folder);
    if (cdb == nullptr || folderElement == nullptr || index < 0 || key == nullptr || value == nullptr) return 0;
    XmlElement* record = recordAt(folderElement, index);
    if (record == nullptr) return 0;
    const char16_t* stored = recordField(record, key);
    // Equality here is case-sensitive; with zeroCountsAsAbsent a stored value reading as 0 is
    // always rewritten and saved, even when it matches.
    if (stored != nullptr && wideEqual(stored, value) && !(zeroCountsAsAbsent && decimalValue(stored) == 0))
        return 1;
    if (!storeField(record, key, value)) return 0;
    // Only a real change reaches the save, whose target depends on the index and key.
    return saveAfterRecordChange(fromPublic(cdb), index, key);
}

} // namespace

extern "C" {

// Both open options are on, so the identity may be created and the database is saved right after
// loading.
VOK_API VokCDB* DllGetCDB(void) { return toPublic(openCdb(CdbOpenOptions{true, true}, nullptr)); }

VOK_API int FreeCDB(VokCDB* cdb) {
    if (cdb == nullptr) return 0;
    freeCdb(fromPublic(cdb));
    return 1;
}

VOK_API int SaveCDBToDB(VokCDB* cdb) { return cdb != nullptr && saveCdb(fromPublic(cdb)) ? 1 : 0; }

VOK_API int AddCDBRec(VokCDB* cdb, const char* text, int length) {
    if (cdb == nullptr || text == nullptr || length < 1) return 0;
    // Passing `length` as the output capacity sizes the conversion to the allocation.
    size_t units = static_cast<size_t>(length);  // UTF-8 never needs more units than bytes
    VokWideChar* wide = vok::allocZeroed<VokWideChar>(vok::kAllocSmall, units);
    if (wide == nullptr) return 0;
    int produced = vok::utf8ToUtf16(reinterpret_cast<const uint8_t*>(text), units, wide, length);
    bool complete = false;
    // loadXml is given a size in bytes, so the unit count is scaled by the width of a unit.
    XmlElement* parsed = loadXml(wide, static_cast<size_t>(produced) * sizeof(VokWideChar), &complete);
    vokFree(wide);
    if (parsed == nullptr) return 0;
    int result = 0;
    // A description that could not be read whole is not inserted in part.
    XmlElement* item = complete ? findSubElement(parsed, kRecordName) : nullptr;
    // Each item goes in first, so items A then B end up ordered B, A; the first failure stops the
    // loop but keeps items already inserted.
    for (; item != nullptr; item = nextSiblingNamed(item)) {
        result = insertDownloadedRecord(fromPublic(cdb), item);
        if (result != 1) break;
    }
    destroyElement(parsed);
    return result;
}

VOK_API int GetCDBSetString(VokCDB* cdb, const VokWideChar* key, const VokWideChar** out) {
    if (cdb == nullptr || key == nullptr || out == nullptr) return 0;
    XmlElement* settings = settingsElement(fromPublic(cdb), false);
    if (settings == nullptr) return 0;
    XmlElement* field = findSubElement(settings, key);
    const char16_t* value = field != nullptr ? elementText(field) : nullptr;
    // When the key is missing, 1 is still returned and *out keeps its previous value, as long as
    // the settings element exists.
    if (value != nullptr) *out = value;
    return 1;
}

VOK_API int GetCDBSetInt(VokCDB* cdb, const VokWideChar* key, int* out) {
    if (cdb == nullptr || key == nullptr || out == nullptr) return 0;
    XmlElement* settings = settingsElement(fromPublic(cdb), false);
    XmlElement* field = settings != nullptr ? findSubElement(settings, key) : nullptr;
    const char16_t* value = field != nullptr ? elementText(field) : nullptr;
    // Unlike the string reader, a missing value returns 0.
    if (value == nullptr) return 0;
    *out = static_cast<int>(decimalValue(value));
    return 1;
}

VOK_API int SetCDBSetString(VokCDB* cdb, const VokWideChar* key, const VokWideChar* value) {
    if (cdb == nullptr || key == nullptr || value == nullptr) return 0;
    XmlElement* settings = settingsElement(fromPublic(cdb), true);
    if (settings == nullptr) return 0;
    XmlElement* field = fieldForWriting(settings, key);
    const char16_t* stored = field != nullptr ? elementText(field) : nullptr;
    // The comparison ignores case, so a value that differs only in case counts as already stored
    // and nothing is written.
    if (stored != nullptr && wideEqualIgnoringCase(stored, value)) return 1;
    if (!storeField(settings, key, value)) return 0;
    return SaveCDBToDB(cdb);
}

VOK_API int SetCDBSetInt(VokCDB* cdb, const VokWideChar* key, int value) {
    if (cdb == nullptr || key == nullptr || value < 0) return 0;
    XmlElement* settings = settingsElement(fromPublic(cdb), true);
    if (settings == nullptr) return 0;
    XmlElement* field = fieldForWriting(settings, key);
    const char16_t* stored = field != nullptr ? elementText(field) : nullptr;
    if (stored != nullptr) {
        uint32_t storedValue = decimalValue(stored);
        // A stored 0 never counts as a match, so setting 0 always rewrites and saves.
        if (storedValue != 0 && storedValue == static_cast<uint32_t>(value)) return 1;
    }
    char16_t text[11];
    formatDecimal(static_cast<uint32_t>(value), text);
    if (!storeField(settings, key, text)) return 0;
    return SaveCDBToDB(cdb);
}

VOK_API int RemoveCDBSet(VokCDB* cdb, const VokWideChar* key) {
    if (cdb == nullptr || key == nullptr) return 0;
    XmlElement* settings = settingsElement(fromPublic(cdb), false);
    // Only a direct child of the settings element named by the key is removed, while the setters
    // search depth-first below its children.
    XmlElement* field = settings != nullptr ? findChildElement(settings, key) : nullptr;
    if (field == nullptr) return 0;
    destroyElement(field);
    return SaveCDBToDB(cdb);
}

VOK_API VokXmlNode* GetCDBDownloadFolder(VokCDB* cdb) {
    return cdb != nullptr ? toPublic(fromPublic(cdb)->downloadRoot) : nullptr;
}

VOK_API VokXmlNode* GetCDBPreInstallFolder(VokCDB* cdb) {
    return cdb != nullptr ? toPublic(fromPublic(cdb)->preinstallRoot) : nullptr;
}

VOK_API VokXmlNode* GetCDBFolderParent(VokCDB* cdb, VokXmlNode* folder) {
    XmlElement* element = elementFromPublic(folder);
    // The download root has no parent to report; any other element, the preinstall root included,
    // returns its parent link.
    if (cdb == nullptr || element == nullptr || element == fromPublic(cdb)->downloadRoot) return nullptr;
    return toPublic(element->node.parent);
}

VOK_API int GetCDBFolderCount(VokCDB* cdb, VokXmlNode* folder) {
    XmlElement* element = elementFromPublic(folder);
    return cdb != nullptr && element != nullptr ? countChildElements(element, kFolderName) : 0;
}

VOK_API int GetCDBFileCount(VokCDB* cdb, VokXmlNode* folder) {
    XmlElement* element = elementFromPublic(folder);
    return cdb != nullptr && element != nullptr ? countChildElements(element, kRecordName) : 0;
}

VOK_API VokXmlNode* GetCDBFolderFromIndex(VokCDB* cdb, VokXmlNode* folder, int index) {
    XmlElement* element = elementFromPublic(folder);
    if (cdb == nullptr || element == nullptr || index < 0) return nullptr;
    return toPublic(folderAt(element, index));
}

VOK_API int GetCDBFolderName(VokCDB* cdb, VokXmlNode* folder, const VokWideChar** out) {
    XmlElement* element = elementFromPublic(folder);
    if (cdb == nullptr || element == nullptr || out == nullptr) return 0;
    const char16_t* title = folderTitle(element);
    if (title == nullptr) return 0;
    *out = title;
    return 1;
}

VOK_API int CreateCDBFolder(VokCDB* cdb, VokXmlNode* parent, const VokWideChar* name) {
    XmlElement* parentElement = elementFromPublic(parent);
    if (cdb == nullptr || parentElement == nullptr || name == nullptr) return 0;
    // Sibling folder titles are compared ignoring case; a collision returns 2 without creating
    // anything.
    if (folderTitleTaken(parentElement, nullptr, name)) return 2;
    XmlElement* folder = createContainerElement(kFolderName);
    if (folder == nullptr) return 0;
    if (appendTextElement(folder, kFolderTitleName, name) == nullptr) {
        destroyElement(folder);
        return 0;
    }
    // New folders go first among the parent's children, before existing folders and records.
    insertFirstChild(parentElement, &folder->node);
    return SaveCDBToDB(cdb);
}

VOK_API int RemoveCDBFolder(VokCDB* cdb, VokXmlNode* parent, int index) {
    XmlElement* parentElement = elementFromPublic(parent);
    if (cdb == nullptr || parentElement == nullptr || index < 0) return 0;
    XmlElement* folder = folderAt(parentElement, index);
    if (folder == nullptr) return 0;
    // Returning false visits the whole subtree, deleting every record's content files in each
    // folder before the folder element is destroyed.
    visitFoldersSubfoldersFirst(folder, [](XmlElement* each) {
        deleteContentFilesOfRecords(each);
        return false;
    });
    destroyElement(folder);
    return SaveCDBToDB(cdb);
}

VOK_API int MoveCDBFolder(VokCDB* cdb, VokXmlNode* srcParent, int index, VokXmlNode* dstParent, int dstIndex) {
    XmlElement* source = elementFromPublic(srcParent);
    XmlElement* destination = elementFromPublic(dstParent);
    if (cdb == nullptr || source == nullptr || destination == nullptr || index < 0 || dstIndex < 0) return 0;
    // Moving within one folder is refused with 2, the same code as a title collision.
    if (source == destination) return 2;
    XmlElement* folder = folderAt(source, index);
    // Refuses moving a folder into itself or below it: moving A into A/B would cut the subtree off
    // from the tree.
    if (folder == nullptr || isWithin(destination, folder)) return 0;
    const char16_t* title = folderTitle(folder);
    if (title != nullptr && folderTitleTaken(destination, folder, title)) return 2;
    moveToFirstChild(destination, &folder->node);
    return SaveCDBToDB(cdb);
}

VOK_API int SetCDBFolderNewName(VokCDB* cdb, VokXmlNode* folder, const VokWideChar* name) {
    XmlElement* element = elementFromPublic(folder);
    if (cdb == nullptr || element == nullptr || name == nullptr) return 0;
    XmlElement* parent = element->node.parent;
    // A folder without a parent skips the sibling check; the folder's own title never counts
    // against it.
    if (parent != nullptr && folderTitleTaken(parent, element, name)) return 2;
    XmlElement* title = findChildElement(element, kFolderTitleName);
    bool stored = title != nullptr ? setElementText(title, name) : appendTextElement(element, kFolderTitleName, name) != nullptr;
    if (!stored) return 0;
    return SaveCDBToDB(cdb);
}

VOK_API int GetCDBFileString(VokCDB* cdb, VokXmlNode* folder, int index, int fieldNumber, const VokWideChar** out) {
    bool valid = false;
    XmlElement* record = recordForReading(cdb, folder, index, out, &valid);
    // Field numbers outside 1 to 16 fail with 0 after *out was cleared.
    const char16_t* key = fieldKeyOfNumber(fieldNumber);
    if (record == nullptr || key == nullptr) return 0;
    return readRecordString(cdb, folder, index, key, out);
}

VOK_API int GetCDBFileInt(VokCDB* cdb, VokXmlNode* folder, int index, int fieldNumber, int* out) {
    bool valid = false;
    XmlElement* record = recordForReading(cdb, folder, index, out, &valid);
    const char16_t* key = fieldKeyOfNumber(fieldNumber);
    if (record == nullptr || key == nullptr) return 0;
    return readRecordInt(cdb, folder, index, key, out);
}

VOK_API int GetRecString(VokCDB* cdb, VokXmlNode* folder, int index, const VokWideChar* key, const VokWideChar** out) {
    return readRecordString(cdb, folder, index, key, out);
}

VOK_API int GetRecInt(VokCDB* cdb, VokXmlNode* folder, int index, const VokWideChar* key, int* out) {
    return readRecordInt(cdb, folder, index, key, out);
}

VOK_API int SetRecString(VokCDB* cdb, VokXmlNode* folder, int index, const VokWideChar* key, const VokWideChar* value) {
    return writeRecordString(cdb, folder, index, key, value, false);
}

VOK_API int SetRecInt(VokCDB* cdb, VokXmlNode* folder, int index, const VokWideChar* key, int value) {
    char16_t text[11];
    // Negative values are written in unsigned form, so -1 becomes "4294967295".
    formatDecimal(static_cast<uint32_t>(value), text);
    return writeRecordString(cdb, folder, index, key, text, true);
}

VOK_API int SetCDBFileNewName(VokCDB* cdb, VokXmlNode* folder, int index, const VokWideChar* title) {
    XmlElement* folderElement = elementFromPublic(folder);
    if (cdb == nullptr || folderElement == nullptr || index < 0 || title == nullptr) return 0;
    XmlElement* record = recordAt(folderElement, index);
    if (record == nullptr) return 0;
    // Only records in the same folder are checked for the new title.
    return renameRecord(fromPublic(cdb), folderElement, record, title);
}

VOK_API int RemoveCDBFile(VokCDB* cdb, VokXmlNode* folder, int index) {
    XmlElement* folderElement = elementFromPublic(folder);
    if (cdb == nullptr || folderElement == nullptr || index < 0) return 0;
    XmlElement* record = recordAt(folderElement, index);
    if (record == nullptr) return 0;
    // The content files go first, while the record still holds its "filename".
    deleteContentFiles(record);
    destroyElement(record);
    return SaveCDBToDB(cdb);
}

VOK_API int MoveCDBFile(VokCDB* cdb, VokXmlNode* srcFolder, int index, VokXmlNode* dstFolder, int dstIndex) {
    XmlElement* source = elementFromPublic(srcFolder);
    XmlElement* destination = elementFromPublic(dstFolder);
    if (cdb == nullptr || source == nullptr || destination == nullptr || index < 0 || dstIndex < 0) return 0;
    if (source == destination) return 2;
    XmlElement* record = recordAt(source, index);
    if (record == nullptr) return 0;
    const char16_t* title = recordField(record, kTitleKey);
    // A record without a title cannot be moved.
    if (title == nullptr) return 0;
    if (titleTakenByAnotherRecord(destination, record, title)) return 2;
    moveToFirstChild(destination, &record->node);
    return SaveCDBToDB(cdb);
}

VOK_API int GetCDBFolderAndIndexFromFolder(VokCDB* cdb, VokXmlNode* folder, const VokWideChar* filename,
                                           VokXmlNode** outFolder, int* outIndex) {
    XmlElement* top = elementFromPublic(folder);
    if (cdb == nullptr || top == nullptr || filename == nullptr || outFolder == nullptr || outIndex == nullptr)
        return 0;
    int foundIndex = -1;
    // The search runs subfolders first, so a match in a subfolder is found before one in `top`
    // itself.
    XmlElement* found = visitFoldersSubfoldersFirst(top, [&](XmlElement* each) {
        int index = 0;
        for (XmlNode* child = each->firstChild; child != nullptr; child = child->next) {
            XmlElement* record = asElement(child);
            if (record == nullptr || !wideEqualIgnoringCase(elementName(record), kRecordName)) continue;
            const char16_t* name = recordField(record, kFileNameKey);
            if (name != nullptr && wideEqualIgnoringCase(name, filename)) {
                foundIndex = index;
                return true;
            }
            // The index counts record elements only, matching the indices recordAt accepts.
            index++;
        }
        return false;
    });
    if (found == nullptr) return 0;
    *outFolder = toPublic(found);
    *outIndex = foundIndex;
    return 1;
}

VOK_API int MergeDownload(VokCDB* cdb, VokXmlNode* record) {
    XmlElement* element = elementFromPublic(record);
    if (cdb == nullptr || element == nullptr) return 0;
    CdbHandle* handle = fromPublic(cdb);
    // Only an item element may join the database: never a root (which its
    // owner destroys later) nor a node the download root lies within.
    if (!wideEqualIgnoringCase(elementName(element), kRecordName) || isWithin(handle->downloadRoot, element))
        return 0;
    // The record becomes the first child of the download root, leaving whatever tree held it
    // before.
    moveToFirstChild(handle->downloadRoot, &element->node);
    // The title is made unique before the file name; a failure or name clash returns at once, with
    // the record already moved.
    UniqueTitleResult unique = makeNewestTitleUnique(handle);
    if (unique.result != 1) return unique.result;
    // An existing file name is kept; only a record without one gets a generated name and "curlen"
    // 0.
    if (!assignNewFileName(handle, element, true)) return 0;
    return SaveCDBToDB(cdb);
}

VOK_API int vokCDBGetPhoneIMEI(VokWideChar* buffer, int size) {
    if (buffer == nullptr) return 0;
    char16_t identity[kIdentityCapacity];
    if (deviceIdentity(identity, true) != IdentityResult::Ok) return 0;
    // The capacity is honoured when given; callers that pass none provide
    // the 256 units the identity may need.
    size_t capacity = size > 0 ? static_cast<size_t>(size) : kIdentityCapacity;
    size_t length = vok::wideLength(identity);
    // The terminator needs room too: a 15-unit identity needs 16 units, so size 10 clears the
    // buffer and returns 0.
    if (length + 1 > capacity) {
        buffer[0] = 0;
        return 0;
    }
    std::memcpy(buffer, identity, (length + 1) * sizeof(VokWideChar));
    return 1;
}

} // extern "C"
