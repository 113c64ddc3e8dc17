/*
 * Connects the app to an SMB server: it lists, searches, transfers, copies, renames, deletes,
 * previews and streams files by calling the rivorido CIFS classes. A request usually takes one
 * path: setUserCredentials builds a credential tagged with a connection key (server ID plus
 * suffix), cifsFileWithPath joins it with host and port into a remote file, and post hands the
 * outcome to the delegate on the foreground queue. When a CIFS call fails, processException drops
 * the pooled transports of that key, clearAuth forgets the credential and createErrorWithException
 * picks the error text. Credential, host, stream and replaceable framework calls are shared
 * between threads under mutex_. Streaming first needs an open source and a matching process-wide
 * stream key; readDataOfLength then reads from it and reopens it after failures.
 */
#include "wrappers/smb/CifsWrapper.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>
#include <thread>

#include "core/BackgroundRunner.hpp"
#include "core/CommonUtils.hpp"
#include "core/FileService.hpp"
#include "core/GCD.hpp"
#include "core/LocalizedUtils.hpp"
#include "core/NetworkUtils.hpp"
#include "core/PathSafety.hpp"
#include "core/ServerInfo.hpp"
#include "core/StringUtils.hpp"
#include "core/ThumbnailGenerator.hpp"
#include "core/UploadTempName.hpp"
#include "core/WrapperFactory.hpp"
#include "core/WrapperPorxy.hpp"
#include "net/SocketExceptions.hpp"
#include "netbios/NbtScanner.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/log/Log.hpp"
#include "smb/conn/CifsSession.hpp"
#include "smb/conn/CifsTransport.hpp"
#include "smb/file/CifsFile.hpp"
#include "smb/file/CifsFileInputStream.hpp"
#include "smb/file/CifsFileOutputStream.hpp"
#include "smb/file/CifsRandomAccessFile.hpp"
#include "smb/ntlm/NtlmPasswordAuthentication.hpp"
#include "smb/status/CifsAuthException.hpp"
#include "smb/status/CifsException.hpp"
#include "smb/status/CifsTimeOutException.hpp"
#include "smb/wire/SmbConstants.hpp"
#include "wrappers/smb/CifsUpload.hpp"

namespace bh {

using rivorido::CifsAuthException;
using rivorido::CifsException;
using rivorido::CifsFile;
using rivorido::CifsTimeOutException;

namespace {

constexpr const char* kDomain = "Cifs";
// The cast gives the signed 32-bit form of the status: 0xC0000001 becomes -1073741823.
constexpr std::int32_t kNtStatusUnsuccessful = static_cast<std::int32_t>(0xC0000001);

// Process-wide, not per wrapper: setting a new key makes the read loop of a wrapper with a
// different key give up, so a file that is no longer playing stops retrying.
std::mutex g_streamKeyMutex;
std::string g_streamKey;

// The extended-security form of the last credentials built per connection key; true when
// this build changes it.
bool lastExtendedChoice(const std::string& key, bool notUseExt) {
    // The map is shared by all wrappers of the process. try_emplace leaves a known entry as it is,
    // so the first build for a key records its form and reports no change. For one key, calls with
    // false, false, true, true return false, false, true, false.
    static std::mutex mu;
    static std::map<std::string, bool> last;
    std::lock_guard l(mu);
    auto [it, inserted] = last.try_emplace(key, notUseExt);
    if (inserted || it->second == notUseExt) return false;
    it->second = notUseExt;
    return true;
}

// With a fallback the localized string is returned as it comes. Without one, a result equal to the
// key counts as untranslated and becomes empty, so createErrorWithException falls through to its
// text with the error number instead of showing the key.
std::string text(const std::string& key, const std::optional<std::string>& fallback) {
    std::string t = LocalizedUtils::localizedStringForKey(key, fallback);
    return (!fallback && t == key) ? std::string() : t;
}

// Takes the word YES alone, in any letter case; an unset property counts as no.
bool yes(const std::optional<std::string>& v) { return v && StringUtils::equalsIgnoreCase(*v, "YES"); }
// Unset counts as false; which words mean true is decided by textBoolValue, so the answer for a
// given text can differ from that of yes.
bool boolProp(const std::optional<std::string>& v) { return v && textBoolValue(*v); }

void nameThread(const std::string& prefix) {
    // Linux takes thread names of at most 15 characters plus the terminator, and
    // pthread_setname_np refuses longer ones. "Download_" uses nine characters and so leaves six
    // of the UUID to tell threads apart.
    const std::string name = (prefix + CommonUtils::generateUUID()).substr(0, 15);
    ::pthread_setname_np(::pthread_self(), name.c_str());
}

// A leading integer ("1445x" reads 1445); none without digits.
std::optional<long long> leadingInt(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    bool neg = false;
    // Either sign is stepped over, but only a minus sets neg.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    // A sign or blanks without a digit after them give no value, not zero.
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return std::nullopt;
    long long v = 0;
    // The bound is tested before each digit, so v ends below 1000000000 and can't overflow.
    // Further digits are dropped: "1234567890123" reads as 123456789.
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9' && v < 100000000; ++i) v = v * 10 + (s[i] - '0');
    return neg ? -v : v;
}

// Null for standard exceptions, which is<T> then answers with false, so callers can test types
// without checking the pointer themselves.
const cls::Throwable* asThrowable(const std::exception& e) { return dynamic_cast<const cls::Throwable*>(&e); }

template <class T>
bool is(const cls::Throwable* t) {
    return t && dynamic_cast<const T*>(t) != nullptr;
}

bool isTimeOut(const std::exception& e) {
    const cls::Throwable* t = asThrowable(e);
    if (is<brivex::net::SocketTimeoutException>(t) || is<CifsTimeOutException>(t)) return true;
    // A time-out may also arrive wrapped in a CifsException. The cause from getRootCause is tested
    // as well; it may be null, which is<T> turns into false.
    if (const auto* c = dynamic_cast<const CifsException*>(&e)) {
        const cls::Throwable* root = c->getRootCause().get();
        return is<brivex::net::SocketTimeoutException>(root) || is<CifsTimeOutException>(root);
    }
    return false;
}

// Joins the exception's own message with the text of its root cause, so a search for a known
// phrase finds it in either. Exceptions from outside the framework give what().
std::string describe(const std::exception& e) {
    const cls::Throwable* t = asThrowable(e);
    if (!t) return e.what();
    std::string s = t->getMessage().value_or("");
    if (const auto* c = dynamic_cast<const CifsException*>(&e); c && c->getRootCause())
        s += c->getRootCause()->toString();
    return s;
}

// A server's name for a local path: one folder entry, never a way out of its folder.
bool safeServerName(std::string_view name) {
    // The server's folder names carry a closing slash, which is taken off for the test: "Docs/" is
    // tested as "Docs", while "a/b" keeps its inner slash. The backslash is tested apart because
    // it separates folders in SMB paths but is an ordinary character in Linux file names.
    if (name.ends_with('/')) name.remove_suffix(1);
    return PathSafety::isSafeFileName(name) && name.find('\\') == std::string_view::npos;
}

// Closes a framework stream on every path; a failing close is ignored.
template <class S>
struct Closer {
    // Borrowed, not owned. The stream has to outlive this object, which holds when the closer is
    // declared after it and so is destroyed first.
    S* s;
    ~Closer() {
        if (!s) return;
        // Destructors are noexcept by default, so an exception leaving this one would end the
        // program, even on a path where no other error had happened.
        try {
            s->close();
        } catch (...) {
        }
    }
};

// Owns one descriptor. close() sets fd back to -1, so an explicit close followed by the destructor
// doesn't close the same number twice; by then that number could belong to a file opened by
// another thread.
struct LocalFile {
    int fd = -1;
    ~LocalFile() { close(); }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// write may take fewer bytes than it was given, so the loop moves on by what was taken. An
// interrupted call is repeated with the same bytes; zero or another error gives false, possibly
// with part of the data already in the file.
bool writeAll(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Best effort, for use in error handlers: file system errors land in ec and are dropped, and a
// missing file is no error. A symbolic link is removed itself, not the file it points to.
void removeLocal(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

// lstat doesn't follow links, so a link counts as existing even when its target is gone.
bool localExists(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

// Modification time in whole seconds; Linux keeps no settable creation time.
void setLocalTimes(const std::string& path, std::int64_t mtimeSeconds) {
    timespec ts[2];
    ts[0].tv_sec = 0;
    // utimensat takes the access time first and the modification time second; UTIME_OMIT leaves
    // the access time as it is.
    ts[0].tv_nsec = UTIME_OMIT;
    ts[1].tv_sec = static_cast<time_t>(mtimeSeconds);
    ts[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, path.c_str(), ts, 0);
}

// Trailing slashes go first, so a folder "/share/docs/" is looked up as "/share/docs" and yields
// its own name. A lone "/" is kept.
std::string lastComponent(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return StringUtils::lastPathComponent(p);
}

// Marks failures that are not the server's. As it is no CifsException, processException leaves the
// pooled connections alone, and createErrorWithException shows the caller's general text instead
// of this message.
class LocalIOException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// SMBWrapper

std::string SMBWrapper::stringByDeletingLastPathComponentForSMB(std::string_view path) {
    if (path.starts_with("smb://"))
        return "smb://" + StringUtils::stringByDeletingLastPathComponentDirectly(path.substr(6));
    return StringUtils::stringByDeletingLastPathComponentDirectly(path);
}

// ---------------------------------------------------------------------------------------------
// Creation, credentials, URLs

CifsWrapper::CifsWrapper(std::shared_ptr<ServerInfo> serverInfo) : SMBWrapper(std::move(serverInfo)) {
    // Both are static calls, so they apply to the framework as a whole and not to this server
    // alone. Creating another wrapper sets them again, also over a value given through setTimeOut.
    CifsFile::setResponseTimeout(30000);
    CifsFile::setConnectionTimeout(35000);
}

CifsWrapper::~CifsWrapper() {
    setCancelled(true);
    std::shared_ptr<rivorido::CifsRandomAccessFile> stream;
    {
        // The stream is moved out under the lock and closed in the background, so the thread that
        // lets go of the wrapper doesn't wait for the close. The lambda's copy of the pointer
        // keeps the stream alive until then; it must not capture this, which is gone by that time.
        std::lock_guard l(mutex_);
        stream = std::move(streamInput_);
    }
    if (stream) GCD::doInBackground([stream] {
            try {
                stream->close();
            } catch (...) {
            }
        });
}

void CifsWrapper::registerWrapper() {
    // make_shared matters here: self() needs a wrapper that is owned by a shared_ptr.
    WrapperFactory::registerWrapperIfAbsent(kProtocolType, [](const std::shared_ptr<ServerInfo>& info) -> std::shared_ptr<BaseWrapper> {
        return std::make_shared<CifsWrapper>(info);
    });
}

// Works only while a shared_ptr owns the wrapper. On a stack object, or from the constructor or
// destructor, shared_from_this throws std::bad_weak_ptr.
std::shared_ptr<CifsWrapper> CifsWrapper::self() { return std::static_pointer_cast<CifsWrapper>(shared_from_this()); }

// Hands a delegate call to the foreground queue. The strong reference keeps the wrapper alive
// until the call has run, and since that happens later, the callable has to capture its data by
// value, not by reference to locals.
template <class F>
void CifsWrapper::post(WrapperCallback callback, F&& call) {
    auto s = self();
    GCD::doInForeground([s, callback, fn = std::forward<F>(call)]() mutable { s->notifyDelegate(callback, fn); });
}

// Without server information a property reads as unset, so callers need no test of their own.
std::optional<std::string> CifsWrapper::prop(const std::string& key) const {
    auto info = serverInfo();
    return info ? info->valueForKey(key) : std::nullopt;
}

std::string CifsWrapper::serverID() const {
    auto info = serverInfo();
    return info ? info->serverID() : std::string();
}

// Returns a copy of the pointer, so a caller keeps its credential even if another thread runs
// clearAuth meanwhile.
CifsWrapper::Auth CifsWrapper::auth() const {
    std::lock_guard l(mutex_);
    return auth_;
}

// Needed before a new credential can be built: while auth_ is set, setUserCredentials returns at
// once and keeps the old one.
void CifsWrapper::clearAuth() {
    std::lock_guard l(mutex_);
    auth_.reset();
}

std::string CifsWrapper::host() const {
    std::lock_guard l(mutex_);
    return host_;
}

bool CifsWrapper::setUserCredentials(const std::string& suffix) {
    // The non-extended form is used only if the stored choice is YES and DFS support is off; with
    // DFS on, the stored choice is overruled. The listing applies the same rule to its own copy of
    // the choice.
    const bool n = yes(prop("SMB_NOT_USE_EXTEND_KEY")) && !yes(prop("SMB_ENABLE_DFS_SUPPORT"));
    return setUserCredentials(suffix, n);
}

bool CifsWrapper::setUserCredentials(const std::string& suffix, bool notUseExt) {
    auto info = serverInfo();
    {
        std::lock_guard l(mutex_);
        // An existing credential wins, whatever suffix or form is asked for now. A caller that
        // wants to change either has to call clearAuth first.
        if (auth_) return true;
    }
    std::string user;
    // A temporary login name, once set, goes before the stored one even if it is empty. Name and
    // password are chosen separately, so one may be temporary and the other stored.
    if (auto t = prop("SMB_TEMP_LOGIN_NAME_KEY")) user = *t;
    else user = prop("SMB_USER_NAME_KEY").value_or("");
    std::string password;
    if (auto t = prop("SMB_TEMP_LOGIN_PASSWD_KEY")) password = *t;
    else password = prop("SMB_PASSWORD_KEY_2").value_or("");
    rivorido::NtlmPasswordAuthentication::initDefaults();
    std::string domain = rivorido::NtlmPasswordAuthentication::DEFAULT_DOMAIN();
    if (!user.empty()) {
        std::size_t at = user.rfind('\\');
        if (at == std::string::npos || at < 1) at = user.rfind('/');
        if (at != std::string::npos && at >= 1) {
            domain = user.substr(0, at);
            user = user.substr(at + 1);
        }
    }
    // clearConnectionWithServerID finds pooled transports by this same text, so the suffix used
    // here must also be the one later given to processException.
    const std::string key = serverID() + suffix;
    auto a = std::make_shared<rivorido::NtlmPasswordAuthentication>(domain, user, password, notUseExt, key);
    // A transport negotiates extended security by its first credential; a later credential of
    // the other form would send its setup without the flag there, which Samba refuses. So a
    // change of form starts on fresh transports.
    if (lastExtendedChoice(key, notUseExt)) clearConnectionWithServerID(key);
    a->setServerOSType(info ? info->serverOSType() : 0);
    // Zero stands for the default port. An unset property, "445" and text without a leading number
    // all end as 0, while "1445" gives 1445.
    std::int32_t p = 0;
    if (auto ps = prop("SMB_SERVER_PORT"); ps && *ps != "445") p = static_cast<std::int32_t>(leadingInt(*ps).value_or(0));
    std::lock_guard l(mutex_);
    // Tested again because the lock was free while the credential was built. If another thread
    // finished first, its credential and port stay and this one is dropped.
    if (!auth_) {
        auth_ = std::move(a);
        port_.store(p);
    }
    return true;
}

CifsWrapper::CifsFilePtr CifsWrapper::cifsFileWithPath(const std::string& path) {
    const std::string a = pureAddressFromFullPath(path);
    const std::string q = purePathFromFullPath(path);
    std::string h = a;
    // "nas:1445" gives host "nas" and port 1445, and the port stays set for later calls. The part
    // after the colon is cut from the host in any case, but a number outside 1 to 65535, or none
    // at all, leaves port_ as it was.
    if (const std::size_t colon = a.rfind(':'); colon != std::string::npos) {
        h = a.substr(0, colon);
        if (colon + 1 < a.size())
            if (auto v = leadingInt(std::string_view(a).substr(colon + 1)); v && *v > 0 && *v < 65536)
                port_.store(static_cast<std::int32_t>(*v));
    }
    // If the scanner knows addresses for the name, the first one replaces it; otherwise the name
    // itself goes into the URL.
    if (auto ips = rivorido::netbios::NbtScanner::ipListWithHostName(h); ips && !ips->empty()) h = ips->front();
    {
        std::lock_guard l(mutex_);
        // allConnections compares pooled transports with this value, so it has to be the form that
        // went into the URL, not the one the caller gave.
        host_ = h;
    }
    const std::int32_t p = port_.load();
    const std::string url = (p < 1 || p == 445) ? "smb://" + h + q : "smb://" + h + ":" + std::to_string(p) + q;
    // The credential is read at this moment. A file made before a clearAuth keeps the old one, so
    // retries have to build the file again.
    return std::make_shared<CifsFile>(url, auth(), 7, p, boolProp(prop("SMB_ENABLE_DFS_SUPPORT")));
}

std::optional<std::vector<std::shared_ptr<rivorido::CifsTransport>>> CifsWrapper::allConnections() const {
    const std::string h = host();
    // None means that no remote file has been built yet and so no host is known; an empty vector
    // means that the host has no matching transport.
    if (h.empty()) return std::nullopt;
    const int p = port_.load();
    std::vector<std::shared_ptr<rivorido::CifsTransport>> out;
    auto& pool = rivorido::CifsCmdConstants::CONNECTIONS();
    // The pool is shared with the framework, so its monitor is held for the whole walk. The copied
    // pointers keep the transports alive after it is released.
    cls::Synchronized hold(pool.monitor);
    for (const auto& t : pool.items) {
        if (!t) continue;
        // A transport without a host name isn't ruled out here; its port alone decides.
        if (const auto name = t->tconHostName(); name && !StringUtils::equalsIgnoreCase(*name, h)) continue;
        const int tp = t->port.load();
        // A transport on 445 matches a stored 0, which stands for the default, and one on 139, the
        // NetBIOS session port, matches 445.
        if (tp == p || (tp == 445 && p == 0) || (tp == 139 && p == 445)) out.push_back(t);
    }
    return out;
}

void CifsWrapper::setTimeOut(std::int32_t ms) { CifsFile::setResponseTimeout(ms); }

void CifsWrapper::clearConnectionWithServerID(const std::string& key) {
    // Matching transports leave the pool under its monitor but are logged off after it is
    // released, so threads using the pool don't wait for the logoffs. From the erase on, new
    // requests can't pick them up.
    std::vector<std::shared_ptr<rivorido::CifsTransport>> dropped;
    auto& pool = rivorido::CifsCmdConstants::CONNECTIONS();
    {
        cls::Synchronized hold(pool.monitor);
        for (auto it = pool.items.begin(); it != pool.items.end();) {
            const auto& t = *it;
            if (t && t->servrID && StringUtils::equalsIgnoreCase(*t->servrID, key)) {
                dropped.push_back(t);
                it = pool.items.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& t : dropped)
        for (const auto& s : t->sessions()) s->logoff(false);
    // Out of the pool nothing finds these again: close each socket now unless a running
    // operation still holds the transport (it fails over to a fresh one on its next request).
    for (auto& t : dropped) {
        // A count of 1 means that only the dropped vector still holds the transport. The loop
        // therefore takes references: a copy in the loop variable would raise the count to 2 and
        // no socket would be closed here.
        if (t.use_count() == 1) {
            try {
                t->disconnect(false);
            } catch (...) {
            }
        }
    }
}

void CifsWrapper::processException(const std::exception& e, const std::string& suffix) {
    // Errors that are no CifsException, such as a full local disk, keep the connection for the
    // next request. The call goes through frameworkCalls, so a replacement set there sees it too.
    if (dynamic_cast<const CifsException*>(&e)) frameworkCalls()->dropConnection(serverID() + suffix);
}

std::vector<CifsWrapper::CifsFilePtr> CifsWrapper::FrameworkCalls::listFiles(CifsFile& folder) { return folder.listFiles(); }

void CifsWrapper::FrameworkCalls::dropConnection(const std::string& key) { clearConnectionWithServerID(key); }

CifsWrapper::FrameworkCalls::RemoteAttributes CifsWrapper::FrameworkCalls::attributesForDownload(CifsFile& file) {
    RemoteAttributes a;
    a.lastModified = file.getLastModified();
    a.createTime = file.createTime();
    a.length = file.length();
    return a;
}

namespace {

// Fits the framework's input stream to the Reader interface. An exception from the stream's
// constructor leaves through openForDownload, outside the read, so downloadFile reports it with
// 2202 and not 2201.
class StreamReader : public CifsWrapper::FrameworkCalls::Reader {
public:
    explicit StreamReader(const CifsWrapper::CifsFilePtr& f) : in_(f) {}
    int read(std::span<std::uint8_t> into) override { return in_.read(into); }
    void close() override { in_.close(); }

private:
    rivorido::CifsFileInputStream in_;
};

}  // namespace

std::unique_ptr<CifsWrapper::FrameworkCalls::Reader> CifsWrapper::FrameworkCalls::openForDownload(const CifsFilePtr& file) {
    return std::make_unique<StreamReader>(file);
}

// Null brings the real framework calls back. Listing and download fetch the calls once at their
// start, so a change applies from the next operation on.
void CifsWrapper::setFrameworkCalls(std::shared_ptr<FrameworkCalls> calls) {
    std::lock_guard l(mutex_);
    calls_ = std::move(calls);
}

std::shared_ptr<CifsWrapper::FrameworkCalls> CifsWrapper::frameworkCalls() const {
    // Built once for the process and shared by the wrappers that have no replacement.
    static const auto real = std::make_shared<FrameworkCalls>();
    std::lock_guard l(mutex_);
    return calls_ ? calls_ : real;
}

// ---------------------------------------------------------------------------------------------
// Errors

Error CifsWrapper::createErrorWithDescription(const std::optional<std::string>& t, std::int64_t code) {
    Error e;
    e.domain = kDomain;
    e.code = code;
    e.description = t;
    return e;
}

// Goes from the specific to the general: the exception's type, the text of its root cause, its own
// message, then the caller's text d, and last the bare number. A refused login gets code 3 instead
// of the caller's code, so it can be told apart from other failures.
Error CifsWrapper::createErrorWithException(const std::exception& ex, std::int64_t code, const std::string& d) {
    const cls::Throwable* t = asThrowable(ex);
    auto err = [&](std::int64_t c, std::string s) { return createErrorWithDescription(std::move(s), c); };
    if (is<CifsAuthException>(t)) return err(3, text("wrapper.permission.denied", "Permission Denied"));
    // The narrower network types come before SocketException, so one that derives from it still
    // gets its own text.
    if (is<brivex::net::UnknownHostException>(t)) return err(code, text("cifswrapper.unknown.host", "Unknown host"));
    if (is<brivex::net::ConnectException>(t)) return err(code, text("cifswrapper.fail.connect", "Failed to connect"));
    if (is<brivex::net::SocketTimeoutException>(t)) return err(code, text("cifswrapper.socket.timeout", "Socket timeout"));
    if (is<brivex::net::SocketException>(t)) return err(code, text("cifswrapper.socket.exception", "Socket exception"));
    if (const auto* c = dynamic_cast<const CifsException*>(&ex)) {
        if (const auto& root = c->getRootCause()) {
            // The whole chain's text, so a cause wrapped once more still names itself.
            const std::string s = root->stackTrace();
            // The first name found wins: a chain that names both ConnectException and
            // SocketException reads "Failed to connect".
            if (s.find("brivex.net.UnknownHostException") != std::string::npos)
                return err(code, text("cifswrapper.unknown.host", "Unknown host"));
            if (s.find("brivex.net.ConnectException") != std::string::npos)
                return err(code, text("cifswrapper.fail.connect", "Failed to connect"));
            if (s.find("brivex.net.SocketTimeoutException") != std::string::npos)
                return err(code, text("cifswrapper.socket.timeout", "Socket timeout"));
            if (s.find("brivex.net.SocketException") != std::string::npos)
                return err(code, text("cifswrapper.socket.exception", "Socket exception"));
        } else if (const auto& m = c->getMessage(); m && !m->empty() && m->find('\n') == std::string::npos) {
            // Without a root cause, a message of a single line is shown as it stands. An empty one
            // or one with line breaks falls through to the caller's text.
            if (m->find("Logon failure") != std::string::npos)
                return err(3, text("wrapper.permission.denied", "Permission Denied"));
            return err(code, *m);
        }
    }
    // d is empty when the caller had neither a translation nor a fallback; a failed delete then
    // reads "Unknown error : 2207".
    if (!d.empty()) return err(code, d);
    return err(code, "Unknown error : " + std::to_string(code));
}

// ---------------------------------------------------------------------------------------------
// Listing

void CifsWrapper::contentsOfDirectoryAtPath(const BHMetadataPtr& folder) {
    auto s = self();
    GCD::doInBackground([s, folder] {
        OptionalError error;
        auto records = s->contentsOfDirectoryAtPathSync(folder, error);
        // The delegate gets records or an error, not both. A cancelled listing has neither, and
        // both are passed on empty.
        std::optional<MetadataList> out = (records && !error) ? records : std::nullopt;
        if (out) error.reset();
        s->post(WrapperCallback::DidListDirectory, [out, error](WrapperPorxyDelegate& d) { d.didListDirectory(out, error); });
    });
}

std::optional<MetadataList> CifsWrapper::contentsOfDirectoryAtPathSync(const BHMetadataPtr& folder) {
    OptionalError ignored;
    return contentsOfDirectoryAtPathSync(folder, ignored);
}

// Lists one folder and learns on the way which credential form the server accepts, storing it
// under SMB_NOT_USE_EXTEND_KEY: YES for the non-extended form, NO for the extended one. A failure
// returns none with error set, a cancelled run returns none without an error, and an empty folder
// below a share returns an empty list.
std::optional<MetadataList> CifsWrapper::contentsOfDirectoryAtPathSync(const BHMetadataPtr& folder, OptionalError& error) {
    error.reset();
    auto info = serverInfo();
    const std::string key = serverID() + "_listdir";
    const auto calls = frameworkCalls();
    // The choice learnt earlier, read once; unset means that the server's form is still open. DFS
    // support acts like a stored NO, so below a share the trial of the non-extended form is left
    // out.
    std::optional<std::string> k = prop("SMB_NOT_USE_EXTEND_KEY");
    if (yes(prop("SMB_ENABLE_DFS_SUPPORT"))) k = "NO";
    nameThread("List_");
    // Starts as true so that a failure before the path has been looked at also reaches the
    // dropConnection at the end.
    bool serverLevel = true;
    std::optional<MetadataList> result;
    try {
        if (!folder) throw CifsException("No folder to list");
        std::string p = folder->path;
        if (folder->isDir && !p.ends_with('/')) p += '/';
        CifsFile::Files files;
        // Two tries in all, and only a time-out earns the second. Retries after a refused login
        // are made inside the handler and are not counted here.
        int tries = 2;
        // The remote file is built anew for each call, because cifsFileWithPath takes the
        // credential that is current at that moment. After a change of form, an older file object
        // would still carry the refused one.
        auto listOnce = [&] { files = calls->listFiles(*cifsFileWithPath(p)); };
        for (;;) {
            std::exception_ptr x;
            const CifsException* xc = nullptr;
            try {
                // A path without a share is the server itself, whose listing shows the shares. It
                // asks for the extended form whatever is stored, while a path inside a share
                // follows the stored choice.
                serverLevel = !CifsFile(p).getShare().has_value();
                if (serverLevel) setUserCredentials("_listdir", false);
                else setUserCredentials("_listdir");
                listOnce();
            } catch (const CifsException& e) {
                x = std::current_exception();
                xc = &e;
                // The form is still open: nothing is stored, or the shares are being listed.
                if (!k || serverLevel) {
                    if (dynamic_cast<const CifsAuthException*>(&e)) {
                        // The other credential form, on a fresh transport: the retry negotiates
                        // again, so its negotiate follows the credential's choice of extended
                        // security instead of a pooled transport's.
                        calls->dropConnection(key);
                        // Without this, setUserCredentials would return early and the retry would
                        // send the refused credential again.
                        clearAuth();
                        if (serverLevel) {
                            setUserCredentials("_listdir", true);
                        } else {
                            // Stored before the call, because the setUserCredentials overload with
                            // one argument reads the form from this property.
                            if (info) info->setValue(std::string("YES"), "SMB_NOT_USE_EXTEND_KEY");
                            setUserCredentials("_listdir");
                        }
                        try {
                            listOnce();
                        } catch (...) {
                            // The other form failed as well, so the trial value goes and the next
                            // listing starts with an open choice.
                            if (info) info->removeObjectForKey("SMB_NOT_USE_EXTEND_KEY");
                            // Whatever the retry failed with, the first refusal is what gets
                            // reported: the outer handler turns this into "Permission Denied".
                            throw CifsAuthException();
                        }
                        // Leaves the retry loop with files filled by the second listing.
                        break;
                    }
                }
                if (k && !serverLevel && yes(k) && dynamic_cast<const CifsAuthException*>(&e)) {
                    // A stored non-extended choice that the server refuses (Samba takes plain
                    // setups only with NTLMv1 permitted): once more with extended security on a
                    // fresh transport; the choice is learnt again from the outcome.
                    calls->dropConnection(key);
                    clearAuth();
                    setUserCredentials("_listdir", false);
                    try {
                        listOnce();
                    } catch (...) {
                        if (info) info->removeObjectForKey("SMB_NOT_USE_EXTEND_KEY");
                        throw CifsAuthException();
                    }
                    // Stored only after the listing has worked, so a failed attempt can't fix a
                    // choice.
                    if (info) info->setValue(std::string("NO"), "SMB_NOT_USE_EXTEND_KEY");
                    break;
                }
                // These two failures throw the stored choice away, so the next listing is free to
                // try both forms. The current run goes on as before, to a retry after a time-out
                // or to the error.
                if (e.getNtStatus() == kNtStatusUnsuccessful ||
                    describe(e).find("This client does not support the negotiated dialect") != std::string::npos) {
                    if (info) info->removeObjectForKey("SMB_NOT_USE_EXTEND_KEY");
                }
                if (tries < 2) throw;
                // The transport that timed out is dropped so that the second try connects afresh.
                // The credential stays, as it was not refused.
                if (isTimeOut(e)) {
                    calls->dropConnection(key);
                    --tries;
                    continue;
                }
                throw;
            }
            (void)x;
            (void)xc;
            // Reached when the first form asked for has worked. If nothing was stored and the path
            // lies inside a share, that was the extended form, which is now kept as NO; listing
            // the shares stores nothing.
            if ((!k || serverLevel) && !serverLevel && info) info->setValue(std::string("NO"), "SMB_NOT_USE_EXTEND_KEY");
            break;
        }
        MetadataList records;
        records.reserve(16);
        bool stopped = false;
        for (const auto& entry : files) {
            if (cancelled()) {
                // A partial list is not handed out: result stays empty, and so does error.
                stopped = true;
                break;
            }
            if (shouldSkipCifsFile(entry.get())) continue;
            if (auto m = recordOf(*entry, p)) records.push_back(std::move(m));
        }
        // Cache folders once per listing: the files of a folder share theirs.
        if (!stopped) WrapperPorxy::setCachePathsForMetadata(records, info.get());
        if (!stopped) {
            // A server without one visible share is taken as a refused login, so the user can sign
            // in with another name instead of seeing an empty list. It also applies if the filter
            // above has skipped all the shares.
            if (serverLevel && records.empty()) throw CifsAuthException();
            result = std::move(records);
        }
    } catch (const std::exception& e) {
        // The next request then starts with a new transport and a newly built credential.
        processException(e, "_listdir");
        clearAuth();
        error = createErrorWithException(e, 2211, text("cifswrapper.cannot.list.dir", "failed to list files"));
        result.reset();
    }
    // Connections used to list the shares are not kept, whether it worked or not. Folder listings
    // use the same key, so the next one opens its own transport.
    if (serverLevel) calls->dropConnection(key);
    return result;
}

// The tests up to the printer one apply whatever the hidden-file setting says; those after it only
// while hidden files are switched off.
bool CifsWrapper::shouldSkipCifsFile(CifsFile* e) {
    if (!e) return true;
    const std::string name = e->getName();
    if (name.empty() || name == "." || name == ".." || name == "IPC$/") return true;
    // Names from the server become parts of local cache paths, so an unusable one is sorted out
    // before a record exists.
    if (!safeServerName(name)) {
        platform::log::system("{SMB} skipped an entry with an unusable name");
        return true;
    }
    // An upload still running or one cut off: never shown, whatever the hidden-file setting.
    if (UploadTempName::isTemporary(name)) return true;
    // A closing "$" marks an administrative share, such as "C$/". These have their own setting,
    // apart from the one for hidden files.
    if (name.ends_with("$/") && !boolProp(prop("SMB_SHOW_ADMIN_SHARES"))) return true;
    if (e->type == CifsFile::TYPE_PRINTER) return true;
    if (boolProp(prop("SMB_SHOW_HIDDEN_FILES"))) return false;
    if (e->isHidden()) return true;
    auto info = serverInfo();
    if (info && info->serverOSType() == 1) {
        // With this server type a leading dot doesn't hide an entry; these three names do. The
        // first carries a slash because it is a folder. For the other types the leading dot
        // decides.
        return StringUtils::equalsIgnoreCase(name, "$RECYCLE.BIN/") || StringUtils::equalsIgnoreCase(name, "Thumbs.db") ||
               StringUtils::equalsIgnoreCase(name, "desktop.ini");
    }
    return name.front() == '.';
}

// For a single entry, with its cache path filled in. A listing calls recordOf instead and sets the
// cache paths of all its records in one go.
BHMetadataPtr CifsWrapper::metaDataWithCifsFile(CifsFile& e, const std::string& parentPath) {
    auto m = recordOf(e, parentPath);
    auto info = serverInfo();
    m->localPath = WrapperPorxy::cachePathForMetadata(*m, info.get());
    return m;
}

BHMetadataPtr CifsWrapper::recordOf(CifsFile& e, const std::string& parentPath) {
    auto m = std::make_shared<BHMetadata>();
    const std::string name = e.getName();
    m->serverID = serverID();
    m->protocolType = kProtocolType;
    m->path = WrapperRules::stringByAppendingPathComponentForSMB(parentPath, name);
    if (e.isDirectory()) {
        m->isDir = true;
        // A folder "Docs/" gets the name "Docs" but keeps the closing slash in its path. Listing
        // and path cutting build on that form.
        m->name = name.ends_with('/') ? name.substr(0, name.size() - 1) : name;
        if (!m->path.ends_with('/')) m->path += '/';
    } else {
        m->isDir = false;
        m->name = name;
        m->fileSizeInBytes = e.length();
    }
    m->fileExtension = StringUtils::pathExtension(m->name);
    // Whole seconds, kept in the milliseconds every record's dates use.
    if (const std::int64_t t = e.getLastModified() / 1000; t > 0) m->timestamp = t * 1000;
    return m;
}

// ---------------------------------------------------------------------------------------------
// Transfers

void CifsWrapper::startDownload(const BHMetadataPtr& metadata, const std::string& saveTo) {
    auto s = self();
    GCD::doInBackground([s, metadata, saveTo] {
        nameThread("Download_");
        const std::string suffix = connectionSuffix();
        try {
            if (!s->setUserCredentials(suffix)) {
                Error e = createErrorWithDescription(text("wrapper.cannot.init.cifs.context", "Cannot init context"), 1001);
                s->post(WrapperCallback::DidDownloadFileAtPath, [e](WrapperPorxyDelegate& d) { d.didDownloadFileAtPath(std::nullopt, e); });
                return;
            }
            if (!metadata || metadata->isDir) return;
            std::weak_ptr<CifsWrapper> w = s;
            OptionalError e = s->downloadFile(metadata->path, saveTo, [w](std::int64_t done, std::int64_t total) {
                if (auto me = w.lock())
                    me->post(WrapperCallback::DownloadProgress, [done, total](WrapperPorxyDelegate& d) { d.downloadProgress(done, total); });
            });
            // downloadFile returns its failures and has already dropped the connection, which
            // leaves the credential and the cut local file to deal with. Cancelling also comes
            // back as an error (2250), so its partial file goes the same way.
            if (e) {
                s->clearAuth();
                removeLocal(saveTo);
            }
            s->post(WrapperCallback::DidDownloadFileAtPath, [saveTo, e](WrapperPorxyDelegate& d) { d.didDownloadFileAtPath(saveTo, e); });
        } catch (const std::exception& x) {
            s->processException(x, suffix);
            s->clearAuth();
            // No path is reported, so nothing may use a part left behind.
            removeLocal(saveTo);
            Error e = createErrorWithException(x, 2203, text("cifswrapper.cannot.download.file", "failed download"));
            s->post(WrapperCallback::DidDownloadFileAtPath, [e](WrapperPorxyDelegate& d) { d.didDownloadFileAtPath(std::nullopt, e); });
        }
    });
}

// Copies one remote file to saveTo and returns none on success. Exceptions become errors: 2201 if
// the server read failed, 2202 for any other step. A partial file stays behind on failure or
// cancelling; startDownload and startDownloadSync remove it.
OptionalError CifsWrapper::downloadFile(const std::string& path, const std::string& saveTo, const Progress& progress) {
    const std::string suffix = connectionSuffix();
    const std::string failed = text("cifswrapper.cannot.download.file", "failed download");
    bool inRead = false;
    try {
        if (!auth()) setUserCredentials(suffix);
        CifsFilePtr f = cifsFileWithPath(path);
        const auto calls = frameworkCalls();
        const FrameworkCalls::RemoteAttributes a = calls->attributesForDownload(*f);
        // The creation time is read as well, but Linux keeps no settable one.
        const std::int64_t mtime = a.lastModified / 1000;
        const std::int64_t z = a.length;
        // Removing the old entry first means that a symbolic link of that name is replaced, not
        // written through to its target.
        removeLocal(saveTo);
        LocalFile out;
        out.fd = ::open(saveTo.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out.fd < 0) throw LocalIOException("Cannot create " + saveTo);
        // For an empty remote file the newly made local one is already the whole result, so no
        // stream is opened.
        if (z == 0) return std::nullopt;
        const std::unique_ptr<FrameworkCalls::Reader> reader = calls->openForDownload(f);
        FrameworkCalls::Reader& in = *reader;
        Closer<FrameworkCalls::Reader> closeIn{&in};
        std::vector<std::uint8_t> buf(kChunk);
        std::int64_t sum = 0;
        for (;;) {
            if (cancelled()) return createErrorWithDescription(std::string("Download cancelled"), 2250);
            // Set only around the read, so a failed local write is not reported as a failed read.
            inRead = true;
            const int n = in.read(std::span<std::uint8_t>(buf));
            inRead = false;
            if (n < 1) break;
            // A read can wait long for the server, so cancelling is tested again before the chunk
            // is written.
            if (cancelled()) return createErrorWithDescription(std::string("Download cancelled"), 2250);
            if (!writeAll(out.fd, buf.data(), static_cast<std::size_t>(n))) throw LocalIOException("Cannot write " + saveTo);
            sum += n;
            if (progress) progress(sum, z);
        }
        out.close();
        // A server time of zero or less counts as unknown, and the file keeps the time of the
        // download.
        if (localExists(saveTo) && mtime > 0) setLocalTimes(saveTo, mtime);
        return std::nullopt;
    } catch (const std::exception& e) {
        processException(e, suffix);
        return createErrorWithException(e, inRead ? 2201 : 2202, failed);
    }
}

// Does the work of startDownload on the calling thread, without progress or callback. error is
// written only when the result is false.
bool CifsWrapper::startDownloadSync(const BHMetadataPtr& metadata, const std::string& saveTo, OptionalError& error) {
    const std::string suffix = connectionSuffix();
    try {
        if (!setUserCredentials(suffix)) {
            error = createErrorWithDescription(text("wrapper.cannot.init.cifs.context", "Cannot init context"), 1001);
            return false;
        }
        if (!metadata || metadata->isDir) return true;
        if (OptionalError e = downloadFile(metadata->path, saveTo, {})) {
            clearAuth();
            removeLocal(saveTo);
            error = e;
            return false;
        }
        return true;
    } catch (const std::exception& x) {
        processException(x, suffix);
        clearAuth();
        removeLocal(saveTo);
        error = createErrorWithException(x, 2203, text("cifswrapper.cannot.download.file", "failed download"));
        return false;
    }
}

void CifsWrapper::startUploadLocalFile(const std::string& localPath, const BHMetadataPtr& serverFolder) {
    auto s = self();
    GCD::doInBackground([s, localPath, serverFolder] {
        nameThread("Upload_");
        const std::string suffix = connectionSuffix();
        // Each way out below reports once through this. A cancelled upload reports no error, like
        // a finished one.
        auto done = [s](OptionalError e) {
            s->post(WrapperCallback::DidUploadFileAtPath, [e](WrapperPorxyDelegate& d) { d.didUploadFileAtPath(std::nullopt, e); });
        };
        if (!s->setUserCredentials(suffix)) {
            done(createErrorWithDescription(text("wrapper.cannot.init.cifs.context", "Cannot init context"), 1001));
            return;
        }
        const std::string failed = text("cifswrapper.cannot.upload.file", "failed upload");
        bool inWrite = false;
        // The bytes go to a temporary name and replace the target only once the server has them
        // all: a cut or cancelled upload leaves the old file as it was.
        std::optional<CifsUpload> up;
        try {
            if (!serverFolder) throw LocalIOException("No server folder");
            up.emplace(serverFolder->path, lastComponent(localPath), [s](const std::string& p) { return s->cifsFileWithPath(p); });
            struct statx sx{};
            if (::statx(AT_FDCWD, localPath.c_str(), 0, STATX_SIZE | STATX_MTIME | STATX_BTIME, &sx) != 0)
                throw LocalIOException("Cannot read " + localPath);
            // Used for progress only. The check before the commit uses sum, the bytes really sent,
            // because the local file may change its size during the upload.
            const std::int64_t total = static_cast<std::int64_t>(sx.stx_size);
            LocalFile in;
            in.fd = ::open(localPath.c_str(), O_RDONLY | O_CLOEXEC);
            if (in.fd < 0) throw LocalIOException("Cannot open " + localPath);
            up->removeLeftovers();
            rivorido::CifsFileOutputStream& out = up->open();
            std::vector<std::uint8_t> buf(kChunk);
            std::int64_t sum = 0;
            for (;;) {
                const ssize_t n = ::read(in.fd, buf.data(), buf.size());
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) throw LocalIOException("Cannot read " + localPath);
                // Tested before the end of the file is, so cancelling during the last read still
                // gives the upload up.
                if (s->cancelled()) {
                    up->abandon();
                    done(std::nullopt);
                    return;
                }
                if (n == 0) break;
                // Stays set if write throws, which turns the reported code from 2205 into 2204.
                inWrite = true;
                out.write(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)));
                inWrite = false;
                sum += n;
                s->post(WrapperCallback::UploadProgress, [sum, total](WrapperPorxyDelegate& d) { d.uploadProgress(sum, total); });
            }
            in.close();
            // The temporary file must have exactly the size that was sent before it may replace
            // the target; otherwise it is given up and the old file stays.
            if (auto mismatch = up->sizeMismatch(sum)) {
                up->abandon();
                done(createErrorWithDescription(*mismatch, 2205));
                return;
            }
            const std::int64_t mtime = static_cast<std::int64_t>(sx.stx_mtime.tv_sec) * 1000;
            // Not all file systems record a creation time. The mask tells whether statx filled it
            // in; if not, 0 is passed.
            const std::int64_t ctime = (sx.stx_mask & STATX_BTIME) ? static_cast<std::int64_t>(sx.stx_btime.tv_sec) * 1000 : 0;
            // The times are set before the commit, so the target doesn't appear under its name
            // with the upload's own time.
            up->setTimes(ctime, mtime);
            // The last chance to cancel: after this test the target is replaced.
            if (s->cancelled()) {
                up->abandon();
                done(std::nullopt);
                return;
            }
            up->commit();
            done(std::nullopt);
        } catch (const std::exception& x) {
            // The pool drops a broken connection first, so the removal runs on a new one. A server
            // that stopped answering is not waited for again: the next upload of the name removes
            // the file, and listings skip it meanwhile.
            s->processException(x, suffix);
            // up is empty if the failure came before the upload object was built.
            if (up && !isTimeOut(x)) up->abandon();
            // The function given to up builds its remote files with the current credential, so the
            // credential is cleared only after the temporary file has been dealt with.
            s->clearAuth();
            done(createErrorWithException(x, inWrite ? 2204 : 2205, failed));
        }
    });
}

// ---------------------------------------------------------------------------------------------
// Search

void CifsWrapper::searchContentsWithPath(const BHMetadataPtr& folder, const std::string& keyword) {
    if (keyword.empty() || !folder) return;
    {
        std::lock_guard l(mutex_);
        // shouldSearchDir skips this folder, so the second, server-wide pass doesn't search it
        // twice.
        searchFolderPath_ = folder;
    }
    auto s = self();
    GCD::doInBackground([s, folder, keyword] {
        if (!s->setUserCredentials("_listdir")) return;
        // The search has two passes. The chosen folder comes first and reports its hits in batches
        // with state 0. Then the whole server is walked from its root; hits on the root level are
        // collected in kept and come with the final callback, whose state is 1, or 2 after
        // cancelling.
        s->searchContentsInSubDir(folder, keyword);
        MetadataList kept;
        auto info = s->serverInfo();
        if (info) {
            auto root = rootFolderWithServerInfo(*info);
            if (auto list = s->contentsOfDirectoryAtPathSync(root)) {
                for (const auto& m : *list) {
                    if (s->cancelled()) break;
                    if (StringUtils::contains(StringUtils::lowercaseString(m->name), StringUtils::lowercaseString(keyword)))
                        kept.push_back(m);
                    if (m->isDir && s->shouldSearchDir(m)) s->searchContentsInSubDir(m, keyword);
                }
            }
        }
        const std::int32_t state = s->cancelled() ? 2 : 1;
        // A cancelled search still reports its root results, so this goes past the cancel test.
        GCD::doInForeground([s, kept, state] {
            auto d = s->delegate();
            if (d && d->respondsToCallback(WrapperCallback::DidLoadSearchWithContents))
                d->didLoadSearchWithContents(kept, state, std::nullopt);
        });
    });
}

// Walks depth first. The hits of a folder are posted in one batch after its subfolders have been
// searched, and a folder without hits posts nothing. One that can't be listed is passed over, so
// it doesn't end the search.
void CifsWrapper::searchContentsInSubDir(const BHMetadataPtr& folder, const std::string& keyword) {
    if (cancelled() || !folder) return;
    auto list = contentsOfDirectoryAtPathSync(folder);
    if (!list) return;
    MetadataList kept;
    const std::string k = StringUtils::lowercaseString(keyword);
    for (const auto& m : *list) {
        if (cancelled()) return;
        if (StringUtils::contains(StringUtils::lowercaseString(m->name), k)) kept.push_back(m);
        if (m->isDir && shouldSearchDir(m)) searchContentsInSubDir(m, keyword);
    }
    if (!cancelled() && !kept.empty())
        post(WrapperCallback::DidLoadSearchWithContents,
             [kept](WrapperPorxyDelegate& d) { d.didLoadSearchWithContents(kept, 0, std::nullopt); });
}

bool CifsWrapper::shouldSearchDir(const BHMetadataPtr& d) const {
    // System folders of a Mac, skipped at whatever depth they turn up. The comparison minds letter
    // case: "Library" is skipped, "library" is searched.
    static const char* const kSkipped[] = {"Applications", "etc", "System", "private", "Volumes",
                                           "var", "Library", "usr", "Macintosh HD"};
    if (!d) return false;
    const std::string last = lastComponent(d->path);
    for (const char* n : kSkipped)
        if (last == n) return false;
    {
        std::lock_guard l(mutex_);
        if (searchFolderPath_ && searchFolderPath_->path == d->path) return false;
    }
    // On a Mac, a folder with an extension can be a package such as "Foo.app", whose inside is of
    // no use in a search. If the stored server type doesn't name darwin, or is unset, such folders
    // are searched like others.
    if (!StringUtils::pathExtension(last).empty()) {
        auto os = prop("SMB_SERVER_OS_TYPE");
        return !(os && StringUtils::contains(StringUtils::lowercaseString(*os), "darwin"));
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// File management

void CifsWrapper::createFolder(const BHMetadataPtr& folder) {
    // The server call runs on the caller's thread and can block it; only the callback is posted.
    // The same holds for deleting, moving and renaming.
    OptionalError error;
    const bool ok = createFolderSync(folder, error);
    std::optional<std::string> path = ok && folder ? std::optional<std::string>(folder->path) : std::nullopt;
    post(WrapperCallback::DidCreateFolder, [path, error](WrapperPorxyDelegate& d) { d.didCreateFolder(path, error); });
}

bool CifsWrapper::createFolderSync(const BHMetadataPtr& folder, OptionalError& error) {
    error.reset();
    if (!setUserCredentials("_listdir")) {
        error = createErrorWithDescription(text("wrapper.cannot.init.cifs.context", "Cannot init context"), 1001);
        return false;
    }
    try {
        if (!folder) throw CifsException("No folder to create");
        cifsFileWithPath(folder->path)->mkdirs();
        return true;
    } catch (const std::exception& e) {
        processException(e, "_listdir");
        clearAuth();
        error = createErrorWithException(e, 2206, text("cifswrapper.cannot.create.folder", std::nullopt));
        return false;
    }
}

void CifsWrapper::deleteWithMetadata(const MetadataList& items) {
    if (!setUserCredentials("_listdir")) {
        Error e = createErrorWithDescription(text("wrapper.cannot.init.cifs.context", "Cannot init context"), 1001);
        post(WrapperCallback::DidDeletePath, [e](WrapperPorxyDelegate& d) { d.didDeletePath(std::nullopt, e); });
        return;
    }
    auto info = serverInfo();
    try {
        // The first failure leaves the loop, so later items are not tried and error 2207 is
        // reported. Items removed before it stay removed.
        for (const auto& r : items) {
            if (cancelled()) break;
            if (!r || r->path.empty()) continue;
            CifsFilePtr f = cifsFileWithPath(r->path);
            if (r->isDir) {
                rmdir_force(*f);
                // The cached copies go only after the server has removed the folder, so a refused
                // delete leaves the cache as it was.
                const std::string cache = WrapperPorxy::cachePathForMetadata(r, info);
                if (!cache.empty()) {
                    std::error_code ec;
                    std::filesystem::remove_all(cache, ec);
                }
            } else {
                f->remove();
                FileService::removeCacheFileMeta(r, info);
            }
        }
        post(WrapperCallback::DidDeletePath, [items](WrapperPorxyDelegate& d) { d.didDeletePath(items, std::nullopt); });
    } catch (const std::exception& e) {
        processException(e, "_listdir");
        clearAuth();
        Error err = createErrorWithException(e, 2207, text("cifswrapper.cannot.delete.file", std::nullopt));
        post(WrapperCallback::DidDeletePath, [err](WrapperPorxyDelegate& d) { d.didDeletePath(std::nullopt, err); });
    }
}

// Empties the folder from the bottom up before removing it. It works on the raw listing, not the
// filtered one, because an entry hidden from the user would still occupy the folder. A file that
// can't be removed is passed over so that the rest still goes, while a failure to remove the
// folder itself reaches the caller.
void CifsWrapper::rmdir_force(CifsFile& folder) {
    for (const auto& child : folder.listFiles()) {
        if (cancelled()) return;
        if (child->isDirectory()) {
            rmdir_force(*child);
        } else {
            try {
                child->remove();
            } catch (const std::exception&) {
            }
        }
    }
    // After cancelling, the folder and what is left in it stay.
    if (!cancelled()) folder.remove();
}

void CifsWrapper::copyFrom(const BHMetadataPtr& src, const BHMetadataPtr& dest) {
    auto s = self();
    GCD::doInBackground([s, src, dest] {
        nameThread("copyFrom_");
        const std::string suffix = connectionSuffix();
        if (!s->setUserCredentials(suffix)) {
            Error e = createErrorWithDescription(text("wrapper.cannot.init.cifs.context", "Cannot init context"), 1001);
            s->post(WrapperCallback::DidCopyFrom, [e](WrapperPorxyDelegate& d) { d.didCopyFrom(nullptr, nullptr, e); });
            return;
        }
        if (s->cancelled() || !src || !dest) return;
        try {
            std::weak_ptr<CifsWrapper> w = s;
            Progress g = [w](std::int64_t done, std::int64_t total) {
                if (auto me = w.lock())
                    me->post(WrapperCallback::CopyProgress, [done, total](WrapperPorxyDelegate& d) { d.copyProgress(done, total); });
            };
            // Progress counts bytes when a file is copied and steps when a folder is.
            OptionalError e = src->isDir ? s->copyFolderFrom(src, dest, g) : s->copyFileFrom(src, dest, g);
            s->post(WrapperCallback::DidCopyFrom, [src, dest, e](WrapperPorxyDelegate& d) { d.didCopyFrom(src, dest, e); });
        } catch (const std::exception& x) {
            s->processException(x, suffix);
            s->clearAuth();
            Error e = createErrorWithException(x, 2208, text("cifswrapper.cannot.copy.file", std::nullopt));
            s->post(WrapperCallback::DidCopyFrom, [e](WrapperPorxyDelegate& d) { d.didCopyFrom(nullptr, nullptr, e); });
        }
    });
}

OptionalError CifsWrapper::copyFileFrom(const BHMetadataPtr& m, const BHMetadataPtr& D, const Progress& g) {
    if (m->path == D->path) return std::nullopt;
    auto info = serverInfo();
    // The second record names the destination folder, so the source's own name is added here to
    // get the target path.
    const std::string t = WrapperRules::stringByAppendingPathComponentForSMB(D->path, lastComponent(m->path));
    {
        auto target = std::make_shared<BHMetadata>(*m);
        // A copy of the source's record with the target's path, so the cached file of the old
        // target can be removed without touching the source's record.
        target->path = t;
        FileService::removeCacheFileMeta(target, info);
        FileService::copyCacheFileFrom(m, D, info);
    }
    if (cancelled()) return std::nullopt;
    CifsFilePtr sf = cifsFileWithPath(m->path);
    // The times are read before the copy and put on the target after it.
    const std::int64_t mtime = sf->getLastModified();
    const std::int64_t ctime = sf->createTime();
    const std::int64_t z = sf->length();
    CifsFilePtr tf = cifsFileWithPath(t);
    {
        rivorido::CifsFileOutputStream out(tf);
        Closer<rivorido::CifsFileOutputStream> closeOut{&out};
        // An empty source needs no copying once the output has been opened.
        if (z == 0) return std::nullopt;
        rivorido::CifsFileInputStream in(sf);
        Closer<rivorido::CifsFileInputStream> closeIn{&in};
        // The bytes travel through this device: each chunk is read from the server and written
        // back to it, so the speed depends on the connection in both directions.
        std::vector<std::uint8_t> buf(kChunk);
        std::int64_t sum = 0;
        for (;;) {
            const int n = in.read(std::span<std::uint8_t>(buf));
            if (n < 1) break;
            if (cancelled()) return std::nullopt;
            out.write(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)));
            sum += n;
            if (g) g(sum, z);
            if (cancelled()) return std::nullopt;
        }
    }
    // The streams were closed at the end of the block above, so no later write or close can change
    // the times set here. Times below 1 are passed as 0, and a failure is ignored because the data
    // has already been copied.
    try {
        tf->setPathInformation(0, ctime < 1 ? 0 : ctime, mtime < 1 ? 0 : mtime);
    } catch (...) {
    }
    return std::nullopt;
}

// Works in two phases: it walks the source tree to gather steps, then runs them. The step that
// makes a folder is added before those of its files, so the folder is there when they arrive, and
// the total is known before the first progress report.
OptionalError CifsWrapper::copyFolderFrom(const BHMetadataPtr& S, const BHMetadataPtr& D, const Progress& g) {
    // The steps: (none, folder to make) or (file, destination folder).
    std::vector<std::pair<BHMetadataPtr, BHMetadataPtr>> steps;
    std::string base = S->path;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // base becomes the parent of the source folder, so the folder's own name is kept at the
    // destination. With source "/share/a/docs/" and destination "/share/b/", base is "/share/a/"
    // and "/share/a/docs/x/f.txt" ends up as "/share/b/docs/x/f.txt".
    base = stringByDeletingLastPathComponentForSMB(base);
    if (!base.ends_with('/')) base += '/';
    std::string dpath = D->path;
    if (!dpath.ends_with('/')) dpath += '/';
    // A path that doesn't start with base is reduced to its last component.
    auto rel = [&](const std::string& p) { return p.starts_with(base) ? p.substr(base.size()) : lastComponent(p); };
    MetadataList work{S};
    // work is a stack that takes the place of recursion, so a deep tree doesn't use up the call
    // stack.
    while (!work.empty() && !cancelled()) {
        BHMetadataPtr f = work.back();
        work.pop_back();
        auto folder = std::make_shared<BHMetadata>();
        folder->isDir = true;
        folder->name = f->name;
        folder->path = dpath + rel(f->path);
        steps.emplace_back(nullptr, folder);
        OptionalError err;
        auto list = contentsOfDirectoryAtPathSync(f, err);
        // A folder that can't be listed keeps its own step but adds none for its contents.
        if (!list) continue;
        for (const auto& c : *list) {
            if (c->isDir) {
                work.push_back(c);
            } else {
                auto to = std::make_shared<BHMetadata>();
                to->isDir = true;
                to->name = c->name;
                // The step holds the folder, not the file's full target path, because copying and
                // downloading add the file name themselves.
                to->path = stringByDeletingLastPathComponentForSMB(dpath + rel(c->path));
                steps.emplace_back(c, to);
            }
        }
    }
    const std::int64_t total = static_cast<std::int64_t>(steps.size());
    for (std::int64_t i = 0; i < total; ++i) {
        if (cancelled()) return std::nullopt;
        auto& [src, dest] = steps[static_cast<std::size_t>(i)];
        if (D->isLocalFile) {
            // A local target: the server's relative path must stay below the chosen folder.
            const std::string r = dest->path.substr(std::min(dest->path.size(), dpath.size()));
            // r is the part after the destination: with dpath "/data/in/" and a step to
            // "/data/in/docs/x" it is "docs/x". The min above keeps substr from throwing on a
            // shorter path, which starts_with then rejects. A step that fails the test is skipped
            // and the others go on.
            if (!dest->path.starts_with(dpath) || !PathSafety::staysInside(r)) continue;
            if (!src) {
                std::error_code ec;
                std::filesystem::create_directories(dest->path, ec);
            } else if (auto t = PathSafety::appendFileName(dest->path, lastComponent(src->path))) {
                (void)downloadFile(src->path, *t, {});
            }
        } else if (!src) {
            try {
                cifsFileWithPath(dest->path)->mkdirs();
            } catch (const std::exception&) {
                clearAuth();
            }
        } else {
            try {
                if (OptionalError e = copyFileFrom(src, dest, {})) return e;
            } catch (const std::exception&) {
            }
        }
        // Counts from 1, so a last step that isn't skipped reports total of total.
        if (g) g(i + 1, total);
    }
    return std::nullopt;
}

void CifsWrapper::moveFrom(const BHMetadataPtr& m, const BHMetadataPtr& D) {
    const std::string suffix = connectionSuffix();
    if (!setUserCredentials(suffix)) {
        Error e = createErrorWithDescription(text("wrapper.cannot.init.cifs.context", "Cannot init context"), 1001);
        post(WrapperCallback::DidMoveFrom, [e](WrapperPorxyDelegate& d) { d.didMoveFrom(nullptr, nullptr, e); });
        return;
    }
    try {
        if (!m || !D) throw CifsException("Nothing to move");
        // The second record is a folder, so the item keeps its name and gets a new parent.
        CifsFilePtr to = cifsFileWithPath(WrapperRules::stringByAppendingPathComponentForSMB(D->path, lastComponent(m->path)));
        cifsFileWithPath(m->path)->renameTo(*to);
        // The server renames the item without sending its data through this device. The cached
        // copy follows only after that has worked, so a refused move leaves the cache matching the
        // server.
        FileService::moveCacheFileFrom(m, D, serverInfo());
        post(WrapperCallback::DidMoveFrom, [m, D](WrapperPorxyDelegate& d) { d.didMoveFrom(m, D, std::nullopt); });
    } catch (const std::exception& x) {
        processException(x, suffix);
        clearAuth();
        Error e = createErrorWithException(x, 2209, text("cifswrapper.cannot.move.file", std::nullopt));
        post(WrapperCallback::DidMoveFrom, [e](WrapperPorxyDelegate& d) { d.didMoveFrom(nullptr, nullptr, e); });
    }
}

void CifsWrapper::renameFrom(const BHMetadataPtr& m, const BHMetadataPtr& n) {
    if (!setUserCredentials("_listdir")) {
        Error e = createErrorWithDescription(text("wrapper.cannot.init.cifs.context", "Cannot init context"), 1001);
        post(WrapperCallback::DidRenameFrom, [e](WrapperPorxyDelegate& d) { d.didRenameFrom(nullptr, nullptr, e); });
        return;
    }
    try {
        if (!m || !n) throw CifsException("Nothing to rename");
        // Unlike in moveFrom, the second record holds the complete new path, name included.
        CifsFilePtr to = cifsFileWithPath(n->path);
        cifsFileWithPath(m->path)->renameTo(*to);
        FileService::renameCacheFileFrom(m, n, serverInfo());
        post(WrapperCallback::DidRenameFrom, [m, n](WrapperPorxyDelegate& d) { d.didRenameFrom(m, n, std::nullopt); });
    } catch (const std::exception& x) {
        processException(x, "_listdir");
        clearAuth();
        Error e = createErrorWithException(x, 2210, text("cifswrapper.cannot.rename.file", std::nullopt));
        post(WrapperCallback::DidRenameFrom, [e](WrapperPorxyDelegate& d) { d.didRenameFrom(nullptr, nullptr, e); });
    }
}

// ---------------------------------------------------------------------------------------------
// Previews

bool CifsWrapper::startDownloadThumbnailSync(const BHMetadataPtr& m) {
    if (!m || m->isDir || !setUserCredentials(connectionSuffix())) return false;
    auto info = serverInfo();
    const std::string c = FileService::cachePathForMetadata(m, info);
    if (c.empty()) return false;
    // The name comes from the server, so it is joined to the cache folder through PathSafety;
    // without a usable result there is no preview.
    const auto t = PathSafety::appendFileName(c, m->name);
    if (!t) return false;
    if (CommonUtils::isImage(m->name)) {
        // Three outcomes: an image is the picture embedded in the file, and the partial download
        // is gone; no image but a file at t means that the whole file was loaded and a preview can
        // be made from it; neither means that the download failed.
        auto image = downloadThumbnail(m->path, *t);
        if (cancelled()) return false;
        if (image) {
            ThumbnailGenerator::saveThumbnail(*image, m->name, c);
            return true;
        }
        if (localExists(*t)) {
            if (RawImageConverter::isSupportedRawImage(m->name)) ThumbnailGenerator::genThumbnailForRaw(*t, c);
            else ThumbnailGenerator::genThumbnailForImage(*t, c);
            return true;
        }
        return false;
    }
    (void)CommonUtils::hasArtworkPossible(m->name);
    return false;
}

// Downloads the file, but stops early if the first 102400 bytes or so already contain a picture
// that ThumbExtractor can take out. Returns that picture, or none with the whole file left at
// saveTo. A download cut short leaves no file.
std::optional<std::vector<std::uint8_t>> CifsWrapper::downloadThumbnail(const std::string& path, const std::string& saveTo) {
    const std::string suffix = connectionSuffix();
    try {
        if (!auth()) setUserCredentials(suffix);
        CifsFilePtr f = cifsFileWithPath(path);
        const std::int64_t mtime = f->getLastModified() / 1000;
        const std::int64_t z = f->length();
        removeLocal(saveTo);
        LocalFile out;
        out.fd = ::open(saveTo.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out.fd < 0) return std::nullopt;
        // A cut copy must not stay in the cache: the caller would make a preview of it and
        // later openings would take it for the whole file.
        struct RemoveUnlessWhole {
            const std::string& path;
            bool whole = false;
            ~RemoveUnlessWhole() {
                // Runs before out is closed, as part is declared after it. Linux lets an open file
                // be unlinked; its data goes away with the last descriptor.
                if (!whole) removeLocal(path);
            }
        } part{saveTo};
        if (z == 0) {
            // An empty file is complete as it is, so it may stay.
            part.whole = true;
            return std::nullopt;
        }
        rivorido::CifsFileInputStream in(f);
        Closer<rivorido::CifsFileInputStream> closeIn{&in};
        std::vector<std::uint8_t> buf(kChunk), probe;
        std::int64_t sum = 0;
        bool probed = false;
        for (;;) {
            if (cancelled()) return std::nullopt;
            const int n = in.read(std::span<std::uint8_t>(buf));
            if (n < 1) break;
            if (!writeAll(out.fd, buf.data(), static_cast<std::size_t>(n))) return std::nullopt;
            // Whole chunks are added as long as the total before them is below the limit, so probe
            // may end up larger. With reads of 65536 bytes the second one still counts, and the
            // extractor gets 131072 bytes.
            if (sum < 102400) probe.insert(probe.end(), buf.begin(), buf.begin() + n);
            sum += n;
            // Tried once, on reaching the limit. A smaller file isn't probed at all but loaded
            // whole, and the caller makes the preview from it.
            if (!probed && sum >= 102400) {
                probed = true;
                if (auto image = ThumbExtractor::extractThumbnail(probe)) {
                    out.close();
                    removeLocal(saveTo);
                    return image;
                }
            }
        }
        out.close();
        // From here on the destructor of part leaves the file in place.
        part.whole = true;
        if (mtime > 0) setLocalTimes(saveTo, mtime);
        return std::nullopt;
    } catch (const std::exception& e) {
        processException(e, suffix);
        return std::nullopt;
    }
}

// ---------------------------------------------------------------------------------------------
// Streaming source

std::string CifsWrapper::streamKeyForCurrentPlaying(const ServerInfo& info, const std::string& path) {
    // For server ID "s1" and path "/movies/a.mkv" the key is "s1_stream_a.mkv_13". The path's
    // length helps to tell files of the same name in different folders apart.
    return info.serverID() + "_stream_" + lastComponent(path) + "_" + std::to_string(path.size());
}

std::string CifsWrapper::currentStreamKey() {
    std::lock_guard l(g_streamKeyMutex);
    return g_streamKey;
}

void CifsWrapper::setCurrentStreamKey(std::string key) {
    std::lock_guard l(g_streamKeyMutex);
    g_streamKey = std::move(key);
}

void CifsWrapper::loadStreamableURLForFile(const BHMetadataPtr& file) {
    if (!file) return;
    auto info = serverInfo();
    if (file->localPath.empty()) file->localPath = WrapperPorxy::cachePathForMetadata(file, info);
    const std::string id = serverID();
    // An empty ID would be found at position 0 of any path, so it is treated as not found.
    const std::size_t at = id.empty() ? std::string::npos : file->localPath.find(id);
    auto d = delegate();
    const bool wants = d && d->respondsToCallback(WrapperCallback::DidLoadStreamableURL);
    if (at == std::string::npos) {
        if (wants)
            d->didLoadStreamableURL(std::nullopt, std::nullopt,
                                    ErrorUtils::errorWithDescription(text("wrapper.cannot.get.server.stream.url",
                                                                          "Cannot get the server stream URL"),
                                                                     3001));
        return;
    }
    // Takes what follows the server ID and its slash, then cuts the first component of that: with
    // ID "s1", "/cache/s1/x/docs/a.mp4" gives "x/docs/a.mp4" and then "docs/a.mp4". The min keeps
    // substr in range if the path ends with the ID.
    std::string r = file->localPath.substr(std::min(file->localPath.size(), at + id.size() + 1));
    if (const std::size_t slash = r.find('/'); slash != std::string::npos) r = r.substr(slash + 1);
    {
        std::lock_guard l(mutex_);
        streamFilePath_ = r;
    }
    std::string ip = NetworkUtils::localWifiIPAddress();
    // Without a local network address the URL points to this device itself, so players on the
    // device can still use it.
    if (ip.empty() || StringUtils::equalsIgnoreCase(ip, "error")) ip = "127.0.0.1";
    const std::string url = StringUtils::stringByAppendingPathComponentDirectly(
        StringUtils::stringByEscapingForURL("http://" + ip + ":25895"), std::string_view(r));
    // The key is set before the delegate learns the URL, because reads compare against it from the
    // first one on. From now on a stream of another key gets no more data.
    if (info) setCurrentStreamKey(streamKeyForCurrentPlaying(*info, file->path));
    if (wants) d->didLoadStreamableURL(url, r, std::nullopt);
}

std::string CifsWrapper::streamFilePath() const {
    std::lock_guard l(mutex_);
    return streamFilePath_;
}

void CifsWrapper::openStream() {
    try {
        // The file is opened before the lock is taken, as streamFilePath and cifsFileWithPath lock
        // mutex_ themselves and opening can wait for the server. A failure isn't thrown, and the
        // previous value of streamInput_ stays.
        auto raf = std::make_shared<rivorido::CifsRandomAccessFile>(cifsFileWithPath(streamFilePath()), "r");
        std::lock_guard l(mutex_);
        streamInput_ = std::move(raf);
    } catch (const std::exception& e) {
        processException(e, connectionSuffix());
    }
}

std::shared_ptr<CifsWrapper> CifsWrapper::streamingSource(std::shared_ptr<ServerInfo> info, const BHMetadataPtr& file) {
    if (!info || !file) return nullptr;
    // A wrapper of its own, so its credential, position and cancelling are independent of the one
    // used for browsing.
    auto w = std::make_shared<CifsWrapper>(std::move(info));
    {
        std::lock_guard l(w->mutex_);
        // Must be set before openStream, which reads the path from here.
        w->streamFilePath_ = file->path;
    }
    if (!w->setUserCredentials(connectionSuffix())) return nullptr;
    // The wrapper is returned even if the file couldn't be opened; shouldStopStream then answers
    // true. The current stream key isn't set here, so reads return nothing until it matches this
    // server and path.
    w->openStream();
    return w;
}

void CifsWrapper::reinitWithServerInfo(std::shared_ptr<ServerInfo> info, const std::string& path) {
    if (cancelled()) return;
    // Runs before the new server information is set, because the key of the old connections is
    // made from the old server's ID.
    clearConnectionWithServerID(serverID() + connectionSuffix());
    setCancelled(false);
    setServerInfo(std::move(info));
    {
        std::lock_guard l(mutex_);
        streamFilePath_ = path;
        // Without the reset, setUserCredentials would keep the old credential. The new stream
        // doesn't take over the old position; readDataOfLength seeks back itself.
        auth_.reset();
    }
    setUserCredentials(connectionSuffix());
    openStream();
}

bool CifsWrapper::shouldStopStream() const {
    if (cancelled()) return true;
    std::lock_guard l(mutex_);
    return !streamInput_;
}

std::int64_t CifsWrapper::contentLength() {
    if (shouldStopStream()) return 0;
    std::shared_ptr<rivorido::CifsRandomAccessFile> s;
    {
        std::lock_guard l(mutex_);
        // Only the pointer is copied under the lock. The length is asked for outside it, so a slow
        // server doesn't hold up other threads that need mutex_.
        s = streamInput_;
    }
    try {
        return s ? s->length() : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

std::int64_t CifsWrapper::offset() const {
    if (shouldStopStream()) return 0;
    std::lock_guard l(mutex_);
    return streamInput_ ? std::max<std::int64_t>(0, streamInput_->getFilePointer()) : 0;
}

void CifsWrapper::setOffset(std::uint64_t offset) {
    if (shouldStopStream()) return;
    std::lock_guard l(mutex_);
    // The cap keeps an unsigned offset above INT64_MAX from turning negative in the cast.
    if (streamInput_) streamInput_->seek(static_cast<std::int64_t>(std::min<std::uint64_t>(offset, INT64_MAX)));
}

// Reads from the current position and may return fewer bytes than asked for. An empty result can
// mean the end of the file, a stopped stream, another file having become current, or ten failed
// tries; the caller can't tell these apart.
std::vector<std::uint8_t> CifsWrapper::readDataOfLength(std::uint32_t n) {
    std::shared_ptr<rivorido::CifsRandomAccessFile> s;
    {
        std::lock_guard l(mutex_);
        s = streamInput_;
    }
    if (shouldStopStream() || !s) return {};
    // Remembered before the first try, because a reopened file doesn't start where the old one
    // stood.
    const std::int64_t o = std::max<std::int64_t>(0, s->getFilePointer());
    // Caps the memory used by one call; a caller that wants more has to ask again.
    std::vector<std::uint8_t> buf(std::min(n, kMaxStreamRead));
    std::vector<std::uint8_t> data;
    auto info = serverInfo();
    // Built from the same two values as in loadStreamableURLForFile, server ID and path, so both
    // sides get the same text only for the same file.
    const std::string mine = info ? streamKeyForCurrentPlaying(*info, streamFilePath()) : std::string();
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (shouldStopStream()) return {};
        // Compared before each read and again before the pause, so a stream that has been replaced
        // stops early and doesn't reconnect in competition with the new one.
        if (currentStreamKey() != mine) return {};
        try {
            const int got = s->read(std::span<std::uint8_t>(buf));
            if (got >= 1) data.assign(buf.begin(), buf.begin() + got);
            break;
        } catch (const std::exception&) {
            if (shouldStopStream()) return {};
            try {
                // The old file is closed before the reopening; as its connection may be dead, a
                // failing close doesn't count.
                s->close();
            } catch (...) {
            }
            if (currentStreamKey() != mine) return {};
            std::this_thread::sleep_for(std::chrono::milliseconds(streamRetryPauseMs_.load()));
            // Drops the pooled connection, builds the credential again and opens the same path, so
            // the next round runs on a new transport.
            reinitWithServerInfo(serverInfo(), streamFilePath());
            {
                std::lock_guard l(mutex_);
                s = streamInput_;
            }
            if (!s) continue;
            // Goes back to where this call began, so the data continues without a gap or a repeat.
            s->seek(o);
        }
    }
    // Reached after a read or after the last failed try, but not when the stream was stopped.
    // While the app is to run in the background, the runner is given the time of this answer in
    // milliseconds since the epoch.
    auto& runner = BackgroundRunner::sharedInstance();
    if (runner.shoudRunInBackground())
        runner.setLastResponseTime(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count());
    return data;
}

void CifsWrapper::fillServerOSTypeWithCifsFile(const CifsFile& file) {
    auto info = serverInfo();
    if (!info) return;
    const std::optional<std::string> stored = info->valueForKey("SMB_SERVER_OS_TYPE");
    // A stored Windows or Mac type is final and is not looked up again.
    if (isWindowsOrMacServerType(stored)) return;
    const std::string os = CommonUtils::serverOSTypeStringWithCifsFile(file);
    if (os.empty()) return;
    // Any other stored type gives way only to Windows or Mac: a stored "Unix" is replaced by a
    // text with "Windows", but not by "Linux". With nothing stored, whatever was found is taken.
    if ((stored && !stored->empty()) && !isWindowsOrMacServerType(os)) return;
    if (stored && *stored == os) return;
    info->setValue(os, "SMB_SERVER_OS_TYPE");
    // sync makes the calling thread wait until the main queue has run the block, so no lock that
    // is needed there may be held at this point.
    platform::dispatch::Queue::main().sync([] { platform::foundation::NotificationCenter::defaultCenter().post("SignedInNotification"); });
}

bool CifsWrapper::isWindowsOrMacServerType(const std::optional<std::string>& t) {
    if (!t) return false;
    // One of the three words anywhere in the text is enough, in any letter case.
    const std::string l = StringUtils::lowercaseString(*t);
    return l.find("windows") != std::string::npos || l.find("darwin") != std::string::npos ||
           l.find("apple") != std::string::npos;
}

}  // namespace bh
