// Faults of the smbd child that serves the test's connection (found as the child of the
// peer's smbd that appeared with the connection): stopped, the read fails with the time-out
// within the response time-out, without hanging; killed mid-read or mid-write, the stream reports the broken
// transport and the next request connects again. One case at a time against a peer of its own.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "smb/file/CifsFileInputStream.hpp"
#include "smb/file/CifsFileOutputStream.hpp"
#include "smb/status/CifsException.hpp"
#include "smb/status/CifsTimeOutException.hpp"
#include "smb/status/TransportException.hpp"
#include "tests/smb_file/FilePeer.hpp"

namespace {

using rivorido::CifsFile;
using rivorido::CifsFileInputStream;
using rivorido::CifsFileOutputStream;
using smbpeer::Bytes;
using smbpeer::FilePeer;
using Clock = std::chrono::steady_clock;

std::set<int> childrenOf(int parent) {
    std::set<int> out;
    DIR* d = ::opendir("/proc");
    if (d == nullptr) return out;
    while (const dirent* e = ::readdir(d)) {
        const int pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        int ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent) out.insert(pid);
    }
    ::closedir(d);
    return out;
}

// The smbd child that appears while `connect` runs.
template <typename F>
int childServing(const FilePeer& peer, F&& connect) {
    const int smbd = std::stoi(peer.env.get("PID"));
    const std::set<int> before = childrenOf(smbd);
    connect();
    for (int i = 0; i < 50; ++i) {
        std::set<int> now = childrenOf(smbd);
        for (int p : before) now.erase(p);
        if (now.size() == 1) return *now.begin();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

struct TimeoutGuard {
    int old = CifsFile::getResponseTimeout();
    explicit TimeoutGuard(int ms) { CifsFile::setResponseTimeout(ms); }
    ~TimeoutGuard() { CifsFile::setResponseTimeout(old); }
};

bool isTransportFailure(const cls::Throwable& e) {
    if (dynamic_cast<const rivorido::util::TransportException*>(&e) != nullptr) return true;
    if (const auto* ce = dynamic_cast<const rivorido::CifsException*>(&e)) {
        return dynamic_cast<const rivorido::util::TransportException*>(ce->getRootCause().get()) != nullptr ||
               dynamic_cast<const cls::io::IOException*>(ce->getRootCause().get()) != nullptr;
    }
    return dynamic_cast<const cls::io::IOException*>(&e) != nullptr;
}

TEST(SambaFileFaults, StoppedServerTimesOutWithinTheResponseTimeout) {
    FilePeer peer("BH_PEER_SAMBA_FILE_FAULTS_ENV", "fault-stop");
    peer.put("stop.bin", smbpeer::pattern(1 << 20, 1));
    TimeoutGuard timeout(2000);
    std::unique_ptr<CifsFileInputStream> in;
    const int child = childServing(peer, [&] { in = std::make_unique<CifsFileInputStream>(peer.file("stop.bin")); });
    ASSERT_GT(child, 0) << peer.env.logs();
    Bytes b(65000);
    ASSERT_EQ(in->read(b), 65000);
    ASSERT_EQ(in->read(b), 65000);  // a run: the next calls' requests go out with it
    ASSERT_EQ(::kill(child, SIGSTOP), 0);
    const auto t0 = Clock::now();
    try {
        // Answers that came before the stop may still be handed out, at most a window of them.
        for (int i = 0; i <= CifsFileInputStream::MAX_IN_FLIGHT; ++i) EXPECT_EQ(in->read(b), 65000);
        ADD_FAILURE() << "read from a stopped server";
    } catch (const rivorido::CifsTimeOutException&) {
    } catch (const cls::Throwable& e) {
        ADD_FAILURE() << "not the time-out: " << e.toString();
    }
    const auto waited = Clock::now() - t0;
    ::kill(child, SIGCONT);
    ::kill(child, SIGKILL);
    EXPECT_GE(waited, std::chrono::milliseconds(1500));
    EXPECT_LT(waited, std::chrono::milliseconds(6000));
}

TEST(SambaFileFaults, KilledMidReadReportsTheTransportAndTheNextRequestReconnects) {
    FilePeer peer("BH_PEER_SAMBA_FILE_FAULTS_ENV", "fault-read");
    const Bytes data = smbpeer::pattern(4 << 20, 2);
    peer.put("read.bin", data);
    std::unique_ptr<CifsFileInputStream> in;
    const int child = childServing(peer, [&] { in = std::make_unique<CifsFileInputStream>(peer.file("read.bin")); });
    ASSERT_GT(child, 0) << peer.env.logs();
    Bytes b(65000);
    ASSERT_EQ(in->read(b), 65000);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    const auto t0 = Clock::now();
    try {
        for (int i = 0; i < 64; ++i) in->read(b);
        ADD_FAILURE() << "read on after the server went";
    } catch (const rivorido::CifsTimeOutException& e) {
        ADD_FAILURE() << "a time-out instead of the broken transport: " << e.toString();
    } catch (const cls::Throwable& e) {
        EXPECT_TRUE(isTransportFailure(e)) << e.toString();
    }
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
    CifsFileInputStream again(peer.file("read.bin"));
    Bytes all;
    for (int n; (n = again.read(b)) != -1;) all.insert(all.end(), b.begin(), b.begin() + n);
    EXPECT_EQ(all, data);
}

TEST(SambaFileFaults, KilledMidWriteReportsTheTransportAndTheNextRequestReconnects) {
    FilePeer peer("BH_PEER_SAMBA_FILE_FAULTS_ENV", "fault-write");
    std::unique_ptr<CifsFileOutputStream> out;
    const int child = childServing(peer, [&] { out = std::make_unique<CifsFileOutputStream>(peer.file("write.bin")); });
    ASSERT_GT(child, 0) << peer.env.logs();
    const Bytes chunk = smbpeer::pattern(65000, 3);
    out->write(chunk);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    const auto t0 = Clock::now();
    try {
        for (int i = 0; i < 64; ++i) out->write(chunk);
        ADD_FAILURE() << "wrote on after the server went";
    } catch (const cls::Throwable& e) {
        EXPECT_TRUE(isTransportFailure(e)) << e.toString();
    }
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
    const Bytes data = smbpeer::pattern(300000, 4);
    CifsFileOutputStream again(peer.file("write-again.bin"));
    again.write(data);
    again.close();
    EXPECT_EQ(smbpeer::readDisk(peer.onDisk("write-again.bin")), data);
}

}  // namespace
