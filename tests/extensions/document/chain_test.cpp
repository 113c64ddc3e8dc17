// The programs as processes: the host script chaining gleanway and lodestock under tmux as a
// person uses them, `lodestock pending` after a failed send, and sends of two processes at once.
#include "tests/extensions/document/ExtFixture.hpp"
#include "tests/support/Tmux.hpp"

namespace bhtest {
namespace {

const std::string kBin = BH_EXT_BIN;

class ChainTest : public ExtFixture {
protected:
    std::string env(const std::string& extra = "") const {
        return "env BRAMBLEHOUSE_SANDBOX=" + shellQuote(layout.sandbox) + " BH_TEST_SERVED_DIR=" + shellQuote(served) +
               " BHHOST_GLEANWAY=" + kBin + "/host-gleanway BHHOST_LODESTOCK=" + kBin + "/host-lodestock TZ=UTC " +
               extra + " ";
    }
    std::string lodestock(const std::string& args, const std::string& extra = "") const {
        return runShell(env(extra) + kBin + "/host-lodestock --group " + shellQuote(layout.container) + " " + args +
                   " 2>&1; echo EXIT=$?");
    }
    const std::string original = randomBytes(120 * 1024, 5);
};

TEST_F(ChainTest, OpenEditAndSendBackUnderTmux) {
    writeFile(onServer("report.txt"), original);
    const std::string script = layout.dir.sub("host.sh");
    writeFile(script, "trap '' INT\ncd " + shellQuote(layout.dir.path()) + "\n" + env() + "sh " + shellQuote(BH_HOST_SCRIPT) + " --group " + shellQuote(layout.container) +
                          " --edit-with \"sh -c 'echo edit >> \\\"\\$0\\\"'\" open\necho EXIT=$?\nsleep 60\n");
    Tmux tmux;
    tmux.start("sh " + shellQuote(script));
    ASSERT_TRUE(tmux.waitFor("Office NAS")) << tmux.capture();
    tmux.type("2");
    ASSERT_TRUE(tmux.waitFor("pub >")) << tmux.capture();
    tmux.type("1");
    ASSERT_TRUE(tmux.waitFor("docs >")) << tmux.capture();
    tmux.type("1");
    ASSERT_TRUE(tmux.waitFor("report.txt")) << tmux.capture();
    tmux.type("1");
    ASSERT_TRUE(tmux.waitFor("EXIT=0", std::chrono::seconds(60))) << tmux.capture();
    const std::string screen = tmux.capture();
    EXPECT_NE(screen.find("lodestock: uploaded report.txt"), std::string::npos) << screen;
    EXPECT_EQ(sha256Of(onServer("report.txt")), sha256(original + "edit\n"));
    EXPECT_EQ(visibleNames(storage), std::vector<std::string>{"meta.plist"});
    EXPECT_TRUE(std::filesystem::exists(storage + "/.report.txt.placeholder"));
    EXPECT_TRUE(visibleNames(backup).empty());
    EXPECT_TRUE(pendingNames().empty());
}

TEST_F(ChainTest, ExportToLocalThroughTheHostScriptAndCancel) {
    const std::string doc = layout.dir.sub("doc.txt");
    writeFile(doc, original);
    writeFile(documents + "/doc.txt", "an older file of that name");
    const std::string pick = layout.dir.sub("pick.txt");
    writeFile(pick, ":expect Local\n1\n:expect Save to here\ns\n");
    const std::string host = env() + "sh " + shellQuote(BH_HOST_SCRIPT) + " --group " + shellQuote(layout.container);
    std::string out = runShell(host + " --script " + shellQuote(pick) + " export " + shellQuote(doc) + " </dev/null 2>&1; echo EXIT=$?");
    EXPECT_NE(out.find("lodestock: moved to " + documents + "/doc.txt"), std::string::npos) << out;
    EXPECT_NE(out.find("EXIT=0"), std::string::npos) << out;
    EXPECT_EQ(sha256Of(documents + "/doc.txt"), sha256(original));
    EXPECT_EQ(sha256Of(doc), sha256(original));
    EXPECT_EQ(visibleNames(storage), std::vector<std::string>{"meta.plist"});

    // Cancel at the location list: no file, exit 1, meta.plist as it was.
    const std::string before = readFile(storage + "/meta.plist");
    writeFile(pick, ":expect Local\nc\n");
    out = runShell(host + " --script " + shellQuote(pick) + " open </dev/null 2>&1; echo EXIT=$?");
    EXPECT_NE(out.find("dismissed without a file"), std::string::npos) << out;
    EXPECT_NE(out.find("EXIT=1"), std::string::npos) << out;
    EXPECT_EQ(readFile(storage + "/meta.plist"), before);
}

TEST_F(ChainTest, PendingNamesTheCopyOfAFailedSend) {
    metaToServer(1);
    const std::string u = stored("report.txt", original);
    const std::string out = lodestock("changed " + shellQuote(u), "BH_TEST_UPLOAD_FAIL_AFTER=4096");
    EXPECT_NE(out.find("lodestock: failed: staging copy at " + backup + "/report.txt"), std::string::npos) << out;
    EXPECT_NE(out.find("EXIT=0"), std::string::npos) << out;
    EXPECT_EQ(sha256Of(backup + "/report.txt"), sha256(original));
    const std::string pending = lodestock("pending");
    EXPECT_NE(pending.find(backup + "/report.txt\t" + std::to_string(original.size()) +
                           " bytes\tto report.txt in smb://127.0.0.1/pub/docs/ (connection nas)"),
              std::string::npos)
        << pending;
    const std::string usage = lodestock("send");
    EXPECT_NE(usage.find("EXIT=2"), std::string::npos) << usage;
}

TEST_F(ChainTest, TwoProcessesSendingAtOnce) {
    metaToServer(1);
    const std::string a = stored("a.txt", original), b = stored("b.txt", original + "b");
    const std::string cmd = env("BH_TEST_CHUNK_DELAY_MS=30") + kBin + "/host-lodestock --group " + shellQuote(layout.container);
    // Two files at once: both are sent.
    std::string out = runShell("(" + cmd + " changed " + shellQuote(a) + " & " + cmd + " changed " + shellQuote(b) + " & wait) 2>&1");
    EXPECT_NE(out.find("uploaded a.txt"), std::string::npos) << out;
    EXPECT_NE(out.find("uploaded b.txt"), std::string::npos) << out;
    EXPECT_EQ(sha256Of(onServer("a.txt")), sha256(original));
    EXPECT_EQ(sha256Of(onServer("b.txt")), sha256(original + "b"));
    // The same file twice at once: one sends it, the other then finds nothing to send.
    const std::string c = stored("c.txt", original + "c");
    out = runShell("(" + cmd + " changed " + shellQuote(c) + " & " + cmd + " changed " + shellQuote(c) + " & wait) 2>&1");
    EXPECT_NE(out.find("uploaded c.txt"), std::string::npos) << out;
    EXPECT_NE(out.find("kept: not a file of the storage folder"), std::string::npos) << out;
    EXPECT_EQ(sha256Of(onServer("c.txt")), sha256(original + "c"));
    EXPECT_TRUE(visibleNames(backup).empty());
    EXPECT_EQ(visibleNames(storage), std::vector<std::string>{"meta.plist"});
}

}  // namespace
}  // namespace bhtest
