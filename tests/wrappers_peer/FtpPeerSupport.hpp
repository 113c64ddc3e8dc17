/*
 * Drives a bh::FtpWrapper against the server described by a PeerEnv and keeps the outcome for a
 * test to check. A test builds a connection, attaches a Recorder to a wrapper, starts an operation
 * and pumps the queue until the matching counter moves; listSync bypasses the recorder and returns
 * its listing directly. Building a connection or a work path goes through container(), whose first
 * call sets process-wide environment variables, so code that reads them has to run after it. The
 * other helpers create and inspect local files and look through listings.
 */
#pragma once
// What the FTP-family peer tests share: a private container, connection records for a peer,
// a delegate that records every report, and waits that pump the main queue.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/ServerInfo.hpp"
#include "core/TlsTrust.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "tests/peers/PeerEnv.hpp"
#include "wrappers/ftp/FtpWrapper.hpp"

namespace ftppeer {

using bhpeer::PeerEnv;

// One container and sandbox for the test process, so known hosts, caches and "Documents" are ours.
inline const std::string& container() {
    // The static initialiser runs once, even with several threads calling, so later calls return
    // the same directory and leave the environment alone.
    static const std::string dir = [] {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/bhftp-peertest.XXXXXX";
        std::string d = ::mkdtemp(tmpl);
        ::setenv("BRAMBLEHOUSE_CONTAINER", (d + "/group").c_str(), 1);
        ::setenv("BRAMBLEHOUSE_SANDBOX", (d + "/sandbox").c_str(), 1);
        ::setenv("TZ", "UTC", 1);
        std::filesystem::create_directories(d + "/group/Documents");
        std::filesystem::create_directories(d + "/sandbox");
        std::filesystem::create_directories(d + "/work");
        return d;
    }();
    return dir;
}

// Trust the peer's own CA (or, with none, the system store only).
inline void trustCa(const char* caFile) {
    if (caFile) bh::TlsTrust::setExtraCAFile(std::string(caFile));
    else bh::TlsTrust::setExtraCAFile(std::nullopt);
}

inline std::string work(const std::string& name) { return container() + "/work/" + name; }

inline std::string uniqueId(const std::string& stem) {
    static std::atomic<int> n{0};
    std::random_device rd;
    // The pid separates processes and the atomic counter separates calls within one, giving for
    // example "ftp-4242-1-90311"; the random tail helps when a pid comes round again.
    return stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(++n) + "-" + std::to_string(rd() % 100000);
}

// A file that can't be opened reads as an empty string, so the result alone doesn't tell a missing
// file from an empty one.
inline std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void writeAll(const std::string& path, const std::string& data) {
    // Replaces any previous content. The temporary stream is destroyed at the end of the
    // statement, which flushes and closes the file before the function returns.
    std::ofstream(path, std::ios::binary) << data;
}

inline std::string randomBytes(std::size_t n) {
    // The seed depends on the size alone, so equal sizes give equal bytes; use different sizes
    // where two files must differ.
    std::mt19937 g(static_cast<unsigned>(n * 2654435761u));
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(g() & 0xFF);
    return s;
}

// Counts matching lines, not occurrences: a line holding the needle twice adds one. A file that
// can't be opened gives 0.
inline std::size_t countLines(const std::string& path, const std::string& needle) {
    std::ifstream in(path);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find(needle) != std::string::npos) ++n;
    return n;
}

// A saved FTP-family connection to the peer. Each call makes a new serverID (its own pooled
// sessions) unless one is given.
inline std::shared_ptr<bh::ServerInfo> connection(const PeerEnv& env, bh::ServerInfo::Props extra = {},
                                                  std::string id = {}, const std::string& path = {}) {
    container();
    auto info = std::make_shared<bh::ServerInfo>();
    info->setServerID(id.empty() ? uniqueId("ftp") : id);
    info->setProtocolType(7);
    info->setDisplayName("peer");
    // The path is appended straight after the port, so it needs its own leading slash: host
    // "localhost", port "2121" and "/pub" give "localhost:2121/pub".
    bh::ServerInfo::Props p{{"SMB_SERVER_ADDR_KEY", env.get("HOST") + ":" + env.get("PORT") + path}};
    if (env.has("USER")) p["SMB_USER_NAME_KEY"] = env.get("USER");
    if (env.has("PASSWORD")) p["SMB_PASSWORD_KEY_2"] = env.get("PASSWORD");
    // Applied after the peer's own values so that a test can override them. An empty value removes
    // the key: {"SMB_PASSWORD_KEY_2", ""} gives a record with no password entry even when the peer
    // has one.
    for (auto& [k, v] : extra) {
        if (v.empty()) p.erase(k);
        else p[k] = v;
    }
    info->setProps(p);
    return info;
}

// Records every report; all callbacks implemented.
class Recorder : public bh::WrapperPorxyDelegate {
public:
    bool respondsToCallback(bh::WrapperCallback) const override { return true; }

    void didListDirectory(const std::optional<bh::MetadataList>& c, const bh::OptionalError& e) override {
        // Result, error and counter change under one lock, as in the other callbacks, so a reader
        // holding m who sees the new count also sees the result that belongs to it.
        std::lock_guard l(m);
        listed = c;
        listError = e;
        ++lists;
    }
    void didDownloadFileAtPath(const std::optional<std::string>& p, const bh::OptionalError& e) override {
        std::lock_guard l(m);
        downloadPath = p;
        downloadError = e;
        ++downloads;
    }
    void didUploadFileAtPath(const std::optional<std::string>& p, const bh::OptionalError& e) override {
        std::lock_guard l(m);
        uploadPath = p;
        uploadError = e;
        ++uploads;
    }
    void downloadProgress(std::int64_t d, std::int64_t t) override {
        std::lock_guard l(m);
        // Uploads and downloads append to the same list, so a test that runs both on one recorder
        // gets their pairs mixed.
        progress.emplace_back(d, t);
    }
    void uploadProgress(std::int64_t d, std::int64_t t) override {
        std::lock_guard l(m);
        progress.emplace_back(d, t);
    }
    void didLoadSearchWithContents(const bh::MetadataList& c, std::int32_t state, const bh::OptionalError&) override {
        std::lock_guard l(m);
        searchStates.push_back(state);
        // Names pile up across batches and searches, whereas the listing callback replaces its
        // previous result.
        for (const auto& x : c) searchNames.push_back(x->name);
    }
    void didCreateFolder(const std::optional<std::string>& p, const bh::OptionalError& e) override {
        std::lock_guard l(m);
        created = p;
        createError = e;
        ++creates;
    }
    void didDeletePath(const std::optional<bh::MetadataList>&, const bh::OptionalError& e) override {
        std::lock_guard l(m);
        deleteError = e;
        ++deletes;
    }
    void didMoveFrom(const bh::BHMetadataPtr&, const bh::BHMetadataPtr&, const bh::OptionalError& e) override {
        std::lock_guard l(m);
        moveError = e;
        ++moves;
    }
    void didRenameFrom(const bh::BHMetadataPtr&, const bh::BHMetadataPtr&, const bh::OptionalError& e) override {
        std::lock_guard l(m);
        renameError = e;
        ++renames;
    }

    // Mutable so that const readers can lock it too. It isn't recursive: don't hold it while
    // pumping the queue, or a callback delivered there will block on it.
    mutable std::mutex m;
    int lists = 0, downloads = 0, uploads = 0, creates = 0, deletes = 0, moves = 0, renames = 0;
    std::optional<bh::MetadataList> listed;
    bh::OptionalError listError, downloadError, uploadError, createError, deleteError, moveError, renameError;
    std::optional<std::string> downloadPath, uploadPath, created;
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    std::vector<std::int32_t> searchStates;
    std::vector<std::string> searchNames;
};

// Pumps the main queue until the condition holds or the time is up.
inline bool waitFor(const std::function<bool()>& done, double seconds = 30) {
    return platform::dispatch::runUntil(done, platform::dispatch::fromSeconds(seconds));
}

inline std::shared_ptr<bh::FtpWrapper> wrapperFor(const std::shared_ptr<bh::ServerInfo>& info,
                                                  const std::shared_ptr<Recorder>& rec) {
    auto w = std::make_shared<bh::FtpWrapper>(info);
    // Attached before the wrapper is handed out, so the recorder is in place for whatever the
    // caller starts.
    w->setDelegate(rec);
    return w;
}

inline bh::BHMetadataPtr record(const std::string& path, bool dir = false) {
    auto m = bh::BHMetadata::initWithPath(path);
    m->isDir = dir;
    // The same protocol type that connection() sets.
    m->protocolType = 7;
    return m;
}

inline bh::MetadataList listSync(const std::shared_ptr<bh::FtpWrapper>& w, const std::string& path,
                                 bh::OptionalError& err) {
    // A missing listing becomes an empty one, so check err to tell a failure from an empty
    // directory.
    return w->contentsOfDirectoryAtPathSync(record(path, true), err).value_or(bh::MetadataList{});
}

// Returns the first entry whose name matches exactly, or null when there is none, so check it
// before dereferencing.
inline const bh::BHMetadataPtr find(const bh::MetadataList& l, const std::string& name) {
    for (const auto& m : l)
        if (m->name == name) return m;
    return nullptr;
}

inline std::string names(const bh::MetadataList& l) {
    std::string s;
    // Directories get a slash and each entry ends in a space: a folder "docs" and a file "a.txt"
    // give "docs/ a.txt ".
    for (const auto& m : l) s += m->name + (m->isDir ? "/ " : " ");
    return s;
}

}  // namespace ftppeer
