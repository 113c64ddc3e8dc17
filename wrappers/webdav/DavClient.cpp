#include "wrappers/webdav/DavClient.hpp"

#include <curl/curl.h>

#include <exception>
#include <utility>

#include "core/StringUtils.hpp"
#include "core/TlsTrust.hpp"
#include "platform/log/Log.hpp"
#include "wrappers/webdav/DavPaths.hpp"

namespace bh::webdav {
namespace {

constexpr const char* kPropfindBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<D:propfind xmlns:D=\"DAV:\"><D:prop>"
    "<D:resourcetype/><D:getcontentlength/><D:getlastmodified/>"
    "</D:prop></D:propfind>\n";
constexpr const char* kStatBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<D:propfind xmlns:D=\"DAV:\"><D:prop>"
    "<D:resourcetype/><D:getcontentlength/>"
    "</D:prop></D:propfind>\n";

std::mutex g_limitsMutex;
DavLimits g_limits;

struct SlistFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// What one transfer sees while it runs (libcurl's callbacks get a pointer to it).
struct Transfer {
    CURL* handle = nullptr;
    DavRequestPtr request;
    std::shared_ptr<DavRequestDelegate> delegate;
    std::shared_ptr<DavBodyStream> body;
    std::string statusLine;      // the last one received
    bool sharePoint = false;
    std::unique_ptr<MultistatusReader> reader;  // a listing's answer, read as it arrives
    bool readerDone = false;                    // the answer cannot be a multistatus any more
    std::size_t listed = 0;
    bool tooLarge = false;
    bool keepRefused = false;    // the delegate could not keep received data
    bool readFailed = false;
    std::int64_t sent = -1;

    long status() const {
        long code = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }
};

std::size_t onHeader(char* buffer, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(buffer, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        t->statusLine = std::string(line);
        return size * n;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        const std::string_view name = line.substr(0, colon);
        if (StringUtils::equalsIgnoreCase(name, "MicrosoftSharePointTeamServices") ||
            StringUtils::equalsIgnoreCase(name, "SPRequestGuid"))
            t->sharePoint = true;
    }
    return size * n;
}

std::size_t onData(char* buffer, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t len = size * n;
    const long status = t->status();
    if (status < 200 || status > 299) return len;  // an error page or a challenge: not the body
    if (t->request->kind() == DavRequestKind::List || t->request->kind() == DavRequestKind::Stat) {
        t->listed += len;
        if (t->listed > kMaxMultistatusBytes) {
            t->tooLarge = true;
            return CURL_WRITEFUNC_ERROR;
        }
        // After a refusal the rest is read and dropped; the reader's error is reported at the end.
        if (!t->readerDone && t->reader)
            t->readerDone = !t->reader->feed({reinterpret_cast<const std::uint8_t*>(buffer), len});
        return len;
    }
    if (t->request->kind() == DavRequestKind::Get && t->delegate) {
        const std::span<const std::uint8_t> chunk(reinterpret_cast<const std::uint8_t*>(buffer), len);
        if (!t->delegate->requestDidReceiveData(t->request, chunk)) {
            t->keepRefused = true;
            return CURL_WRITEFUNC_ERROR;
        }
    }
    return len;
}

std::size_t onRead(char* buffer, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (!t->body) {
        t->readFailed = true;
        return CURL_READFUNC_ABORT;
    }
    const std::optional<std::size_t> got = t->body->read(buffer, size * n);
    if (!got) {
        t->readFailed = true;
        return CURL_READFUNC_ABORT;
    }
    return *got;
}

int onSeek(void* user, curl_off_t offset, int origin) {
    auto* t = static_cast<Transfer*>(user);
    if (offset != 0 || origin != SEEK_SET || !t->delegate) return CURL_SEEKFUNC_CANTSEEK;
    std::shared_ptr<DavBodyStream> fresh = t->delegate->requestNeedsNewBodyStream(t->request);
    if (!fresh || !fresh->isOpen()) return CURL_SEEKFUNC_FAIL;
    t->body = std::move(fresh);
    return CURL_SEEKFUNC_OK;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    if (t->delegate && ulnow > 0 && ulnow != t->sent) {
        t->sent = ulnow;
        t->delegate->requestDidSendBytes(t->request, ulnow);
    }
    return 0;
}

Error transportError(CURLcode rc, const char* buffer) {
    std::string text = buffer && *buffer ? buffer : curl_easy_strerror(rc);
    return Error{kDavErrorDomain, static_cast<std::int64_t>(rc), std::move(text), {}};
}

Error httpError(long status, std::string_view statusLine) {
    std::string text("HTTP ");
    text.append(std::to_string(status));
    // "HTTP/1.1 404 Not Found" -> "Not Found"
    const auto first = statusLine.find(' ');
    const auto second = first == std::string_view::npos ? first : statusLine.find(' ', first + 1);
    if (second != std::string_view::npos && second + 1 < statusLine.size()) {
        text.push_back(' ');
        text.append(statusLine.substr(second + 1));
    }
    return Error{kDavErrorDomain, static_cast<std::int64_t>(status), std::move(text), {}};
}

Error localError(std::int64_t code, std::string text) { return Error{kDavErrorDomain, code, std::move(text), {}}; }

// Which statuses end a request of the kind successfully. A 207 after DELETE, COPY or MOVE
// lists members that failed, so it is no success.
bool succeeded(DavRequestKind kind, long status) {
    if (kind == DavRequestKind::List || kind == DavRequestKind::Stat) return status == 207;
    return status >= 200 && status <= 299 && status != 207;
}

const char* methodOf(DavRequestKind kind) {
    switch (kind) {
        case DavRequestKind::List:
        case DavRequestKind::Stat: return "PROPFIND";
        case DavRequestKind::Get: return "GET";
        case DavRequestKind::Put: return "PUT";
        case DavRequestKind::Mkcol: return "MKCOL";
        case DavRequestKind::Delete: return "DELETE";
        case DavRequestKind::Copy: return "COPY";
        case DavRequestKind::Move:
        case DavRequestKind::Rename: return "MOVE";
    }
    return "GET";
}

}  // namespace

// ---- Body stream

std::shared_ptr<DavBodyStream> DavBodyStream::open(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rbe");
    if (!f) return nullptr;
    return std::shared_ptr<DavBodyStream>(new DavBodyStream(f));
}

DavBodyStream::~DavBodyStream() { close(); }

bool DavBodyStream::isOpen() const {
    std::lock_guard lock(mutex_);
    return file_ != nullptr;
}

void DavBodyStream::close() {
    std::lock_guard lock(mutex_);
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

std::optional<std::size_t> DavBodyStream::read(char* into, std::size_t size) {
    std::lock_guard lock(mutex_);
    if (!file_) return std::nullopt;
    const std::size_t got = std::fread(into, 1, size, file_);
    if (got == 0 && std::ferror(file_)) return std::nullopt;
    return got;
}

// ---- Requests

DavRequestPtr DavRequest::listing(std::string path) {
    return DavRequestPtr(new DavRequest(DavRequestKind::List, std::move(path)));
}
DavRequestPtr DavRequest::stat(std::string path) {
    return DavRequestPtr(new DavRequest(DavRequestKind::Stat, std::move(path)));
}
DavRequestPtr DavRequest::get(std::string path) {
    return DavRequestPtr(new DavRequest(DavRequestKind::Get, std::move(path)));
}
DavRequestPtr DavRequest::put(std::string path, std::shared_ptr<DavBodyStream> body, std::int64_t length) {
    DavRequestPtr r(new DavRequest(DavRequestKind::Put, std::move(path)));
    r->body_ = std::move(body);
    r->bodyLength_ = length;
    return r;
}
DavRequestPtr DavRequest::mkcol(std::string path) {
    return DavRequestPtr(new DavRequest(DavRequestKind::Mkcol, std::move(path)));
}
DavRequestPtr DavRequest::remove(std::string path) {
    return DavRequestPtr(new DavRequest(DavRequestKind::Delete, std::move(path)));
}
DavRequestPtr DavRequest::withDestination(DavRequestKind kind, std::string path, std::string destination,
                                          bool overwrite) {
    DavRequestPtr r(new DavRequest(kind, std::move(path)));
    r->destination_ = std::move(destination);
    r->overwrite_ = overwrite;
    return r;
}
DavRequestPtr DavRequest::copy(std::string path, std::string destination, bool overwrite) {
    return withDestination(DavRequestKind::Copy, std::move(path), std::move(destination), overwrite);
}
DavRequestPtr DavRequest::move(std::string path, std::string destination, bool overwrite) {
    return withDestination(DavRequestKind::Move, std::move(path), std::move(destination), overwrite);
}
DavRequestPtr DavRequest::rename(std::string path, std::string destination, bool overwrite) {
    return withDestination(DavRequestKind::Rename, std::move(path), std::move(destination), overwrite);
}

void DavRequest::setDelegate(std::shared_ptr<DavRequestDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

// ---- Session

DavLimits DavSession::limits() {
    std::lock_guard lock(g_limitsMutex);
    return g_limits;
}

void DavSession::setLimits(DavLimits limits) {
    std::lock_guard lock(g_limitsMutex);
    g_limits = limits;
}

std::shared_ptr<DavSession> DavSession::make(std::string rootURL, std::string user, std::string password) {
    return std::make_shared<DavSession>(Token{}, std::move(rootURL), std::move(user), std::move(password));
}

DavSession::DavSession(Token, std::string rootURL, std::string user, std::string password)
    : rootURL_(std::move(rootURL)),
      user_(std::move(user)),
      password_(std::move(password)),
      queue_(platform::dispatch::Queue::serial("WebDav.session")) {
    TlsTrust::initCurl();
}

DavSession::~DavSession() {
    if (curl_) curl_easy_cleanup(curl_);
}

void DavSession::enqueue(const DavRequestPtr& request) {
    if (!request) return;
    std::shared_ptr<DavSession> self = shared_from_this();
    queue_.async([self, request] { self->run(request); });
}

void DavSession::addLeftover(const std::string& path) {
    std::lock_guard lock(leftoversMutex_);
    for (const std::string& p : leftovers_)
        if (p == path) return;
    leftovers_.push_back(path);
}

std::vector<std::string> DavSession::takeLeftovers() {
    std::lock_guard lock(leftoversMutex_);
    return std::exchange(leftovers_, {});
}

void DavSession::run(const DavRequestPtr& request) {
    Transfer t;
    {
        std::lock_guard lock(request->mutex_);
        t.delegate = request->delegate_;
        t.body = request->body_;
    }
    t.request = request;
    const bool propfind = request->kind() == DavRequestKind::List || request->kind() == DavRequestKind::Stat;
    if (propfind) t.reader = std::make_unique<MultistatusReader>(true);
    const auto fail = [&](const Error& e) {
        if (t.delegate) t.delegate->requestDidFail(request, e);
    };
    const auto finish = [&] {
        std::lock_guard lock(request->mutex_);
        request->delegate_.reset();  // the request holds its delegate only while it runs
        request->body_.reset();
    };

    if (!curl_) curl_ = curl_easy_init();
    if (!curl_) {
        fail(localError(CURLE_FAILED_INIT, "The WebDAV client cannot start"));
        finish();
        return;
    }
    CURL* h = curl_;
    t.handle = h;
    curl_easy_reset(h);

    char errbuf[CURL_ERROR_SIZE] = {0};
    const DavLimits lim = limits();
    const std::string url = requestURL(rootURL_, request->path());
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(lim.connectTimeout.count()));
    const long stallSeconds = static_cast<long>((lim.stallTimeout.count() + 999) / 1000);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, stallSeconds > 0 ? stallSeconds : 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_ANY));
    if (!user_.empty() || !password_.empty()) {
        curl_easy_setopt(h, CURLOPT_USERNAME, user_.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, password_.c_str());
    }
    TlsTrust::apply(h, allowUntrusted_.load());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

    std::unique_ptr<curl_slist, SlistFree> headers;
    const auto addHeader = [&](const std::string& line) {
        headers.reset(curl_slist_append(headers.release(), line.c_str()));
    };
    const DavRequestKind kind = request->kind();
    switch (kind) {
        case DavRequestKind::List:
        case DavRequestKind::Stat: {
            const char* body = kind == DavRequestKind::List ? kPropfindBody : kStatBody;
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PROPFIND");
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, body);
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(std::char_traits<char>::length(body)));
            addHeader(kind == DavRequestKind::List ? "Depth: 1" : "Depth: 0");
            addHeader("Content-Type: application/xml; charset=\"utf-8\"");
            break;
        }
        case DavRequestKind::Get:
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
            break;
        case DavRequestKind::Put:
            curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request->bodyLength()));
            curl_easy_setopt(h, CURLOPT_READFUNCTION, onRead);
            curl_easy_setopt(h, CURLOPT_READDATA, &t);
            curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, onSeek);
            curl_easy_setopt(h, CURLOPT_SEEKDATA, &t);
            curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
            curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
            break;
        case DavRequestKind::Mkcol:
        case DavRequestKind::Delete:
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, methodOf(kind));
            break;
        case DavRequestKind::Copy:
        case DavRequestKind::Move:
        case DavRequestKind::Rename:
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, methodOf(kind));
            addHeader("Destination: " + requestURL(rootURL_, request->destination()));
            addHeader(std::string("Overwrite: ") + (request->overwrite() ? "T" : "F"));
            break;
    }
    if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    const CURLcode rc = curl_easy_perform(h);
    const long status = t.status();
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    headers.reset();  // before the reports: a caller may be gone right after the last one

    try {
        if (rc != CURLE_OK) {
            if (t.keepRefused)
                fail(localError(rc, "The downloaded data could not be written to the local file"));
            else if (t.tooLarge)
                fail(localError(rc, "The folder listing is too large"));
            else if (t.readFailed)
                fail(localError(rc, "The file to upload could not be read"));
            else
                fail(transportError(rc, errbuf));
        } else if (!succeeded(kind, status)) {
            fail(httpError(status, t.statusLine));
        } else if (propfind) {
            std::string why;
            std::optional<std::vector<DavItem>> items = t.reader->finish(why);
            if (!items) {
                fail(localError(status, why));
            } else {
                DavListing listing{std::move(*items), t.sharePoint};
                if (t.delegate) t.delegate->requestDidSucceed(request, &listing);
            }
        } else if (t.delegate) {
            t.delegate->requestDidSucceed(request, nullptr);
        }
    } catch (const std::exception& e) {
        platform::log::system(std::string("WebDAV: a request callback failed: ") + e.what());
    } catch (...) {
        platform::log::system("WebDAV: a request callback failed");
    }
    finish();
}

}  // namespace bh::webdav
