// ferrydeck as a person uses it (a tmux pane: send-keys, capture-pane) and in script mode, over
// "Local" and a folder-served SMB connection.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "core/DBManager.hpp"
#include "core/ServerInfoService.hpp"
#include "tests/core/FakeWrapper.hpp"
#include "tests/support/Tmux.hpp"

namespace bhtest {
namespace {

namespace fs = std::filesystem;

// A summary line: the outcome, white space (a tab, spaces in a pane), the name.
bool hasOutcome(const std::string& screen, const std::string& outcome, const std::string& name) {
    for (std::size_t at = 0; (at = screen.find(outcome, at)) != std::string::npos; at += outcome.size()) {
        std::size_t i = at + outcome.size(), j = i;
        while (j < screen.size() && (screen[j] == ' ' || screen[j] == '\t')) ++j;
        if (j > i && screen.compare(j, name.size(), name) == 0 &&
            (j + name.size() == screen.size() || screen[j + name.size()] == '\n'))
            return true;
    }
    return false;
}

std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

class FerrydeckProgram : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(served + "/docs");
        fs::create_directories(served + "/readonly");
        fs::create_directories(layout.container + "/myDoc");
        // No LAN scan from the tests.
        writeFile(layout.container + "/myDoc/pref.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                  "<key>Enable Network Discovery</key><false/></dict></plist>\n");
        ASSERT_TRUE(bh::DBManager::sharedDBManager().openDB());
        auto info = makeServerInfo(3, "nas");
        info->setDisplayName("Office NAS");
        info->setProps({{"SMB_SERVER_ADDR_KEY", "smb://127.0.0.1/"}, {"SMB_USER_NAME_KEY", "alice"}});
        ASSERT_TRUE(bh::ServerInfoService::sharedServerInfoService().saveOrUpdateServerInfo(info));
        bh::DBManager::sharedDBManager().closeDB();
        docs = layout.container + "/Documents";
        small = randomBytes(1000, 1);
        big = randomBytes(2 * 1024 * 1024, 2);
        writeFile(src.sub("a.txt"), small);
        writeFile(src.sub("big.bin"), big);
        writeFile(src.sub("c.txt"), "c");
        writeFile(src.sub("shot.png"), "\x89PNG image bytes");
    }

    std::string env(const std::string& extra = "") const {
        return "env BRAMBLEHOUSE_SANDBOX=" + layout.sandbox + " BH_TEST_SERVED_DIR=" + served + " " + extra + " ";
    }
    std::string program() const { return std::string(BH_FERRY_HOST) + " --group " + layout.container + " "; }
    // Runs the program on a script; its output with "EXIT=<code>" at the end.
    std::string runScript(const std::string& script, const std::string& args, const std::string& extra = "",
                          const std::string& wrap = "") {
        const std::string file = layout.dir.sub("script.txt");
        writeFile(file, script);
        const std::string cmd = env(extra) + program() + "--script " + file + " " + args;
        return runShell((wrap.empty() ? cmd : wrap + " " + shellQuote(cmd)) + " </dev/null 2>&1; echo EXIT=$?");
    }

    FolderLayout layout;
    TempDir src;
    const std::string served = layout.dir.sub("served");
    std::string docs, small, big;
    Tmux tmux{"ferrydeck"};
};

TEST_F(FerrydeckProgram, ShareToAConnectionWatchTheProgressAndCancelWithDone) {
    tmux.start("trap '' INT; cd " + src.path() + " && " + env("BH_TEST_CHUNK_DELAY_MS=150") + program() +
               "a.txt big.bin c.txt; echo EXIT=$?; sleep 60");
    ASSERT_TRUE(tmux.waitFor("== Bramblehouse ==")) << tmux.capture();
    ASSERT_TRUE(tmux.waitFor("Office NAS"));
    tmux.type("2");
    ASSERT_TRUE(tmux.waitFor("docs >")) << tmux.capture();
    tmux.type("1");
    ASSERT_TRUE(tmux.waitFor("[s] Save to here")) << tmux.capture();
    tmux.type("s");
    ASSERT_TRUE(tmux.waitFor("== File Transfer ==")) << tmux.capture();
    ASSERT_TRUE(tmux.waitFor("a.txt                           Finished")) << tmux.capture();
    // The big file's bar moves.
    ASSERT_TRUE(tmux.waitFor("big.bin                         [#")) << tmux.capture();
    {
        const std::string now = tmux.capture();
        EXPECT_EQ(now.find("b back", now.rfind("== File Transfer ==")), std::string::npos) << now;  // no back button
    }
    tmux.type("d");
    ASSERT_TRUE(tmux.waitFor("-- Cancel Transfer --  Cancel Transfer")) << tmux.capture();
    ASSERT_TRUE(tmux.waitFor("1 Yes")) << tmux.capture();
    tmux.type("1");
    ASSERT_TRUE(tmux.waitFor("EXIT=0")) << tmux.capture();
    const std::string screen = tmux.capture();
    EXPECT_TRUE(hasOutcome(screen, "Finished", "a.txt")) << screen;
    EXPECT_TRUE(hasOutcome(screen, "Pending", "big.bin")) << screen;
    EXPECT_TRUE(hasOutcome(screen, "Pending", "c.txt")) << screen;
    EXPECT_NE(screen.find("returned 1 input items"), std::string::npos) << screen;
    EXPECT_EQ(readFile(served + "/docs/a.txt"), small);
    EXPECT_FALSE(fs::exists(served + "/docs/c.txt"));
}

TEST_F(FerrydeckProgram, ShareToLocalUnderTmux) {
    fs::create_directories(docs);
    writeFile(docs + "/c.txt", "already here");
    tmux.start("trap '' INT; cd " + src.path() + " && " + env() + program() + "a.txt c.txt image-data:shot.png; echo EXIT=$?; sleep 60");
    ASSERT_TRUE(tmux.waitFor("[Local]   Local")) << tmux.capture();
    tmux.type("1");
    ASSERT_TRUE(tmux.waitFor("== Documents ==")) << tmux.capture();
    tmux.type("s");
    ASSERT_TRUE(tmux.waitFor("Failed:File exists")) << tmux.capture();
    ASSERT_TRUE(tmux.waitFor("IMG_")) << tmux.capture();
    tmux.type("d");
    ASSERT_TRUE(tmux.waitFor("EXIT=0")) << tmux.capture();
    const std::string screen = tmux.capture();
    EXPECT_EQ(screen.find("Cancel Transfer"), std::string::npos) << screen;
    EXPECT_TRUE(hasOutcome(screen, "Failed: File exists", "c.txt")) << screen;
    EXPECT_EQ(readFile(docs + "/a.txt"), small);
    EXPECT_EQ(readFile(docs + "/c.txt"), "already here");
}

TEST_F(FerrydeckProgram, AFailingFolderIsMarkedAndTheBytesArriveUnchanged) {
    const std::string out = runScript(":expect Office NAS\n2\n:expect readonly >\n2\n:expect Save to here\ns\n:wait-finished\nd\n",
                                      src.sub("a.txt") + " " + src.sub("c.txt"));
    EXPECT_NE(out.find("Failed:Access denied"), std::string::npos) << out;
    EXPECT_NE(out.find("Failed: Access denied\ta.txt\nFailed: Access denied\tc.txt\n"), std::string::npos) << out;
    EXPECT_NE(out.find("upload error: Error Domain=Cifs Code=13 \"Access denied\""), std::string::npos) << out;
    EXPECT_EQ(out.find("hunter2"), std::string::npos) << out;
    EXPECT_NE(out.find("EXIT=0"), std::string::npos) << out;

    const std::string ok = runScript(":expect Office NAS\n2\n:expect docs >\n1\ns\n:wait-finished\nd\n",
                                     src.sub("big.bin") + " --item image-data:" + src.sub("shot.png") + " " + src.sub("a.txt"));
    EXPECT_NE(ok.find("Finished\tbig.bin\n"), std::string::npos) << ok;
    EXPECT_NE(ok.find("returned 2 input items"), std::string::npos) << ok;
    EXPECT_EQ(readFile(served + "/docs/big.bin"), big);
    EXPECT_EQ(readFile(served + "/docs/a.txt"), small);
    int images = 0;
    for (const auto& e : fs::directory_iterator(served + "/docs"))
        if (e.path().filename().string().rfind("IMG_", 0) == 0) {
            ++images;
            EXPECT_EQ(readFile(e.path()), "\x89PNG image bytes");
        }
    EXPECT_EQ(images, 1);
}

TEST_F(FerrydeckProgram, AFailedLocalCopyLeavesNoPartialFile) {
    // Files may grow to 64 KiB: the database fits, the 2 MiB copy does not (EFBIG).
    const std::string out = runScript(":expect Local\n1\ns\n:wait-finished\nd\n", src.sub("a.txt") + " " + src.sub("big.bin"), "",
                                      "bash -c \"trap '' XFSZ; ulimit -f 64; exec \\\"\\$0\\\" -c \\\"\\$1\\\"\" bash");
    EXPECT_NE(out.find("Finished\ta.txt"), std::string::npos) << out;
    EXPECT_NE(out.find("Failed: File too large\tbig.bin"), std::string::npos) << out;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(docs)) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"a.txt"}) << out;
}

TEST_F(FerrydeckProgram, LateLoadsAreSentAndUsageErrorsExitWithTwo) {
    const std::string out = runScript(":expect Local\n1\ns\n:wait-finished\nd\n",
                                      src.sub("a.txt") + " --load-delay 800 " + src.sub("c.txt"));
    EXPECT_NE(out.find("Finished\ta.txt\nFinished\tc.txt\n"), std::string::npos) << out;
    EXPECT_EQ(readFile(docs + "/c.txt"), "c");
    for (const std::string bad : {"--load-delay x a.txt", "--load-delay", "--bogus", "image-data:/nonexistent/x.png"}) {
        const std::string r = runShell(program() + bad + " </dev/null 2>&1; echo EXIT=$?");
        EXPECT_NE(r.find("EXIT=2"), std::string::npos) << bad << "\n" << r;
        EXPECT_NE(r.find("usage: ferrydeck"), std::string::npos) << r;
    }
    const std::string help = runShell(program() + "--help; echo EXIT=$?");
    EXPECT_NE(help.find("image-data"), std::string::npos);
    EXPECT_NE(help.find("EXIT=0"), std::string::npos);
}

}  // namespace
}  // namespace bhtest
