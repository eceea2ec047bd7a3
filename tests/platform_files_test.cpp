// The platform pieces under the database: whole-file reads, atomic
// replacement, the registry stand-in and file times.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cdb_fixture.h"
#include "platform/file_time.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/registry.h"

namespace vp = vok::platform;

namespace {

// A missing file and a failed read give different results: a missing path is Absent, while reading
// a directory path is Failed.
TEST(PlatformFiles, ReadsTellAbsentFromFailed) {
    vok::test::ScratchDirectory directory;
    vok::Vector<uint8_t> contents;
    EXPECT_EQ(vp::readWholeFile(directory.file("missing").c_str(), &contents), vp::FileReadResult::Absent);
    EXPECT_EQ(vp::readWholeFile(directory.path().c_str(), &contents), vp::FileReadResult::Failed);
    // The pattern i * 7 wraps modulo 256, so a truncated or shifted copy of the 10000 bytes would
    // not compare equal.
    std::vector<uint8_t> big(10000);
    for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<uint8_t>(i * 7);
    directory.write("big", big);
    ASSERT_EQ(vp::readWholeFile(directory.file("big").c_str(), &contents), vp::FileReadResult::Ok);
    EXPECT_EQ(std::vector<uint8_t>(contents.begin(), contents.end()), big);
}

TEST(PlatformFiles, AtomicReplacementLeavesOldOrNewContent) {
    vok::test::ScratchDirectory directory;
    std::string path = directory.file("data");
    ASSERT_TRUE(vp::replaceFileAtomically(path.c_str(), "first", 5));
    EXPECT_EQ(directory.read("data"), std::vector<uint8_t>({'f', 'i', 'r', 's', 't'}));
    // An injected write failure and then an injected rename failure each make the replacement
    // return false. In both cases "first" survives and no data.tmp is left behind.
    vp::failFileWriteAt(1);
    EXPECT_FALSE(vp::replaceFileAtomically(path.c_str(), "second", 6));
    vp::failFileRenameAt(1);
    EXPECT_FALSE(vp::replaceFileAtomically(path.c_str(), "third", 5));
    EXPECT_EQ(directory.read("data"), std::vector<uint8_t>({'f', 'i', 'r', 's', 't'}));
    EXPECT_FALSE(directory.exists("data.tmp"));
    // A read-only leftover temporary file does not block the next save.
    directory.write("data.tmp", {1});
    std::filesystem::permissions(directory.file("data.tmp"), std::filesystem::perms::owner_read);
    ASSERT_TRUE(vp::replaceFileAtomically(path.c_str(), "fourth", 6));
    EXPECT_EQ(directory.read("data").size(), 6u);
    // A target inside a directory that does not exist fails; the directory is not created.
    EXPECT_FALSE(vp::replaceFileAtomically(directory.file("no/such/dir").c_str(), "x", 1));
}

TEST(PlatformFiles, ExecutableDirectoryAndPaths) {
    std::string real = vp::executableDirectory();
    ASSERT_FALSE(real.empty());
    // The directory string ends in a slash. setExecutableDirectory adds one when it is missing,
    // and nullptr restores the real directory.
    EXPECT_EQ(real.back(), '/');
    vp::setExecutableDirectory("/some/where");
    EXPECT_STREQ(vp::executableDirectory(), "/some/where/");
    vp::setExecutableDirectory(nullptr);
    EXPECT_EQ(std::string(vp::executableDirectory()), real);
    vok::Vector<char> path;
    // joinPath gives one separator whether or not the first part already ends in a slash.
    ASSERT_TRUE(vp::joinPath(&path, "/a/", "b"));
    EXPECT_STREQ(path.data(), "/a/b");
    ASSERT_TRUE(vp::joinPath(&path, "/a", "b"));
    EXPECT_STREQ(path.data(), "/a/b");
    uint64_t bytes = 0;
    EXPECT_TRUE(vp::freeSpace("/", &bytes));
    EXPECT_GT(bytes, 0u);
    // A path that does not exist makes freeSpace return false instead of reporting a size.
    EXPECT_FALSE(vp::freeSpace("/no/such/directory", &bytes));
}

// Key names and value names match regardless of letter case. Values keep newlines, backslashes and
// "=" exactly as written.
TEST(PlatformRegistry, StoresStringsUnderKeysIgnoringCase) {
    vok::test::ScratchDirectory directory;
    vok::Vector<char> value;
    EXPECT_EQ(vp::registryFindKey("A\\B"), vp::RegistryResult::Missing);
    // The first open creates the key and still reports Missing. Opening again, in other letter
    // case, finds it.
    EXPECT_EQ(vp::registryOpenKey("A\\B"), vp::RegistryResult::Missing);  // created now
    EXPECT_EQ(vp::registryOpenKey("a\\b"), vp::RegistryResult::Found);
    EXPECT_EQ(vp::registryReadString("A\\B", "v", &value), vp::RegistryResult::Missing);
    ASSERT_TRUE(vp::registryWriteString("A\\B", "Value", "line\none \\ two=three"));
    ASSERT_TRUE(vp::registryWriteString("Other", "Value", "other"));
    ASSERT_TRUE(vp::registryWriteString("a\\b", "second", "2"));
    ASSERT_EQ(vp::registryReadString("a\\B", "VALUE", &value), vp::RegistryResult::Found);
    EXPECT_STREQ(value.data(), "line\none \\ two=three");
    // "value" matches the existing "Value", so writing it replaces the old entry instead of adding
    // a second one.
    ASSERT_TRUE(vp::registryWriteString("A\\B", "value", "replaced"));
    ASSERT_EQ(vp::registryReadString("A\\B", "Value", &value), vp::RegistryResult::Found);
    EXPECT_STREQ(value.data(), "replaced");
    ASSERT_EQ(vp::registryReadString("Other", "Value", &value), vp::RegistryResult::Found);
    EXPECT_STREQ(value.data(), "other");
    ASSERT_EQ(vp::registryReadString("A\\B", "second", &value), vp::RegistryResult::Found);
    EXPECT_STREQ(value.data(), "2");
    // An unreadable registry is a failure, not an empty registry.
    vp::setRegistryFile(directory.path().c_str());
    EXPECT_EQ(vp::registryFindKey("A\\B"), vp::RegistryResult::Failed);
    EXPECT_EQ(vp::registryReadString("A\\B", "Value", &value), vp::RegistryResult::Failed);
}

// One millisecond is 10000 units. The 250 ms case therefore ends in 152500000 (15 s plus 2500000),
// and the 59 min 59 s 999 ms case ends in 35999990000.
TEST(PlatformTime, FileTimesCountHundredNanosecondsSince1601) {
    const struct {
        vp::LocalTime time;
        uint64_t fileTime;
    } cases[] = {
        {{1601, 1, 1, 1, 0, 0, 0, 0}, 0},
        {{1970, 1, 4, 1, 0, 0, 0, 0}, 116444736000000000ull},
        {{2000, 2, 2, 29, 12, 30, 15, 250}, 125963010152500000ull},
        {{2026, 12, 6, 12, 23, 59, 59, 999}, 134415935999990000ull},
    };
    for (const auto& c : cases) EXPECT_EQ(vp::fileTimeFromCalendar(c.time), c.fileTime) << c.time.year;
}

// The fake wall clock moves with the fake ticks and applies its zone: a
// negative bias (east of UTC) carries local time across the year end.
TEST(PlatformTime, FakeWallClockFollowsTicksAndZone) {
    // The fake clock counts ticks in step with the pinned wall clock. Advancing 1500 ticks carries
    // second 59 to second 0 with 500 ms, rolling into the next year.
    vp::useFakeClock(5000);
    vp::setFakeWallClock(1798761599, -480);  // 2026-12-31 23:59:59 UTC
    vp::advanceFakeClock(1500);
    vp::LocalTime utc = vp::systemTime();
    vp::LocalTime local = vp::localTime();
    int32_t bias = 0;
    EXPECT_TRUE(vp::timeZoneBias(&bias));
    vp::useRealClock();
    // A bias of -480 places local time 8 hours ahead of UTC, which is why local.hour is 8.
    EXPECT_EQ(bias, -480);
    EXPECT_EQ(utc.year, 2027);
    EXPECT_EQ(utc.month, 1);
    EXPECT_EQ(utc.day, 1);
    EXPECT_EQ(utc.second, 0);
    EXPECT_EQ(utc.milliseconds, 500);
    EXPECT_EQ(local.year, 2027);
    EXPECT_EQ(local.hour, 8);
    EXPECT_EQ(local.dayOfWeek, 5);  // a Friday
}

} // namespace
