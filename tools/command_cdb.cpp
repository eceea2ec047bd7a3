// vok cdb DIR ...: inspect and repair a content database directory (the
// database files and the "voks" content folder). DIR stands in for the
// executable directory. The device identity that keys the download files is
// read from the registry file the library itself uses (the user's own, as
// a host on this machine would) unless --registry FILE names another.
//
// Reading commands (ls, show, get-setting, export, check) never write
// anything, not even a registry file. Changing commands (set-setting, add) open the database the way
// a host does and save; they refuse to run over a damaged "download.db"
// (which opening would replace) unless --force is given.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cdb/cdb.h"
#include "cdb/db_file.h"
#include "cdb/xml.h"
#include "commands.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "util/text.h"
#include "vok.h"

namespace vok::tool {
namespace {

using namespace vok::cdb;

// Printed on every usage error and also stored as the help text of kCdbCommand.
const char kUsage[] =
    "usage: vok cdb DIR [--registry FILE] [--preload-key TEXT] [--force] COMMAND\n"
    "  (the device identity comes from the library's registry file unless\n"
    "  --registry names one; only set-setting and add write anything)\n"
    "  ls                      folder tree with records, their fields and the settings\n"
    "  show FOLDER INDEX       every field of a record; FOLDER is /, /Title/Title...\n"
    "                          or preload:/... for the preinstall tree\n"
    "  get-setting KEY         print a setting\n"
    "  set-setting KEY VALUE   store a setting\n"
    "  add FILE.xml            add the items of a description (UTF-8, or UTF-16 with FF FE)\n"
    "  export                  the decoded XML text of each database file\n"
    "  check                   verify digest and length of each database file\n";

// Sizes the buffer for the worst case of three UTF-8 bytes per UTF-16 unit, plus one, then trims
// it to the length utf16ToUtf8 reports. A null text gives an empty string, so an absent field
// prints as an empty value.
std::string utf8(const char16_t* text) {
    if (text == nullptr) return "";
    size_t units = vok::wideLength(text);
    std::string out(units * 3 + 1, '\0');
    out.resize(static_cast<size_t>(utf16ToUtf8(text, units, out.data(), static_cast<int>(out.size()))));
    return out;
}

// One UTF-16 unit per input byte always suffices, because no UTF-8 sequence yields more units than
// bytes. The resize to the returned count keeps c_str() terminated, ready to pass as a key.
std::u16string wide(const std::string& text) {
    std::u16string out(text.size() + 1, u'\0');
    out.resize(static_cast<size_t>(utf8ToUtf16(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                               out.data(), static_cast<int>(out.size()))));
    return out;
}

// Only --force is carried to the commands. --registry and --preload-key act on global state while
// runCdb parses them.
struct Options {
    bool force = false;
};

// One line per field: "key=value" for every element child of the record.
void printFields(XmlElement* record, const char* indent) {
    // Text and other non-element children are skipped. The key printed is the element name, the
    // value its text.
    for (XmlNode* child = record->firstChild; child != nullptr; child = child->next) {
        XmlElement* field = asElement(child);
        if (field == nullptr) continue;
        std::printf("%s%s=%s\n", indent, utf8(elementName(field)).c_str(), utf8(elementText(field)).c_str());
    }
}

// Each nesting level adds two spaces: depth 0 indents 2, depth 1 indents 4, and a record's fields
// sit 6 further in. Records are numbered from 0 within one folder, counting only record elements,
// which is the index show passes to childElementAt with kRecordName. Settings are printed only for
// the root.
void printFolder(XmlElement* folder, int depth) {
    std::string indent(static_cast<size_t>(depth) * 2 + 2, ' ');
    int index = 0;
    for (XmlNode* child = folder->firstChild; child != nullptr; child = child->next) {
        XmlElement* element = asElement(child);
        if (element == nullptr) continue;
        if (wideEqualIgnoringCase(elementName(element), kFolderName)) {
            std::printf("%s+ %s/\n", indent.c_str(), utf8(folderTitle(element)).c_str());
            printFolder(element, depth + 1);
        } else if (wideEqualIgnoringCase(elementName(element), kRecordName)) {
            std::printf("%s[%d] %s\n", indent.c_str(), index++, utf8(recordField(element, u"title")).c_str());
            printFields(element, (indent + "      ").c_str());
        } else if (depth == 0 && wideEqualIgnoringCase(elementName(element), kSettingsName)) {
            std::printf("%ssettings:\n", indent.c_str());
            printFields(element, (indent + "  ").c_str());
        }
    }
}

// True when a download file is there to be read, so that a missing device
// identity matters (without one, an empty directory is simply a new one).
bool downloadFilePresent() {
    // If a path can't be built or a read fails, the file counts as present, so the identity
    // warning is shown rather than hidden. An empty file counts the same as a missing one.
    for (const char* name : {kDownloadFile, kSecondaryDownloadFile}) {
        Vector<char> path;
        Vector<uint8_t> file;
        if (!platform::joinPath(&path, platform::executableDirectory(), name)) return true;
        platform::FileReadResult read = platform::readWholeFile(path.data(), &file);
        if (read == platform::FileReadResult::Failed || !file.empty()) return true;
    }
    return false;
}

// Absent is not reported, since a missing file just means a new database. The secondary download
// file has no status of its own in the report.
void printLoadProblems(const CdbLoadReport& report) {
    if (report.identityMissing && downloadFilePresent())
        std::fprintf(stderr, "vok cdb: no device identity in the registry: the download files cannot be read\n");
    if (report.download != DbStatus::Ok && report.download != DbStatus::Absent)
        std::fprintf(stderr, "vok cdb: %s %s\n", kDownloadFile, dbStatusText(report.download));
    if (report.preload != DbStatus::Ok && report.preload != DbStatus::Absent)
        std::fprintf(stderr, "vok cdb: %s %s\n", kPreloadFile, dbStatusText(report.preload));
}

// The report is reset first so a reused report carries no old statuses. A null handle is blamed on
// the registry or on memory. Otherwise the problems are printed and the handle is still returned,
// so a listing works over a damaged file.
CdbHandle* openForReading(CdbLoadReport* report) {
    *report = CdbLoadReport{};
    CdbHandle* cdb = openCdb(CdbOpenOptions{false, false}, report);
    if (cdb == nullptr) {
        std::fprintf(stderr, "vok cdb: the registry %s cannot be read, or memory ran out\n", platform::registryFile());
        return nullptr;
    }
    printLoadProblems(*report);
    return cdb;
}

CdbHandle* openForReading() {
    CdbLoadReport report;
    return openForReading(&report);
}

// The status of one database file, with the key it is read with.
struct FileCheck {
    const char* name;
    DbStatus status;
    size_t fileSize;
    size_t textLength;
    bool keyKnown;
    std::vector<uint8_t> text;
};

FileCheck checkFile(const char* name, const CipherKey* key) {
    // The status starts as Absent and stays so for a missing or empty file.
    FileCheck check{name, DbStatus::Absent, 0, 0, key != nullptr, {}};
    Vector<char> path;
    if (!platform::joinPath(&path, platform::executableDirectory(), name)) {
        check.status = DbStatus::OutOfMemory;
        return check;
    }
    Vector<uint8_t> file;
    platform::FileReadResult read = platform::readWholeFile(path.data(), &file);
    if (read == platform::FileReadResult::Failed) check.status = DbStatus::ReadFailed;
    // A read that neither succeeded nor failed is a missing file. It returns Absent, as an empty
    // file does, while a failed read has just been marked ReadFailed.
    if (read != platform::FileReadResult::Ok || file.empty()) return check;
    check.fileSize = file.size();
    // A non-empty file with no key cannot be decoded. keyKnown being false tells callers the
    // cause.
    if (key == nullptr) {
        check.status = DbStatus::ReadFailed;
        return check;
    }
    Vector<uint8_t> plaintext;
    check.status = decodeDbContent(file.data(), file.size(), *key, &plaintext, &check.textLength);
    // The text is copied only when decoding succeeded. textLength, set by decodeDbContent, bounds
    // the copy.
    if (check.status == DbStatus::Ok)
        check.text.assign(plaintext.data() + kTextOffset, plaintext.data() + kTextOffset + check.textLength);
    return check;
}

// Both download files are keyed by the device identity, and the preload file by preloadKey(),
// which --preload-key may have replaced. The results come in the order download, secondary
// download, preload.
std::vector<FileCheck> checkAllFiles() {
    char16_t identity[kIdentityCapacity];
    bool haveIdentity = deviceIdentity(identity, false) == IdentityResult::Ok;
    CipherKey deviceKey = haveIdentity ? keyFromIdentity(identity) : CipherKey{};
    CipherKey preload = preloadKey();
    const CipherKey* download = haveIdentity ? &deviceKey : nullptr;
    return {checkFile(kDownloadFile, download), checkFile(kSecondaryDownloadFile, download),
            checkFile(kPreloadFile, &preload)};
}

// Absent is not damage, because a missing file is a fresh database.
bool isDamaged(const FileCheck& check) { return check.status != DbStatus::Ok && check.status != DbStatus::Absent; }

// Exits 1 when any file is damaged or could not be verified for lack of a key. Absent and Ok files
// leave the exit at 0.
int runCheck() {
    bool damaged = false;
    for (const FileCheck& check : checkAllFiles()) {
        if (check.status == DbStatus::Absent) {
            std::printf("%-13s absent\n", check.name);
        } else if (check.status == DbStatus::Ok) {
            std::printf("%-13s ok: digest and length verified (%zu bytes of text in %zu bytes)\n", check.name,
                        check.textLength, check.fileSize);
        } else if (!check.keyKnown) {
            damaged = true;
            std::printf("%-13s NOT VERIFIED: no device identity in the registry to read it with\n", check.name);
        } else {
            damaged = true;
            std::printf("%-13s DAMAGED: %s (%zu bytes)\n", check.name, dbStatusText(check.status), check.fileSize);
        }
    }
    return damaged ? 1 : 0;
}

int runExport() {
    bool damaged = false;
    for (const FileCheck& check : checkAllFiles()) {
        std::printf("== %s: %s ==\n", check.name, dbStatusText(check.status));
        damaged = damaged || isDamaged(check);
        // A file that did not decode shows only its header line.
        if (check.status != DbStatus::Ok) continue;
        std::u16string text;
        // The text is little-endian UTF-16, so each byte pair forms one unit, low byte first. A
        // leading 0xFEFF is dropped and an odd trailing byte is ignored. For example, the bytes FF
        // FE 3C 00 yield just '<'.
        for (size_t i = 0; i + 1 < check.text.size(); i += 2) {
            char16_t unit = static_cast<char16_t>(check.text[i] | check.text[i + 1] << 8);
            if (!(i == 0 && unit == 0xFEFF)) text.push_back(unit);
        }
        std::string out = utf8(text.c_str());
        std::fwrite(out.data(), 1, out.size(), stdout);
        // A newline is added when the text lacks one, so the next header starts its own line.
        if (!out.empty() && out.back() != '\n') std::printf("\n");
    }
    return damaged ? 1 : 0;
}

// "/", "/A/B" or "preload:/A": each step is a direct subfolder by title.
XmlElement* resolveFolder(CdbHandle* cdb, const std::string& path) {
    std::string rest = path;
    XmlElement* folder = cdb->downloadRoot;
    if (rest.rfind("preload:", 0) == 0) {
        folder = cdb->preinstallRoot;
        rest = rest.substr(8);
    }
    size_t position = 0;
    while (position < rest.size()) {
        if (rest[position] == '/') {
            position++;
            continue;
        }
        size_t end = rest.find('/', position);
        if (end == std::string::npos) end = rest.size();
        std::u16string title = wide(rest.substr(position, end - position));
        XmlElement* next = nullptr;
        for (int i = 0; XmlElement* candidate = childElementAt(folder, kFolderName, i); i++) {
            const char16_t* candidateTitle = folderTitle(candidate);
            if (candidateTitle != nullptr && wideEqualIgnoringCase(candidateTitle, title.c_str())) {
                next = candidate;
                break;
            }
        }
        if (next == nullptr) return nullptr;
        folder = next;
        position = end;
    }
    return folder;
}

int runList(const std::string& directory) {
    CdbLoadReport report;
    CdbHandle* cdb = openForReading(&report);
    if (cdb == nullptr) return 1;
    // With no preload file and no download file there is nothing to list, so a note is printed and
    // the exit is still 0, not an error.
    if (report.preload == DbStatus::Absent && !downloadFilePresent()) {
        std::printf("no content database in %s yet (%s, %s and %s are absent)\n", directory.c_str(),
                    kDownloadFile, kSecondaryDownloadFile, kPreloadFile);
        freeCdb(cdb);
        return 0;
    }
    std::printf("download tree:\n");
    printFolder(cdb->downloadRoot, 0);
    std::printf("preinstall tree:\n");
    printFolder(cdb->preinstallRoot, 0);
    freeCdb(cdb);
    return 0;
}

int runShow(const std::string& folderPath, const std::string& indexText) {
    CdbHandle* cdb = openForReading();
    if (cdb == nullptr) return 1;
    XmlElement* folder = resolveFolder(cdb, folderPath);
    char* end = nullptr;
    long index = std::strtol(indexText.c_str(), &end, 10);
    // The index text must end where the number ends, and the number must be non-negative and below
    // 2^30, so the cast to int cannot overflow. "2x" or "-1" yields no record, and so does an
    // unknown folder.
    XmlElement* record = folder != nullptr && end != nullptr && *end == '\0' && index >= 0 && index < 1 << 30
                             ? childElementAt(folder, kRecordName, static_cast<int>(index))
                             : nullptr;
    int status = 0;
    if (folder == nullptr) {
        std::fprintf(stderr, "vok cdb: no folder %s\n", folderPath.c_str());
        status = 1;
    } else if (record == nullptr) {
        std::fprintf(stderr, "vok cdb: no record %s in %s\n", indexText.c_str(), folderPath.c_str());
        status = 1;
    } else {
        printFields(record, "");
    }
    freeCdb(cdb);
    return status;
}

int runGetSetting(const std::string& key) {
    CdbHandle* cdb = openForReading();
    if (cdb == nullptr) return 1;
    std::u16string wideKey = wide(key);
    const VokWideChar* value = nullptr;
    // value starts as null and is left null when the key is missing, which makes the exit 1.
    GetCDBSetString(toPublic(cdb), wideKey.c_str(), &value);
    int status = value != nullptr ? 0 : 1;
    if (value != nullptr) std::printf("%s\n", utf8(value).c_str());
    else std::fprintf(stderr, "vok cdb: no setting %s\n", key.c_str());
    freeCdb(cdb);
    return status;
}

// Opens the database as a host does, unless that would replace a damaged
// download file.
VokCDB* openForChanging(const Options& options) {
    if (!options.force) {
        for (const FileCheck& check : checkAllFiles()) {
            if (std::strcmp(check.name, kPreloadFile) == 0 || !isDamaged(check) || !check.keyKnown) continue;
            std::fprintf(stderr,
                         "vok cdb: %s is damaged (%s); opening would replace it with an empty database. "
                         "Use --force to go on (a copy is kept as %s).\n",
                         check.name, dbStatusText(check.status), kDamagedDownloadCopy);
            return nullptr;
        }
    }
    VokCDB* cdb = DllGetCDB();
    if (cdb == nullptr) std::fprintf(stderr, "vok cdb: the database cannot be opened\n");
    return cdb;
}

int runSetSetting(const Options& options, const std::string& key, const std::string& value) {
    VokCDB* cdb = openForChanging(options);
    if (cdb == nullptr) return 1;
    std::u16string wideKey = wide(key), wideValue = wide(value);
    // SetCDBSetString returns 1 on success. The handle is freed before the outcome is reported.
    int result = SetCDBSetString(cdb, wideKey.c_str(), wideValue.c_str());
    FreeCDB(cdb);
    if (result != 1) std::fprintf(stderr, "vok cdb: the setting could not be saved\n");
    return result == 1 ? 0 : 1;
}

int runAdd(const Options& options, const std::string& file) {
    // The whole file is read before the database is opened, so an unreadable or oversized file
    // changes nothing. Files over 1 GiB are refused, so the size fits the int arguments below.
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "vok cdb: cannot read %s\n", file.c_str());
        return 1;
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() > (1u << 30)) {
        std::fprintf(stderr, "vok cdb: %s is too large\n", file.c_str());
        return 1;
    }
    VokCDB* cdb = openForChanging(options);
    if (cdb == nullptr) return 1;
    // The number added is the change in the download folder's file count across the merge.
    int before = GetCDBFileCount(cdb, GetCDBDownloadFolder(cdb));
    int result = 0;
    // Only an FF FE byte-order mark selects UTF-16; anything else non-empty goes to AddCDBRec as
    // raw bytes. An empty file leaves result at 0 and is reported as no item found.
    bool utf16 = bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF && static_cast<uint8_t>(bytes[1]) == 0xFE;
    if (utf16) {
        // A UTF-16 description goes the way a host hands over parsed items.
        VokXmlNode* root = Xml_LoadXmlData(bytes.data(), static_cast<int>(bytes.size()));
        while (VokXmlNode* item = Xml_FindSubNode(root, u"animation")) {
            result = MergeDownload(cdb, item);
            // The merge stops at the first item that fails, so the items merged before it stay in.
            if (result != 1) break;
        }
        Xml_DestroyXmlRootNode(root);
    } else if (!bytes.empty()) {
        result = AddCDBRec(cdb, bytes.data(), static_cast<int>(bytes.size()));
    }
    int added = GetCDBFileCount(cdb, GetCDBDownloadFolder(cdb)) - before;
    FreeCDB(cdb);
    if (result != 1) {
        // When some items went in, a failure means saving failed. Otherwise nothing addable was
        // found.
        std::fprintf(stderr, "vok cdb: %s\n", added > 0 ? "an item could not be saved" : "no item found to add");
        return 1;
    }
    std::printf("added %d item%s\n", added, added == 1 ? "" : "s");
    return 0;
}

} // namespace

const CommandInfo kCdbCommand = {"cdb", "inspect and repair a content database directory", kUsage, runCdb};

// argv[0] is DIR. Options start with "--" and must come before the command, and an option missing
// its value counts as unknown. DIR must exist, and setExecutableDirectory runs before any path is
// joined or the database is opened. Commands are matched by name and exact argument count; any
// mismatch exits 2 with the usage.
int runCdb(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string directory = argv[0];
    std::string registry; // empty: the library's own registry file
    Options options;
    int next = 1;
    for (; next < argc && std::strncmp(argv[next], "--", 2) == 0; next++) {
        std::string option = argv[next];
        if (option == "--force") {
            options.force = true;
        } else if (option == "--registry" && next + 1 < argc) {
            registry = argv[++next];
        } else if (option == "--preload-key" && next + 1 < argc) {
            setPreloadKeyText(argv[++next]);
        } else {
            std::fprintf(stderr, "vok cdb: unknown option %s\n%s", option.c_str(), kUsage);
            return 2;
        }
    }
    if (next >= argc || !platform::isDirectory(directory.c_str())) {
        if (next < argc) std::fprintf(stderr, "vok cdb: %s is not a directory\n", directory.c_str());
        std::fputs(kUsage, stderr);
        return 2;
    }
    platform::setExecutableDirectory(directory.c_str());
    if (!registry.empty()) platform::setRegistryFile(registry.c_str());
    std::string command = argv[next];
    std::vector<std::string> arguments(argv + next + 1, argv + argc);
    if (command == "ls" && arguments.empty()) return runList(directory);
    if (command == "show" && arguments.size() == 2) return runShow(arguments[0], arguments[1]);
    if (command == "get-setting" && arguments.size() == 1) return runGetSetting(arguments[0]);
    if (command == "set-setting" && arguments.size() == 2) return runSetSetting(options, arguments[0], arguments[1]);
    if (command == "add" && arguments.size() == 1) return runAdd(options, arguments[0]);
    if (command == "export" && arguments.empty()) return runExport();
    if (command == "check" && arguments.empty()) return runCheck();
    std::fprintf(stderr, "vok cdb: bad command or arguments\n%s", kUsage);
    return 2;
}

} // namespace vok::tool
