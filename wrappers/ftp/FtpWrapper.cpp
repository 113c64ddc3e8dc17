/*
 * Runs listings, transfers, file commands, previews, streaming reads and searches against FTP and
 * SFTP servers through pooled libcurl handles. An operation builds an FtpCall, which takes the
 * session's lock and a snapshot of the settings; resetCURL then prepares the handle, and callbacks
 * fill the call's buffers or move file data. Server features and the login folder are learned on
 * first need and stored in ServerInfo for later operations. Background entries wrap the Sync
 * methods and report to the delegate through post. One cancel flag, read by loops and callbacks,
 * stops the work, except while an upload replaces its target or cleans up.
 */
#include "wrappers/ftp/FtpWrapper.hpp"

#include "core/TlsTrust.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <thread>

#include "core/CommonUtils.hpp"
#include "core/FileService.hpp"
#include "core/GCD.hpp"
#include "core/NetworkUtils.hpp"
#include "core/ThumbnailGenerator.hpp"
#include "core/UploadTempName.hpp"
#include "core/ServerInfo.hpp"
#include "core/StringUtils.hpp"
#include "core/WrapperFactory.hpp"
#include "core/WrapperPorxy.hpp"
#include "core/WrapperRules.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "wrappers/lan/FtpListParser.hpp"

namespace bh {

// The state of one operation: the (session, handle) pair it took, the session's lock, a
// snapshot of the connection's settings and the buffers the callbacks fill.
struct FtpCall {
    FtpWrapper& w;
    // Keeps the wrapper alive for as long as libcurl may call back into this call.
    std::shared_ptr<FtpWrapper> self;
    // Must stay declared before `lock`: members go in reverse order, so the mutex is released
    // while the session that owns it still exists.
    CurlBinding b;
    std::unique_lock<std::recursive_mutex> lock;
    ServerInfo::Props props;
    FtpCharset cs;
    int protocol = 0;
    // `data` takes the body of a listing or read, `header` the server's replies on the control
    // connection. resetCURL empties both, so a result has to be used or copied before the next
    // command on this call.
    std::string data;
    std::string header;
    std::array<char, CURL_ERROR_SIZE> errbuf{};
    std::int64_t currentProgress = -1;
    // -1 while unknown. An upload fills it from the local file; a download takes the first total
    // libcurl reports. `finished` holds the bytes a resumed download had before the current
    // attempt.
    std::int64_t total = -1;
    std::int64_t finished = 0;
    bool upload = false;
    std::int64_t streamLimit = -1;  // FTP streaming reads stop once this many bytes are held
    // While an upload replaces its target or removes its temporary file, a cancel no longer
    // stops the commands: half a replacement is worse than none.
    bool ignoreCancel = false;

    FtpCall(FtpWrapper& wrapper, CurlBinding binding)
        : w(wrapper), self(wrapper.self()), b(std::move(binding)) {
        // Waits here until any other thread using this session is done, and holds the session
        // until the call is destroyed. The mutex is recursive, so a method that already holds it
        // may build a second call on the same session. The settings are read after the wait, so
        // they are those of the moment the work starts.
        if (b) lock = std::unique_lock(b.session->lock());
        if (auto info = w.serverInfo()) {
            props = info->props();
            protocol = info->ftpProtocol();
        }
        auto it = props.find("SETTING_FTP_SERVER_CHARSET");
        cs = FtpCharset(FtpCharset::encodingFromSetting(it == props.end() ? std::nullopt
                                                                           : std::optional<std::string>(it->second)));
    }
    bool sftp() const { return protocol == 1; }
    std::optional<std::string> prop(const char* key) const {
        auto it = props.find(key);
        if (it == props.end()) return std::nullopt;
        return it->second;
    }
    std::string errorText() const { return std::string(errbuf.data()); }
    // The command and listing callbacks ask this rather than cancelled(), which is how
    // ignoreCancel reaches them.
    bool stopped() const { return !ignoreCancel && w.cancelled(); }
};

namespace {

constexpr long kConnectTimeoutSeconds = 30;
// A broken download goes back this many bytes before it resumes: 50000 bytes on disk resume at
// 39760, and anything below 10240 starts again at 0.
constexpr std::int64_t kResumeBackoff = 10240;
// The loops count down before they test for 1, so 101 allows 100 attempts: the hundredth partial
// transfer brings the counter to 1 and ends the loop.
constexpr int kAttempts = 101;
// Receive and send buffers of transfers. libcurl's 16 KiB default keeps SFTP (libssh2) at half
// the speed of the curl tool, which uses 100 KiB; 256 KiB brings downloads level with it.
constexpr long kTransferBufferSize = 256 * 1024;

const std::array<const char*, 9> kNoSearchFolders = {"Applications", "etc",     "System", "private",     "Volumes",
                                                     "var",          "Library", "usr",    "Macintosh HD"};

Error bhError(const std::optional<std::string>& text, std::int64_t code) {
    return ErrorUtils::errorWithDescription(text, code);
}

Error noHandleError() { return bhError("Cannot create a connection handle", CURLE_FAILED_INIT); }

size_t listingWrite(char* ptr, size_t size, size_t n, void* user) {
    auto* call = static_cast<FtpCall*>(user);
    if (call->stopped()) return 0;  // aborts the transfer; the handle stays usable
    call->data.append(ptr, size * n);
    return size * n;
}

// Streaming and preview bodies: everything, or (FTP streaming) until enough is held.
size_t bufferWrite(char* ptr, size_t size, size_t n, void* user) {
    auto* call = static_cast<FtpCall*>(user);
    if (call->w.cancelled()) return 0;
    // Tested before the append, so the buffer may end above the limit by part of a block. With a
    // limit of 65536 and 60000 bytes held, a block of 16384 is still taken, giving 76384, and the
    // next one is refused. The caller cuts the surplus off. The refusal makes libcurl report a
    // write error, which readDataOfLength expects.
    if (call->streamLimit >= 0 && static_cast<std::int64_t>(call->data.size()) >= call->streamLimit) return 0;
    call->data.append(ptr, size * n);
    return size * n;
}

// For FTP, libcurl hands the lines of the control connection to the header callback, so this is
// where the replies to quoted commands are collected.
size_t headerWrite(char* ptr, size_t size, size_t n, void* user) {
    auto* call = static_cast<FtpCall*>(user);
    if (call->stopped()) return 0;
    call->header.append(ptr, size * n);
    return size * n;
}

// A short write, as on a full disk, returns fewer bytes than were offered, and libcurl ends the
// transfer with a write error. Cancelling is left to transferProgress.
size_t fileWrite(char* ptr, size_t size, size_t n, void* user) {
    return std::fwrite(ptr, size, n, static_cast<std::FILE*>(user)) * size;
}

// A return of 0 tells libcurl that the upload's data has ended.
size_t fileRead(char* ptr, size_t size, size_t n, void* user) {
    return std::fread(ptr, size, n, static_cast<std::FILE*>(user)) * size;
}

// Lets a resumed upload skip what the server holds by seeking, not by reading.
int fileSeek(void* user, curl_off_t offset, int origin) {
    return ::fseeko(static_cast<std::FILE*>(user), static_cast<off_t>(offset), origin) == 0 ? CURL_SEEKFUNC_OK
                                                                                           : CURL_SEEKFUNC_CANTSEEK;
}

// Trust on first use: an unknown host key is recorded, a changed one refused.
int knownHostKey(CURL*, const curl_khkey*, const curl_khkey*, curl_khmatch match, void*) {
    switch (match) {
        case CURLKHMATCH_OK: return CURLKHSTAT_FINE;
        case CURLKHMATCH_MISSING: return CURLKHSTAT_FINE_ADD_TO_FILE;
        default: return CURLKHSTAT_REJECT;
    }
}

std::string knownHostsFile() {
    const std::string path = StringUtils::stringByAppendingPathComponent(CommonUtils::getAppDocFolderPath(),
                                                                         "ssh_known_hosts");
    // O_CREAT without O_TRUNC keeps the keys already recorded. The mode given here counts just for
    // a new file, so fchmod sets it again for one that exists. The path is returned even if the
    // file cannot be opened.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    }
    return path;
}

// None means empty or not readable in the server's set. Plain ASCII is let through even if the
// conversion fails, for instance when iconv does not know the set, so that simple replies can
// still be parsed.
std::optional<std::string> decodeText(const FtpCharset& cs, const std::string& bytes) {
    if (bytes.empty()) return std::nullopt;
    if (auto t = cs.decode(bytes)) return t;
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return bytes;
    return std::nullopt;
}

// The record's parent folder URL, ending in "/".
std::string workingURL(const std::string& path) { return StringUtils::stringByDeletingLastPathComponentDirectly(path) + "/"; }

// The record's server path without a trailing "/".
std::string itemPath(const std::string& path) {
    std::string p = ftpUrlPath(path);
    while (p.size() > 1 && p.ends_with('/')) p.pop_back();
    return p;
}

// Names directly under the root leave an empty parent, which a CWD command could not use.
std::string parentOf(const std::string& urlPath) {
    std::string p = StringUtils::stringByDeletingLastPathComponentDirectly(urlPath);
    return p.empty() ? "/" : p;
}

std::string itemName(const BHMetadata& m) { return StringUtils::lastPathComponent(m.path); }

void sleepMs(std::int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Sets access and modification time alike. 1500 milliseconds become 1 second and 500000000
// nanoseconds.
void setFileTime(const std::string& path, std::int64_t millis) {
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(millis / 1000);
    ts[0].tv_nsec = ts[1].tv_nsec = static_cast<long>((millis % 1000) * 1000000);
    ::utimensat(AT_FDCWD, path.c_str(), ts, 0);
}

int transferProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
    auto* call = static_cast<FtpCall*>(user);
    // Cancel first, so a transfer of unknown size can be cancelled too.
    if (call->w.cancelled()) return 1;
    const std::int64_t t = call->upload ? ultotal : dltotal;
    const std::int64_t d = call->upload ? ulnow : dlnow;
    // Nothing is reported while the size is unknown or once all bytes are through; the end is
    // announced by the operation's own Did... callback.
    if (t <= 0 || d == t) return 0;
    if (call->total == -1) call->total = t;
    if (call->total > 0) {
        // After a resume libcurl counts only the rest; the total stays the first one.
        const std::int64_t done = call->upload ? call->total - t + d : call->finished + d;
        // A 1000-byte upload resumed at 600 shows t = 400; with d = 100 that is 1000 - 400 + 100 =
        // 700, so 70 percent. A download resumed at 600 adds finished = 600 to d = 100 and gets
        // the same. The delegate hears of a change of the whole percent, not of each call from
        // libcurl.
        const std::int64_t percent = done * 100 / call->total;
        if (percent != call->currentProgress) {
            call->currentProgress = percent;
            const std::int64_t total = call->total;
            if (call->upload) {
                call->self->post(WrapperCallback::UploadProgress, [done, total](WrapperPorxyDelegate& dg) {
                    dg.uploadProgress(done, total);
                });
            } else {
                call->self->post(WrapperCallback::DownloadProgress, [done, total](WrapperPorxyDelegate& dg) {
                    dg.downloadProgress(done, total);
                });
            }
        }
    }
    return 0;
}

// What every attempt of a transfer sets again: the target, the resume point, the error buffer
// and the progress function.
constexpr long kStallSeconds = 60;

void setTransferOptions(FtpCall& call, const std::string& url, curl_off_t resumeFrom) {
    CURL* h = call.b.handle;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // 0 starts at the beginning and a positive value skips that many bytes. -1 is used by uploads
    // alone and makes libcurl ask the server how much it holds.
    curl_easy_setopt(h, CURLOPT_RESUME_FROM_LARGE, resumeFrom);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, call.errbuf.data());
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, transferProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &call);
    // A transfer that moves nothing for a minute ends, and with it its hold on the session.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Together with the limit of 1 byte per second this ends a stalled transfer as a timeout. The
    // retry loops repeat partial transfers only, so a stall is reported as an error at once.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    // libcurl writes the buffer when something fails, so the text of an earlier attempt would
    // otherwise be taken for this one's.
    call.errbuf[0] = '\0';
}

}  // namespace

// ---- Construction and reports

FtpWrapper::FtpWrapper(std::shared_ptr<ServerInfo> serverInfo) : BaseWrapper(std::move(serverInfo)) {
    // Work starts on the listing pool. Without a ServerInfo the binding stays empty, and
    // operations answer with noHandleError or an empty result.
    binding_ = bind(&FolderListCURLSessionService::sharedInstance());
}

FtpWrapper::~FtpWrapper() { setCancelled(true); }

void FtpWrapper::registerWrapper() {
    WrapperFactory::registerWrapperIfAbsent(7, [](const std::shared_ptr<ServerInfo>& info) -> std::shared_ptr<BaseWrapper> {
        return std::make_shared<FtpWrapper>(info);
    });
}

// Needs a wrapper that is owned by a shared_ptr, and so cannot be used in the constructor.
// Wrappers are made with std::make_shared for this reason.
std::shared_ptr<FtpWrapper> FtpWrapper::self() { return std::static_pointer_cast<FtpWrapper>(shared_from_this()); }

template <class F>
void FtpWrapper::post(WrapperCallback callback, F&& call) {
    // The captured pointer keeps the wrapper alive until the delegate has been told, even if its
    // owner drops it meanwhile. The function passed in should own what it uses, since the FtpCall
    // it was made beside may be gone when it runs.
    auto s = self();
    GCD::doInForeground([s, callback, fn = std::forward<F>(call)]() mutable { s->notifyDelegate(callback, fn); });
}

CurlBinding FtpWrapper::bind(CURLSessionService* pool) {
    // The pair is stored as well as returned, so after a transfer has moved to its own pool,
    // currentBinding hands that pool's session to the commands that follow. The pool is asked
    // before bindingMutex_ is taken, which keeps that mutex free while a new session is built.
    auto info = serverInfo();
    if (!info) return {};
    CurlBinding b;
    b.session = pool->CURLSessionByServerInfo(*info);
    if (b.session) b.handle = b.session->curl();
    std::lock_guard l(bindingMutex_);
    binding_ = b;
    return b;
}

CurlBinding FtpWrapper::currentBinding() const {
    // Copies session and handle in one step, so an operation cannot end up with the lock of one
    // session and the handle of another while bind runs on a second thread.
    std::lock_guard l(bindingMutex_);
    return binding_;
}

CURLSessionPtr FtpWrapper::getCURLSession() const {
    std::lock_guard l(bindingMutex_);
    return binding_.session;
}

BHMetadataPtr FtpWrapper::rootFolderWithServerInfo(const ServerInfo& serverInfo) {
    return WrapperRules::ftpRootFolderWithServerInfo(serverInfo);
}

std::string FtpWrapper::baseServerURL() const {
    auto info = serverInfo();
    return info ? rootFolderWithServerInfo(*info)->path : std::string();
}

FtpCharset FtpWrapper::charset() const {
    // Reads the setting as it is now, whereas FtpCall::cs keeps the set that its operation began
    // with.
    auto info = serverInfo();
    return FtpCharset(FtpCharset::encodingFromSetting(info ? info->valueForKey("SETTING_FTP_SERVER_CHARSET")
                                                           : std::nullopt));
}

bool FtpWrapper::isSftp() const {
    auto info = serverInfo();
    return info && info->ftpProtocol() == 1;
}

// There is no separate login step: resetCURL puts the credentials on the handle, and libcurl logs
// in when it opens a connection.
void FtpWrapper::signIn(const std::shared_ptr<void>&) {}
void FtpWrapper::signOut() {}
// These five cancels set the same flag, so cancelling one kind of work stops the others of this
// wrapper too. A transfer notices it in its progress callback, a listing when its next block
// arrives, and a loop before its next item or attempt.
void FtpWrapper::cancelDownload() { setCancelled(true); }
void FtpWrapper::cancelUpload() { setCancelled(true); }
void FtpWrapper::cancelListContents() { setCancelled(true); }
void FtpWrapper::cancelSearch() { setCancelled(true); }
void FtpWrapper::cancelStreamingOperation() { setCancelled(true); }

// ---- Handle preparation and server commands

void FtpWrapper::resetCURL(FtpCall& call) {
    CURL* h = call.b.handle;
    if (!h) return;
    // Clears the options but keeps the live connections, so the login survives from one operation
    // to the next. Callers must set the URL, callbacks and error buffer after this, not before.
    // The transfer fields `upload`, `total` and `finished` are left alone; downloadOn and uploadOn
    // set them.
    curl_easy_reset(h);
    call.currentProgress = -1;
    call.data.clear();
    call.data.reserve(1024);
    call.header.clear();
    call.header.reserve(1024);
    call.errbuf[0] = '\0';

    const FtpCredentials cred = ftpCredentials(call.props, call.sftp(), CommonUtils::getDocFolderPath());
    // Separate options: a ":" in a user name cannot split wrongly, and no "user:pass" text exists.
    curl_easy_setopt(h, CURLOPT_USERNAME, cred.user.c_str());
    if (cred.password) curl_easy_setopt(h, CURLOPT_PASSWORD, cred.password->c_str());
    curl_easy_setopt(h, CURLOPT_FTP_USE_EPSV, 0L);
    // In active mode the server connects back to the client; "-" leaves the choice of the local
    // address to libcurl. Otherwise passive mode is used, through PASV, as EPSV is turned off
    // above.
    if (call.prop("SETTING_FTP_MODE_KEY") == std::optional<std::string>("SETTING_FTP_ACTIVE"))
        curl_easy_setopt(h, CURLOPT_FTPPORT, "-");
    const std::string proto = call.prop("SETTING_FTP_PROTOCOL_KEY").value_or("");
    // TRY goes on without encryption when the server offers none; ALL makes the operation fail
    // instead.
    if (proto == "SETTING_PROTOCOL_FTPES_IF_AVAILABLE") curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
    if (proto == "SETTING_PROTOCOL_FTPES") curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    // With 1 libcurl ignores the address in the PASV reply and connects to the control
    // connection's host. Under TLS a router cannot rewrite a private address inside that reply, so
    // this is the default for the encrypted protocols. An explicit setting goes before that
    // default.
    long skipPasvIp = 0;
    if (auto ext = call.prop("SETTING_FTP_EXTERNAL_IP")) {
        skipPasvIp = textBoolValue(*ext) ? 1 : 0;
    } else if (proto == "SETTING_PROTOCOL_FTPES_IF_AVAILABLE" || proto == "SETTING_PROTOCOL_FTPES" ||
               proto == "SETTING_PROTOCOL_FTPS") {
        skipPasvIp = 1;
    }
    curl_easy_setopt(h, CURLOPT_FTP_SKIP_PASV_IP, skipPasvIp);
    // Keeps libcurl's timeouts from using signals, which do not go together with operations on
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    TlsTrust::apply(h, false);

    if (call.sftp()) {
        const std::string known = knownHostsFile();
        curl_easy_setopt(h, CURLOPT_SSH_KNOWNHOSTS, known.c_str());
        curl_easy_setopt(h, CURLOPT_SSH_KEYFUNCTION, knownHostKey);
        if (cred.keyFile) {
            // Only the key is offered, so a refused key ends the login instead of falling back to
            // a password.
            curl_easy_setopt(h, CURLOPT_SSH_AUTH_TYPES, static_cast<long>(CURLSSH_AUTH_PUBLICKEY));
            curl_easy_setopt(h, CURLOPT_SSH_PRIVATE_KEYFILE, cred.keyFile->c_str());
            curl_easy_setopt(h, CURLOPT_SSH_PUBLIC_KEYFILE, "");
            if (cred.keyPassword) curl_easy_setopt(h, CURLOPT_KEYPASSWD, cred.keyPassword->c_str());
        } else {
            // Never the keys of the account the program runs under (~/.ssh).
            curl_easy_setopt(h, CURLOPT_SSH_AUTH_TYPES, static_cast<long>(CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD));
        }
    }
}

std::optional<std::string> FtpWrapper::runCommands(const std::vector<std::string>& commands, const std::string& url,
                                                   OptionalError& error) {
    // For callers without a call of their own. Code in the middle of an operation uses
    // runCommandsOn with its FtpCall, so that handle, lock and settings stay the same throughout.
    FtpCall call(*this, currentBinding());
    return runCommandsOn(call, commands, url, error);
}

std::optional<std::string> FtpWrapper::runCommandsOn(FtpCall& call, const std::vector<std::string>& commands,
                                                     const std::string& url, OptionalError& error, FtpCommandRun how) {
    // Sends the commands in order on one connection and returns the control replies as text. None
    // comes back with `error` set; success without readable text gives an empty string, so callers
    // test the optional and not the text. The handle is reset on the way, which drops options set
    // for an earlier transfer and empties call.data and call.header.
    if (!call.b) {
        error = noHandleError();
        return std::nullopt;
    }
    // All commands are checked before the first is sent, so a sequence such as RNFR and RNTO is
    // not left half done because of a bad name.
    for (const auto& c : commands) {
        if (!ftpSafeCommandText(c)) {
            error = bhError("Invalid character in a command", CURLE_BAD_FUNCTION_ARGUMENT);
            return std::nullopt;
        }
    }
    resetCURL(call);
    std::vector<std::string> encoded;
    // Commands carry the server's own bytes, without percent-escapes. libcurl does not copy the
    // list, so it has to live until the transfer is over.
    for (const auto& c : commands) encoded.push_back(call.cs.cStringForCmd(c));
    CurlStringList list(encoded);
    CURL* h = call.b.handle;
    const std::string u = call.cs.cStringForURL(url);
    curl_easy_setopt(h, CURLOPT_URL, u.c_str());
    // After the URL's folder is entered, names are relative to it whatever the connection's past.
    const CURLoption where = how.inFolder ? CURLOPT_POSTQUOTE : CURLOPT_QUOTE;
    curl_easy_setopt(h, where, list.get());
    // No listing or file is fetched: libcurl connects, enters the URL's folder and runs the
    // commands.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    if (how.fresh) {
        // A new connection, and the only one kept afterwards: one broken by a cut transfer may
        // still look alive (a stale reply waiting, a server that wrote plain text into TLS).
        curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
    }
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, call.errbuf.data());
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &call);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, headerWrite);
    const CURLcode rc = curl_easy_perform(h);
    // The list is freed on return while the handle stays in the pool, so the handle must not keep
    // the pointer.
    curl_easy_setopt(h, where, nullptr);
    if (how.fresh) {
        curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 0L);
        curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 5L);  // libcurl's default
    }
    if (rc != CURLE_OK) {
        std::string text = call.errorText();
        if (text.empty()) text = curl_easy_strerror(rc);
        // The text may be reworded, but the code stays libcurl's. replaceTarget and
        // removeTemporary depend on it to tell a refusal by the server (CURLE_QUOTE_ERROR) from a
        // lost connection.
        error = bhError(ftpCommandErrorText(text, rc), rc);
        return std::nullopt;
    }
    return decodeText(call.cs, call.header).value_or("");
}

void FtpWrapper::sendFEATCommand(FtpCall& call) {
    OptionalError err;
    auto reply = runCommandsOn(call, {"FEAT"}, baseServerURL(), err);
    // After a failure or a cancel nothing is stored, so the features stay unknown and the next
    // operation asks again. A good reply fills the three together, with false for what is missing,
    // and the question is then settled.
    if (!reply || cancelled()) return;
    const FtpFeatures f = ftpParseFeat(*reply);
    if (auto info = serverInfo()) {
        info->setSupportMLSD(f.mlsd);
        info->setSupportMFMT(f.mfmt);
        info->setSupportUTF8(f.utf8);
    }
}

bool FtpWrapper::canSendUTF8Command() const {
    auto info = serverInfo();
    // Asks for a true that has been confirmed: unknown and false both keep the command from being
    // sent, and so does a server set other than UTF-8.
    return info && charset().isUtf8() && info->supportUTF8() == std::optional<bool>(true);
}

void FtpWrapper::sendUTF8Command(FtpCall& call) {
    if (!call.b) return;
    resetCURL(call);
    CURL* h = call.b.handle;
    CurlStringList list({"OPTS UTF8 ON"});
    const std::string u = baseServerURL();
    curl_easy_setopt(h, CURLOPT_URL, u.c_str());
    curl_easy_setopt(h, CURLOPT_QUOTE, list.get());
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &call);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, headerWrite);
    // The outcome is not looked at. A server that refuses the command is used as it is, and the
    // next real operation reports a dead connection.
    curl_easy_perform(h);
    curl_easy_setopt(h, CURLOPT_QUOTE, nullptr);
}

// Gets an FTP server ready for a transfer; false means cancelled and nothing else, as failures of
// the two commands are passed over. The FEAT answer has to come first because canSendUTF8Command
// reads it.
bool FtpWrapper::prepareServer(FtpCall& call) {
    if (call.sftp()) return !cancelled();
    auto info = serverInfo();
    // Tests whether the answer is known, not whether it is yes: a stored false counts as known and
    // is not asked for again.
    if (info && !info->supportUTF8()) {
        sendFEATCommand(call);
        if (cancelled()) return false;
    }
    if (canSendUTF8Command()) {
        sendUTF8Command(call);
        if (cancelled()) return false;
    }
    return true;
}

std::string FtpWrapper::currentWorkingDirectory(FtpCall& call, const std::string& url) {
    OptionalError err;
    // A failed PWD ends as an empty reply, which ftpParsePwd turns into "/".
    auto reply = runCommandsOn(call, {"PWD"}, url, err);
    return ftpParsePwd(reply.value_or(""));
}

std::string FtpWrapper::rootFolderPath(FtpCall& call, const std::string& url) {
    std::string cwd = currentWorkingDirectory(call, url);
    // A pooled connection may stand in any folder; the folder libcurl logged in to is the login folder.
    char* entry = nullptr;
    // The text belongs to the handle, so it is copied into cwd at once. If libcurl has no entry
    // path, the answer of PWD stands.
    if (call.b && curl_easy_getinfo(call.b.handle, CURLINFO_FTP_ENTRY_PATH, &entry) == CURLE_OK && entry && *entry)
        cwd = entry;
    return ftpRootFolderPath(url, cwd);
}

void FtpWrapper::changeWorkingDirectoryToPath(FtpCall& call, const std::string& dir, const std::string& url) {
    auto info = serverInfo();
    if (!info) return;
    // The login folder is worked out once and then kept in ServerInfo. Later commands build their
    // absolute paths on it.
    if (!info->rootFolderPath()) info->setRootFolderPath(rootFolderPath(call, url));
    const std::string cwd = currentWorkingDirectory(call, url);
    // `dir` is relative to the login folder, so a matching end is enough: "/home/bob/docs" already
    // serves "/docs". Otherwise, with a login folder of "/home/bob", "CWD /home/bob/docs" is sent.
    // Its error is dropped, since the command that follows fails by itself if the folder is wrong.
    if (cwd == dir || cwd.ends_with(dir)) return;
    OptionalError err;
    runCommandsOn(call, {"CWD " + StringUtils::stringByAppendingPathComponent(info->rootFolderPath().value_or("/"), dir)},
                  url, err);
}

// ---- Listing

void FtpWrapper::contentsOfDirectoryAtPath(const BHMetadataPtr& folder) {
    // Records are passed on only without an error. A cancelled listing has neither, as the Sync
    // method then returns none and leaves `error` unset.
    auto s = self();
    GCD::doInBackground([s, folder] {
        OptionalError error;
        auto records = s->contentsOfDirectoryAtPathSync(folder, error);
        std::optional<MetadataList> out = (records && !error) ? records : std::nullopt;
        if (out) error.reset();
        s->post(WrapperCallback::DidListDirectory,
                [out, error](WrapperPorxyDelegate& d) { d.didListDirectory(out, error); });
    });
}

std::optional<MetadataList> FtpWrapper::contentsOfDirectoryAtPathSync(const BHMetadataPtr& folder,
                                                                      OptionalError& error) {
    if (!folder) return std::nullopt;
    FtpCall call(*this, currentBinding());
    return listingOn(call, folder, error);
}

std::optional<MetadataList> FtpWrapper::listingOn(FtpCall& call, const BHMetadataPtr& folder, OptionalError& error) {
    if (!call.b) {
        error = noHandleError();
        return std::nullopt;
    }
    std::string url = folder->path;
    // The closing "/" is what makes libcurl list a folder instead of fetching a file of that name.
    if (!url.ends_with('/')) url += '/';
    if (cancelled()) return std::nullopt;
    auto info = serverInfo();
    if (!call.sftp() && info) {
        // The order counts: the features decide whether UTF-8 is switched on and which listing is
        // used, and the login folder is read after the names have their final encoding. Each step
        // is a round trip, hence the cancel test after each.
        if (!info->supportMLSD()) sendFEATCommand(call);
        if (cancelled()) return std::nullopt;
        if (canSendUTF8Command()) sendUTF8Command(call);
        if (cancelled()) return std::nullopt;
        if (!info->rootFolderPath()) info->setRootFolderPath(rootFolderPath(call, folder->path));
        if (cancelled()) return std::nullopt;
    }
    // MLSD is used only when the server has confirmed it. If FEAT failed or was not sent, as with
    // SFTP, the plain listing is taken.
    std::optional<MetadataList> out = (info && info->supportMLSD() == std::optional<bool>(true))
                                          ? mlsdCmd(call, url, error)
                                          : listDir(call, url, error);
    // A cancel may have cut the listing short, so what was parsed is dropped rather than shown as
    // complete.
    if (cancelled()) return std::nullopt;
    return out;
}

namespace {
FtpListingContext listingContext(const FtpCall& call, const std::string& url, std::shared_ptr<ServerInfo> info) {
    FtpListingContext ctx;
    ctx.folderPath = url;
    ctx.hideDotNames = ftpHidesDotNames(call.prop("SETTING_FTP_SHOW_HIDDEN_FILES"));
    // Captured by value below, so the context does not depend on the FtpCall once it is returned.
    const FtpCharset cs = call.cs;
    ctx.decode = [cs](std::string_view bytes) { return cs.decode(bytes); };
    ctx.cachePath = [info](const BHMetadata& m) {
        BHMetadata copy = m;
        return WrapperPorxy::cachePathForMetadata(copy, info.get());
    };
    return ctx;
}
}  // namespace

std::optional<MetadataList> FtpWrapper::listDir(FtpCall& call, const std::string& url, OptionalError& error) {
    resetCURL(call);
    CURL* h = call.b.handle;
    const std::string u = call.cs.cStringForURL(url);
    curl_easy_setopt(h, CURLOPT_URL, u.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, listingWrite);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &call);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, call.errbuf.data());
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L);
    const CURLcode rc = curl_easy_perform(h);
    if (cancelled()) return std::nullopt;
    // A "not found" answer is let through, as servers may give it for a folder without entries.
    // What has arrived, possibly nothing, is then parsed as the listing.
    if (rc != CURLE_OK && rc != CURLE_REMOTE_FILE_NOT_FOUND) {
        error = bhError(rc == CURLE_OPERATION_TIMEDOUT ? "Operation Time Out" : call.errorText(), rc);
        return std::nullopt;
    }
    const FtpListingContext ctx = listingContext(call, url, serverInfo());
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(call.data.data()), call.data.size());
    // The text is needed to recognise and parse the DOS format. If it cannot be decoded as a
    // whole, or is not DOS, the other parser gets the raw bytes together with ctx.decode, so one
    // unreadable name does not cost the whole listing.
    const std::optional<std::string> text = decodeText(call.cs, call.data);
    if (text) {
        const std::vector<std::string> lines = FtpListParser::splitLines(*text);
        if (!lines.empty() && FtpListParser::isDosFormat(lines)) return parseFtpIISFolderListing(lines, ctx);
    }
    return parseFtpFolderListing(bytes, ctx);
}

std::optional<MetadataList> FtpWrapper::mlsdCmd(FtpCall& call, const std::string& url, OptionalError& error) {
    resetCURL(call);
    CURL* h = call.b.handle;
    const std::string u = call.cs.cStringForURL(url);
    curl_easy_setopt(h, CURLOPT_URL, u.c_str());
    // Replaces the LIST command that libcurl would send for a URL ending in "/".
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "MLSD");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, listingWrite);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &call);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, call.errbuf.data());
    const CURLcode rc = curl_easy_perform(h);
    if (cancelled()) return std::nullopt;
    if (rc != CURLE_OK) {
        error = bhError(rc == CURLE_OPERATION_TIMEDOUT ? "Operation Time Out" : call.errorText(), rc);
        return std::nullopt;
    }
    const std::optional<std::string> text = decodeText(call.cs, call.data);
    // An empty or undecodable reply gives no records and no error; rmdirForce takes that as a
    // folder without entries.
    if (!text || text->empty()) return std::nullopt;
    return parseFtpMlsdListing(*text, listingContext(call, url, serverInfo()));
}

// ---- Transfers

void FtpWrapper::startDownload(const BHMetadataPtr& metadata, const std::string& saveTo) {
    auto s = self();
    GCD::doInBackground([s, metadata, saveTo] {
        OptionalError error;
        s->startDownloadSync(metadata, saveTo, error);
        s->post(WrapperCallback::DidDownloadFileAtPath, [saveTo, error](WrapperPorxyDelegate& d) {
            d.didDownloadFileAtPath(saveTo, error);
        });
    });
}

bool FtpWrapper::startDownloadSync(const BHMetadataPtr& metadata, const std::string& saveTo, OptionalError& error) {
    // The return value speaks of cancelling, not of success: false means cancelled during
    // preparation, and a failed download returns true with `error` set. For a folder nothing is
    // fetched.
    if (!metadata) return true;
    // Quick downloads have their own session, so a preview does not wait for the lock of a long
    // transfer.
    CURLSessionService* pool = quickDownload() ? static_cast<CURLSessionService*>(&QuickDownloadCURLSessionService::sharedInstance())
                                               : &FileTransferCURLSessionService::sharedInstance();
    FtpCall call(*this, bind(pool));
    if (!call.b) {
        error = noHandleError();
        return true;
    }
    if (!prepareServer(call)) return false;
    if (!metadata->isDir) error = downloadOn(call, metadata, saveTo);
    return true;
}

OptionalError FtpWrapper::downloadFile(const BHMetadataPtr& metadata, const std::string& saveTo) {
    // Goes without prepareServer, so no FEAT or UTF-8 command is sent here.
    FtpCall call(*this, bind(&FileTransferCURLSessionService::sharedInstance()));
    if (!call.b) return noHandleError();
    return downloadOn(call, metadata, saveTo);
}

OptionalError FtpWrapper::downloadOn(FtpCall& call, const BHMetadataPtr& metadata, const std::string& saveTo) {
    // Opening empties an existing file at once, so its old content is gone even if the download
    // then fails.
    std::FILE* f = std::fopen(saveTo.c_str(), "wb");
    if (!f) return bhError("Cannot open file to write", 1004);
    call.upload = false;
    call.currentProgress = -1;
    call.total = -1;
    call.finished = 0;
    // Done once, before the loop; setTransferOptions renews per attempt what changes between
    // attempts. The path is encoded once too.
    resetCURL(call);
    CURL* h = call.b.handle;
    const std::string u = call.cs.cStringForURL(metadata->path);
    std::int64_t offset = 0;
    std::string lastText;
    OptionalError result;
    bool done = false;
    for (int counter = kAttempts; !done;) {
        // Catches a cancel that came during the pause between two attempts; one that comes during
        // a transfer is caught by transferProgress.
        if (cancelled()) {
            result = bhError("Download Canncelled", 1010);
            break;
        }
        setTransferOptions(call, u, static_cast<curl_off_t>(offset));
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, fileWrite);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, f);
        curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kTransferBufferSize);
        const CURLcode rc = curl_easy_perform(h);
        switch (rc) {
            case CURLE_PARTIAL_FILE: {
                lastText = call.errorText();
                // The file position tells how much has arrived. The next attempt starts a little
                // before it and overwrites the tail, and `finished` is set to the same point so
                // that the progress goes on from there.
                std::fflush(f);
                const off_t p = ::ftello(f);
                if (p >= 0) {
                    offset = std::max<std::int64_t>(static_cast<std::int64_t>(p) - kResumeBackoff, 0);
                    ::fseeko(f, static_cast<off_t>(offset), SEEK_SET);
                    call.finished = offset;
                }
                // Pauses with the session's lock held, so other work on this session waits as
                // well.
                sleepMs(retryPauseMs_.load());
                if (--counter <= 1) {
                    result = bhError(lastText, 1010);
                    done = true;
                }
                break;
            }
            case CURLE_REMOTE_FILE_NOT_FOUND:
                result = bhError("File not found, check permission", 1010);
                done = true;
                break;
            case CURLE_OK: done = true; break;
            default:
                // Other errors are final. A cancel during the transfer ends here too, because
                // transferProgress makes libcurl abort.
                result = bhError(call.errorText().empty() ? std::string(curl_easy_strerror(rc)) : call.errorText(), 1010);
                done = true;
                break;
        }
    }
    std::fclose(f);
    // Has to follow fclose, whose last write would set the modification time to now.
    if (!result && metadata->timestamp) setFileTime(saveTo, *metadata->timestamp);
    return result;
}

void FtpWrapper::startUploadLocalFile(const std::string& localPath, const BHMetadataPtr& serverFolder) {
    auto s = self();
    GCD::doInBackground([s, localPath, serverFolder] {
        FtpCall call(*s, s->bind(&FileTransferCURLSessionService::sharedInstance()));
        OptionalError error;
        if (!call.b) {
            error = noHandleError();
        } else {
            // False here means cancelled: nothing has been sent yet, so there is nothing to clean
            // up.
            if (!s->prepareServer(call)) return;
            error = s->uploadOn(call, localPath, serverFolder, std::nullopt);
        }
        s->post(WrapperCallback::DidUploadFileAtPath, [localPath, error](WrapperPorxyDelegate& d) {
            d.didUploadFileAtPath(localPath, error);
        });
    });
}

OptionalError FtpWrapper::uploadFileForFTP(const std::string& localPath, const BHMetadataPtr& serverFolder,
                                           const std::optional<std::string>& serverFileName) {
    FtpCall call(*this, bind(&FileTransferCURLSessionService::sharedInstance()));
    if (!call.b) return noHandleError();
    return uploadOn(call, localPath, serverFolder, serverFileName);
}

namespace {

// The size in the last "213" reply of the control connection; `notImplemented` when the server
// answered SIZE with a 50x instead.
std::optional<std::int64_t> sizeReply(const std::string& replies, bool& notImplemented) {
    // Only the last line that is not empty counts, as SIZE is the last command of the upload. From
    // "226 Done" followed by "213 1048576" the result is 1048576. A final "\r" is cut off each
    // line.
    std::string last;
    std::size_t at = 0;
    while (at < replies.size()) {
        std::size_t end = replies.find('\n', at);
        if (end == std::string::npos) end = replies.size();
        std::string line = replies.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) last = line;
        at = end + 1;
    }
    notImplemented = last.starts_with("500") || last.starts_with("502") || last.starts_with("504");
    if (!last.starts_with("213 ")) return std::nullopt;
    const std::string digits = last.substr(4);
    // 18 digits always fit into 64 bits, so std::stoll cannot throw.
    if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoll(digits);
}

}  // namespace

OptionalError FtpWrapper::uploadOn(FtpCall& call, const std::string& localPath, const BHMetadataPtr& serverFolder,
                                   const std::optional<std::string>& serverFileName) {
    if (!serverFolder) return bhError("Cannot open file to read", 1004);
    const std::string name = serverFileName.value_or(StringUtils::lastPathComponent(localPath));
    const std::string remote = StringUtils::stringByAppendingPathComponentDirectly(serverFolder->path, name);
    std::FILE* f = std::fopen(localPath.c_str(), "rb");
    if (!f) return bhError("Cannot open file to read", 1004);
    call.upload = true;
    call.currentProgress = -1;
    call.total = -1;
    call.finished = 0;
    struct stat st{};
    std::optional<std::int64_t> localMtime;
    if (::fstat(::fileno(f), &st) == 0) {
        call.total = static_cast<std::int64_t>(st.st_size);
        localMtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    }
    // Kept apart because transferProgress may change call.total when it is unknown. -1 means that
    // the local size could not be read, and the comparison after the upload is then skipped.
    const std::int64_t expected = call.total;
    // The name goes into the size check and rename commands, where CR or LF would end them early.
    if (!ftpSafeCommandText(name)) {
        std::fclose(f);
        return bhError("Invalid character in a command", CURLE_BAD_FUNCTION_ARGUMENT);
    }
    // Temporary files that earlier uploads of this session could not remove. Those that fail again
    // for want of a connection are put back by removeTemporary. This has to come before the handle
    // is set up below, since each removal resets it.
    if (!cancelled())
        for (const std::string& left : call.b.session->takeLeftovers()) removeTemporary(call, left, false);
    // The bytes go to a hidden name beside the target, which replaces the target only once the
    // server holds all of them: a broken upload never leaves a cut file under the target's name.
    const std::string tempName = UploadTempName::make(name);
    const std::string temp = StringUtils::stringByAppendingPathComponentDirectly(serverFolder->path, tempName);
    resetCURL(call);
    CURL* h = call.b.handle;
    const std::string u = call.cs.cStringForURL(temp);
    // FTP asks the size on the upload's own connection right after STOR: one round trip.
    CurlStringList sizeCommand;
    // The leading "*" tells libcurl to go on if the command fails, so a server without SIZE does
    // not turn a complete upload into an error. The bare name is enough because libcurl has
    // entered the folder for the upload. For SFTP the list stays empty.
    if (!call.sftp()) sizeCommand.append(call.cs.cStringForCmd("*SIZE " + tempName));
    curl_off_t resumeFrom = 0;
    std::string lastText;
    OptionalError result;
    // Stays false if the upload is cancelled before its first attempt; there is then no temporary
    // file to remove.
    bool attempted = false;
    for (int counter = kAttempts;;) {
        if (cancelled()) {
            result = bhError(std::nullopt, 1200);
            break;
        }
        attempted = true;
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        setTransferOptions(call, u, resumeFrom);
        curl_easy_setopt(h, CURLOPT_READFUNCTION, fileRead);
        curl_easy_setopt(h, CURLOPT_READDATA, f);
        curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kTransferBufferSize);
        curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, fileSeek);
        curl_easy_setopt(h, CURLOPT_SEEKDATA, f);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, headerWrite);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &call);
        if (sizeCommand.get()) curl_easy_setopt(h, CURLOPT_POSTQUOTE, sizeCommand.get());
        if (call.total > 0) curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(call.total));
        // sizeReply must see the replies of this attempt, not a size left over from an earlier
        // one.
        call.header.clear();
        const CURLcode rc = curl_easy_perform(h);
        if (rc == CURLE_PARTIAL_FILE) {
            lastText = call.errorText();
            // The server keeps what it stored: start again from the local file's beginning and let
            // libcurl ask the server's size (SIZE or stat) and seek past it, then append.
            std::rewind(f);
            resumeFrom = -1;
            sleepMs(retryPauseMs_.load());
            // Counts as in downloadOn, so the hundredth partial transfer is the last.
            if (--counter <= 1) {
                result = bhError(lastText, 1210);
                break;
            }
            continue;
        }
        if (rc != CURLE_OK) {
            result = bhError(call.errorText().empty() ? std::string(curl_easy_strerror(rc)) : call.errorText(), rc);
            break;
        }
        break;
    }
    // sizeCommand is freed when this method returns, and the handle must not point to it after
    // that.
    curl_easy_setopt(h, CURLOPT_POSTQUOTE, nullptr);
    std::fclose(f);

    if (!result) {
        bool notImplemented = false;
        // FTP has its answer already among the replies of the upload; SFTP needs a request of its
        // own, which resets the handle.
        std::optional<std::int64_t> has =
            call.sftp() ? sftpFileSize(call, temp, expected == 0) : sizeReply(call.header, notImplemented);
        // A server without SIZE cannot be asked; libcurl's own count stands for it then.
        if (!has && notImplemented) {
            curl_off_t sent = -1;
            // libcurl counts the bytes of the last attempt alone, so its figure equals the file's
            // size only when nothing was resumed. After a resume the size stays unknown, and the
            // upload is reported as failed below.
            if (curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &sent) == CURLE_OK && resumeFrom == 0) has = sent;
        }
        // An unknown size differs from any number and so counts as a failure. With 1000 bytes
        // expected and 900 on the server, the target is left alone and the error names both
        // figures.
        if (expected >= 0 && has != expected) {
            const std::string text = has ? std::to_string(*has) : std::string("an unknown number");
            result = bhError("The server has " + text + " of the " + std::to_string(expected) + " bytes uploaded", 1210);
        } else if (cancelled()) {
            result = bhError(std::nullopt, 1200);
        }
    }
    if (!result) {
        // From here the server holds the complete file. With keepTemporary set the old target is
        // already gone and the temporary file is the sole copy there, so the removal below must be
        // skipped.
        const Replaced r = replaceTarget(call, temp, remote);
        if (r.keepTemporary) return r.error;
        result = r.error;
    }
    if (result) {
        // Nothing of this upload stays: the target is as it was.
        if (attempted) removeTemporary(call, temp, true);
        return result;
    }
    auto info = serverInfo();
    // Needs both a confirmed MFMT and a local time. The upload counts as done whether or not the
    // server accepts the time.
    if (info && info->supportMFMT() == std::optional<bool>(true) && localMtime) {
        BHMetadataPtr file = serverFolder->copy();
        file->name = name;
        file->path = remote;
        file->isDir = false;
        modifyDateTime(call, *localMtime, file);
    }
    return std::nullopt;
}

std::optional<std::int64_t> FtpWrapper::sftpFileSize(FtpCall& call, const std::string& url, bool expectEmpty) {
    // Asks for the size without fetching the file. An unknown size is read as 0 when an empty file
    // was sent and as no answer otherwise, so a non-empty upload cannot pass on a missing figure.
    resetCURL(call);
    CURL* h = call.b.handle;
    const std::string u = call.cs.cStringForURL(url);
    curl_easy_setopt(h, CURLOPT_URL, u.c_str());
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, call.errbuf.data());
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &call);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, headerWrite);
    if (curl_easy_perform(h) != CURLE_OK) return std::nullopt;
    curl_off_t size = -1;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size) != CURLE_OK) return std::nullopt;
    // libcurl leaves the size of an empty file unknown (as it does one the server did not give).
    if (size < 0) return expectEmpty ? std::optional<std::int64_t>(0) : std::nullopt;
    return static_cast<std::int64_t>(size);
}

FtpWrapper::Replaced FtpWrapper::replaceTarget(FtpCall& call, const std::string& temp, const std::string& target) {
    // The flag spans all the steps below, so the callbacks keep accepting replies after a cancel.
    // It is set back before the return.
    call.ignoreCancel = true;
    const std::string folder = workingURL(target);
    const std::string tempName = StringUtils::lastPathComponent(temp);
    const std::string targetName = StringUtils::lastPathComponent(target);
    // FTP renames by bare name inside the entered folder, which avoids absolute paths; SFTP has no
    // such folder and gets both full paths. `fresh` asks for a new connection.
    const auto rename = [&](bool fresh) {
        OptionalError err;
        if (call.sftp())
            runCommandsOn(call, {"rename " + sftpQuotedPath(itemPath(temp)) + " " + sftpQuotedPath(itemPath(target))},
                          baseServerURL(), err, {.fresh = fresh});
        else
            runCommandsOn(call, {"RNFR " + tempName, "RNTO " + targetName}, folder, err,
                          {.inFolder = true, .fresh = fresh});
        return err;
    };
    Replaced out;
    out.error = rename(false);
    // Only a refusal leads on to deleting the target. After a lost connection or a timeout the old
    // target is not touched, and uploadOn removes the temporary file.
    if (out.error && out.error->code == CURLE_QUOTE_ERROR) {
        // The server refuses to rename over an existing file (OpenSSH's SFTP, ProFTPD without
        // AllowOverwrite): the target goes first. Should that fail, the target stays as it was.
        OptionalError gone;
        if (call.sftp())
            runCommandsOn(call, {"rm " + sftpQuotedPath(itemPath(target))}, baseServerURL(), gone);
        else
            runCommandsOn(call, {"DELE " + targetName}, folder, gone, {.inFolder = true});
        if (!gone) {
            out.error = rename(false);
            // The target is already deleted, so giving up now would leave no file under its name.
            // The second try goes over a new connection in case the old one has broken.
            if (out.error) out.error = rename(true);
            if (out.error) {
                // Tells uploadOn to leave the upload in place, and the message gives the name
                // under which it can be found.
                out.keepTemporary = true;
                out.error = bhError("The upload is complete as \"" + tempName + "\" but could not replace \"" +
                                        targetName + "\": " + out.error->localizedDescription(),
                                    out.error->code);
            }
        }
    }
    call.ignoreCancel = false;
    return out;
}

void FtpWrapper::removeTemporary(FtpCall& call, const std::string& temp, bool fresh) {
    // A cancelled upload still has to clean up, and its cancel flag is set at this point. Without
    // this the callbacks would refuse the server's replies and the removal would be taken for a
    // failure.
    call.ignoreCancel = true;
    OptionalError err;
    if (call.sftp())
        runCommandsOn(call, {"rm " + sftpQuotedPath(itemPath(temp))}, baseServerURL(), err, {.fresh = fresh});
    else
        runCommandsOn(call, {"DELE " + StringUtils::lastPathComponent(temp)}, workingURL(temp), err,
                      {.inFolder = true, .fresh = fresh});
    call.ignoreCancel = false;
    // A refusal (the file is gone, or may not be removed) is final; a dead connection is not.
    if (err && err->code != CURLE_QUOTE_ERROR) call.b.session->addLeftover(temp);
}

void FtpWrapper::modifyDateTime(FtpCall& call, std::int64_t millis, const BHMetadataPtr& serverFile) {
    auto info = serverInfo();
    if (!info) return;
    // Paths of commands are absolute, while URL paths are relative to the login folder.
    if (!info->rootFolderPath()) info->setRootFolderPath(rootFolderPath(call, baseServerURL()));
    // A login folder of "/home/bob" and a record path of "/docs/a.txt" give
    // "/home/bob/docs/a.txt".
    const std::string path =
        StringUtils::stringByAppendingPathComponent(info->rootFolderPath().value_or("/"), itemPath(serverFile->path));
    // MFMT takes UTC in whole seconds, so the milliseconds are dropped and gmtime_r is used, not
    // local time.
    const std::time_t secs = static_cast<std::time_t>(millis / 1000);
    std::tm tm{};
    ::gmtime_r(&secs, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &tm);
    OptionalError err;
    runCommandsOn(call, {std::string("MFMT ") + stamp + " " + path}, baseServerURL(), err);
}

// ---- File commands

void FtpWrapper::createFolder(const BHMetadataPtr& folder) {
    // Runs on the caller's thread and waits for the server; only the report goes through the
    // foreground queue.
    OptionalError error;
    const bool ok = createFolderSync(folder, error);
    std::optional<std::string> path;
    if (ok && folder) path = folder->path;
    post(WrapperCallback::DidCreateFolder, [path, error](WrapperPorxyDelegate& d) { d.didCreateFolder(path, error); });
}

bool FtpWrapper::createFolderSync(const BHMetadataPtr& folder, OptionalError& error) {
    if (!folder) return false;
    FtpCall call(*this, currentBinding());
    const std::string path = itemPath(folder->path);
    std::optional<std::string> reply;
    if (call.sftp()) {
        reply = runCommandsOn(call, {"mkdir " + sftpQuotedPath(path)}, baseServerURL(), error);
    } else {
        const std::string work = workingURL(folder->path);
        // MKD is sent before libcurl enters the URL's folder, so the connection has to stand in
        // the parent already. The name in the command is bare.
        changeWorkingDirectoryToPath(call, parentOf(path), work);
        reply = runCommandsOn(call, {"MKD " + itemName(*folder)}, work, error);
    }
    return reply.has_value() && !error;
}

void FtpWrapper::deleteWithMetadata(const MetadataList& items) {
    if (items.empty()) {
        // An empty selection is still answered, so the delegate does not wait for a report that
        // would not come.
        post(WrapperCallback::DidDeletePath, [items](WrapperPorxyDelegate& d) { d.didDeletePath(items, std::nullopt); });
        return;
    }
    auto s = self();
    platform::dispatch::Queue::global(platform::dispatch::Priority::Low).async([s, items] {
        OptionalError error = s->deleteSync(items);
        s->post(WrapperCallback::DidDeletePath, [items, error](WrapperPorxyDelegate& d) { d.didDeletePath(items, error); });
    });
}

OptionalError FtpWrapper::deleteSync(const MetadataList& items) {
    FtpCall call(*this, currentBinding());
    if (!call.b) return noHandleError();
    auto info = serverInfo();
    // Stops at the first item that fails and returns its error; the items before it stay deleted.
    // A cancel ends the loop without an error.
    for (const auto& item : items) {
        if (cancelled()) return std::nullopt;
        if (!item) continue;
        OptionalError err;
        if (item->isDir) {
            err = rmdirForce(call, item);
            BHMetadata copy = *item;
            // The local copies go whatever the server answered, and `ec` keeps a failure to remove
            // them from throwing.
            const std::string cache = WrapperPorxy::cachePathForMetadata(copy, info.get());
            std::error_code ec;
            if (!cache.empty()) std::filesystem::remove_all(cache, ec);
        } else {
            if (!call.sftp()) changeWorkingDirectoryToPath(call, parentOf(itemPath(item->path)), workingURL(item->path));
            err = deletePathWithMetadata(call, item);
            FileService::removeCacheFileMeta(item, info);
        }
        if (cancelled()) return std::nullopt;
        if (err) return err;
    }
    return std::nullopt;
}

OptionalError FtpWrapper::rmdirForce(FtpCall& call, const BHMetadataPtr& folder) {
    // Deletes depth first, because a server removes only empty folders. The entries are parsed
    // into records before the first delete, so reusing call.data further down does not disturb
    // them. If the folder cannot be listed, nothing in it is touched.
    std::string url = folder->path;
    if (!url.ends_with('/')) url += '/';
    OptionalError err;
    auto info = serverInfo();
    auto entries = (info && info->supportMLSD() == std::optional<bool>(true)) ? mlsdCmd(call, url, err)
                                                                                : listDir(call, url, err);
    if (err) return err;
    OptionalError first;
    for (const auto& e : entries.value_or(MetadataList{})) {
        if (cancelled()) return std::nullopt;
        OptionalError r = e->isDir ? rmdirForce(call, e) : deletePathWithMetadata(call, e);
        // One entry that cannot be deleted does not stop the others.
        if (r && !first) first = r;
    }
    OptionalError self = deletePathWithMetadata(call, folder);
    // The folder is tried even after an entry has failed. Its own error is then merely "not empty"
    // or the like, so the first error, which names the cause, is preferred.
    return first ? first : self;
}

OptionalError FtpWrapper::deletePathWithMetadata(FtpCall& call, const BHMetadataPtr& item) {
    OptionalError err;
    const std::string path = itemPath(item->path);
    if (call.sftp()) {
        runCommandsOn(call, {std::string(item->isDir ? "rmdir " : "rm ") + sftpQuotedPath(path)}, baseServerURL(), err);
        return err;
    }
    const std::string work = workingURL(item->path);
    if (item->isDir) {
        // After rmdirForce the connection normally stands inside the folder to be removed, so PWD
        // names that folder and the connection has to step out first. "/home/bob/old" leads to
        // "CWD /home/bob" and then "RMD old".
        const std::string dir = StringUtils::stringByDeletingLastPathComponentDirectly(currentWorkingDirectory(call, work));
        runCommandsOn(call, {dir.empty() ? std::string("CWD /") : "CWD " + dir, "RMD " + itemName(*item)}, work, err);
    } else {
        runCommandsOn(call, {"DELE " + itemName(*item)}, work, err);
    }
    return err;
}

void FtpWrapper::copyFrom(const BHMetadataPtr&, const BHMetadataPtr&) { raiseNotImplemented("copyFrom:to:"); }

void FtpWrapper::moveFrom(const BHMetadataPtr& src, const BHMetadataPtr& dest) {
    auto s = self();
    GCD::doInBackground([s, src, dest] {
        OptionalError error = s->moveSyncFrom(src, dest);
        if (error) {
            s->post(WrapperCallback::DidMoveFrom,
                    [error](WrapperPorxyDelegate& d) { d.didMoveFrom(nullptr, nullptr, error); });
        } else {
            // The cached copy follows only after the server has moved the file, so the cache does
            // not run ahead of the server.
            FileService::moveCacheFileFrom(src, dest, s->serverInfo());
            s->post(WrapperCallback::DidMoveFrom,
                    [src, dest](WrapperPorxyDelegate& d) { d.didMoveFrom(src, dest, std::nullopt); });
        }
    });
}

OptionalError FtpWrapper::moveSyncFrom(const BHMetadataPtr& src, const BHMetadataPtr& dest) {
    if (!src || !dest) return bhError("Nothing to move", CURLE_BAD_FUNCTION_ARGUMENT);
    FtpCall call(*this, bind(&FileTransferCURLSessionService::sharedInstance()));
    if (!call.b) return noHandleError();
    OptionalError err;
    const std::string name = itemName(*src);
    // `dest` is the folder to move into; the item keeps its name.
    const std::string target = StringUtils::stringByAppendingPathComponent(itemPath(dest->path), name);
    if (call.sftp()) {
        runCommandsOn(call, {"rename " + sftpQuotedPath(itemPath(src->path)) + " " + sftpQuotedPath(target)},
                      baseServerURL(), err);
        return err;
    }
    auto info = serverInfo();
    if (info && !info->supportUTF8()) sendFEATCommand(call);
    if (canSendUTF8Command()) sendUTF8Command(call);
    // RNFR names the source without a path, so the connection must stand in its folder. This call
    // also fills in the login folder, which is read on the next line and must not be fetched
    // earlier.
    changeWorkingDirectoryToPath(call, parentOf(itemPath(src->path)), workingURL(src->path));
    const std::string root = info ? info->rootFolderPath().value_or("/") : "/";
    // The new place is absolute: with a login folder of "/home/bob", moving "a.txt" to "/done"
    // sends "RNTO /home/bob/done/a.txt".
    runCommandsOn(call, {"RNFR " + name, "RNTO " + StringUtils::stringByAppendingPathComponent(root, target)},
                  baseServerURL(), err);
    return err;
}

void FtpWrapper::renameFrom(const BHMetadataPtr& from, const BHMetadataPtr& to) {
    // Like createFolder, this waits for the server on the caller's thread.
    OptionalError error = renameSyncFrom(from, to);
    post(WrapperCallback::DidRenameFrom, [from, to, error](WrapperPorxyDelegate& d) { d.didRenameFrom(from, to, error); });
}

OptionalError FtpWrapper::renameSyncFrom(const BHMetadataPtr& from, const BHMetadataPtr& to) {
    if (!from || !to) return bhError("Nothing to rename", CURLE_BAD_FUNCTION_ARGUMENT);
    FtpCall call(*this, currentBinding());
    if (!call.b) return noHandleError();
    if (cancelled()) return std::nullopt;
    OptionalError err;
    if (call.sftp()) {
        runCommandsOn(call, {"rename " + sftpQuotedPath(itemPath(from->path)) + " " + sftpQuotedPath(itemPath(to->path))},
                      baseServerURL(), err);
    } else {
        const std::string work = workingURL(from->path);
        changeWorkingDirectoryToPath(call, parentOf(itemPath(from->path)), work);
        // Both names are bare, so for FTP the item stays in its folder whatever parent `to` has.
        runCommandsOn(call, {"RNFR " + itemName(*from), "RNTO " + itemName(*to)}, work, err);
    }
    if (cancelled()) return std::nullopt;
    if (err) return err;
    FileService::renameCacheFileFrom(from, to, serverInfo());
    return std::nullopt;
}

OptionalError FtpWrapper::chmodSync(const MetadataList& items, const std::string& mode) {
    FtpCall call(*this, currentBinding());
    if (!call.b) return noHandleError();
    // Unlike deleteSync, this goes on after a failure, so one refused item does not keep the rest
    // from being changed. The last error is the one returned.
    OptionalError last;
    for (const auto& item : items) {
        if (cancelled()) return std::nullopt;
        if (!item) continue;
        OptionalError err;
        if (call.sftp()) {
            runCommandsOn(call, {"chmod " + mode + " " + sftpQuotedPath(itemPath(item->path))}, item->path, err);
        } else {
            const std::string work = workingURL(item->path);
            changeWorkingDirectoryToPath(call, parentOf(itemPath(item->path)), work);
            runCommandsOn(call, {"SITE CHMOD " + mode + " " + itemName(*item)}, work, err);
        }
        if (cancelled()) return std::nullopt;
        if (err) last = err;
    }
    return last;
}

// ---- Previews, streaming source and stream URL

bool FtpWrapper::startDownloadThumbnailSync(const BHMetadataPtr& metadata) {
    if (!metadata || metadata->isDir || !CommonUtils::isImage(metadata->name)) return false;
    auto info = serverInfo();
    const std::string folder = FileService::cachePathForMetadata(metadata, info);
    if (folder.empty()) return false;
    const std::string target = StringUtils::stringByAppendingPathComponent(folder, metadata->name);
    // The cheap way first: a ready or embedded preview needs only a small part of the image. If
    // there is none, the whole file is fetched into the cache folder and the thumbnail is made
    // from it.
    auto bytes = downloadThumbnail(metadata);
    if (cancelled()) return false;
    if (bytes) {
        ThumbnailGenerator::saveThumbnail(*bytes, metadata->name, folder);
        return true;
    }
    OptionalError err;
    startDownloadSync(metadata, target, err);
    struct stat st{};
    if (cancelled() || ::stat(target.c_str(), &st) != 0) return false;
    if (RawImageConverter::isSupportedRawImage(metadata->name)) ThumbnailGenerator::genThumbnailForRaw(target, folder);
    else ThumbnailGenerator::genThumbnailForImage(target, folder);
    return true;
}

std::optional<std::vector<std::uint8_t>> FtpWrapper::downloadThumbnail(const BHMetadataPtr& metadata) {
    if (!metadata) return std::nullopt;
    FtpCall call(*this, bind(&QuickDownloadCURLSessionService::sharedInstance()));
    if (!call.b) return std::nullopt;
    resetCURL(call);
    CURL* h = call.b.handle;
    auto info = serverInfo();
    const bool nearby = info && info->isNearbyServer();
    // A nearby server is asked for a finished thumbnail, by a suffix whose colons cStringForURL
    // leaves unescaped. From others the start of the image is read and searched for an embedded
    // one. Both ends of a range count, so "0-102400" is 102401 bytes.
    const std::string u = call.cs.cStringForURL(nearby ? metadata->path + "::thumbnail" : metadata->path);
    curl_easy_setopt(h, CURLOPT_URL, u.c_str());
    if (nearby) curl_easy_setopt(h, CURLOPT_TIMEOUT, 15L);
    else curl_easy_setopt(h, CURLOPT_RANGE, "0-102400");
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, call.errbuf.data());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, bufferWrite);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &call);
    if (curl_easy_perform(h) != CURLE_OK) return std::nullopt;
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(call.data.data()), call.data.size());
    // A nearby server's answer is used as it came, without extraction.
    if (nearby) return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    return ThumbExtractor::extractThumbnail(bytes);
}

std::shared_ptr<FtpWrapper> FtpWrapper::streamingSource(std::shared_ptr<ServerInfo> serverInfo, BHMetadataPtr file) {
    auto w = std::make_shared<FtpWrapper>(std::move(serverInfo));
    w->streamFile_ = std::move(file);
    // The constructor has bound the general handle; this switches to the session's second one.
    // Streaming thus has options of its own, but it still shares the session's lock and takes
    // turns with other work there.
    std::lock_guard l(w->bindingMutex_);
    if (w->binding_.session) w->binding_.handle = w->binding_.session->curl4streaming();
    return w;
}

std::int64_t FtpWrapper::contentLength() {
    if (!streamFile_) return 0;
    // A size of 0 is treated like a missing one and looked up in a fresh listing of the parent
    // folder. 0 is returned when the file is not found there either.
    if (streamFile_->fileSizeInBytes.value_or(0) != 0) return *streamFile_->fileSizeInBytes;
    auto parent = streamFile_->copy();
    parent->isDir = true;
    parent->path = StringUtils::stringByDeletingLastPathComponentDirectly(streamFile_->path) + "/";
    parent->localPath.clear();
    parent->fileExtension.clear();
    OptionalError err;
    for (const auto& e : contentsOfDirectoryAtPathSync(parent, err).value_or(MetadataList{}))
        if (e->path == streamFile_->path) return e->fileSizeInBytes.value_or(0);
    return 0;
}

std::vector<std::uint8_t> FtpWrapper::readDataOfLength(std::uint64_t n) {
    if (n == 0 || !streamFile_) return {};
    FtpCall call(*this, currentBinding());
    if (!call.b || cancelled()) return {};
    auto info = serverInfo();
    // Has to come before resetCURL and the options below, since sending the command sets up the
    // same handle for itself.
    if (!call.sftp() && info && info->supportUTF8() == std::optional<bool>(true)) sendUTF8Command(call);
    resetCURL(call);
    CURL* h = call.b.handle;
    const std::string u = call.cs.cStringForURL(streamFile_->path);
    curl_easy_setopt(h, CURLOPT_URL, u.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, bufferWrite);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &call);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, call.errbuf.data());
    const auto want = static_cast<std::int64_t>(n);
    std::int64_t start = offsetStreaming_.load();
    std::int64_t length = want;
    // An FTP read can be given a start but runs on to the end of the file, so bufferWrite has to
    // stop it. SFTP gets a range with an end and needs no limit.
    if (!call.sftp()) call.streamLimit = want;
    // Up to four attempts share one buffer. The handle is not reset between them, as resetCURL
    // would throw away the bytes already held.
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (call.sftp()) {
            // Both ends are included: 500 bytes from 1000 are "1000-1499".
            const std::string range = std::to_string(start) + "-" + std::to_string(start + length - 1);
            curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
        } else {
            curl_easy_setopt(h, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(start));
        }
        const CURLcode rc = curl_easy_perform(h);
        const auto held = static_cast<std::int64_t>(call.data.size());
        if (cancelled()) return {};
        if (!call.sftp()) {
            // The bytes are looked at before rc, because stopping an FTP read at the limit makes
            // libcurl report an error although the read has succeeded.
            if (held >= want) {
                // The position moves on success alone, so after a failed read the same part can be
                // asked for again.
                offsetStreaming_ += want;
                return std::vector<std::uint8_t>(call.data.begin(), call.data.begin() + want);
            }
            if (rc != CURLE_PARTIAL_FILE) return {};
        } else {
            if (rc == CURLE_OK) {
                offsetStreaming_ += held;
                return std::vector<std::uint8_t>(call.data.begin(), call.data.end());
            }
            if (rc != CURLE_PARTIAL_FILE) return {};
        }
        // Goes on behind what is held: with 200 of 500 bytes from 1000 received, the next attempt
        // asks for 300 from 1200, and an SFTP range becomes "1200-1499".
        start = offsetStreaming_.load() + held;
        length = want - held;
        sleepMs(retryPauseMs_.load());
    }
    return {};
}

void FtpWrapper::loadStreamableURLForFile(const BHMetadataPtr& file) {
    if (!file) return;
    auto info = serverInfo();
    // The cache path is the source of the stream path, so it is filled in if missing and stays set
    // on the record.
    if (file->localPath.empty()) file->localPath = WrapperPorxy::cachePathForMetadata(file, info);
    const std::string id = info ? info->serverID() : std::string();
    const std::size_t at = id.empty() ? std::string::npos : file->localPath.find(id);
    auto d = delegate();
    const bool wants = d && d->respondsToCallback(WrapperCallback::DidLoadStreamableURL);
    // Without a server id, or if the path does not contain it, no stream path can be cut out. The
    // delegate is called directly here and below, on the caller's thread.
    if (at == std::string::npos) {
        if (wants)
            d->didLoadStreamableURL(std::nullopt, std::nullopt, bhError("Cannot get the server stream URL", 3001));
        return;
    }
    // After the identifier and its "/", without the host folder.
    std::string rest = file->localPath.substr(std::min(file->localPath.size(), at + id.size() + 1));
    // From "/cache/ID7/host/movies/a.mp4" with the id "ID7", `rest` is "host/movies/a.mp4" and the
    // stream path "/movies/a.mp4". The std::min above keeps substr in range when the path ends
    // with the id.
    const std::size_t slash = rest.find('/');
    const std::string streamPath = slash == std::string::npos ? std::string() : rest.substr(slash);
    std::string ip = NetworkUtils::localWifiIPAddress();
    // Without a usable network address the URL works on this device only.
    if (ip.empty() || ip == "error") ip = "127.0.0.1";
    const std::string url = StringUtils::stringByAppendingPathComponentDirectly(
        StringUtils::stringByEscapingForURL("http://" + ip + ":25895"), std::string_view(streamPath));
    if (wants) d->didLoadStreamableURL(url, streamPath, std::nullopt);
}

// ---- Search

void FtpWrapper::searchContentsWithPath(const BHMetadataPtr& folder, const std::string& keyword) {
    if (keyword.empty() || !folder) return;
    {
        // Set before the work is queued: the second pass, from the root, uses it to leave out the
        // tree that the first pass has already searched.
        std::lock_guard l(searchMutex_);
        searchFolderPath_ = folder;
    }
    auto s = self();
    platform::dispatch::Queue::global(platform::dispatch::Priority::Low).async([s, folder, keyword] {
        // The chosen folder is searched first, so the nearest matches arrive first. The pass over
        // the rest of the server follows.
        s->searchContentsInSubDir(folder, keyword);
        MetadataList collected;
        auto info = s->serverInfo();
        if (info) {
            OptionalError err;
            // Only matches at the root level are gathered here. Those further down are delivered
            // folder by folder by searchContentsInSubDir, so the final report does not hold all
            // results.
            auto root = s->contentsOfDirectoryAtPathSync(rootFolderWithServerInfo(*info), err);
            for (const auto& e : root.value_or(MetadataList{})) {
                if (StringUtils::contains(StringUtils::lowercaseString(e->name), StringUtils::lowercaseString(keyword)))
                    collected.push_back(e);
                if (e->isDir && s->shouldSearchDir(e)) s->searchContentsInSubDir(e, keyword);
            }
        }
        // 1 is a finished search and 2 a cancelled one; the partial results of
        // searchContentsInSubDir carry 0.
        const std::int32_t state = s->cancelled() ? 2 : 1;
        // Delivered even when cancelled (state 2), as long as a delegate wants it.
        GCD::doInForeground([s, collected, state] {
            auto d = s->delegate();
            if (d && d->respondsToCallback(WrapperCallback::DidLoadSearchWithContents))
                d->didLoadSearchWithContents(collected, state, std::nullopt);
        });
    });
}

void FtpWrapper::searchContentsInSubDir(const BHMetadataPtr& folder, const std::string& keyword) {
    if (cancelled()) return;
    OptionalError err;
    // The listing has its own FtpCall, which is gone before the recursion starts, so other work
    // can get the session between two folders. A folder that cannot be listed counts as empty, and
    // the search goes on.
    auto entries = contentsOfDirectoryAtPathSync(folder, err);
    MetadataList here;
    const std::string key = StringUtils::lowercaseString(keyword);
    for (const auto& e : entries.value_or(MetadataList{})) {
        if (StringUtils::contains(StringUtils::lowercaseString(e->name), key)) here.push_back(e);
    }
    for (const auto& e : entries.value_or(MetadataList{})) {
        if (e->isDir && shouldSearchDir(e)) searchContentsInSubDir(e, keyword);
    }
    // Posted after the subfolders have been searched, so matches from deeper folders arrive before
    // those of this one.
    if (!cancelled() && !here.empty()) {
        auto s = self();
        GCD::doInForeground([s, here] {
            // Asked again because a cancel may come between posting and running.
            if (s->cancelled()) return;
            auto d = s->delegate();
            if (d && d->respondsToCallback(WrapperCallback::DidLoadSearchWithContents))
                d->didLoadSearchWithContents(here, 0, std::nullopt);
        });
    }
}

bool FtpWrapper::shouldSearchDir(const BHMetadataPtr& folder) const {
    if (!folder) return false;
    const std::string last = StringUtils::lastPathComponent(folder->path);
    // Compares the last part of the path only, so folders with these names are skipped at any
    // depth, and the comparison respects case.
    for (const char* n : kNoSearchFolders)
        if (last == n) return false;
    {
        std::lock_guard l(searchMutex_);
        if (searchFolderPath_ && searchFolderPath_->path == folder->path) return false;
    }
    // A folder whose name has an extension, such as "Notes.app", may be a package that looks like
    // a single item on a Mac. It is entered only if the server's system is known and does not
    // contain "darwin"; with an unknown system it is skipped.
    if (StringUtils::pathExtension(folder->path).empty()) return true;
    auto info = serverInfo();
    const auto os = info ? info->valueForKey("SMB_SERVER_OS_TYPE") : std::nullopt;
    return os.has_value() && !StringUtils::contains(StringUtils::lowercaseString(*os), std::string_view("darwin"));
}

}  // namespace bh
