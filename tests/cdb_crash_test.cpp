// Crash safety: a child process saving the database over and over is
// killed at random moments; the files it leaves always load and never lose
// a change whose save had returned.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "cdb/cdb.h"
#include "cdb_fixture.h"
#include "vok.h"

using namespace vok::cdb;

namespace {

[[noreturn]] void saveForever(int acknowledgements) {
    VokCDB* cdb = DllGetCDB();
    if (cdb == nullptr) _exit(3);
    int value = 0;
    GetCDBSetInt(cdb, u"counter", &value);
    for (;;) {
        value++;
        if (SetCDBSetInt(cdb, u"counter", value) != 1) _exit(4);
        // Only a save that returned is acknowledged.
        if (write(acknowledgements, &value, sizeof(value)) != sizeof(value)) _exit(5);
    }
}

TEST(DatabaseCrashSafety, KilledWhileSavingNeverLosesASavedChange) {
    vok::test::ScratchDirectory directory;
    directory.setIdentityParts("12345", "1234567890");
    {
        // Enough records that a save takes a while to write.
        VokCDB* cdb = DllGetCDB();
        ASSERT_NE(cdb, nullptr);
        std::string items = "<list>";
        for (int i = 0; i < 40; i++)
            items += "<animation><title>Item " + std::to_string(i) + "</title><author>" + std::string(200, 'a') +
                     "</author></animation>";
        items += "</list>";
        ASSERT_EQ(AddCDBRec(cdb, items.data(), static_cast<int>(items.size())), 1);
        FreeCDB(cdb);
    }
    std::mt19937 random(20261212);
    int acknowledged = 0;
    int roundsWithProgress = 0;
    for (int round = 0; round < 200; round++) {
        int channel[2];
        ASSERT_EQ(pipe(channel), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(channel[0]);
            saveForever(channel[1]);
        }
        close(channel[1]);
        // Once the child has saved, kill it somewhere in the saves that follow.
        int value = 0, last = 0;
        if (read(channel[0], &value, sizeof(value)) == sizeof(value)) last = value;
        usleep(random() % 8000);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child stopped by itself, status " << status;
        while (read(channel[0], &value, sizeof(value)) == sizeof(value)) last = value;
        close(channel[0]);
        if (last > acknowledged) {
            acknowledged = last;
            roundsWithProgress++;
        }

        CdbLoadReport report{};
        CdbHandle* check = openCdb(CdbOpenOptions{false, false}, &report);
        ASSERT_NE(check, nullptr);
        ASSERT_EQ(report.download, DbStatus::Ok) << "round " << round;
        VokCDB* checked = toPublic(check);
        int stored = 0;  // stays 0 while no counter was ever saved
        GetCDBSetInt(checked, u"counter", &stored);
        // The save after the last acknowledged one may have landed too.
        EXPECT_GE(stored, acknowledged) << "round " << round;
        EXPECT_LE(stored, acknowledged + 1) << "round " << round;
        EXPECT_EQ(GetCDBFileCount(checked, GetCDBDownloadFolder(checked)), 40);
        freeCdb(check);
        // The next child starts from what is on disk.
        if (stored > acknowledged) acknowledged = stored;
    }
    EXPECT_EQ(roundsWithProgress, 200);
    std::printf("%d of 200 rounds saved new values; counter at %d\n", roundsWithProgress, acknowledged);
}

} // namespace
