/*
 * Turns the hrefs of a listing into record paths, and record paths back into request URLs. A
 * listed href first goes through normaliseHref, which decodes it and settles its segments, and
 * then through HrefMapper::map, which cuts the connection's address from its front. On the way
 * out, requestURL escapes the root and lets encodePath escape the path one segment at a time.
 * parseURL has libcurl read the address, and the HrefMapper constructor builds its prefixes from
 * the result once, so that map only compares.
 */
#include "wrappers/webdav/DavPaths.hpp"

#include <curl/curl.h>

#include <memory>
#include <vector>

#include "core/ServerInfo.hpp"
#include "core/StringUtils.hpp"

namespace bh::webdav {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes each "%XX" once and does not look again at what comes out: "%2541" gives "%41", not "A".
// An escape that is cut short ("a%4") or holds a non-hex digit makes the whole text unusable.
std::optional<std::string> percentDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        if (i + 2 >= s.size()) return std::nullopt;
        const int hi = hexValue(s[i + 1]);
        const int lo = hexValue(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

// The length of "scheme://authority" at the front, 0 when the text has none.
std::size_t authorityPrefix(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '+' || s[i] == '-' ||
                            s[i] == '.'))
        ++i;
    if (i == 0 || !std::isalpha(static_cast<unsigned char>(s[0])) || s.substr(i, 3) != "://") return 0;
    const auto slash = s.find('/', i + 3);
    return slash == std::string_view::npos ? s.size() : slash;
}

struct UrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

}  // namespace

std::optional<UrlParts> parseURL(const std::string& text) {
    std::unique_ptr<CURLU, UrlFree> u(curl_url());
    // The flag admits schemes that libcurl cannot transfer itself; without it such an address
    // would not parse.
    if (!u || curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    UrlParts p;
    // On false the target string keeps its value, so a port missing from the URL stays empty. The
    // text belongs to libcurl's allocator, hence the copy before curl_free.
    const auto part = [&](CURLUPart what, std::string& into, unsigned flags) {
        char* v = nullptr;
        if (curl_url_get(u.get(), what, &v, flags) != CURLUE_OK) return false;
        into = v;
        curl_free(v);
        return true;
    };
    if (!part(CURLUPART_SCHEME, p.scheme, 0) || !part(CURLUPART_HOST, p.host, 0)) return std::nullopt;
    part(CURLUPART_PATH, p.path, CURLU_URLDECODE);
    part(CURLUPART_PORT, p.port, 0);
    while (!p.path.empty() && p.path.back() == '/') p.path.pop_back();
    return p;
}

namespace {

}  // namespace

std::optional<std::string> normaliseHref(std::string_view href) {
    // Decoding comes before the split, so an escaped "%2E%2E" or "%2F" is judged as the ".." or
    // "/" it stands for.
    std::optional<std::string> decoded = percentDecode(href);
    if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
    const std::size_t head = authorityPrefix(*decoded);
    const std::string_view path = std::string_view(*decoded).substr(head);
    // These views point into `decoded`, which must stay unchanged until `out` is built.
    std::vector<std::string_view> segments;
    bool folder = false;  // the last named segment is followed by "/" (or ".")
    std::size_t pos = 0;
    while (pos < path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view seg = path.substr(pos, end - pos);
        if (seg == "..") return std::nullopt;
        if (seg == ".") {
            folder = true;
        } else if (!seg.empty()) {
            segments.push_back(seg);
            folder = end < path.size();
        }
        pos = end + 1;
    }
    std::string out = decoded->substr(0, head);
    const bool absolute = head > 0 || path.starts_with('/');
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i > 0 || absolute) out.push_back('/');
        out.append(segments[i]);
    }
    if (segments.empty() ? absolute : folder) out.push_back('/');
    return out;
}

std::string encodePath(std::string_view path) {
    std::string out;
    out.reserve(path.size() + path.size() / 2);
    std::size_t pos = 0;
    for (;;) {
        const std::size_t slash = path.find('/', pos);
        // For the last segment `slash` is npos; npos - pos still reaches past the end, and substr
        // stops at the end of the path.
        out += StringUtils::stringByEscapingForURLArgument(path.substr(pos, slash - pos));
        if (slash == std::string_view::npos) return out;
        out.push_back('/');
        pos = slash + 1;
    }
}

std::string requestURL(std::string_view rootURL, std::string_view path) {
    std::string url = StringUtils::stringByEscapingForURL(rootURL);
    // "#" and "?" would cut the address short; they cannot be meant as a fragment or query here.
    std::string clean;
    for (const char c : url) {
        if (c == '#') clean += "%23";
        else if (c == '?') clean += "%3F";
        else clean.push_back(c);
    }
    while (!clean.empty() && clean.back() == '/') clean.pop_back();
    if (!path.starts_with('/')) clean.push_back('/');
    clean += encodePath(path);
    return clean;
}

HrefMapper::HrefMapper(std::string address, std::string basePath)
    : address_(std::move(address)), basePath_(std::move(basePath)) {
    server_ = parseURL(StringUtils::stringByEscapingForURL(address_));
    // With an address that cannot be parsed, map is left with the raw address and the base path as
    // prefixes.
    if (!server_) return;
    base_ = server_->scheme + "://" + server_->host + server_->path;
    if (StringUtils::equalsIgnoreCase(server_->scheme, "http")) defaultPort_ = "80";
    if (StringUtils::equalsIgnoreCase(server_->scheme, "https")) defaultPort_ = "443";
    if (!defaultPort_.empty()) defaultPortBase_ = server_->scheme + "://" + server_->host + ":" + defaultPort_ + server_->path;
}

std::string HrefMapper::map(std::string_view href) const {
    // Filled at first need and reused by the later prefixes, since map runs for each item of a
    // listing.
    std::optional<std::string> escaped;
    const auto cutOff = [&](std::string_view prefix) -> std::optional<std::string> {
        if (prefix.empty()) return std::nullopt;
        if (href.starts_with(prefix)) {
            std::string rest(href.substr(prefix.size()));
            return rest.empty() ? std::string("/") : rest;
        }
        // Escaping only turns bytes into "%XX": without a "%" the prefix cannot match the escaped
        // form where it did not match the raw one.
        if (prefix.find('%') == std::string_view::npos) return std::nullopt;
        if (!escaped) escaped = StringUtils::stringByEscapingForURL(href);
        if (!std::string_view(*escaped).starts_with(prefix)) return std::nullopt;
        std::string rest = escaped->substr(prefix.size());
        return rest.empty() ? std::string("/") : rest;
    };

    std::optional<std::string> path;
    // Only an absolute href can name a port.
    if (server_ && !defaultPort_.empty() && href.find("://") != std::string_view::npos) {
        if (!escaped) escaped = StringUtils::stringByEscapingForURL(href);
        const std::optional<UrlParts> hrefURL = parseURL(*escaped);
        if (hrefURL && hrefURL->port == defaultPort_) path = cutOff(defaultPortBase_);
    }
    if (!path) path = cutOff(address_);
    if (!path && server_) path = cutOff(base_);
    if (!path) {
        if (href.starts_with(basePath_)) {
            // Cutting "/" itself would take the leading slash off the path, so with this base the
            // href stays whole.
            if (basePath_ == "/") {
                path = std::string(href);
            } else {
                path = std::string(href.substr(basePath_.size()));
                if (path->empty()) path = "/";
            }
        } else {
            path = std::string(href);
        }
    }
    if (path->starts_with("//")) path->erase(0, 1);
    return *path;
}

std::string recordPathForHref(std::string_view address, std::string_view basePath, std::string_view href) {
    return HrefMapper(std::string(address), std::string(basePath)).map(href);
}

bool isShownInListing(const std::optional<std::string>& showHidden, int serverOSType, std::string_view name) {
    // A value that reads as false acts like a missing one: the rules below decide.
    if (showHidden && textBoolValue(*showHidden)) return true;
    if (serverOSType == 1) return !StringUtils::equalsIgnoreCase(name, "Thumbs.db") && !StringUtils::equalsIgnoreCase(name, "desktop.ini");
    return !name.empty() && name.front() != '.';
}

}  // namespace bh::webdav
