#pragma once
// The WebDAV client under the WebDAV wrapper: one session per saved connection, over libcurl.
// A session runs its requests one at a time, in the order they were enqueued, on a serial
// dispatch queue of its own, with one reused libcurl handle (so connections and TLS sessions
// carry over from one request to the next). Each request ends with exactly one success
// or one failure callback to its delegate, on that queue.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/ErrorUtils.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "wrappers/webdav/DavMultistatus.hpp"

typedef void CURL;

namespace bh::webdav {

// Errors of the client: the HTTP status ("HTTP 404 Not Found") or libcurl's code and text.
inline constexpr const char* kDavErrorDomain = "WebDAV";

// Stat: PROPFIND of depth 0, the one resource's own properties (an upload's size check).
enum class DavRequestKind { List, Stat, Get, Put, Mkcol, Delete, Copy, Move, Rename };

// A body to upload: reads a local file from its start.
class DavBodyStream {
public:
    // None when the file cannot be opened.
    static std::shared_ptr<DavBodyStream> open(const std::string& path);
    ~DavBodyStream();
    DavBodyStream(const DavBodyStream&) = delete;
    DavBodyStream& operator=(const DavBodyStream&) = delete;

    bool isOpen() const;
    void close();
    // Up to `size` bytes; 0 at the end; none after a read failure or once closed.
    std::optional<std::size_t> read(char* into, std::size_t size);

private:
    explicit DavBodyStream(std::FILE* f) : file_(f) {}
    mutable std::mutex mutex_;
    std::FILE* file_;
};

class DavRequest;
using DavRequestPtr = std::shared_ptr<DavRequest>;

// What a request reports. Only the callbacks of the request's kind are made.
class DavRequestDelegate {
public:
    virtual ~DavRequestDelegate() = default;
    // `listing` is set for listing and stat requests only.
    virtual void requestDidSucceed(const DavRequestPtr& request, const DavListing* listing) = 0;
    virtual void requestDidFail(const DavRequestPtr& request, const Error& error) = 0;
    // GET: the next part of the body; false stops the request (the data could not be kept).
    virtual bool requestDidReceiveData(const DavRequestPtr&, std::span<const std::uint8_t>) { return true; }
    // PUT: the number of body bytes written so far.
    virtual void requestDidSendBytes(const DavRequestPtr&, std::int64_t) {}
    // PUT: the body must be sent again from its start (an authentication challenge, a retry).
    virtual std::shared_ptr<DavBodyStream> requestNeedsNewBodyStream(const DavRequestPtr&) { return nullptr; }
};

class DavRequest {
public:
    static DavRequestPtr listing(std::string path);
    static DavRequestPtr stat(std::string path);
    static DavRequestPtr get(std::string path);
    static DavRequestPtr put(std::string path, std::shared_ptr<DavBodyStream> body, std::int64_t length);
    static DavRequestPtr mkcol(std::string path);
    static DavRequestPtr remove(std::string path);
    static DavRequestPtr copy(std::string path, std::string destination, bool overwrite);
    static DavRequestPtr move(std::string path, std::string destination, bool overwrite);
    static DavRequestPtr rename(std::string path, std::string destination, bool overwrite);

    DavRequestKind kind() const { return kind_; }
    const std::string& path() const { return path_; }
    const std::string& destination() const { return destination_; }
    bool overwrite() const { return overwrite_; }
    std::int64_t bodyLength() const { return bodyLength_; }

    // Held until the request has ended.
    void setDelegate(std::shared_ptr<DavRequestDelegate> delegate);

private:
    friend class DavSession;
    DavRequest(DavRequestKind kind, std::string path) : kind_(kind), path_(std::move(path)) {}
    static DavRequestPtr withDestination(DavRequestKind kind, std::string path, std::string destination,
                                         bool overwrite);

    const DavRequestKind kind_;
    const std::string path_;
    std::string destination_;
    bool overwrite_ = false;
    std::int64_t bodyLength_ = 0;
    std::mutex mutex_;
    std::shared_ptr<DavBodyStream> body_;
    std::shared_ptr<DavRequestDelegate> delegate_;
};

// Limits every request has. The connect time-out bounds reaching the server; the stall time-out
// ends a transfer during which nothing arrives or leaves for that long.
struct DavLimits {
    std::chrono::milliseconds connectTimeout{30000};
    std::chrono::milliseconds stallTimeout{60000};
};

class DavSession : public std::enable_shared_from_this<DavSession> {
    struct Token {};

public:
    // Requests resolve against the root URL (the server address as typed, such as
    // "https://host/dav"); the credentials answer the server's challenges and are never sent
    // before one.
    static std::shared_ptr<DavSession> make(std::string rootURL, std::string user, std::string password);
    DavSession(Token, std::string rootURL, std::string user, std::string password);
    ~DavSession();
    DavSession(const DavSession&) = delete;
    DavSession& operator=(const DavSession&) = delete;

    const std::string& rootURL() const { return rootURL_; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }

    // Off: server certificates are verified (against the process-wide CA setting when set).
    void setAllowUntrustedCertificate(bool allow) { allowUntrusted_.store(allow); }
    bool allowUntrustedCertificate() const { return allowUntrusted_.load(); }

    void enqueue(const DavRequestPtr& request);

    // Temporary upload files a removal could not reach (the server was gone): the session's
    // next upload removes them first.
    void addLeftover(const std::string& path);
    std::vector<std::string> takeLeftovers();

    // Process-wide; tests shorten them.
    static DavLimits limits();
    static void setLimits(DavLimits limits);

private:
    void run(const DavRequestPtr& request);

    const std::string rootURL_;
    const std::string user_;
    const std::string password_;
    std::atomic<bool> allowUntrusted_{false};
    std::mutex leftoversMutex_;
    std::vector<std::string> leftovers_;
    platform::dispatch::Queue queue_;
    CURL* curl_ = nullptr;  // used on queue_ only
};

}  // namespace bh::webdav
