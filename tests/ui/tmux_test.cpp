// The pickers program as a person uses it: started in a tmux pane, driven with send-keys, read
// with capture-pane.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "core/CommonUtils.hpp"
#include "core/DBManager.hpp"
#include "core/ServerInfoService.hpp"
#include "tests/core/FakeWrapper.hpp"
#include "tests/support/Tmux.hpp"

namespace bhtest {
namespace {

std::string run(const std::string& cmd) { return runShell(cmd); }

// Every test gets its own sandbox, a served folder with two files, and one saved connection.
// Members are built in declaration order and destroyed in reverse, so tmux goes before the folders
// that its program works in.
class TmuxPickTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(served + "/docs");
        // The fixed seed gives the same 307,200 bytes on each run, so a failed comparison can be
        // repeated.
        std::mt19937 rng(7);
        payload.resize(300 * 1024);
        for (auto& c : payload) c = static_cast<char>(rng());
        writeFile(served + "/docs/report.bin", payload);
        writeFile(served + "/readme.txt", "read me\n");
        // The connection is saved from the test process and the database closed again before the
        // separate program is started on the same sandbox.
        ASSERT_TRUE(bh::DBManager::sharedDBManager().openDB());
        auto info = makeServerInfo(3, "nas");
        info->setDisplayName("Office NAS");
        info->setProps({{"SMB_SERVER_ADDR_KEY", "smb://127.0.0.1/"}, {"SMB_USER_NAME_KEY", "alice"},
                        {"SMB_PASSWORD_KEY_2", "OLDPW-9f3e"}});
        ASSERT_TRUE(bh::ServerInfoService::sharedServerInfoService().saveOrUpdateServerInfo(info));
        bh::DBManager::sharedDBManager().closeDB();
        backup = bh::CommonUtils::getBackupFolderPath();
    }

    void startProgram(const std::string& extraEnv = "") {
        // The shell ignores SIGINT so that Ctrl-C in the pane cannot end it before it echoes the
        // program's exit code. The sleep keeps the pane open long enough for that line to be
        // captured. extraEnv is pasted unquoted in front of the program, so it takes NAME=value
        // pairs.
        tmux.start("trap '' INT; env BRAMBLEHOUSE_SANDBOX=" + layout.sandbox + " BH_TEST_SERVED_DIR=" + served + " TZ=UTC " +
                   extraEnv + " " + BH_PICK_HOST + " --group " + layout.container + " --mode 0; echo EXIT=$?; sleep 60");
        ASSERT_TRUE(tmux.waitFor("== Bramblehouse ==")) << tmux.capture();
    }

    FolderLayout layout;
    // Built from layout, which therefore has to be declared first.
    const std::string served = layout.dir.sub("served");
    std::string payload;
    std::string backup;
    Tmux tmux{"bhpick"};
};

// The keys walk down one level at a time: 2 opens the saved connection, 1 opens docs, and 1 again
// picks report.bin. Waiting for each screen before typing keeps a key from landing on the previous
// list.
TEST_F(TmuxPickTest, BrowseAConnectionAndPickAFileIntoBackup) {
    startProgram();
    ASSERT_TRUE(tmux.waitFor("Office NAS"));
    tmux.type("2");
    ASSERT_TRUE(tmux.waitFor("docs >")) << tmux.capture();
    tmux.type("1");
    ASSERT_TRUE(tmux.waitFor("report.bin")) << tmux.capture();
    // 300 * 1024 bytes divided by 1024 gives exactly this text.
    ASSERT_TRUE(tmux.waitFor("300.00 KB")) << tmux.capture();
    tmux.type("1");
    ASSERT_TRUE(tmux.waitFor("EXIT=0")) << tmux.capture();
    EXPECT_NE(tmux.capture().find("picked file " + backup + "/report.bin"), std::string::npos) << tmux.capture();
    EXPECT_EQ(readFile(backup + "/report.bin"), payload);
}

TEST_F(TmuxPickTest, LoginPromptHidesThePasswordAndCtrlCCancels) {
    // The served side now expects a password other than the saved OLDPW-9f3e, so opening the
    // connection leads to the login prompt.
    startProgram("BH_TEST_PASSWORD=s3cr3t-NEW");
    tmux.type("2");
    ASSERT_TRUE(tmux.waitFor("-- Login --  Permission Denied")) << tmux.capture();
    ASSERT_TRUE(tmux.waitFor("User name [alice]:")) << tmux.capture();
    tmux.type("");  // Enter keeps alice
    ASSERT_TRUE(tmux.waitFor("Password (hidden; Enter keeps the saved one):")) << tmux.capture();
    tmux.type("s3cr3t-NEW");
    ASSERT_TRUE(tmux.waitFor("action>")) << tmux.capture();
    tmux.type("1");  // Login
    ASSERT_TRUE(tmux.waitFor("docs >")) << tmux.capture();
    // Taken once the login has worked, so both the typed password and the saved one have been in
    // use. Searching for just their first part also catches a password that is shown cut short.
    const std::string screen = tmux.capture();
    EXPECT_EQ(screen.find("s3cr3t"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("OLDPW"), std::string::npos) << screen;
    tmux.send("C-c");
    // With no transfer running, a single Ctrl-C is enough and the exit code is 1, not the 130 of
    // the next test.
    ASSERT_TRUE(tmux.waitFor("EXIT=1")) << tmux.capture();
    EXPECT_NE(tmux.capture().find("cancelled"), std::string::npos);
}

TEST_F(TmuxPickTest, CtrlCCancelsTheDownloadAndASecondOneCloses) {
    // The delay keeps the download going long enough for the HUD to be seen and cancelled.
    startProgram("BH_TEST_CHUNK_DELAY_MS=400");
    tmux.type("2");
    ASSERT_TRUE(tmux.waitFor("docs >"));
    tmux.type("1");
    ASSERT_TRUE(tmux.waitFor("report.bin"));
    tmux.type("1");
    ASSERT_TRUE(tmux.waitFor("c = Cancel")) << tmux.capture();
    tmux.send("C-c");
    ASSERT_TRUE(tmux.waitFor("(Ctrl-C again within 2 s closes)")) << tmux.capture();
    // The first Ctrl-C tapped the HUD's Cancel: the transfer stops and leaves nothing behind.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
    // The wait ends as soon as the file is gone. Its limit of 1.2 s stays below the 2 s window, so
    // the second Ctrl-C below still counts as a repeat.
    while (std::filesystem::exists(backup + "/report.bin") && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(std::filesystem::exists(backup + "/report.bin"));
    EXPECT_EQ(tmux.capture().find("picked file"), std::string::npos);
    tmux.send("C-c");
    // 130 is the shell convention for an end by SIGINT: 128 + 2.
    ASSERT_TRUE(tmux.waitFor("EXIT=130")) << tmux.capture();
}

// Uses the same served files and connection, but runs the program to its end without a pane, so
// the whole output can be searched instead of one screen.
class ScriptPickTest : public TmuxPickTest {
protected:
    // Runs the program on a script; returns its output, with "EXIT=<code>" at the end.
    std::string runScript(const std::string& script, const std::string& extraEnv = "") {
        const std::string file = layout.dir.sub("script.txt");
        writeFile(file, script);
        // Standard input is /dev/null, so answers can come only from the script file. Standard
        // error is merged in, so messages from both streams are found.
        return run("env BRAMBLEHOUSE_SANDBOX=" + layout.sandbox + " BH_TEST_SERVED_DIR=" + served + " TZ=UTC " +
                   extraEnv + " " + BH_PICK_HOST + " --group " + layout.container + " --script " + file +
                   " </dev/null 2>&1; echo EXIT=$?");
    }
};

TEST_F(ScriptPickTest, SecureFieldsAreMaskedInTheScriptLog) {
    // After the refusal, the empty line keeps the user name, the next line is the new password,
    // and 2 chooses "Save & Login". The c then cancels at the listing, which gives exit code 1.
    const std::string out = runScript(
        ":expect Office NAS\n2\n:expect Permission Denied\n\ns3cr3t-NEW\n2\n:expect docs >\nc\n",
        "BH_TEST_PASSWORD=s3cr3t-NEW");
    EXPECT_NE(out.find("****"), std::string::npos) << out;
    EXPECT_EQ(out.find("s3cr3t"), std::string::npos) << out;
    EXPECT_EQ(out.find("OLDPW"), std::string::npos) << out;
    EXPECT_NE(out.find("cancelled\n"), std::string::npos) << out;
    EXPECT_NE(out.find("EXIT=1"), std::string::npos) << out;
    // "Save & Login" after a successful listing stored the new pair.
    ASSERT_TRUE(bh::DBManager::sharedDBManager().openDB());
    // The program has ended by now, so this reads what it left in the database, where SetUp had
    // stored the old password.
    auto info = bh::ServerInfoService::sharedServerInfoService().serverInfoWithServerID("nas");
    bh::DBManager::sharedDBManager().closeDB();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->valueForKey("SMB_PASSWORD_KEY_2").value_or(""), "s3cr3t-NEW");
}

TEST_F(ScriptPickTest, HudCancelAtOnceThenAnEarlyEndOfTheScript) {
    // 2, 1, 1 start the download, and !c cancels it after 0.3 s. The script then stops at the file
    // list with the program still waiting for input, which has its own exit code, 4.
    const std::string out = runScript("2\n1\n1\n:sleep 0.3\n!c\n:expect report.bin\n", "BH_TEST_CHUNK_DELAY_MS=200");
    EXPECT_NE(out.find("c = Cancel"), std::string::npos) << out;
    EXPECT_EQ(out.find("picked file"), std::string::npos) << out;
    EXPECT_NE(out.find("script ended before the program did"), std::string::npos) << out;
    EXPECT_NE(out.find("EXIT=4"), std::string::npos) << out;
}

TEST_F(ScriptPickTest, HelpAndUsageErrors) {
    const std::string help = run(std::string(BH_PICK_HOST) + " --help; echo EXIT=$?");
    EXPECT_NE(help.find("usage: bhpick"), std::string::npos);
    EXPECT_NE(help.find("Exit codes:"), std::string::npos);
    EXPECT_NE(help.find("EXIT=0"), std::string::npos);
    // A mode outside the accepted values is a usage error with code 2, distinct from a cancel (1)
    // and a script that ends early (4).
    const std::string bad = run(std::string(BH_PICK_HOST) + " --mode 7 2>&1; echo EXIT=$?");
    EXPECT_NE(bad.find("EXIT=2"), std::string::npos) << bad;
}

}  // namespace
}  // namespace bhtest
