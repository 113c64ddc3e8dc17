// bhpick as a person uses it against Samba: started in a tmux pane over a container whose SMB
// connection was saved with bhstore (a stale password), driven with send-keys and read with
// capture-pane: the share asks for a login, "Save & Login" lists it, and the file picked lands
// byte-identical in "~Backup".
#include <cstdlib>
#include <sstream>

#include "core/DBManager.hpp"
#include "core/ServerInfoService.hpp"
#include "tests/programs_peer/ProgramsPeer.hpp"

namespace bhtest {
namespace {

using bhpeer::PeerEnv;

// The number of the last row on the screen whose line holds the text; 0 when none does.
int rowNumber(const std::string& screen, const std::string& text) {
    std::istringstream in(screen);
    int found = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find(text) != std::string::npos) {
            const int n = std::atoi(line.c_str());
            if (n > 0) found = n;
        }
    return found;
}

class PickerSambaTerminal : public ProgramsPeer {
protected:
    // Waits for the row showing TEXT and touches it.
    void touchRow(const std::string& text) {
        ASSERT_TRUE(tmux.waitFor(text, std::chrono::seconds(30))) << tmux.capture();
        const int n = rowNumber(tmux.capture(), text);
        ASSERT_GT(n, 0) << tmux.capture();
        tmux.type(std::to_string(n));
    }
    Tmux tmux{"pickpeer"};
};

TEST_F(PickerSambaTerminal, LogInAtTheShareAndPickAFileIntoBackup) {
    const PeerEnv env = PeerEnv::require("BH_PEER_PROGRAMS_SAMBA_ENV");
    const std::string base = caseName();
    const std::string bytes = randomBytes(1300 * 1024 + 5, 31);
    runShell("touch -d '2024-03-05 14:07:30 UTC' " + shellQuote(sambaCaseFile(env, "scan.raw", bytes)));
    const std::string stale = "stale-pw-" + std::to_string(::getpid());
    addConnection("smb", "nas-tty", "Terminal NAS", "127.0.0.1:" + env.get("PORT"), env, stale);

    tmux.start("trap '' INT; " + env_() + kPrograms + "/bhpick --group " + shellQuote(layout.container) +
               "; echo EXIT=$?; sleep 60");
    ASSERT_TRUE(tmux.waitFor("== Bramblehouse ==")) << tmux.capture();
    touchRow("Terminal NAS");
    // The server's shares, then the share itself refuses the stale password.
    touchRow(" " + env.get("SHARE") + " >");
    ASSERT_TRUE(tmux.waitFor("-- Login --  Permission Denied", std::chrono::seconds(30))) << tmux.capture();
    ASSERT_TRUE(tmux.waitFor("[" + env.get("USER") + "]:")) << tmux.capture();
    tmux.type("");  // Enter keeps the saved user
    ASSERT_TRUE(tmux.waitFor("(hidden; Enter keeps the saved one):")) << tmux.capture();
    tmux.type(env.get("PASSWORD"));
    ASSERT_TRUE(tmux.waitFor("action>")) << tmux.capture();
    ASSERT_NE(tmux.capture().find("2 Save & Login"), std::string::npos) << tmux.capture();
    tmux.type("2");
    touchRow(" " + base + " >");
    // The row shows the file's own date (the program runs in UTC) and size.
    ASSERT_TRUE(tmux.waitFor("Mar 5, 2024, 2:07 PM  1.27 MB")) << tmux.capture();
    touchRow(" scan.raw ");
    ASSERT_TRUE(tmux.waitFor("EXIT=0", std::chrono::seconds(60))) << tmux.capture();

    const std::string screen = tmux.capture();
    EXPECT_NE(screen.find("\npicked file " + backup() + "/scan.raw\n"), std::string::npos) << screen;
    EXPECT_EQ(screen.find(env.get("PASSWORD")), std::string::npos) << "the password was shown";
    EXPECT_EQ(screen.find(stale), std::string::npos) << "the saved password was shown";
    EXPECT_EQ(sha256Of(backup() + "/scan.raw"), sha256(bytes));
    // The listing after "Save & Login" succeeded, so the new pair is the saved one.
    ASSERT_TRUE(bh::DBManager::sharedDBManager().openDB());
    auto saved = bh::ServerInfoService::sharedServerInfoService().serverInfoWithServerID("nas-tty");
    bh::DBManager::sharedDBManager().closeDB();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->valueForKey("SMB_PASSWORD_KEY_2").value_or(""), env.get("PASSWORD"));
}

}  // namespace
}  // namespace bhtest
