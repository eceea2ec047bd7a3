// The content database through its exports, on files in a private
// directory with a fixed device identity.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "cdb/cdb.h"
#include "cdb/db_file.h"
#include "allocation_sweep.h"
#include "cdb_fixture.h"
#include "platform/files.h"
#include "util/memory.h"
#include "vok.h"

using namespace vok::cdb;
using vok::test::ScratchDirectory;

namespace {

// A null pointer shows as "(null)", so a missing field compares as ordinary text.
std::u16string str(const VokWideChar* text) { return text != nullptr ? std::u16string(text) : u"(null)"; }

// Builds one record description with author "A"; more is inserted after the author, before the
// closing tag.
std::string item(const std::string& title, const std::string& more = "") {
    return "<animation><title>" + title + "</title><author>A</author>" + more + "</animation>";
}

class Database : public ::testing::Test {
protected:
    // These identity parts give the key "123451234567890", the same as deviceKey. The scratch
    // directory member is constructed before SetUp, so each test opens a database in its own empty
    // directory.
    void SetUp() override {
        directory.setIdentityParts("12345", "1234567890");
        cdb = DllGetCDB();
        ASSERT_NE(cdb, nullptr);
        root = GetCDBDownloadFolder(cdb);
    }
    void TearDown() override { FreeCDB(cdb); }

    int add(const std::string& text) { return AddCDBRec(cdb, text.data(), static_cast<int>(text.size())); }
    // Freeing and reopening makes later checks read what was saved to disk. root must be fetched
    // again because the old node belonged to the freed database.
    void reopen() {
        FreeCDB(cdb);
        cdb = DllGetCDB();
        ASSERT_NE(cdb, nullptr);
        root = GetCDBDownloadFolder(cdb);
    }
    // The return value of GetRecString is ignored; a missing key leaves out null, which reads as
    // "(null)".
    std::u16string field(VokXmlNode* folder, int index, const char16_t* key) {
        const VokWideChar* out = nullptr;
        GetRecString(cdb, folder, index, key, &out);
        return str(out);
    }
    // Status of a database file as the loader sees it (Absent when missing).
    DbStatus fileStatus(const char* name, const CipherKey& key) {
        // Reads into a throwaway tree; a missing file gives Absent and a damaged one its failure
        // status.
        XmlElement* tree = createElement(nullptr, 0);
        DbStatus status = readDbTree(name, key, tree);
        destroyElement(tree);
        return status;
    }
    CipherKey deviceKey() { return keyFromIdentity(u"123451234567890"); }
    // The decoded XML text of a database file.
    std::u16string fileText(const char* name, const CipherKey& key) {
        XmlElement* tree = createElement(nullptr, 0);
        // The status is ignored here, so a file that fails to load yields the text of an empty
        // tree.
        readDbTree(name, key, tree);
        std::u16string text = vok::test::writeXml(tree);
        destroyElement(tree);
        return text;
    }
    // A save writes the file again, so removing it first lets a test tell whether a later call
    // saved.
    void removeFile(const char* name) { std::remove(directory.file(name).c_str()); }

    ScratchDirectory directory;
    VokCDB* cdb = nullptr;
    VokXmlNode* root = nullptr;
};

TEST_F(Database, OpeningAnEmptyDirectoryWritesAnEmptyDatabase) {
    EXPECT_EQ(fileStatus(kDownloadFile, deviceKey()), DbStatus::Ok);
    // 32 bytes is the smallest container, holding at most 8 bytes of text.
    EXPECT_EQ(directory.read(kDownloadFile).size(), 32u);
    // Opening writes only the download file; the preload file appears once the preinstall tree is
    // saved.
    EXPECT_FALSE(directory.exists(kPreloadFile));
    EXPECT_EQ(GetCDBFolderCount(cdb, root), 0);
    EXPECT_EQ(GetCDBFileCount(cdb, root), 0);
    EXPECT_NE(GetCDBPreInstallFolder(cdb), nullptr);
    // The download root has no parent, and a null handle yields no root.
    EXPECT_EQ(GetCDBFolderParent(cdb, root), nullptr);
    EXPECT_EQ(GetCDBDownloadFolder(nullptr), nullptr);
}

TEST_F(Database, SettingsReadWriteAndTheirQuirks) {
    const VokWideChar* out = u"untouched";
    // 0 only while no settings element exists. After the first setting, a missing key returns 1
    // and leaves out alone (checked just below).
    EXPECT_EQ(GetCDBSetString(cdb, u"ringtone", &out), 0);  // no settings element yet
    EXPECT_EQ(SetCDBSetString(cdb, u"Ringtone", u"Loud"), 1);
    // Setting keys are matched without regard to case.
    EXPECT_EQ(GetCDBSetString(cdb, u"RINGTONE", &out), 1);
    EXPECT_EQ(str(out), u"Loud");
    out = u"untouched";
    EXPECT_EQ(GetCDBSetString(cdb, u"missing", &out), 1);  // the element exists: 1, out untouched
    EXPECT_EQ(str(out), u"untouched");

    // A change of letter case only is taken as no change: nothing stored or saved.
    removeFile(kDownloadFile);
    // Values are also compared ignoring case here, so "LOUD" counts as unchanged: it returns 1,
    // writes nothing and the stored "Loud" stays.
    EXPECT_EQ(SetCDBSetString(cdb, u"ringtone", u"LOUD"), 1);
    EXPECT_FALSE(directory.exists(kDownloadFile));
    GetCDBSetString(cdb, u"ringtone", &out);
    EXPECT_EQ(str(out), u"Loud");

    int value = -5;
    // A negative integer is refused with 0.
    EXPECT_EQ(SetCDBSetInt(cdb, u"volume", -1), 0);
    EXPECT_EQ(SetCDBSetInt(cdb, u"volume", 7), 1);
    EXPECT_EQ(GetCDBSetInt(cdb, u"Volume", &value), 1);
    EXPECT_EQ(value, 7);
    removeFile(kDownloadFile);
    EXPECT_EQ(SetCDBSetInt(cdb, u"volume", 7), 1);
    EXPECT_FALSE(directory.exists(kDownloadFile));  // equal non-zero value: no save
    EXPECT_EQ(SetCDBSetInt(cdb, u"zero", 0), 1);
    EXPECT_TRUE(directory.exists(kDownloadFile));
    removeFile(kDownloadFile);
    EXPECT_EQ(SetCDBSetInt(cdb, u"zero", 0), 1);  // a stored 0 always saves
    EXPECT_TRUE(directory.exists(kDownloadFile));
    EXPECT_EQ(SetCDBSetString(cdb, u"text", u"12abc"), 1);
    // A string is read as an integer from its leading digits: "12abc" gives 12.
    EXPECT_EQ(GetCDBSetInt(cdb, u"text", &value), 1);
    EXPECT_EQ(value, 12);
    EXPECT_EQ(GetCDBSetInt(cdb, u"missing", &value), 0);

    reopen();
    EXPECT_EQ(GetCDBSetString(cdb, u"ringtone", &out), 1);
    EXPECT_EQ(str(out), u"Loud");
    // Removal matches the key ignoring case; removing the same key a second time returns 0.
    EXPECT_EQ(RemoveCDBSet(cdb, u"VOLUME"), 1);
    EXPECT_EQ(GetCDBSetInt(cdb, u"volume", &value), 0);
    EXPECT_EQ(RemoveCDBSet(cdb, u"volume"), 0);
    // A null handle, key or value each make the call return 0.
    EXPECT_EQ(SetCDBSetString(nullptr, u"a", u"b"), 0);
    EXPECT_EQ(SetCDBSetString(cdb, nullptr, u"b"), 0);
    EXPECT_EQ(SetCDBSetString(cdb, u"a", nullptr), 0);
}

TEST_F(Database, AddedRecordsGetFileNamesAndUniqueTitles) {
    // The filename and curlen in the description are replaced: the name by 16 hex digits and
    // curlen by "0" (checked in the loop).
    EXPECT_EQ(add(item("Song", "<filename>../../etc/passwd</filename><curlen>99</curlen>")), 1);
    EXPECT_EQ(add(item("song")), 1);
    EXPECT_EQ(add(item("Song")), 1);
    ASSERT_EQ(GetCDBFileCount(cdb, root), 3);
    // The newest record is at index 0. Titles that clash ignoring case get suffixes in order of
    // arrival: the second "song" becomes (01) and the third "Song" becomes (02).
    EXPECT_EQ(field(root, 0, u"title"), u"Song(02)");
    EXPECT_EQ(field(root, 1, u"title"), u"song(01)");
    EXPECT_EQ(field(root, 2, u"title"), u"Song");
    std::set<std::u16string> names;
    for (int i = 0; i < 3; i++) {
        std::u16string name = field(root, i, u"filename");
        ASSERT_EQ(name.size(), 16u);
        // The generated names use only digits and upper-case A to F.
        for (char16_t unit : name) EXPECT_TRUE((unit >= u'0' && unit <= u'9') || (unit >= u'A' && unit <= u'F'));
        names.insert(name);
        EXPECT_EQ(field(root, i, u"curlen"), u"0");
        EXPECT_EQ(field(root, i, u"author"), u"A");
    }
    EXPECT_EQ(names.size(), 3u);  // added in the same millisecond, still distinct
    reopen();
    // The suffixed titles are saved and come back after reopening.
    EXPECT_EQ(field(root, 0, u"title"), u"Song(02)");
}

TEST_F(Database, ThreeSiblingsInOneDescriptionEndWithTheLastFirst) {
    // Only animation elements become records; the declaration and <other/> are skipped. Each
    // record goes to the front, so the last one ends up at index 0.
    EXPECT_EQ(add("<?xml version=\"1.0\"?><list>" + item("One") + item("Two") + "<other/>" + item("Three") +
                  "</list>"),
              1);
    ASSERT_EQ(GetCDBFileCount(cdb, root), 3);
    EXPECT_EQ(field(root, 0, u"title"), u"Three");
    EXPECT_EQ(field(root, 1, u"title"), u"Two");
    EXPECT_EQ(field(root, 2, u"title"), u"One");
    // A description without any item, empty text and a null pointer all return 0.
    EXPECT_EQ(add("<list><nothing/></list>"), 0);
    EXPECT_EQ(add(""), 0);
    EXPECT_EQ(AddCDBRec(cdb, nullptr, 5), 0);
    // UTF-8 text is converted.
    EXPECT_EQ(add(item("caf\xC3\xA9 \xE4\xB8\xAD")), 1);
    EXPECT_EQ(field(root, 0, u"title"), u"caf\u00E9 \u4E2D");
}

TEST_F(Database, FieldNumbersCoverSixteenKeys) {
    // Field number n (1 to 16) names keys[n - 1].
    const char16_t* keys[] = {u"title",      u"filename", u"curlen",      u"size",        u"author",   u"company",
                              u"date",       u"time",     u"preinstall",  u"category",    u"saveimg",  u"savering",
                              u"curversion", u"lastversion", u"playerurl", u"preview"};
    ASSERT_EQ(add(item("T")), 1);
    for (int number = 1; number <= 16; number++) {
        // The value is "1", then the last digit of the number, then "x". Example: number 12 gives
        // "12x", which reads as integer 12 because reading stops at the x.
        std::u16string value = u"1" + std::u16string(1, static_cast<char16_t>(u'0' + number % 10)) + u"x";
        ASSERT_EQ(SetRecString(cdb, root, 0, keys[number - 1], value.c_str()), 1) << number;
        const VokWideChar* out = nullptr;
        EXPECT_EQ(GetCDBFileString(cdb, root, 0, number, &out), 1);
        EXPECT_EQ(str(out), value);
        int integer = -1;
        EXPECT_EQ(GetCDBFileInt(cdb, root, 0, number, &integer), 1);
        EXPECT_EQ(integer, 10 + number % 10);
    }
    // Numbers outside 1 to 16 return 0, and they clear out to null and the integer to 0.
    for (int number : {0, 17, -1}) {
        const VokWideChar* out = u"sentinel";
        EXPECT_EQ(GetCDBFileString(cdb, root, 0, number, &out), 0);
        EXPECT_EQ(out, nullptr) << number;
        int integer = 5;
        EXPECT_EQ(GetCDBFileInt(cdb, root, 0, number, &integer), 0);
        EXPECT_EQ(integer, 0);
    }
    const VokWideChar* out = u"sentinel";
    EXPECT_EQ(GetCDBFileString(cdb, root, -1, 1, &out), 0);  // argument check fails first: untouched
    EXPECT_EQ(str(out), u"sentinel");
    EXPECT_EQ(GetCDBFileString(cdb, root, 1, 1, &out), 0);  // no such record: cleared
    EXPECT_EQ(out, nullptr);
}

TEST_F(Database, SavingRuleFollowsTheIndexAndTheKey) {
    ASSERT_EQ(add(item("A")), 1);
    ASSERT_EQ(add(item("B")), 1);
    ASSERT_EQ(add(item("C")), 1);
    VokXmlNode* preinstall = GetCDBPreInstallFolder(cdb);
    // Index 0 is the newest record, so C and then B move to the preinstall folder and only A stays
    // in root.
    ASSERT_EQ(MoveCDBFile(cdb, root, 0, preinstall, 0), 1);
    ASSERT_EQ(MoveCDBFile(cdb, root, 0, preinstall, 0), 1);
    ASSERT_EQ(GetCDBFileCount(cdb, root), 1);

    // Index equal to the number of download records: the preinstall tree is written.
    removeFile(kDownloadFile);
    removeFile(kPreloadFile);
    // Preinstall index 1 equals root's record count of 1. Only the preload file is written, under
    // the preload key.
    EXPECT_EQ(SetRecInt(cdb, preinstall, 1, u"size", 5), 1);
    EXPECT_TRUE(directory.exists(kPreloadFile));
    EXPECT_FALSE(directory.exists(kDownloadFile));
    EXPECT_EQ(fileStatus(kPreloadFile, preloadKey()), DbStatus::Ok);
    EXPECT_NE(fileText(kPreloadFile, preloadKey()).find(u"<size>5</size>"), std::u16string::npos);

    // "curlen" (exactly) goes to the secondary file.
    EXPECT_EQ(SetRecInt(cdb, root, 0, u"curlen", 100), 1);
    // Only the secondary file is written for this key, under the device key.
    EXPECT_TRUE(directory.exists(kSecondaryDownloadFile));
    EXPECT_FALSE(directory.exists(kDownloadFile));
    EXPECT_NE(fileText(kSecondaryDownloadFile, deviceKey()).find(u"<curlen>100</curlen>"), std::u16string::npos);
    EXPECT_EQ(SetRecInt(cdb, root, 0, u"CurLen", 101), 1);  // another spelling is another key's rule
    EXPECT_TRUE(directory.exists(kDownloadFile));

    // Unchanged values are not saved, except an integer 0.
    removeFile(kDownloadFile);
    EXPECT_EQ(SetRecString(cdb, root, 0, u"author", u"A"), 1);
    EXPECT_FALSE(directory.exists(kDownloadFile));
    EXPECT_EQ(SetRecString(cdb, root, 0, u"author", u"a"), 1);  // case counts here
    EXPECT_TRUE(directory.exists(kDownloadFile));
    // An integer 0 is saved even when unchanged; the file removed in between shows that the second
    // call wrote again.
    EXPECT_EQ(SetRecInt(cdb, root, 0, u"count", 0), 1);
    removeFile(kDownloadFile);
    EXPECT_EQ(SetRecInt(cdb, root, 0, u"count", 0), 1);
    EXPECT_TRUE(directory.exists(kDownloadFile));
    int value = -1;
    // Record keys are read ignoring case, as the settings are.
    EXPECT_EQ(GetRecInt(cdb, root, 0, u"COUNT", &value), 1);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(SetRecString(cdb, root, 1, u"author", u"x"), 0);  // no such record
}

TEST_F(Database, FoldersCreateRenameMoveAndRefuseCycles) {
    EXPECT_EQ(CreateCDBFolder(cdb, root, u"Games"), 1);
    // 2 means a sibling folder already has the title ignoring case; nothing is created.
    EXPECT_EQ(CreateCDBFolder(cdb, root, u"GAMES"), 2);
    EXPECT_EQ(CreateCDBFolder(cdb, root, u"Tones"), 1);
    ASSERT_EQ(GetCDBFolderCount(cdb, root), 2);
    // Folders are listed newest first, like records.
    VokXmlNode* tones = GetCDBFolderFromIndex(cdb, root, 0);  // newest first
    VokXmlNode* games = GetCDBFolderFromIndex(cdb, root, 1);
    EXPECT_EQ(GetCDBFolderFromIndex(cdb, root, 2), nullptr);
    const VokWideChar* name = nullptr;
    EXPECT_EQ(GetCDBFolderName(cdb, games, &name), 1);
    EXPECT_EQ(str(name), u"Games");
    // The root has no name, so asking for it returns 0.
    EXPECT_EQ(GetCDBFolderName(cdb, root, &name), 0);
    EXPECT_EQ(GetCDBFolderParent(cdb, games), root);

    EXPECT_EQ(CreateCDBFolder(cdb, games, u"Puzzles"), 1);
    VokXmlNode* puzzles = GetCDBFolderFromIndex(cdb, games, 0);
    EXPECT_EQ(MoveCDBFolder(cdb, root, 1, puzzles, 0), 0);  // into its own subfolder
    EXPECT_EQ(MoveCDBFolder(cdb, root, 1, games, 0), 0);    // into itself
    EXPECT_EQ(MoveCDBFolder(cdb, root, 1, root, 0), 2);     // into its own parent
    // A negative target index is refused, while an index past the end (7, further down) is
    // accepted.
    EXPECT_EQ(MoveCDBFolder(cdb, root, 1, tones, -1), 0);
    EXPECT_EQ(CreateCDBFolder(cdb, tones, u"puzzles"), 1);
    EXPECT_EQ(MoveCDBFolder(cdb, games, 0, tones, 0), 2);  // the title is taken there
    EXPECT_EQ(SetCDBFolderNewName(cdb, games, u"tones"), 2);
    EXPECT_EQ(SetCDBFolderNewName(cdb, games, u"GAMES"), 1);  // its own title may change case
    EXPECT_EQ(MoveCDBFolder(cdb, root, 1, tones, 7), 1);
    EXPECT_EQ(GetCDBFolderCount(cdb, root), 1);
    EXPECT_EQ(GetCDBFolderFromIndex(cdb, tones, 0), games);  // a moved node keeps its identity
    EXPECT_EQ(GetCDBFolderParent(cdb, games), tones);

    // Names, nesting and the changed case all survive the reload; Tones is now root's only folder.
    reopen();
    VokXmlNode* reloadedTones = GetCDBFolderFromIndex(cdb, root, 0);
    EXPECT_EQ(GetCDBFolderName(cdb, reloadedTones, &name), 1);
    EXPECT_EQ(str(name), u"Tones");
    VokXmlNode* reloadedGames = GetCDBFolderFromIndex(cdb, reloadedTones, 0);
    EXPECT_EQ(GetCDBFolderName(cdb, reloadedGames, &name), 1);
    EXPECT_EQ(str(name), u"GAMES");
    EXPECT_EQ(GetCDBFolderCount(cdb, reloadedGames), 1);
}

TEST_F(Database, RecordsRenameMoveAndFindByFileName) {
    ASSERT_EQ(add(item("One")), 1);
    ASSERT_EQ(add(item("Two")), 1);
    ASSERT_EQ(add(item("Three")), 1);
    ASSERT_EQ(CreateCDBFolder(cdb, root, u"Sub"), 1);
    VokXmlNode* sub = GetCDBFolderFromIndex(cdb, root, 0);
    // Root holds Three, Two and One at indexes 0 to 2. Renaming Three to "two" clashes with Two
    // ignoring case and returns 2.
    EXPECT_EQ(SetCDBFileNewName(cdb, root, 0, u"two"), 2);
    EXPECT_EQ(SetCDBFileNewName(cdb, root, 1, u"TWO"), 1);  // its own title
    EXPECT_EQ(field(root, 1, u"title"), u"TWO");
    // Moving a record into the folder that already holds it returns 2.
    EXPECT_EQ(MoveCDBFile(cdb, root, 0, root, 0), 2);
    EXPECT_EQ(MoveCDBFile(cdb, root, 0, sub, 0), 1);  // "Three"
    ASSERT_EQ(add(item("Three")), 1);
    EXPECT_EQ(MoveCDBFile(cdb, root, 0, sub, 0), 2);  // a record of sub has that title
    // The empty title still counts as a title when moving; a record with no title element cannot
    // be moved (0 below).
    ASSERT_EQ(SetRecString(cdb, root, 0, u"title", u""), 1);
    EXPECT_EQ(MoveCDBFile(cdb, root, 0, sub, 0), 1);   // an empty title is a title
    EXPECT_EQ(add("<animation><author>x</author></animation>"), 1);
    EXPECT_EQ(MoveCDBFile(cdb, root, 0, sub, 0), 0);  // no title at all

    // Make two records share a file name: the subfolder's is found first.
    std::u16string shared = field(root, 1, u"filename");
    ASSERT_EQ(SetRecString(cdb, sub, 1, u"filename", shared.c_str()), 1);
    // Lowering the hex letters shows that the file-name lookup ignores case.
    std::u16string lower = shared;
    for (char16_t& unit : lower)
        if (unit >= u'A' && unit <= u'F') unit = static_cast<char16_t>(unit + 32);
    VokXmlNode* folder = nullptr;
    int index = -1;
    EXPECT_EQ(GetCDBFolderAndIndexFromFolder(cdb, root, lower.c_str(), &folder, &index), 1);
    EXPECT_EQ(folder, sub);
    EXPECT_EQ(index, 1);
    // An unknown name returns 0.
    EXPECT_EQ(GetCDBFolderAndIndexFromFolder(cdb, root, u"nope", &folder, &index), 0);
}

TEST_F(Database, MergeDownloadTakesOverAnItemNode) {
    // utf16Bytes gives the UTF-16 bytes that Xml_LoadXmlData parses.
    std::vector<uint8_t> bytes = vok::test::utf16Bytes(
        u"<list><animation><title>M</title></animation><animation><title>M</title><filename>KEEP</filename>"
        u"</animation></list>");
    VokXmlNode* parsed = Xml_LoadXmlData(bytes.data(), static_cast<int>(bytes.size()));
    VokXmlNode* first = Xml_FindSubNode(parsed, u"animation");
    EXPECT_EQ(MergeDownload(cdb, parsed), 0);  // a root is no item
    // The download root itself is refused as well.
    EXPECT_EQ(MergeDownload(cdb, root), 0);
    EXPECT_EQ(MergeDownload(cdb, first), 1);
    // The first animation was taken out of the parsed tree by the merge, so this search now finds
    // the second one.
    VokXmlNode* second = Xml_FindSubNode(parsed, u"animation");
    EXPECT_EQ(MergeDownload(cdb, second), 1);
    Xml_DestroyXmlRootNode(parsed);
    ASSERT_EQ(GetCDBFileCount(cdb, root), 2);
    // The later merge sits at index 0. Its own filename is kept and no curlen is added, while the
    // first item got a generated name and curlen "0".
    EXPECT_EQ(field(root, 0, u"title"), u"M(01)");
    EXPECT_EQ(field(root, 0, u"filename"), u"KEEP");
    EXPECT_EQ(field(root, 0, u"curlen"), u"(null)");
    EXPECT_EQ(field(root, 1, u"filename").size(), 16u);
    EXPECT_EQ(field(root, 1, u"curlen"), u"0");
    reopen();
    EXPECT_EQ(field(root, 0, u"filename"), u"KEEP");
}

TEST_F(Database, RemovalDeletesContentFilesOnlyInsideTheContentFolder) {
    const std::vector<uint8_t> bytes = {1, 2, 3};
    directory.write("outside.txt", bytes);
    directory.write("voks/sub/inner", bytes);
    directory.write("voks/ITEM1", bytes);
    directory.write("voks/ITEM1.dat", bytes);
    directory.write("voks/ITEM2.dat", bytes);
    std::string absolute = directory.file("outside.txt");
    // Names with parent steps, absolute paths, either separator, empty or dot names, and a drive
    // prefix. In each case the record is removed, yet no file outside voks and nothing in its
    // subfolder is deleted.
    const std::u16string unsafe[] = {u"../outside.txt", vok::test::toUtf16(absolute), u"sub/inner", u"sub\\inner",
                                     u"", u"..", u".", u"x/../../outside.txt", u"c:outside.txt"};
    for (const std::u16string& name : unsafe) {
        ASSERT_EQ(add(item("Unsafe")), 1);
        ASSERT_EQ(SetRecString(cdb, root, 0, u"filename", name.c_str()), 1);
        int before = GetCDBFileCount(cdb, root);
        EXPECT_EQ(RemoveCDBFile(cdb, root, 0), 1);
        EXPECT_EQ(GetCDBFileCount(cdb, root), before - 1);
        EXPECT_TRUE(directory.exists("outside.txt")) << vok::test::toUtf8(name);
        EXPECT_TRUE(directory.exists("voks/sub/inner")) << vok::test::toUtf8(name);
    }
    ASSERT_EQ(add(item("Safe")), 1);
    ASSERT_EQ(SetRecString(cdb, root, 0, u"filename", u"ITEM1"), 1);
    // A plain name deletes voks/NAME together with voks/NAME.dat.
    EXPECT_EQ(RemoveCDBFile(cdb, root, 0), 1);
    EXPECT_FALSE(directory.exists("voks/ITEM1"));
    EXPECT_FALSE(directory.exists("voks/ITEM1.dat"));
    ASSERT_EQ(add(item("NoContent")), 1);
    ASSERT_EQ(SetRecString(cdb, root, 0, u"filename", u"ITEM2"), 1);
    EXPECT_EQ(RemoveCDBFile(cdb, root, 0), 1);
    EXPECT_TRUE(directory.exists("voks/ITEM2.dat"));  // only after the content file itself went
    // The folder is now empty, so index 0 no longer exists.
    EXPECT_EQ(RemoveCDBFile(cdb, root, 0), 0);
    // The database still loads after all these removals.
    EXPECT_EQ(fileStatus(kDownloadFile, deviceKey()), DbStatus::Ok);
}

TEST_F(Database, RemovingAFolderDeletesEveryRecordsContentBelowIt) {
    ASSERT_EQ(CreateCDBFolder(cdb, root, u"Top"), 1);
    VokXmlNode* top = GetCDBFolderFromIndex(cdb, root, 0);
    ASSERT_EQ(CreateCDBFolder(cdb, top, u"Inner"), 1);
    VokXmlNode* inner = GetCDBFolderFromIndex(cdb, top, 0);
    const char* names[] = {"F1", "F2", "F3"};
    // F1 goes into Top and F2 and F3 into Inner. Each new record is at root index 0 when its name
    // is set and it is moved.
    VokXmlNode* targets[] = {top, inner, inner};
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(add(item(names[i])), 1);
        std::u16string name = vok::test::toUtf16(names[i]);
        ASSERT_EQ(SetRecString(cdb, root, 0, u"filename", name.c_str()), 1);
        ASSERT_EQ(MoveCDBFile(cdb, root, 0, targets[i], 0), 1);
        directory.write(std::string("voks/") + names[i], {1});
    }
    directory.write("voks/KEEP", {1});
    // Root has one folder, so index 1 is refused.
    EXPECT_EQ(RemoveCDBFolder(cdb, root, 1), 0);
    // Removing Top deletes the content of records at every depth below it; KEEP belongs to no
    // record and stays.
    EXPECT_EQ(RemoveCDBFolder(cdb, root, 0), 1);
    for (const char* name : names) EXPECT_FALSE(directory.exists(std::string("voks/") + name)) << name;
    EXPECT_TRUE(directory.exists("voks/KEEP"));
    EXPECT_EQ(GetCDBFolderCount(cdb, root), 0);
}

TEST_F(Database, ReloadingAndSavingIsAFixedPoint) {
    // The folder title, the escaped URL and the spaced, quoted setting all exercise escaping on
    // the way out and back in.
    ASSERT_EQ(CreateCDBFolder(cdb, root, u"F & <G>"), 1);
    ASSERT_EQ(add(item("R1", "<vokurl>http://x/?a=1&amp;b=2</vokurl>")), 1);
    ASSERT_EQ(add(item("R2")), 1);
    ASSERT_EQ(SetCDBSetString(cdb, u"k", u"  spaced \"quoted\"  "), 1);
    ASSERT_EQ(MoveCDBFile(cdb, root, 1, GetCDBFolderFromIndex(cdb, root, 0), 0), 1);
    // Written fresh, folders and settings hold a line feed that reading drops.
    reopen();
    std::vector<uint8_t> first = directory.read(kDownloadFile);
    reopen();
    // After one reload the file must not change with another reload or with an explicit save, so
    // writing a loaded tree reproduces the same bytes.
    EXPECT_EQ(directory.read(kDownloadFile), first);
    ASSERT_EQ(SaveCDBToDB(cdb), 1);
    EXPECT_EQ(directory.read(kDownloadFile), first);
    const VokWideChar* out = nullptr;
    EXPECT_EQ(GetCDBSetString(cdb, u"k", &out), 1);
    EXPECT_EQ(str(out), u"  spaced \"quoted\"  ");
}

TEST_F(Database, EveryChangeLeavesLoadableFiles) {
    struct Step {
        const char* what;
        std::function<int()> change;
    };
    // The steps run in order and build on each other's state. For example, "rename folder" and
    // "move record" use the folder made by "create folder", and the last steps work on what was
    // moved into preinstall.
    const Step steps[] = {
        {"add", [&] { return add(item("X") + item("Y")); }},
        {"set string", [&] { return SetCDBSetString(cdb, u"s", u"v"); }},
        {"set int", [&] { return SetCDBSetInt(cdb, u"i", 3); }},
        {"remove set", [&] { return RemoveCDBSet(cdb, u"s"); }},
        {"create folder", [&] { return CreateCDBFolder(cdb, root, u"F"); }},
        {"rename folder", [&] { return SetCDBFolderNewName(cdb, GetCDBFolderFromIndex(cdb, root, 0), u"G"); }},
        {"move record", [&] { return MoveCDBFile(cdb, root, 0, GetCDBFolderFromIndex(cdb, root, 0), 0); }},
        {"rename record", [&] { return SetCDBFileNewName(cdb, root, 0, u"Z"); }},
        {"set record", [&] { return SetRecString(cdb, root, 0, u"size", u"10"); }},
        {"curlen", [&] { return SetRecInt(cdb, root, 0, u"curlen", 5); }},
        {"to preinstall", [&] { return MoveCDBFile(cdb, root, 0, GetCDBPreInstallFolder(cdb), 0); }},
        {"preinstall", [&] { return SetRecInt(cdb, GetCDBPreInstallFolder(cdb), 0, u"size", 5); }},
        {"move folder", [&] { return MoveCDBFolder(cdb, root, 0, GetCDBPreInstallFolder(cdb), 0); }},
        {"remove record", [&] { return RemoveCDBFile(cdb, GetCDBPreInstallFolder(cdb), 0); }},
        {"remove folder", [&] { return RemoveCDBFolder(cdb, GetCDBPreInstallFolder(cdb), 0); }},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(step.change(), 1) << step.what;
        // After each step, each of the three files must either load or be absent; the preload file
        // uses the preload key.
        for (auto [name, key] : {std::pair{kDownloadFile, deviceKey()}, {kSecondaryDownloadFile, deviceKey()},
                                 {kPreloadFile, preloadKey()}}) {
            DbStatus status = fileStatus(name, key);
            EXPECT_TRUE(status == DbStatus::Ok || status == DbStatus::Absent) << step.what << " " << name;
        }
    }
}

TEST_F(Database, AFailedSaveKeepsTheChangeInMemoryAndTheOldFile) {
    ASSERT_EQ(SetCDBSetString(cdb, u"k", u"old"), 1);
    std::vector<uint8_t> saved = directory.read(kDownloadFile);
    const VokWideChar* out = nullptr;

    // The override makes a save see only 10 bytes free; -1 removes it again.
    vok::platform::setFreeSpaceOverride(10);  // less than the content
    EXPECT_EQ(SetCDBSetString(cdb, u"k", u"no room"), 0);
    vok::platform::setFreeSpaceOverride(-1);
    EXPECT_EQ(directory.read(kDownloadFile), saved);
    GetCDBSetString(cdb, u"k", &out);
    // The failed save returned 0, yet the value changed in memory and the old file is untouched.
    EXPECT_EQ(str(out), u"no room");

    // Each of these hooks fails the next file write or rename. In both cases the old file survives
    // and no temporary file is left behind.
    vok::platform::failFileWriteAt(1);
    EXPECT_EQ(SetCDBSetString(cdb, u"k", u"write fails"), 0);
    EXPECT_EQ(directory.read(kDownloadFile), saved);
    vok::platform::failFileRenameAt(1);
    EXPECT_EQ(SetCDBSetString(cdb, u"k", u"rename fails"), 0);
    EXPECT_EQ(directory.read(kDownloadFile), saved);
    EXPECT_FALSE(directory.exists(std::string(kDownloadFile) + ".tmp"));

    // A later save that succeeds writes the last in-memory value.
    EXPECT_EQ(SaveCDBToDB(cdb), 1);
    EXPECT_NE(fileText(kDownloadFile, deviceKey()).find(u"rename fails"), std::u16string::npos);
}

TEST(DatabaseLoading, DamagedDownloadFileFailsThreeTimesIsKeptAsideAndReplaced) {
    ScratchDirectory directory;
    directory.setIdentityParts("12345", "1234567890");
    // 48 bytes make three whole blocks, so the file deciphers but fails its digest.
    std::vector<uint8_t> garbage(48, 0x5C);
    directory.write(kDownloadFile, garbage);
    CdbLoadReport report{};
    // With these options the loader tries three times, sets the damaged file aside as a copy and
    // writes an empty 32-byte database in its place.
    CdbHandle* cdb = openCdb(CdbOpenOptions{true, true}, &report);
    ASSERT_NE(cdb, nullptr);
    EXPECT_EQ(report.attempts, 3);
    EXPECT_EQ(report.download, DbStatus::DigestMismatch);
    EXPECT_TRUE(report.keptDamagedCopy);
    EXPECT_EQ(cdb->downloadRoot->firstChild, nullptr);
    freeCdb(cdb);
    EXPECT_EQ(directory.read(kDamagedDownloadCopy), garbage);
    std::vector<uint8_t> replaced = directory.read(kDownloadFile);
    EXPECT_EQ(replaced.size(), 32u);
    // The replacement loads on the first attempt.
    cdb = openCdb(CdbOpenOptions{false, false}, &report);
    EXPECT_EQ(report.download, DbStatus::Ok);
    EXPECT_EQ(report.attempts, 1);
    freeCdb(cdb);
}

TEST(DatabaseLoading, SecondaryFileStandsInForAMissingDownloadFile) {
    ScratchDirectory directory;
    directory.setIdentityParts("12345", "1234567890");
    VokCDB* cdb = DllGetCDB();
    std::string text = item("Kept");
    ASSERT_EQ(AddCDBRec(cdb, text.data(), static_cast<int>(text.size())), 1);
    // A curlen change goes only to the secondary file (see the saving-rule test), so that file now
    // holds the record.
    ASSERT_EQ(SetRecInt(cdb, GetCDBDownloadFolder(cdb), 0, u"curlen", 4096), 1);
    FreeCDB(cdb);
    std::remove(directory.file(kDownloadFile).c_str());

    // Reading only: the secondary copy is read but nothing is written.
    CdbLoadReport report{};
    CdbHandle* handle = openCdb(CdbOpenOptions{false, false}, &report);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(report.secondary, DbStatus::Ok);
    freeCdb(handle);
    EXPECT_FALSE(directory.exists(kDownloadFile));

    handle = openCdb(CdbOpenOptions{true, true}, &report);
    ASSERT_NE(handle, nullptr);
    // The main file is reported absent, and the record is loaded from the secondary copy.
    EXPECT_EQ(report.download, DbStatus::Absent);
    EXPECT_EQ(report.secondary, DbStatus::Ok);
    VokCDB* reopened = toPublic(handle);
    int length = 0;
    EXPECT_EQ(GetRecInt(reopened, GetCDBDownloadFolder(reopened), 0, u"curlen", &length), 1);
    EXPECT_EQ(length, 4096);
    FreeCDB(reopened);
    ASSERT_TRUE(directory.exists(kDownloadFile));  // written again from the secondary copy
    handle = openCdb(CdbOpenOptions{false, false}, &report);
    EXPECT_EQ(report.download, DbStatus::Ok);
    freeCdb(handle);
}

TEST(DatabaseLoading, WithoutAnIdentityReadOnlyOpeningLeavesDownloadFilesAlone) {
    ScratchDirectory directory;
    // No identity parts are set, so there is no device key; the read-only open reports the
    // identity as missing.
    directory.write(kDownloadFile, std::vector<uint8_t>(32, 7));
    CdbLoadReport report{};
    CdbHandle* cdb = openCdb(CdbOpenOptions{false, false}, &report);
    ASSERT_NE(cdb, nullptr);
    EXPECT_TRUE(report.identityMissing);
    EXPECT_FALSE(saveCdb(cdb));  // never written under an unknown key
    freeCdb(cdb);
    // The unreadable file is left byte for byte as it was, and nothing named "registry" appears in
    // the directory.
    EXPECT_EQ(directory.read(kDownloadFile), std::vector<uint8_t>(32, 7));
    EXPECT_FALSE(directory.exists("registry"));
}

TEST(DatabaseMemory, OpenAddThreeAndSaveSurvivesEveryAllocationFailure) {
    ScratchDirectory directory;
    directory.setIdentityParts("12345", "1234567890");
    {
        VokCDB* seed = DllGetCDB();
        std::string first = item("Seed");
        ASSERT_EQ(AddCDBRec(seed, first.data(), static_cast<int>(first.size())), 1);
        ASSERT_EQ(SetCDBSetString(seed, u"k", u"v"), 1);
        FreeCDB(seed);
    }
    // The count of live allocations once the seed database is freed. Each round must return to it,
    // so a failure at any allocation leaks nothing.
    long baseline = vok::liveAllocationCount();
    const std::string items[] = {item("One"), item("Two", "<size>3</size>"), item("Three")};
    // Each round fails the allocation numbered round.failingAllocation between startFailing and
    // stopFailing; stopFailing reports whether that failure was reached.
    vok::test::sweepAllocationFailures([&](vok::test::SweepRound& round) {
        long n = round.failingAllocation;
        vok::test::startFailing(round);
        VokCDB* cdb = DllGetCDB();
        if (cdb != nullptr) {
            // Any of these adds, or the save, may fail; their results are ignored and only the
            // state afterwards is checked.
            for (const std::string& text : items) AddCDBRec(cdb, text.data(), static_cast<int>(text.size()));
            SaveCDBToDB(cdb);
            FreeCDB(cdb);
        }
        bool fired = vok::test::stopFailing(round);
        ASSERT_EQ(vok::liveAllocationCount(), baseline) << "leak when allocation " << n << " failed";

        // Whatever failed, the file loads and still holds the earlier items.
        CdbLoadReport report{};
        CdbHandle* check = openCdb(CdbOpenOptions{false, false}, &report);
        ASSERT_NE(check, nullptr);
        ASSERT_EQ(report.download, DbStatus::Ok) << "allocation " << n;
        VokCDB* checked = toPublic(check);
        VokXmlNode* checkedRoot = GetCDBDownloadFolder(checked);
        const VokWideChar* value = nullptr;
        EXPECT_EQ(GetCDBSetString(checked, u"k", &value), 1);
        EXPECT_EQ(str(value), u"v") << "allocation " << n;
        int count = GetCDBFileCount(checked, checkedRoot);
        EXPECT_GE(count, 1);
        const VokWideChar* title = nullptr;
        // Seed is the oldest record, so it sits at the last index.
        EXPECT_EQ(GetRecString(checked, checkedRoot, count - 1, u"title", &title), 1);
        EXPECT_EQ(str(title), u"Seed");
        freeCdb(check);
        // When the chosen failure was not reached, the reset below is skipped.
        if (!fired) return;
        // Start every round from the same database.
        if (count > 1) {
            VokCDB* reset = DllGetCDB();
            while (GetCDBFileCount(reset, GetCDBDownloadFolder(reset)) > 1) RemoveCDBFile(reset, GetCDBDownloadFolder(reset), 0);
            FreeCDB(reset);
        }
    });
}

TEST(DatabaseMemory, EveryChangeSurvivesEveryAllocationFailure) {
    ScratchDirectory directory;
    directory.setIdentityParts("12345", "1234567890");
    VokCDB* cdb = DllGetCDB();
    ASSERT_NE(cdb, nullptr);
    VokXmlNode* root = GetCDBDownloadFolder(cdb);
    // Two "A" titles bring the duplicate-title path into every add.
    std::string items = item("A") + item("B") + item("A");
    ASSERT_EQ(AddCDBRec(cdb, items.data(), static_cast<int>(items.size())), 1);
    ASSERT_EQ(CreateCDBFolder(cdb, root, u"F"), 1);
    std::vector<uint8_t> parsedItem = vok::test::utf16Bytes(u"<animation><title>A</title></animation>");
    const struct {
        const char* what;
        std::function<int()> change;
    } changes[] = {
        {"add", [&] { return AddCDBRec(cdb, items.data(), static_cast<int>(items.size())); }},
        {"merge",
         [&] {
             VokXmlNode* parsed = Xml_LoadXmlData(parsedItem.data(), static_cast<int>(parsedItem.size()));
             int result = MergeDownload(cdb, Xml_FindSubNode(parsed, u"animation"));
             Xml_DestroyXmlRootNode(parsed);
             return result;
         }},
        {"set string", [&] { return SetCDBSetString(cdb, u"key", u"value"); }},
        {"set int", [&] { return SetCDBSetInt(cdb, u"number", 12); }},
        {"create folder", [&] { return CreateCDBFolder(cdb, root, u"New"); }},
        {"rename folder", [&] { return SetCDBFolderNewName(cdb, GetCDBFolderFromIndex(cdb, root, 0), u"Renamed"); }},
        {"set record", [&] { return SetRecString(cdb, root, 0, u"extra", u"x"); }},
        {"rename record", [&] { return SetCDBFileNewName(cdb, root, 0, u"Fresh"); }},
        {"move record", [&] { return MoveCDBFile(cdb, root, 0, GetCDBFolderFromIndex(cdb, root, 0), 0); }},
        {"remove record", [&] { return RemoveCDBFile(cdb, root, 0); }},
        {"remove folder", [&] { return RemoveCDBFolder(cdb, root, 0); }},
    };
    // Freed so that the saved file becomes the starting state captured next.
    FreeCDB(cdb);
    std::vector<uint8_t> initial = directory.read(kDownloadFile);
    for (const auto& change : changes) {
        vok::test::sweepAllocationFailures([&](vok::test::SweepRound& round) {
            // Every round starts from the same database.
            directory.write(kDownloadFile, initial);
            cdb = DllGetCDB();
            ASSERT_NE(cdb, nullptr);
            root = GetCDBDownloadFolder(cdb);
            vok::test::startFailing(round);
            // The result is ignored; the check is only that the file still loads afterwards.
            change.change();
            vok::test::stopFailing(round);
            CdbLoadReport report{};
            CdbHandle* check = openCdb(CdbOpenOptions{false, false}, &report);
            ASSERT_NE(check, nullptr);
            EXPECT_EQ(report.download, DbStatus::Ok) << change.what << ", allocation " << round.failingAllocation;
            freeCdb(check);
            FreeCDB(cdb);
        });
        // A failed ASSERT inside the lambda returns only from that round, so the loop checks for a
        // fatal failure and stops here.
        if (::testing::Test::HasFatalFailure()) return;
    }
}

} // namespace
