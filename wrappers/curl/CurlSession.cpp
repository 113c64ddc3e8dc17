/*
 * Sets libcurl up once per process and keeps, per pool and serverID, a session with two easy
 * handles. Callers ask a pool for a session, and a miss builds one under the pool's mutex. That
 * mutex guards just the map; fieldsMutex_ guards a session's descriptive fields and leftovers, and
 * the handles are left to whoever holds the session's own lock. Sessions are shared, so one
 * dropped from a pool lives on until its last user lets go.
 */
#include "wrappers/curl/CurlSession.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/ServerInfo.hpp"
#include "core/TlsTrust.hpp"
#include "platform/dispatch/Dispatch.hpp"

namespace bh {
namespace {

platform::dispatch::OnceFlag g_curlInit;
bool g_curlOk = false;
std::string g_curlWhy;

size_t discardBytes(char*, size_t, size_t, void*) { return 0; }

}  // namespace

// The lambda runs at most once, so the first outcome, good or bad, stands for the whole process
// and later calls hand back the stored result. An early return leaves g_curlOk false with
// g_curlWhy set; success leaves the reason empty.
bool curlGlobalInit(std::string* why) {
    g_curlInit.call([] {
        if (!TlsTrust::initCurl()) {
            g_curlWhy = "curl_global_init failed";
            return;
        }
        const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
        if (!v || !(v->features & CURL_VERSION_SSL)) {
            g_curlWhy = "libcurl without TLS";
            return;
        }
        for (const char* wanted : {"ftp", "ftps", "sftp", "https"}) {
            bool found = false;
            for (const char* const* p = v->protocols; p && *p; ++p) found = found || std::strcmp(*p, wanted) == 0;
            if (!found) {
                g_curlWhy = std::string("libcurl without ") + wanted;
                return;
            }
        }
        g_curlOk = true;
    });
    if (why) *why = g_curlWhy;
    return g_curlOk;
}

CurlStringList::CurlStringList(const std::vector<std::string>& items) {
    for (const auto& i : items) append(i);
}

CurlStringList::~CurlStringList() { curl_slist_free_all(list_); }

void CurlStringList::append(const std::string& item) {
    // On failure curl_slist_append returns null and leaves the old list as it was, so list_ keeps
    // its value and the destructor can still free it.
    if (curl_slist* l = curl_slist_append(list_, item.c_str())) list_ = l;
}

CURLSession::CURLSession() {
    curlGlobalInit();
    curl_ = curl_easy_init();
    curl4streaming_ = curl_easy_init();
}

CURLSession::~CURLSession() {
    if (curl_) {
        // Closing may still talk to the server (FTP's QUIT), and the callbacks of the last
        // operation would write into a call state that no longer exists.
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, discardBytes);
        curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, discardBytes);
        curl_easy_cleanup(curl_);
        curl_ = nullptr;
    }
    if (curl4streaming_) {
        curl_easy_cleanup(curl4streaming_);
        curl4streaming_ = nullptr;
    }
}

std::string CURLSession::serverID() const {
    std::lock_guard l(fieldsMutex_);
    return serverID_;
}
void CURLSession::setServerID(std::string id) {
    std::lock_guard l(fieldsMutex_);
    serverID_ = std::move(id);
}
std::string CURLSession::displayName() const {
    std::lock_guard l(fieldsMutex_);
    return displayName_;
}
void CURLSession::setDisplayName(std::string name) {
    std::lock_guard l(fieldsMutex_);
    displayName_ = std::move(name);
}
int CURLSession::sessionType() const {
    std::lock_guard l(fieldsMutex_);
    return sessionType_;
}
void CURLSession::setSessionType(int type) {
    std::lock_guard l(fieldsMutex_);
    sessionType_ = type;
}

void CURLSession::addLeftover(std::string url) {
    std::lock_guard l(fieldsMutex_);
    if (std::find(leftovers_.begin(), leftovers_.end(), url) == leftovers_.end()) leftovers_.push_back(std::move(url));
}
std::vector<std::string> CURLSession::takeLeftovers() {
    std::lock_guard l(fieldsMutex_);
    // The list is emptied under the lock but worked through without it: a removal that fails calls
    // addLeftover, which takes the same non-recursive mutex.
    return std::exchange(leftovers_, {});
}

CURLSessionPtr CURLSessionService::CURLSessionByServerInfo(const ServerInfo& serverInfo) {
    const std::string id = serverInfo.serverID();
    // Held from lookup to insertion, so two threads asking for the same id cannot build two
    // sessions.
    std::lock_guard l(mutex_);
    if (auto it = sessionDic_.find(id); it != sessionDic_.end()) return it->second;
    auto s = std::make_shared<CURLSession>();
    if (!s->curl() || !s->curl4streaming()) return nullptr;  // not kept: the next lookup tries again
    s->setServerID(id);
    s->setDisplayName(serverInfo.displayName().value_or(""));
    s->setSessionType(sessionType());
    sessionDic_.emplace(id, s);
    return s;
}

void CURLSessionService::cleanUpCURLSessionByServerInfo(const ServerInfo& serverInfo) {
    std::lock_guard l(mutex_);
    sessionDic_.erase(serverInfo.serverID());
}

void CURLSessionService::cleanUpAllCURLSessions() {
    std::lock_guard l(mutex_);
    sessionDic_.clear();
}

// Never destroyed: handles may be in use by detached workers at process exit.
FolderListCURLSessionService& FolderListCURLSessionService::sharedInstance() {
    static auto* p = new FolderListCURLSessionService();
    return *p;
}
FileTransferCURLSessionService& FileTransferCURLSessionService::sharedInstance() {
    static auto* p = new FileTransferCURLSessionService();
    return *p;
}
QuickDownloadCURLSessionService& QuickDownloadCURLSessionService::sharedInstance() {
    static auto* p = new QuickDownloadCURLSessionService();
    return *p;
}

}  // namespace bh
