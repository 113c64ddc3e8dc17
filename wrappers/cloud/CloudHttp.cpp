/*
 * Runs one blocking HTTP exchange over libcurl and provides the percent-encoding that goes with
 * it. perform() checks the address, sets up a handle and lets libcurl call back for headers, body
 * bytes, upload bytes, rewinds and progress. These callbacks share one Exchange on perform()'s
 * stack, so it is valid only until perform() returns. After the transfer, libcurl's result and
 * local file errors are merged into a single HttpResponse. The stall timeout is the one setting
 * kept here between exchanges.
 */
#include "wrappers/cloud/CloudHttp.hpp"

#include "core/TlsTrust.hpp"

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <mutex>

namespace bh::cloud {
namespace {

// Atomic because it can be set on one thread while perform() reads it on another; a running
// transfer keeps the value it started with.
std::atomic<long> g_stallSeconds{60};

void globalInit() { TlsTrust::initCurl(); }

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// State shared by the callbacks of one exchange. The raw pointers are borrowed from perform(),
// while the two files are owned and get closed on every return path.
struct Exchange {
    const HttpRequest* request = nullptr;
    HttpResponse* response = nullptr;
    const HttpProgress* progress = nullptr;
    // Upload source
    std::size_t bodyPos = 0;
    File in;
    // Bytes of the slice still to send. It counts down in onRead(), whereas inTotal keeps the full
    // length so that onSeek() can restore it.
    std::int64_t inLeft = 0;
    std::int64_t inTotal = 0;
    // Download target: opened on the first byte of a 2xx answer, so a failure leaves no file.
    File out;
    bool writeFailed = false;
    bool stopAtHeaders = false;
};

// libcurl passes one complete header line per call, not null-terminated, and takes any return
// value other than n as a failure. "Content-Type: text/plain" is stored under "content-type" with
// the value "text/plain"; a repeated name keeps only its last value.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    const size_t n = size * count;
    std::string line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        x->response->headers.clear();  // a new answer (redirect, 100) starts
        return n;
    }
    if (line.empty()) return n;
    const auto colon = line.find(':');
    if (colon == std::string::npos) return n;
    std::string name = line.substr(0, colon);
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    std::size_t v = colon + 1;
    while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
    x->response->headers[name] = line.substr(v);
    return n;
}

// Returning fewer than n bytes makes libcurl end the transfer with CURLE_WRITE_ERROR; writeFailed
// lets perform() tell a disk problem from the deliberate stop of stopAtHeaders.
size_t onWrite(char* data, size_t size, size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    const size_t n = size * count;
    if (x->stopAtHeaders) return 0;
    // The body of an error answer stays in memory even when a download file was asked for, so the
    // caller can still read the service's message.
    if (!x->request->downloadFile.empty() && x->response->status >= 200 && x->response->status < 300) {
        if (!x->out) {
            x->out.reset(std::fopen(x->request->downloadFile.c_str(), "wb"));
            if (!x->out) {
                x->writeFailed = true;
                return 0;
            }
        }
        if (std::fwrite(data, 1, n, x->out.get()) != n) {
            x->writeFailed = true;
            return 0;
        }
        return n;
    }
    x->response->body.append(data, n);
    return n;
}

// Feeds the request body from the open file slice or from the string; returning 0 tells libcurl
// that the body is complete.
size_t onRead(char* buffer, size_t size, size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    const size_t room = size * count;
    if (x->in) {
        const size_t want = static_cast<size_t>(std::min<std::int64_t>(x->inLeft, static_cast<std::int64_t>(room)));
        if (want == 0) return 0;
        const size_t got = std::fread(buffer, 1, want, x->in.get());
        x->inLeft -= static_cast<std::int64_t>(got);
        // Returning 0 here would pass for a normal end of the body, so the transfer is aborted
        // instead.
        if (got == 0) return CURL_READFUNC_ABORT;  // the file shrank under us
        return got;
    }
    const std::string& body = x->request->body;
    const size_t n = std::min(room, body.size() - x->bodyPos);
    body.copy(buffer, n, x->bodyPos);
    x->bodyPos += n;
    return n;
}

// libcurl calls this to rewind when it must send the body again, for example after a redirect.
// Offsets count from the start of the slice, not of the file: with uploadOffset 1000, offset 0
// goes back to byte 1000.
int onSeek(void* user, curl_off_t offset, int origin) {
    auto* x = static_cast<Exchange*>(user);
    if (origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
    if (x->in) {
        const std::int64_t total = x->inTotal;
        if (offset < 0 || offset > total) return CURL_SEEKFUNC_FAIL;
        if (fseeko(x->in.get(), static_cast<off_t>(x->request->uploadOffset + offset), SEEK_SET) != 0)
            return CURL_SEEKFUNC_FAIL;
        x->inLeft = total - offset;
        return CURL_SEEKFUNC_OK;
    }
    if (offset < 0 || static_cast<size_t>(offset) > x->request->body.size()) return CURL_SEEKFUNC_FAIL;
    x->bodyPos = static_cast<size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

int onProgress(void* user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow) {
    auto* x = static_cast<Exchange*>(user);
    if (x->progress && *x->progress && !(*x->progress)(dlNow, dlTotal, ulNow, ulTotal)) {
        x->response->cancelled = true;
        return 1;
    }
    return 0;
}

struct SList {
    curl_slist* list = nullptr;
    ~SList() { curl_slist_free_all(list); }
    void add(const std::string& s) { list = curl_slist_append(list, s.c_str()); }
};

}  // namespace

std::optional<std::string> HttpResponse::header(const std::string& lowerName) const {
    const auto it = headers.find(lowerName);
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

// Zero would switch libcurl's low-speed check off, so anything below 1 becomes 1.
void CloudHttp::setStallTimeout(long seconds) { g_stallSeconds.store(seconds > 0 ? seconds : 1); }
long CloudHttp::stallTimeout() { return g_stallSeconds.load(); }

std::string CloudHttp::escape(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // unsigned char keeps bytes above 127 from turning into a negative index below; the two UTF-8
    // bytes C3 A9 become "%C3%A9".
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string CloudHttp::unescape(const std::string& text) {
    std::string out;
    auto hexval = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' without two hex digits after it is kept as it stands: "100%" comes back unchanged,
        // while "%41" becomes "A". A '+' is not turned into a space.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int h = hexval(text[i + 1]), l = hexval(text[i + 2]);
            if (h >= 0 && l >= 0) {
                out += static_cast<char>(h * 16 + l);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string CloudHttp::formEncode(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out;
    for (const auto& [k, v] : fields) {
        if (!out.empty()) out += '&';
        out += escape(k) + "=" + escape(v);
    }
    return out;
}

HttpResponse CloudHttp::perform(Service service, const HttpRequest& request, const HttpProgress& progress) {
    globalInit();
    HttpResponse response;
    Exchange x;
    x.request = &request;
    x.response = &response;
    x.progress = &progress;

    if (!CloudEndpoints::isAcceptableBase(request.url)) {
        response.curlCode = CURLE_UNSUPPORTED_PROTOCOL;
        response.curlError = "Refused address: neither HTTPS nor a loopback host";
        return response;
    }

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) {
        response.curlCode = CURLE_FAILED_INIT;
        response.curlError = "Cannot make an HTTP handle";
        return response;
    }
    CURL* h = curl.get();
    char errbuf[CURL_ERROR_SIZE] = {0};
    SList headers;
    for (const std::string& line : request.headers) headers.add(line);
    headers.add("Expect:");  // no 100-continue round trip before uploads

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
    // Less than 1 byte per second for the whole stall time ends the transfer. No limit is set on
    // the total duration, so a long transfer that keeps moving can go on.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, g_stallSeconds.load());
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &x);
    // For any other address the request still goes out, only without this token.
    if (!request.bearer.empty() && CloudEndpoints::isTokenDestination(service, request.url)) {
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_BEARER);
        curl_easy_setopt(h, CURLOPT_XOAUTH2_BEARER, request.bearer.c_str());
    }

    std::unique_ptr<curl_mime, decltype(&curl_mime_free)> mime(nullptr, &curl_mime_free);
    if (!request.multipart.empty()) {
        mime.reset(curl_mime_init(h));
        for (const MimePart& p : request.multipart) {
            curl_mimepart* part = curl_mime_addpart(mime.get());
            curl_mime_name(part, p.name.c_str());
            if (!p.filePath.empty()) {
                if (curl_mime_filedata(part, p.filePath.c_str()) != CURLE_OK) {
                    response.curlCode = CURLE_READ_ERROR;
                    response.curlError = "Cannot read the local file";
                    return response;
                }
                // curl_mime_filedata sets the part's file name from the local path, so the name
                // meant for the server has to be given after it.
                curl_mime_filename(part, p.fileName.c_str());
            } else {
                curl_mime_data(part, p.data.data(), p.data.size());
            }
        }
        curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
    }
    const bool hasFileBody = !request.uploadFile.empty();
    // POST, PUT and PATCH count as having a body even when it is empty, so that a length of 0 is
    // set for them.
    const bool hasBody = request.multipart.empty() &&
                         (hasFileBody || !request.body.empty() || request.method == "POST" || request.method == "PUT" ||
                          request.method == "PATCH");
    if (hasFileBody) {
        x.in.reset(std::fopen(request.uploadFile.c_str(), "rb"));
        if (!x.in || fseeko(x.in.get(), static_cast<off_t>(request.uploadOffset), SEEK_SET) != 0) {
            response.curlCode = CURLE_READ_ERROR;
            response.curlError = "Cannot read the local file";
            return response;
        }
        std::int64_t length = request.uploadLength;
        // A negative length sends the rest of the file: 1000 bytes with offset 400 give 600, and
        // an offset past the end gives 0. The position must return to the offset afterwards, since
        // onRead() reads on from there.
        if (length < 0) {
            fseeko(x.in.get(), 0, SEEK_END);
            length = static_cast<std::int64_t>(ftello(x.in.get())) - request.uploadOffset;
            fseeko(x.in.get(), static_cast<off_t>(request.uploadOffset), SEEK_SET);
            if (length < 0) length = 0;
        }
        x.inLeft = x.inTotal = length;
    }
    if (hasBody) {
        const curl_off_t size = hasFileBody ? static_cast<curl_off_t>(x.inLeft)
                                            : static_cast<curl_off_t>(request.body.size());
        // PUT uses libcurl's upload mode. The other methods use its POST mode without POSTFIELDS,
        // which makes libcurl fetch the body through onRead().
        if (request.method == "PUT") {
            curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, size);
        } else {
            curl_easy_setopt(h, CURLOPT_POST, 1L);
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, size);
            if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        curl_easy_setopt(h, CURLOPT_READFUNCTION, &onRead);
        curl_easy_setopt(h, CURLOPT_READDATA, &x);
        curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &onSeek);
        curl_easy_setopt(h, CURLOPT_SEEKDATA, &x);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET") {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);

    // The status is needed before the first body byte decides where it goes.
    struct StatusProbe {
        static size_t write(char* data, size_t size, size_t count, void* user) {
            auto* pair = static_cast<std::pair<CURL*, Exchange*>*>(user);
            // 100 counts as not yet known because it is only an interim status. Once the final one
            // is stored, later chunks skip the lookup.
            if (pair->second->response->status == 0 || pair->second->response->status == 100)
                curl_easy_getinfo(pair->first, CURLINFO_RESPONSE_CODE, &pair->second->response->status);
            return onWrite(data, size, count, pair->second);
        }
    };
    std::pair<CURL*, Exchange*> probe{h, &x};
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &StatusProbe::write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &probe);
    if (request.headersOnly) x.stopAtHeaders = true;

    CURLcode rc = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    char* eff = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) response.effectiveUrl = eff;
    // With headersOnly the write error comes from onWrite() refusing the first body bytes, which
    // is the planned end and not a failure.
    if (request.headersOnly && rc == CURLE_WRITE_ERROR && !x.writeFailed) rc = CURLE_OK;
    if (x.out) {
        // fclose writes out what is still buffered, so a full disk may show only here. release()
        // keeps the deleter from closing the file a second time.
        if (std::fclose(x.out.release()) != 0) x.writeFailed = true;
    } else if (rc == CURLE_OK && !request.downloadFile.empty() && response.status >= 200 && response.status < 300 &&
               !request.headersOnly) {
        File empty(std::fopen(request.downloadFile.c_str(), "wb"));  // an empty file is still a file
        if (!empty) x.writeFailed = true;
    }
    if (x.writeFailed && rc == CURLE_OK) rc = CURLE_WRITE_ERROR;
    response.curlCode = static_cast<int>(rc);
    if (rc != CURLE_OK) response.curlError = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    // Set last so that this text replaces libcurl's general one.
    if (x.writeFailed) response.curlError = "Cannot write the local file";
    return response;
}

std::string describeFailure(const HttpResponse& response) {
    if (!response.transportOk()) return response.curlError;
    return "HTTP " + std::to_string(response.status);
}

}  // namespace bh::cloud
