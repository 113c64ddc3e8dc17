#pragma once
// A scripted SMB1 server for the connection, negotiate and session tests: it answers NEGOTIATE,
// SESSION_SETUP_ANDX (non-extended, or NTLMSSP with a canned CHALLENGE), TREE_CONNECT_ANDX
// (also chained behind a session setup), TREE_DISCONNECT, LOGOFF_ANDX, ECHO, CHECK_DIRECTORY
// and TRANS2 GET_DFS_REFERRAL as the options say, and records every message. It can give what
// Samba cannot: share-level security, no encrypted passwords, any dialect index, any status.
// Strings go out in the OEM set (the server offers no Unicode unless told).
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/smb/smb_fixture_server.hpp"

namespace smbmini {

using Bytes = smbfixture::Bytes;

struct Options {
    int dialectIndex = 0;
    int securityMode = 0x03;  // user level, encrypted passwords
    bool extendedSecurity = false;
    bool unicode = false;  // CAP_UNICODE offered (the domain name then goes out in UTF-16LE)
    int maxMpxCount = 50;
    std::uint32_t maxBufferSize = 16644;
    std::uint32_t extraCapabilities = 0;
    Bytes challenge = {1, 2, 3, 4, 5, 6, 7, 8};
    std::string domain = "TESTGRP";
    std::uint32_t setupStatus = 0;  // of the last (or only) session setup answer
    std::uint32_t treeStatus = 0;
    std::string service = "A:";
    bool shareInDfs = false;
    std::uint32_t checkDirectoryStatus = 0;
    // TRANS2 GET_DFS_REFERRAL: this status, or (0) the referrals below.
    std::uint32_t referralStatus = 0;
    std::vector<std::string> referralNodes;  // "\server\share[\path]" each
    int pathConsumed = 0;
    int withhold = -1;  // a command that is never answered
    bool corruptChallenge = false;  // the NTLMSSP CHALLENGE is not one
};

inline void put16(Bytes& b, std::size_t at, int v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// The CHALLENGE message of NTLMSSP: no target name, no target information.
inline Bytes challengeMessage(bool corrupt) {
    Bytes m = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 2, 0, 0, 0};
    for (int i = 0; i < 8; ++i) m.push_back(0);               // target name buffer (empty, offset 0)
    for (std::uint8_t b : {0x01, 0x02, 0x08, 0x00}) m.push_back(b);  // UNICODE | NTLM | NTLM2
    for (int i = 0; i < 8; ++i) m.push_back(static_cast<std::uint8_t>(0x11 * (i + 1)));
    for (int i = 0; i < 16; ++i) m.push_back(0);  // context, target information buffer
    put16(m, 16, 48);
    if (corrupt) m[0] = 'X';
    return m;
}

class Server {
public:
    explicit Server(Options options = {})
        : options_(std::move(options)), server_([this](smbfixture::Peer& p, int) { run(p); }) {}

    int port() const { return server_.port(); }
    int accepted() const { return server_.accepted(); }
    Options& options() { return options_; }

    std::vector<Bytes> received(int command) const {
        std::lock_guard<std::mutex> g(m_);
        std::vector<Bytes> out;
        for (const Bytes& b : log_)
            if (smbfixture::commandOf(b) == command) out.push_back(b);
        return out;
    }
    int count(int command) const { return static_cast<int>(received(command).size()); }
    std::vector<Bytes> all() const {
        std::lock_guard<std::mutex> g(m_);
        return log_;
    }
    // Bounded wait until `n` messages of a command came in.
    bool waitFor(int command, int n, int timeoutMs = 5000) const {
        return nettestWait([&] { return count(command) >= n; }, timeoutMs);
    }
    bool waitClosed(int timeoutMs = 5000) const {
        return nettestWait([&] { return closed_.load() > 0; }, timeoutMs);
    }

    static constexpr int kUid = 100;
    static constexpr int kTid = 7;

private:
    template <class P>
    static bool nettestWait(P pred, int timeoutMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    int flags2() const { return 0x4801 | (options_.unicode ? 0x8000 : 0); }

    smbtest::Frame header(const Bytes& req, std::uint32_t status, int uid = 0, int tid = 0) const {
        return smbtest::Frame(smbfixture::commandOf(req), status, 0x98, flags2(), tid, 0, uid,
                              smbfixture::midOf(req));
    }

    Bytes negotiate(const Bytes& req) const {
        smbtest::Frame f = header(req, 0);
        if (options_.dialectIndex > 10) {
            f.u8(1).u16(options_.dialectIndex).u16(0);
            return f.b;
        }
        std::uint32_t caps = 0x0000D3FCu & ~0x4u;  // Samba-like, without Unicode
        if (options_.unicode) caps |= 0x4;
        if (options_.extendedSecurity) caps |= 0x80000000u;
        caps |= options_.extraCapabilities;
        f.u8(17).u16(options_.dialectIndex).u8(options_.securityMode).u16(options_.maxMpxCount).u16(1);
        f.u32(options_.maxBufferSize).u32(65536).u32(0x1234).u32(caps);
        // 2024-01-02 03:04:05 UTC as FILETIME.
        const std::uint64_t ft = (1704164645ULL + 11644473600ULL) * 10000000ULL;
        f.u32(static_cast<std::uint32_t>(ft)).u32(static_cast<std::uint32_t>(ft >> 32)).u16(0);
        if (options_.extendedSecurity) {
            f.u8(0);
            f.u16(16);
            for (int i = 0; i < 16; ++i) f.u8(0xA0 + i);
            return f.b;
        }
        f.u8(static_cast<int>(options_.challenge.size()));
        Bytes bytes = options_.challenge;
        for (char c : options_.domain) {
            bytes.push_back(static_cast<std::uint8_t>(c));
            if (options_.unicode) bytes.push_back(0);
        }
        bytes.push_back(0);
        if (options_.unicode) bytes.push_back(0);
        f.u16(static_cast<int>(bytes.size())).raw(bytes);
        return f.b;
    }

    // The tree connect answer's own part (word count onwards), AndX block first.
    Bytes treeConnectBody(std::uint32_t status) const {
        smbtest::Frame f(0, 0);
        f.b.clear();
        if (status != 0) {
            f.u8(0).u16(0);
            return f.b;
        }
        f.u8(3).u8(0xFF).u8(0).u16(0).u16(0x01 | (options_.shareInDfs ? 0x02 : 0));
        Bytes bytes(options_.service.begin(), options_.service.end());
        bytes.push_back(0);
        for (char c : std::string("NTFS")) bytes.push_back(static_cast<std::uint8_t>(c));
        bytes.push_back(0);
        f.u16(static_cast<int>(bytes.size())).raw(bytes);
        return f.b;
    }

    Bytes sessionSetup(const Bytes& req) {
        const int wc = smbfixture::wordCountOf(req);
        const int andxCommand = req.size() > 33 ? req[33] : 0xFF;
        const bool extended = wc == 12;
        std::uint32_t status = options_.setupStatus;
        Bytes blob;
        if (extended && ++ntlmsspRound_ % 2 == 1) {
            status = 0xC0000016u;  // more processing required
            blob = challengeMessage(options_.corruptChallenge);
        }
        const bool chainTree = status == 0 && andxCommand == 0x75;
        smbtest::Frame f = header(req, status, status == 0 || status == 0xC0000016u ? kUid : 0,
                                  chainTree ? kTid : 0);
        if (status != 0 && status != 0xC0000016u) {
            f.u8(0).u16(0);
            return f.b;
        }
        const std::size_t wcAt = f.b.size();
        f.u8(extended ? 4 : 3).u8(chainTree ? 0x75 : 0xFF).u8(0).u16(0).u16(0);
        if (extended) f.u16(static_cast<int>(blob.size()));
        Bytes bytes = blob;
        for (const char* s : {"Unix", "Samba"}) {
            for (const char* p = s; *p; ++p) bytes.push_back(static_cast<std::uint8_t>(*p));
            bytes.push_back(0);
        }
        if (!extended) {
            for (char c : options_.domain) bytes.push_back(static_cast<std::uint8_t>(c));
            bytes.push_back(0);
        }
        f.u16(static_cast<int>(bytes.size())).raw(bytes);
        if (chainTree) {
            put16(f.b, wcAt + 3, static_cast<int>(f.b.size()));  // the chained answer's offset
            f.raw(treeConnectBody(options_.treeStatus));
        }
        return f.b;
    }

    Bytes referral(const Bytes& req) const {
        smbtest::Frame f = header(req, options_.referralStatus, kUid, kTid);
        if (options_.referralStatus != 0) {
            f.u8(0).u16(0);
            return f.b;
        }
        // Data: consumed, count, flags, then version-3 entries of 18 bytes, then their strings.
        const std::size_t n = options_.referralNodes.size();
        Bytes data;
        auto u16 = [&](int v) {
            data.push_back(static_cast<std::uint8_t>(v));
            data.push_back(static_cast<std::uint8_t>(v >> 8));
        };
        u16(options_.pathConsumed);
        u16(static_cast<int>(n));
        u16(0);
        u16(0);
        std::size_t strings = 8 + n * 18;
        std::vector<std::size_t> at;
        for (const std::string& node : options_.referralNodes) {
            at.push_back(strings);
            strings += node.size() + 1;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t start = 8 + i * 18;
            u16(3);
            u16(18);
            u16(0);
            u16(0);
            u16(0);
            u16(600);  // ttl
            u16(static_cast<int>(at[i] - start));
            u16(static_cast<int>(at[i] - start));
            u16(static_cast<int>(at[i] - start));
        }
        for (const std::string& node : options_.referralNodes) {
            data.insert(data.end(), node.begin(), node.end());
            data.push_back(0);
        }
        // Words: 10, no setup; bytes: one pad byte, then the data.
        const int dataOffset = 32 + 1 + 20 + 2 + 1;
        f.u8(10).u16(0).u16(static_cast<int>(data.size())).u16(0).u16(0).u16(dataOffset).u16(0);
        f.u16(static_cast<int>(data.size())).u16(dataOffset).u16(0).u8(0).u8(0);
        f.u16(static_cast<int>(data.size()) + 1).u8(0).raw(data);
        return f.b;
    }

    std::optional<Bytes> answer(const Bytes& req) {
        const int command = smbfixture::commandOf(req);
        if (command == options_.withhold) return std::nullopt;
        switch (command) {
            case 0x72:
                return negotiate(req);
            case 0x73:
                return sessionSetup(req);
            case 0x75: {
                smbtest::Frame f = header(req, options_.treeStatus, kUid, options_.treeStatus == 0 ? kTid : 0);
                f.raw(treeConnectBody(options_.treeStatus));
                return f.b;
            }
            case 0x74: {
                smbtest::Frame f = header(req, 0, kUid);
                f.u8(2).u8(0xFF).u8(0).u16(0).u16(0);
                return f.b;
            }
            case 0x10: {
                smbtest::Frame f = header(req, options_.checkDirectoryStatus, kUid, kTid);
                f.u8(0).u16(0);
                return f.b;
            }
            case 0x32:
                return referral(req);
            case 0x2B:
                return smbfixture::echoReply(req, {});
            default: {
                smbtest::Frame f = header(req, 0);
                f.u8(0).u16(0);
                return f.b;
            }
        }
    }

    void run(smbfixture::Peer& peer) {
        for (;;) {
            const std::optional<Bytes> req = peer.readMessage(10000);
            if (!req) break;
            {
                std::lock_guard<std::mutex> g(m_);
                log_.push_back(*req);
            }
            if (const std::optional<Bytes> reply = answer(*req)) peer.sendMessage(*reply);
        }
        closed_.fetch_add(1);
    }

    Options options_;
    mutable std::mutex m_;
    std::vector<Bytes> log_;
    int ntlmsspRound_ = 0;
    std::atomic<int> closed_{0};
    smbfixture::Server server_;  // last: its scripts end before the rest goes
};

}  // namespace smbmini
