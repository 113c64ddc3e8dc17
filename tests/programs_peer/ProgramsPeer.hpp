#pragma once
// The programs over a private container against a real server: connections saved with
// `bhstore add` (the password through a file on stdin, never on a command line), the discovery
// scan off, each case in a folder of its own on the server.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/extensions/document/ExtFixture.hpp"
#include "tests/peers/PeerEnv.hpp"
#include "tests/support/Tmux.hpp"

namespace bhtest {

const std::string kPrograms = BH_PROGRAMS_DIR;

inline std::string caseName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "-" + info->name() + "-" + std::to_string(::getpid());
}

// A folder of the server's tree made for one case, owned by the server's account.
inline std::string serverFolder(const std::string& root, const std::string& rel, const std::string& owner) {
    const std::string path = root + "/" + rel;
    std::filesystem::create_directories(path);
    runShell("chown -R " + shellQuote(owner) + " " + shellQuote(root + "/" + rel.substr(0, rel.find('/'))));
    return path;
}

class ProgramsPeer : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(layout.container + "/myDoc");
        writeFile(layout.container + "/myDoc/pref.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                  "<key>Enable Network Discovery</key><false/></dict></plist>\n");
    }

    // Saves a connection of TYPE (smb, ftp, webdav) with the id and the server's password (or
    // PASSWORD); fails the case when bhstore does.
    void addConnection(const std::string& type, const std::string& id, const std::string& name, const std::string& address,
                       const bhpeer::PeerEnv& env, const std::string& password = "") {
        const std::string pw = layout.dir.sub("pw");
        writeFile(pw, (password.empty() ? env.get("PASSWORD") : password) + "\n");
        ::chmod(pw.c_str(), 0600);
        const std::string out = runShell(env_() + kPrograms + "/bhstore add " + type + " --id " + id + " --name " +
                                         shellQuote(name) + " --address " + shellQuote(address) + " --user " +
                                         shellQuote(env.get("USER")) + " --password < " + shellQuote(pw) + " 2>&1; echo EXIT=$?");
        std::filesystem::remove(pw);
        ASSERT_NE(out.find("EXIT=0"), std::string::npos) << out;
        ASSERT_EQ(out.find(env.get("PASSWORD")), std::string::npos) << "the password was shown";
    }

    // A folder SUB of this case's own folder on an FTP server, owned by OWNER (the account by
    // default), and a connection ID rooted at the case's folder; the folder's path.
    std::string ftpCase(const bhpeer::PeerEnv& env, const std::string& sub, const std::string& id, const std::string& name,
                        const std::string& owner = "") {
        const std::string base = caseName();
        const std::string path = serverFolder(env.get("ROOT"), base + "/" + sub, owner.empty() ? env.get("USER") : owner);
        addConnection("ftp", id, name, "127.0.0.1:" + env.get("PORT") + "/" + base, env);
        return path;
    }

    // A file NAME holding BYTES in this case's own folder of the Samba share, owned by the
    // account; the file's path.
    std::string sambaCaseFile(const bhpeer::PeerEnv& env, const std::string& name, const std::string& bytes) {
        const std::string path = serverFolder(env.get("SHARE_DIR"), caseName(), env.get("USER")) + "/" + name;
        writeFile(path, bytes);
        runShell("chown " + shellQuote(env.get("USER")) + " " + shellQuote(path));
        return path;
    }

    std::string env_(const std::string& extra = "") const {
        return "env BRAMBLEHOUSE_CONTAINER=" + shellQuote(layout.container) + " BRAMBLEHOUSE_SANDBOX=" +
               shellQuote(layout.sandbox) + " TZ=UTC " + extra + " ";
    }
    // A program of the build on a script; its output and "EXIT=<code>" at the end.
    std::string runScript(const std::string& program, const std::string& script, const std::string& args) {
        const std::string file = layout.dir.sub("script.txt");
        writeFile(file, script);
        return runShell(env_() + kPrograms + "/" + program + " --group " + shellQuote(layout.container) + " --script " +
                        shellQuote(file) + " " + args + " </dev/null 2>&1; echo EXIT=$?");
    }
    std::string backup() const { return layout.container + "/Documents/~Backup"; }

    FolderLayout layout;
    TempDir src;
};

// Lines of a log that contain every one of the words, in the log's order.
inline std::vector<std::string> linesWith(const std::string& path, const std::vector<std::string>& words) {
    std::vector<std::string> out;
    const std::string text = readFile(path);
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        bool all = true;
        for (const auto& w : words) all = all && line.find(w) != std::string::npos;
        if (all) out.push_back(line);
        at = end + 1;
    }
    return out;
}

inline std::uintmax_t sizeOr0(const std::string& path) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(path, ec);
    return ec ? 0 : n;
}

}  // namespace bhtest
