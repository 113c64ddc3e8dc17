/*
 * Keeps, per cloud service, the base addresses that requests go to, and decides which addresses
 * are acceptable and which may receive a token. A lookup falls back to the built-in addresses
 * unless set() has stored an override in a table shared by the whole process and guarded by one
 * mutex. Both checks go through originOf(), which reduces an address to scheme, host and port, so
 * the path and the letter case of the host play no part in them.
 */
#include "wrappers/cloud/CloudEndpoints.hpp"

#include <curl/curl.h>

#include <array>
#include <cstdlib>
#include <mutex>


namespace bh::cloud {
namespace {

struct Overrides {
    std::mutex mutex;
    // Indexed by the numeric value of Service, so the size must cover the highest enumerator.
    std::array<std::optional<Endpoints>, 4> values;
};

Overrides& overrides() {
    // Allocated once and never freed, so the table and its mutex stay usable by code that runs
    // during static destruction.
    static Overrides* o = new Overrides();
    return *o;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string part(CURLU* u, CURLUPart what, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(u, what, &text, flags) != CURLUE_OK || !text) return {};
    std::string s(text);
    curl_free(text);
    return s;
}

}  // namespace

std::optional<Origin> originOf(const std::string& url) {
    CURLU* u = curl_url();
    if (!u) return std::nullopt;
    std::optional<Origin> result;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        Origin o;
        o.scheme = lower(part(u, CURLUPART_SCHEME));
        o.host = lower(part(u, CURLUPART_HOST));
        // "[::1]" becomes "::1", the form isLoopbackHost() compares with.
        if (o.host.size() > 2 && o.host.front() == '[' && o.host.back() == ']') o.host = o.host.substr(1, o.host.size() - 2);
        // The scheme's default port is filled in when the address has none, so an HTTPS address
        // without a port equals the same one with :443.
        const std::string port = part(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
        o.port = port.empty() ? 0 : std::strtol(port.c_str(), nullptr, 10);
        if (!o.scheme.empty() && !o.host.empty()) result = o;
    }
    curl_url_cleanup(u);
    return result;
}

bool isLoopbackHost(std::string_view host) {
    if (host == "localhost" || host == "::1") return true;
    // The prefix alone is not enough: "127.example.com" passes this test and is turned away in the
    // loop at the 'e'.
    if (host.substr(0, 4) != "127.") return false;
    int dots = 0, digits = 0, value = 0;
    for (char c : host) {
        if (c == '.') {
            if (digits == 0) return false;
            ++dots;
            digits = value = 0;
        } else if (c >= '0' && c <= '9') {
            value = value * 10 + (c - '0');
            if (++digits > 3 || value > 255) return false;
        } else {
            return false;
        }
    }
    // The last number has no dot after it, so "127.0.0." is caught here, with digits at 0.
    return dots == 3 && digits > 0;
}

Endpoints CloudEndpoints::defaults(Service service) {
    switch (service) {
        case Service::Dropbox:
            return {"https://api.dropboxapi.com/2", "https://content.dropboxapi.com/2",
                    "https://www.dropbox.com/oauth2/authorize", "https://api.dropboxapi.com/oauth2/token"};
        case Service::GoogleDrive:
            return {"https://www.googleapis.com/drive/v3", "https://www.googleapis.com/upload/drive/v3",
                    "https://accounts.google.com/o/oauth2/v2/auth", "https://oauth2.googleapis.com/token"};
        case Service::Box:
            return {"https://api.box.com/2.0", "https://upload.box.com/api/2.0",
                    "https://account.box.com/api/oauth2/authorize", "https://api.box.com/oauth2/token"};
        case Service::OneDrive:
            return {"https://graph.microsoft.com/v1.0", "https://graph.microsoft.com/v1.0",
                    "https://login.microsoftonline.com/common/oauth2/v2.0/authorize",
                    "https://login.microsoftonline.com/common/oauth2/v2.0/token"};
    }
    return {};
}

Endpoints CloudEndpoints::current(Service service) {
    Overrides& o = overrides();
    std::lock_guard lock(o.mutex);
    const auto& v = o.values[static_cast<std::size_t>(service)];
    return v ? *v : defaults(service);
}

bool CloudEndpoints::set(Service service, const Endpoints& endpoints) {
    // All four are checked before the table is touched, so one bad address leaves the earlier
    // setting in force.
    for (const std::string* base : {&endpoints.api, &endpoints.content, &endpoints.authorize, &endpoints.token})
        if (!isAcceptableBase(*base)) return false;
    Overrides& o = overrides();
    std::lock_guard lock(o.mutex);
    o.values[static_cast<std::size_t>(service)] = endpoints;
    return true;
}

void CloudEndpoints::reset(Service service) {
    Overrides& o = overrides();
    std::lock_guard lock(o.mutex);
    o.values[static_cast<std::size_t>(service)].reset();
}

bool CloudEndpoints::isAcceptableBase(const std::string& url) {
    const std::optional<Origin> o = originOf(url);
    if (!o) return false;
    if (o->scheme == "https") return true;
    return o->scheme == "http" && isLoopbackHost(o->host);
}

bool CloudEndpoints::isTokenDestination(Service service, const std::string& url) {
    const std::optional<Origin> target = originOf(url);
    if (!target) return false;
    const Endpoints e = current(service);
    for (const std::string* base : {&e.api, &e.content}) {
        if (!isAcceptableBase(*base)) continue;
        // Compares whole origins: another path on the same host matches, while a different port or
        // scheme does not. The authorize and token bases are not consulted.
        if (originOf(*base) == target) return true;
    }
    return false;
}

}  // namespace bh::cloud
