// The Samba peers answer as the tests later rely on: smbclient lists the share over
// SMB1, a hand-built NEGOTIATE gets an SMB1 reply on both ports, and inside the
// namespace nmbd answers a node status and smbd serves the real ports.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/peers/PeerEnv.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using bhpeer::PeerEnv;
using Bytes = std::vector<std::uint8_t>;

const char* const kLoopback = "BH_PEER_SAMBA_ENV";
const char* const kNamespace = "BH_PEER_SAMBA_NETNS_ENV";
const char* const kStrict = "BH_PEER_SAMBA_STRICT_ENV";

// Names at the top of the folder the share is seeded from.
std::vector<std::string> seededNames() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(std::string(BH_TEST_FIXTURES) + "/peers/samba/share"))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> smbclient(const PeerEnv& env, const std::string& authFile, std::vector<std::string> tail) {
    std::vector<std::string> argv = bhpeer::inNamespace(env);
    for (const std::string& a : {std::string("smbclient"), std::string("-p"), env.get("PORT"), std::string("-A"),
                                 authFile, std::string("--option=clientminprotocol=NT1"),
                                 std::string("--option=clientmaxprotocol=NT1")})
        argv.push_back(a);
    argv.insert(argv.end(), tail.begin(), tail.end());
    return argv;
}

std::string diagnose(const PeerEnv& env, const bhpeer::CommandResult& r) {
    return "exit " + std::to_string(r.exitCode) + (r.timedOut ? " (timed out)" : "") + ", output:\n" + r.output +
           "\nserver logs:\n" + env.logs();
}

void expectListsSeededFiles(const PeerEnv& env) {
    const auto r = bhpeer::runCommand(
        smbclient(env, env.get("AUTH_FILE"), {"//" + env.get("HOST") + "/" + env.get("SHARE"), "-c", "ls"}));
    ASSERT_EQ(r.exitCode, 0) << diagnose(env, r);
    for (const auto& name : seededNames())
        EXPECT_NE(r.output.find("  " + name + " "), std::string::npos) << name << " missing in:\n" << r.output;
}

// --- SMB1 over a TCP session, built by hand -------------------------------------------

std::uint16_t le16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b.at(at) | b.at(at + 1) << 8); }
std::uint32_t le32(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(le16(b, at)) | static_cast<std::uint32_t>(le16(b, at + 2)) << 16;
}

// A session message: type 0x00 and a 17-bit length.
Bytes sessionMessage(const Bytes& smb) {
    Bytes out = {0x00, static_cast<std::uint8_t>(smb.size() >> 16 & 0x01), static_cast<std::uint8_t>(smb.size() >> 8),
                 static_cast<std::uint8_t>(smb.size())};
    out.insert(out.end(), smb.begin(), smb.end());
    return out;
}

// SMB_COM_NEGOTIATE offering only "NT LM 0.12".
Bytes negotiateRequest() {
    const auto pid = static_cast<std::uint16_t>(::getpid());
    Bytes smb = {0xFF, 'S', 'M', 'B', 0x72,           // protocol, command
                 0, 0, 0, 0,                           // status
                 0x18,                                 // flags: caseless, canonical paths
                 0x01, 0x40,                           // flags2: long names, NT status codes
                 0, 0,                                 // PID high
                 0, 0, 0, 0, 0, 0, 0, 0,               // security features
                 0, 0,                                 // reserved
                 0, 0,                                 // TID
                 static_cast<std::uint8_t>(pid), static_cast<std::uint8_t>(pid >> 8),
                 0, 0,                                 // UID
                 1, 0};                                // MID
    const std::string dialect = "NT LM 0.12";
    Bytes data = {0x02};
    data.insert(data.end(), dialect.begin(), dialect.end());
    data.push_back(0);
    smb.push_back(0);  // WordCount
    smb.push_back(static_cast<std::uint8_t>(data.size()));
    smb.push_back(static_cast<std::uint8_t>(data.size() >> 8));
    smb.insert(smb.end(), data.begin(), data.end());
    return sessionMessage(smb);
}

// The first-level encoding of a NetBIOS name, with its length byte and the empty scope.
Bytes encodedName(std::string name, std::uint8_t suffix) {
    name.resize(15, ' ');
    name.push_back(static_cast<char>(suffix));
    Bytes out = {0x20};
    for (unsigned char c : name) {
        out.push_back(static_cast<std::uint8_t>('A' + (c >> 4)));
        out.push_back(static_cast<std::uint8_t>('A' + (c & 0x0F)));
    }
    out.push_back(0);
    return out;
}

Bytes sessionRequest(const std::string& called) {
    Bytes body = encodedName(called, 0x20);
    const Bytes calling = encodedName("BHPEERTEST", 0x00);
    body.insert(body.end(), calling.begin(), calling.end());
    Bytes out = {0x81, 0, 0, static_cast<std::uint8_t>(body.size())};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Reads one session message and returns its SMB part.
Bytes readSessionMessage(int fd) {
    const Bytes head = bhpeer::receiveExactly(fd, 4);
    if (head[0] != 0x00) throw bhpeer::PeerError("session message type " + std::to_string(head[0]));
    const std::size_t length = static_cast<std::size_t>(head[1] & 0x01) << 16 | head[2] << 8 | head[3];
    return bhpeer::receiveExactly(fd, length);
}

struct Negotiated {
    std::uint8_t securityMode = 0;
    std::uint32_t maxBufferSize = 0;
};

class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() { ::close(fd_); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

void negotiate(const PeerEnv& env, int port, bool sessionRequestFirst, Negotiated& out) {
    SCOPED_TRACE(env.get("HOST") + ":" + std::to_string(port));
    Socket s(bhpeer::connectTcp(env.get("HOST"), port));
    if (sessionRequestFirst) {
        bhpeer::sendAll(s.fd(), sessionRequest(env.get("NETBIOS_NAME")));
        const Bytes reply = bhpeer::receiveExactly(s.fd(), 4);
        ASSERT_EQ(reply[0], 0x82) << "no positive session response";
        ASSERT_EQ(reply[3], 0);
    }
    bhpeer::sendAll(s.fd(), negotiateRequest());
    const Bytes smb = readSessionMessage(s.fd());
    ASSERT_GE(smb.size(), 32u + 1 + 17 * 2 + 2);
    EXPECT_EQ(smb[0], 0xFF);
    EXPECT_EQ(smb[1], 'S');
    EXPECT_EQ(smb[2], 'M');
    EXPECT_EQ(smb[3], 'B');
    EXPECT_EQ(smb[4], 0x72);
    EXPECT_EQ(le32(smb, 5), 0u) << "NT status";
    EXPECT_NE(smb[9] & 0x80, 0) << "reply flag";
    const Bytes request = negotiateRequest();
    EXPECT_EQ(le16(smb, 26), le16(request, 4 + 26)) << "PID echoed";
    EXPECT_EQ(le16(smb, 30), le16(request, 4 + 30)) << "MID echoed";
    ASSERT_EQ(smb[32], 17) << "NT LM 0.12 replies carry 17 words";
    EXPECT_EQ(le16(smb, 33), 0) << "the only dialect offered was chosen";
    out.securityMode = smb[35];
    out.maxBufferSize = le32(smb, 40);
}

// --- loopback --------------------------------------------------------------------------

TEST(SambaLoopback, SmbclientListsTheSeededFiles) {
    const PeerEnv env = PeerEnv::require(kLoopback);
    EXPECT_EQ(env.get("HOST"), "127.0.0.1");
    expectListsSeededFiles(env);
}

TEST(SambaLoopback, RefusesWrongCredentials) {
    const PeerEnv env = PeerEnv::require(kLoopback);
    bhtest::TempDir tmp;
    const struct {
        const char* what;
        std::string user, password;
    } cases[] = {
        {"wrong password", env.get("USER"), env.get("PASSWORD") + "x"},
        {"unknown user", "nosuchuser", env.get("PASSWORD")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string auth = tmp.sub("auth");
        bhtest::writeFile(auth, "username = " + c.user + "\npassword = " + c.password + "\n");
        const auto r = bhpeer::runCommand(
            smbclient(env, auth, {"//" + env.get("HOST") + "/" + env.get("SHARE"), "-c", "ls"}));
        EXPECT_NE(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find("NT_STATUS_LOGON_FAILURE"), std::string::npos) << r.output;
    }
}

TEST(SambaLoopback, AnswersHandBuiltNegotiateOnBothPorts) {
    const PeerEnv env = PeerEnv::require(kLoopback);
    ASSERT_NE(env.port("PORT"), env.port("NBSS_PORT"));
    Negotiated direct, nbss;
    ASSERT_NO_FATAL_FAILURE(negotiate(env, env.port("PORT"), false, direct)) << env.logs();
    ASSERT_NO_FATAL_FAILURE(negotiate(env, env.port("NBSS_PORT"), true, nbss)) << env.logs();
}

// The variant fixture shows that options reach smbd: signing required and a large buffer.
TEST(SambaVariants, ChangeTheNegotiatedParameters) {
    const struct {
        const char* variable;
        bool signingRequired;
        std::uint32_t maxBuffer;
    } cases[] = {
        {kLoopback, false, 16644},  // Samba's default max xmit
        {kStrict, true, 65535},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable);
        const PeerEnv env = PeerEnv::require(c.variable);
        Negotiated n;
        ASSERT_NO_FATAL_FAILURE(negotiate(env, env.port("PORT"), false, n));
        EXPECT_EQ((n.securityMode & 0x08) != 0, c.signingRequired) << "security mode " << int(n.securityMode);
        EXPECT_EQ(n.maxBufferSize, c.maxBuffer);
    }
}

// --- network namespace -------------------------------------------------------------------

TEST(SambaNamespace, NmblookupGetsTheServerNames) {
    const PeerEnv env = PeerEnv::require(kNamespace);
    auto argv = bhpeer::inNamespace(env);
    ASSERT_FALSE(argv.empty());
    argv.insert(argv.end(), {"nmblookup", "-A", env.get("HOST")});
    const auto r = bhpeer::runCommand(argv);
    ASSERT_EQ(r.exitCode, 0) << diagnose(env, r);
    const std::string name = env.get("NETBIOS_NAME"), group = env.get("WORKGROUP");
    for (const auto& pattern : {"\\n\\s*" + name + "\\s+<00>\\s+-\\s+B\\s+<ACTIVE>",
                                "\\n\\s*" + name + "\\s+<20>\\s+-\\s+B\\s+<ACTIVE>",
                                "\\n\\s*" + group + "\\s+<00>\\s+-\\s+<GROUP>\\s+B\\s+<ACTIVE>"})
        EXPECT_TRUE(std::regex_search(r.output, std::regex(pattern))) << pattern << " not in:\n" << r.output;
}

TEST(SambaNamespace, SmbclientListsTheShareOnPort445) {
    const PeerEnv env = PeerEnv::require(kNamespace);
    ASSERT_EQ(env.port("PORT"), 445);
    const auto r = bhpeer::runCommand(smbclient(env, env.get("AUTH_FILE"), {"-g", "-L", "//" + env.get("HOST")}));
    ASSERT_EQ(r.exitCode, 0) << diagnose(env, r);
    EXPECT_NE(r.output.find("Disk|" + env.get("SHARE") + "|"), std::string::npos) << r.output;
    expectListsSeededFiles(env);
}

// A test program can enter the namespace itself and talk to the real ports.
TEST(SambaNamespace, AnswersNegotiateOnTheRealPortsFromInside) {
    const PeerEnv env = PeerEnv::require(kNamespace);
    env.enterNamespace();
    Negotiated direct, nbss;
    ASSERT_NO_FATAL_FAILURE(negotiate(env, 445, false, direct)) << env.logs();
    ASSERT_NO_FATAL_FAILURE(negotiate(env, 139, true, nbss)) << env.logs();
}

}  // namespace
