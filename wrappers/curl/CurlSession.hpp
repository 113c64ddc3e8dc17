#pragma once
#include <curl/curl.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace bh {

class ServerInfo;

// libcurl set up once per process (before any handle exists). False when the library lacks
// what the wrappers need (TLS, ftps, sftp, https), with the reason in `why`.
bool curlGlobalInit(std::string* why = nullptr);

// One libcurl string list, freed when it goes.
class CurlStringList {
public:
    CurlStringList() = default;
    explicit CurlStringList(const std::vector<std::string>& items);
    ~CurlStringList();
    CurlStringList(const CurlStringList&) = delete;
    CurlStringList& operator=(const CurlStringList&) = delete;
    void append(const std::string& item);
    curl_slist* get() const { return list_; }

private:
    curl_slist* list_ = nullptr;
};

// A pair of easy handles of one saved connection, used under the session's own lock. The
// handles keep libcurl's cached control, TLS and SSH connections between operations.
class CURLSession {
public:
    CURLSession();
    ~CURLSession();
    CURLSession(const CURLSession&) = delete;
    CURLSession& operator=(const CURLSession&) = delete;

    CURL* curl() const { return curl_; }
    CURL* curl4streaming() const { return curl4streaming_; }
    // Whoever drives a handle holds this, from before its first libcurl call to after its last.
    std::recursive_mutex& lock() { return lock_; }

    std::string serverID() const;
    void setServerID(std::string id);
    std::string displayName() const;
    void setDisplayName(std::string name);
    int sessionType() const;
    void setSessionType(int type);

    // Temporary upload files whose removal failed (the server or the connection was gone); the
    // session's next upload tries again.
    void addLeftover(std::string url);
    std::vector<std::string> takeLeftovers();

private:
    std::recursive_mutex lock_;
    CURL* curl_ = nullptr;
    CURL* curl4streaming_ = nullptr;
    mutable std::mutex fieldsMutex_;
    std::string serverID_;
    std::string displayName_;
    int sessionType_ = 0;
    std::vector<std::string> leftovers_;
};

using CURLSessionPtr = std::shared_ptr<CURLSession>;

// One session per serverID, made on first lookup and kept for the life of the process.
class CURLSessionService {
public:
    virtual ~CURLSessionService() = default;
    CURLSessionService(const CURLSessionService&) = delete;
    CURLSessionService& operator=(const CURLSessionService&) = delete;

    // The pool's session of the connection; none only when libcurl cannot make a handle.
    CURLSessionPtr CURLSessionByServerInfo(const ServerInfo& serverInfo);
    void cleanUpCURLSessionByServerInfo(const ServerInfo& serverInfo);
    void cleanUpAllCURLSessions();
    virtual int sessionType() const = 0;

protected:
    CURLSessionService() = default;

private:
    std::mutex mutex_;
    std::map<std::string, CURLSessionPtr> sessionDic_;
};

// Listings and the commands around them (type 0).
class FolderListCURLSessionService final : public CURLSessionService {
public:
    static FolderListCURLSessionService& sharedInstance();
    int sessionType() const override { return 0; }
};

// Downloads, uploads and moves (type 1).
class FileTransferCURLSessionService final : public CURLSessionService {
public:
    static FileTransferCURLSessionService& sharedInstance();
    int sessionType() const override { return 1; }
};

// Quick downloads and previews (type 2).
class QuickDownloadCURLSessionService final : public CURLSessionService {
public:
    static QuickDownloadCURLSessionService& sharedInstance();
    int sessionType() const override { return 2; }
};

// What one operation works with: the session (its lock) and the handle, taken together.
struct CurlBinding {
    CURLSessionPtr session;
    CURL* handle = nullptr;
    explicit operator bool() const { return session && handle; }
};

}  // namespace bh

