// The vok cdb subcommand run as a program on a database directory.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

#include "cdb/db_file.h"
#include "cdb_fixture.h"
#include "vok.h"

namespace {

struct ToolRun {
    int status;
    std::string output;
};

// Runs the tool with its configuration home inside `directory` (when there
// is one), so that the library's own registry file is a scratch file too.
ToolRun vokCdb(const std::string& directory, const std::string& arguments) {
    std::string command = "XDG_CONFIG_HOME=" + directory + "/config " + std::string(VOK_BINARY_DIR) + "/vok cdb " +
                          directory + " " + arguments + " 2>&1";
    ToolRun run{-1, ""};
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) run.output.append(buffer, got);
    int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(CdbTool, ChangesInspectsAndChecksADatabase) {
    vok::test::ScratchDirectory directory;
    directory.setIdentityParts("12345", "1234567890");
    std::string dir = directory.path();
    // The fixture keeps its registry file in the directory: name it.
    auto vokCdb = [&](const std::string& directoryArgument, const std::string& arguments) {
        return ::vokCdb(directoryArgument, "--registry " + directory.file("registry") + " " + arguments);
    };
    std::string items = "<list><animation><title>Caf\xC3\xA9</title><author>Me &amp; you</author></animation>"
                        "<animation><title>Second</title></animation></list>";
    directory.write("items.xml", std::vector<uint8_t>(items.begin(), items.end()));
    std::vector<uint8_t> wideItems = vok::test::utf16Bytes(u"\xFEFF<animation><title>Wide</title></animation>");
    directory.write("wide.xml", wideItems);

    ToolRun run = vokCdb(dir, "check");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(contains(run.output, "download.db   absent"));

    run = vokCdb(dir, "add " + directory.file("items.xml"));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(contains(run.output, "added 2 items"));
    run = vokCdb(dir, "add " + directory.file("wide.xml"));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(vokCdb(dir, "set-setting Volume 9").status, 0);

    run = vokCdb(dir, "get-setting volume");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "9\n");
    EXPECT_EQ(vokCdb(dir, "get-setting missing").status, 1);

    run = vokCdb(dir, "ls");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(contains(run.output, "[0] Wide")) << run.output;
    EXPECT_TRUE(contains(run.output, "[2] Caf\xC3\xA9")) << run.output;
    EXPECT_TRUE(contains(run.output, "Volume=9")) << run.output;

    run = vokCdb(dir, "show / 2");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(contains(run.output, "author=Me & you\n")) << run.output;
    EXPECT_EQ(vokCdb(dir, "show / 3").status, 1);
    EXPECT_EQ(vokCdb(dir, "show /nope 0").status, 1);

    run = vokCdb(dir, "export");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(contains(run.output, "<author>Me &amp; you</author>")) << run.output;

    run = vokCdb(dir, "check");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(contains(run.output, "download.db   ok")) << run.output;

    // Damage one byte: check fails, changing commands refuse, reading ones report.
    std::vector<uint8_t> file = directory.read(vok::cdb::kDownloadFile);
    file[file.size() / 2] ^= 0x40;
    directory.write(vok::cdb::kDownloadFile, file);
    run = vokCdb(dir, "check");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.output, "download.db   DAMAGED")) << run.output;
    run = vokCdb(dir, "set-setting a b");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(directory.read(vok::cdb::kDownloadFile), file);
    EXPECT_EQ(vokCdb(dir, "--force set-setting a b").status, 0);
    EXPECT_EQ(directory.read(vok::cdb::kDamagedDownloadCopy), file);
    EXPECT_EQ(vokCdb(dir, "check").status, 0);

    // Another registry means another key: nothing can be verified.
    run = ::vokCdb(dir, "--registry " + directory.file("none") + " check");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.output, "NOT VERIFIED")) << run.output;
    EXPECT_EQ(vokCdb(dir, "bogus").status, 2);
    EXPECT_EQ(vokCdb(directory.file("none"), "ls").status, 2);
}

// Without --registry the identity is where the library keeps it, and a new
// directory is simply empty: nothing is reported as an error and no command
// but a writing one leaves a registry file anywhere.
TEST(CdbTool, UsesTheLibraryRegistryAndLeavesANewDirectoryAlone) {
    vok::test::ScratchDirectory directory;
    std::string dir = directory.path();
    const std::string libraryRegistry = "config/vok/registry";

    ToolRun run = vokCdb(dir, "ls");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.rfind("no content database in " + dir + " yet", 0), 0u) << run.output;
    EXPECT_FALSE(contains(run.output, "identity")) << run.output;
    for (const char* command : {"ls", "check", "export", "show / 0", "get-setting Volume"}) {
        run = vokCdb(dir, command);
        EXPECT_LE(run.status, 1) << command;
        EXPECT_FALSE(contains(run.output, "identity")) << command << ": " << run.output;
        EXPECT_FALSE(directory.exists("registry")) << command;
        EXPECT_FALSE(directory.exists(libraryRegistry)) << command;
    }

    // A writing command makes the identity in the library's registry file,
    // and the reading commands find it there.
    EXPECT_EQ(vokCdb(dir, "set-setting Volume 7").status, 0);
    EXPECT_TRUE(directory.exists(libraryRegistry));
    EXPECT_FALSE(directory.exists("registry"));
    run = vokCdb(dir, "ls");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(contains(run.output, "Volume=7")) << run.output;
    run = vokCdb(dir, "check");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(contains(run.output, "download.db   ok")) << run.output;
}

} // namespace
