// The helper peer tests stand on: a missing or unfinished peer fails with a message that
// says what to do, and commands are always bounded.
#include <gtest/gtest.h>

#include <string>

#include "tests/peers/PeerEnv.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using bhpeer::PeerEnv;
using bhpeer::PeerError;

std::string requireMessage(const char* variable) {
    try {
        PeerEnv::require(variable);
    } catch (const PeerError& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(PeerEnv, MissingOrUnfinishedPeersFailClearly) {
    bhtest::TempDir tmp;
    bhtest::writeFile(tmp.sub("log.smbd"), "smbd: could not bind\n");
    bhtest::writeFile(tmp.sub("partial.env"), "DIR=/tmp/x\nLOG_DIR=" + tmp.path() + "\nPORT=1\n");
    const struct {
        const char* what;
        const char* value;  // nullptr: unset
        std::string path;
        std::vector<std::string> mentions;
    } cases[] = {
        {"unset", nullptr, "", {"BH_PEER_TEST_ENV is not set", "ctest"}},
        {"empty", "", "", {"BH_PEER_TEST_ENV is not set"}},
        {"no file", "x", tmp.sub("missing.env"), {tmp.sub("missing.env"), "does not exist", "setup test"}},
        {"not ready", "x", tmp.sub("partial.env"), {"has no READY=1", "smbd: could not bind"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bhtest::EnvGuard guard("BH_PEER_TEST_ENV", c.path.empty() ? c.value : c.path.c_str());
        const std::string message = requireMessage("BH_PEER_TEST_ENV");
        for (const auto& m : c.mentions) EXPECT_NE(message.find(m), std::string::npos) << message;
    }
}

TEST(PeerEnv, ReadsTheLastValueOfEachKey) {
    const PeerEnv env = PeerEnv::parse("PORT=1\n# note\nPORT=4450\r\nHOST=127.0.0.1\nEMPTY=\nnoequals\nA=b=c\n", "t");
    EXPECT_EQ(env.port("PORT"), 4450);
    EXPECT_EQ(env.get("HOST"), "127.0.0.1");
    EXPECT_EQ(env.get("A"), "b=c");
    EXPECT_FALSE(env.has("EMPTY"));
    EXPECT_EQ(env.value("EMPTY", "d"), "");
    EXPECT_EQ(env.value("ABSENT", "d"), "d");
    EXPECT_THROW(env.get("EMPTY"), PeerError);
    EXPECT_THROW(env.get("noequals"), PeerError);
}

TEST(PeerEnv, RejectsPortsOutOfRange) {
    for (const char* text : {"PORT=0", "PORT=65536", "PORT=99999999999", "PORT=44a", "PORT=-1"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(PeerEnv::parse(text, "t").port("PORT"), PeerError);
    }
    EXPECT_EQ(PeerEnv::parse("PORT=65535", "t").port("PORT"), 65535);
}

TEST(PeerEnv, RunCommandKeepsOutputAndExitCode) {
    const auto r = bhpeer::runCommand({"sh", "-c", "echo out; echo err >&2; exit 3"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_FALSE(r.timedOut);
    EXPECT_NE(r.output.find("out\n"), std::string::npos);
    EXPECT_NE(r.output.find("err\n"), std::string::npos);
    const auto missing = bhpeer::runCommand({"no-such-program-here"});
    EXPECT_NE(missing.exitCode, 0);
}

TEST(PeerEnv, RunCommandEndsWhatOutlivesItsTime) {
    // The shell's child holds the pipe too; both belong to the group that is killed.
    const auto r = bhpeer::runCommand({"sh", "-c", "sleep 60 & sleep 60"}, 300);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.exitCode, -1);
}

}  // namespace
