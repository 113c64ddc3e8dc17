/*
 * Turns a wrapper's asynchronous callbacks into a list that a test can wait on, and points cloud
 * services at a mock. The delegate's callbacks fill a Report with a kind and the values they were
 * given, and pass it to one locked append; the test then waits for a number of final reports and
 * reads them in order of arrival. The environment and endpoint helpers act in their constructors,
 * so they belong ahead of the wrapper under test. Two small builders make the connection and
 * metadata objects.
 */
#pragma once
// A delegate that records every callback of a cloud wrapper, and waits that pump the main queue.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/BaseWrapper.hpp"
#include "core/ServerInfo.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "tests/support/TempDir.hpp"
#include "wrappers/cloud/CloudEndpoints.hpp"
#include "wrappers/cloud/CloudWrapperSupport.hpp"

namespace bhtest {

// The kind decides which other fields carry something; the rest keep their defaults.
struct Report {
    std::string kind;  // "list", "download", "upload", "create", "delete", "copy", "move", "rename", "search", "link",
                       // "dprogress", "uprogress"
    std::optional<bh::MetadataList> records;
    std::optional<std::string> path;
    // The first string of didLoadStreamableURL; its second goes in path.
    std::optional<std::string> extra;
    bh::OptionalError error;
    std::int64_t done = 0, total = 0;
    std::int32_t state = 0;
    // Set for copy, move and rename, in the order the callback passed them.
    bh::BHMetadataPtr a, b;
    bool onMainThread = false;
};

class RecordingDelegate : public bh::WrapperPorxyDelegate {
public:
    // Says yes for every callback, so a sender that asks first leaves none out.
    bool respondsToCallback(bh::WrapperCallback) const override { return true; }
    void didListDirectory(const std::optional<bh::MetadataList>& c, const bh::OptionalError& e) override {
        Report r;
        r.kind = "list";
        r.records = c;
        r.error = e;
        add(r);
    }
    void didDownloadFileAtPath(const std::optional<std::string>& p, const bh::OptionalError& e) override {
        Report r;
        r.kind = "download";
        r.path = p;
        r.error = e;
        add(r);
    }
    void didUploadFileAtPath(const std::optional<std::string>& p, const bh::OptionalError& e) override {
        Report r;
        r.kind = "upload";
        r.path = p;
        r.error = e;
        add(r);
    }
    void uploadProgress(std::int64_t d, std::int64_t t) override {
        Report r;
        // Progress goes into the same list as the results, which keeps its place relative to them;
        // finals() filters it out.
        r.kind = "uprogress";
        r.done = d;
        r.total = t;
        add(r);
    }
    void downloadProgress(std::int64_t d, std::int64_t t) override {
        Report r;
        r.kind = "dprogress";
        r.done = d;
        r.total = t;
        add(r);
    }
    void didLoadStreamableURL(const std::optional<std::string>& u, const std::optional<std::string>& p,
                              const bh::OptionalError& e) override {
        Report r;
        r.kind = "link";
        r.extra = u;
        r.path = p;
        r.error = e;
        add(r);
    }
    void didLoadSearchWithContents(const bh::MetadataList& c, std::int32_t s, const bh::OptionalError& e) override {
        Report r;
        r.kind = "search";
        // This callback's list is not optional, so records is set even when nothing was found. For
        // list and delete it can be absent.
        r.records = c;
        r.state = s;
        r.error = e;
        add(r);
    }
    void didCreateFolder(const std::optional<std::string>& p, const bh::OptionalError& e) override {
        Report r;
        r.kind = "create";
        r.path = p;
        r.error = e;
        add(r);
    }
    void didDeletePath(const std::optional<bh::MetadataList>& d, const bh::OptionalError& e) override {
        Report r;
        r.kind = "delete";
        r.records = d;
        r.error = e;
        add(r);
    }
    void didCopyFrom(const bh::BHMetadataPtr& a, const bh::BHMetadataPtr& b, const bh::OptionalError& e) override {
        pair("copy", a, b, e);
    }
    void didMoveFrom(const bh::BHMetadataPtr& a, const bh::BHMetadataPtr& b, const bh::OptionalError& e) override {
        pair("move", a, b, e);
    }
    void didRenameFrom(const bh::BHMetadataPtr& a, const bh::BHMetadataPtr& b, const bh::OptionalError& e) override {
        pair("rename", a, b, e);
    }

    std::vector<Report> reports() const {
        // Callbacks may arrive on another thread than the reader's; the copy lets the caller walk
        // the list without the lock.
        std::lock_guard lock(mutex_);
        return reports_;
    }
    // Reports other than progress.
    std::vector<Report> finals() const {
        std::vector<Report> out;
        for (const Report& r : reports())
            if (r.kind != "dprogress" && r.kind != "uprogress") out.push_back(r);
        return out;
    }
    // Waits (pumping the main queue) until `count` final reports are in; the last one.
    std::optional<Report> waitFinal(std::size_t count = 1, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        // The condition calls finals() afresh each time, which takes and frees the lock, so
        // callbacks run by the pump can still add their reports.
        platform::dispatch::runUntil([&] { return finals().size() >= count; }, timeout);
        const std::vector<Report> f = finals();
        if (f.size() < count) return std::nullopt;
        // Counting starts at construction or the last clear(), so a second operation needs count 2
        // or a clear() before it. With three final reports in and count 2, the second is returned,
        // not the newest.
        return f[count - 1];
    }
    void clear() {
        std::lock_guard lock(mutex_);
        reports_.clear();
    }

private:
    void pair(const char* kind, const bh::BHMetadataPtr& a, const bh::BHMetadataPtr& b, const bh::OptionalError& e) {
        Report r;
        r.kind = kind;
        r.a = a;
        r.b = b;
        r.error = e;
        add(r);
    }
    void add(Report r) {
        // Sampled here because add() runs inside the callback, on the thread that made it; a test
        // can then check where the wrapper reported.
        r.onMainThread = platform::dispatch::isMainThread();
        std::lock_guard lock(mutex_);
        reports_.push_back(std::move(r));
    }
    mutable std::mutex mutex_;
    std::vector<Report> reports_;
};

// Pumps the main queue for a while (so late reports would show).
inline void settle(std::chrono::milliseconds d = std::chrono::milliseconds(300)) {
    platform::dispatch::pumpFor(d);
}

// A private container, sandbox and client-registration path for one test; the registration file
// (clients.json) is not written unless the test writes it.
struct CloudTestEnv {
    // Must stay first: the guards below build their values from it. Members are destroyed in
    // reverse order, so the directory also outlives the guards.
    TempDir tmp;
    EnvGuard container{"BRAMBLEHOUSE_CONTAINER", tmp.sub("container").c_str()};
    EnvGuard sandbox{"BRAMBLEHOUSE_SANDBOX", tmp.sub("sandbox").c_str()};
    EnvGuard clients{"BRAMBLEHOUSE_CLOUD_CLIENTS", tmp.sub("clients.json").c_str()};
};

// The endpoints of a service pointed at a mock for one test, and a fast synchronous poll.
struct ServiceAtMock {
    bh::cloud::Service service;
    ServiceAtMock(bh::cloud::Service s, const bh::cloud::Endpoints& e) : service(s) {
        // Neither setting belongs to this object. A second ServiceAtMock for the same service
        // replaces the endpoints, and the poll interval is not tied to a service at all.
        bh::cloud::CloudEndpoints::set(s, e);
        bh::cloud::setSyncPollInterval(std::chrono::milliseconds(10));
    }
    // Work still running after the test finds a closed loopback port, never the production hosts.
    ~ServiceAtMock() {
        const std::string dead = "http://127.0.0.1:9";
        // The earlier endpoints are not put back, so a later test of this service sets its own.
        // Declared after its CloudMock, this object is destroyed first and redirects the service
        // while the mock still listens.
        bh::cloud::CloudEndpoints::set(service, {dead, dead, dead, dead});
        // This also ends the 10 ms polling for another ServiceAtMock that is still alive.
        bh::cloud::setSyncPollInterval(std::chrono::milliseconds(500));
    }
};

inline std::shared_ptr<bh::ServerInfo> connection(std::int32_t type, const std::string& id) {
    // Only the ID and type are filled in; a test that needs more sets it on the returned object.
    auto info = std::make_shared<bh::ServerInfo>();
    info->setServerID(id);
    info->setProtocolType(type);
    return info;
}

inline bh::BHMetadataPtr record(const std::string& path, bool dir = false, const std::string& identifier = {},
                                const std::string& name = {}) {
    auto m = std::make_shared<bh::BHMetadata>();
    m->path = path;
    m->isDir = dir;
    m->identifier = identifier;
    // Without a name, the part after the last slash is used: "/docs/a.txt" gives "a.txt". A path
    // with no slash is taken whole, because npos + 1 wraps to 0. "/docs/" gives an empty name, so
    // pass one for a folder path that ends in a slash.
    m->name = name.empty() ? path.substr(path.find_last_of('/') + 1) : name;
    return m;
}

}  // namespace bhtest
