#include "smb/url/URLStreamHandler.hpp"

#include "platform/cls/Exceptions.hpp"
#include "platform/cls/Numbers.hpp"
#include "smb/url/URL.hpp"

namespace brivex::net {

namespace {

constexpr auto npos = std::string::npos;

int find(const std::string& s, std::string_view what, int from) {
    if (from < 0) from = 0;
    const std::size_t i = s.find(what, static_cast<std::size_t>(from));
    return i == npos ? -1 : static_cast<int>(i);
}

// Last occurrence at or before `from`; -1 when none or from < 0.
int rfind(const std::string& s, std::string_view what, int from) {
    if (from < 0) return -1;
    const std::size_t i = s.rfind(what, static_cast<std::size_t>(from));
    return i == npos ? -1 : static_cast<int>(i);
}

bool regionIs(const std::string& s, int at, std::string_view what) {
    return at >= 0 && static_cast<std::size_t>(at) + what.size() <= s.size() &&
           s.compare(static_cast<std::size_t>(at), what.size(), what) == 0;
}

std::string sub(const std::string& s, int from, int to) {
    return s.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
}

}  // namespace

void URLStreamHandler::parseURL(URL& u, std::string spec, int start, int limit) {
    std::optional<std::string> protocol = u.getProtocol();
    std::optional<std::string> authority = u.getAuthority();
    std::optional<std::string> userInfo = u.getUserInfo();
    std::optional<std::string> host;
    if (u.hasHost()) host = u.getHost();
    int port = u.getPort();
    std::optional<std::string> path;
    if (u.hasPath()) path = u.getPath();
    std::optional<std::string> query = u.getQuery();
    std::optional<std::string> ref = u.getRef();

    bool isRelPath = false;
    bool queryOnly = false;

    if (start < limit) {
        const int q = find(spec, "?", 0);
        queryOnly = q == start;
        if (q != -1 && q < limit) {
            query = sub(spec, q + 1, limit);
            if (limit > q) limit = q;
            spec = spec.substr(0, static_cast<std::size_t>(q));
        }
    }

    const bool isUncName = start <= limit - 4 && regionIs(spec, start, "////");
    if (!isUncName && start <= limit - 2 && regionIs(spec, start, "//")) {
        start += 2;
        int i = find(spec, "/", start);
        if (i < 0 || i > limit) {
            i = find(spec, "?", start);
            if (i < 0 || i > limit) i = limit;
        }
        host = authority = sub(spec, start, i);
        const int at = find(*authority, "@", 0);
        if (at != -1) {
            userInfo = authority->substr(0, static_cast<std::size_t>(at));
            host = authority->substr(static_cast<std::size_t>(at) + 1);
        } else {
            userInfo.reset();
        }
        if (!host->empty() && (*host)[0] == '[') throw cls::RuntimeException();
        port = -1;
        const int colon = find(*host, ":", 0);
        if (colon >= 0) {
            if (host->size() > static_cast<std::size_t>(colon) + 1) port = cls::parseInt(host->substr(static_cast<std::size_t>(colon) + 1));
            host = host->substr(0, static_cast<std::size_t>(colon));
        }
        if (port < -1) throw cls::IllegalArgumentException("Invalid port number :" + std::to_string(port));
        start = i;
        if (!authority->empty()) path = std::string();
    }

    if (!host) host = std::string();

    if (start < limit) {
        if (spec[static_cast<std::size_t>(start)] == '/') {
            path = sub(spec, start, limit);
        } else if (path && !path->empty()) {
            isRelPath = true;
            const int ind = rfind(*path, "/", static_cast<int>(path->size()) - 1);
            std::string seperator;
            if (ind == -1 && authority) seperator = "/";
            path = path->substr(0, static_cast<std::size_t>(ind + 1)) + seperator + sub(spec, start, limit);
        } else {
            const std::string seperator = authority ? "/" : "";
            path = seperator + sub(spec, start, limit);
        }
    } else if (queryOnly && path) {
        int ind = rfind(*path, "/", static_cast<int>(path->size()) - 1);
        if (ind < 0) ind = 0;
        path = path->substr(0, static_cast<std::size_t>(ind)) + "/";
    }
    if (!path) path = std::string();

    if (isRelPath) {
        std::string& p = *path;
        int i;
        while ((i = find(p, "/./", 0)) >= 0) p = p.substr(0, static_cast<std::size_t>(i)) + p.substr(static_cast<std::size_t>(i) + 2);
        i = 0;
        while ((i = find(p, "/../", i)) >= 0) {
            int l;
            if (i > 0 && (l = rfind(p, "/", i - 1)) >= 0 && find(p, "/../", l) != 0) {
                p = p.substr(0, static_cast<std::size_t>(l)) + p.substr(static_cast<std::size_t>(i) + 3);
                i = 0;
            } else {
                i = i + 3;
            }
        }
        while (p.size() >= 3 && p.compare(p.size() - 3, 3, "/..") == 0) {
            i = find(p, "/..", 0);
            const int l = rfind(p, "/", i - 1);
            if (l >= 0) {
                p = p.substr(0, static_cast<std::size_t>(l) + 1);
            } else {
                break;
            }
        }
        if (p.size() > 2 && p.compare(0, 2, "./") == 0) p = p.substr(2);
        if (p.size() >= 2 && p.compare(p.size() - 2, 2, "/.") == 0) p.pop_back();
    }

    setURL(u, protocol, *host, port, authority, userInfo, *path, query, ref);
}

void URLStreamHandler::setURL(URL& u, const std::optional<std::string>&, std::string host, int port,
                              std::optional<std::string> authority, std::optional<std::string> userInfo,
                              std::string path, std::optional<std::string> query, std::optional<std::string> ref) {
    if (u.getHandler().get() != this) throw cls::SecurityException("handler for url different from this handler");
    u.set(u.getProtocol(), std::move(host), port, std::move(authority), std::move(userInfo), std::move(path),
          std::move(query), std::move(ref));
}

}  // namespace brivex::net
