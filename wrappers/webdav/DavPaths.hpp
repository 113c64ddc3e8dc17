#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace bh::webdav {

// The href of a listed item as the wrapper works with it: percent-decoded (as UTF-8 bytes),
// "." segments and repeated "/" of the path removed. None when the href cannot stand for a
// member of the folder: a bad escape, a NUL, or a ".." segment (the path would climb out of
// where it is listed, or into another folder). The scheme and authority of an absolute href
// stay as they are.
std::optional<std::string> normaliseHref(std::string_view href);

// Percent-encodes a decoded path for a request URL: every byte but the unreserved ones and "/".
std::string encodePath(std::string_view path);

// The URL of a request: the root URL (escaped where it is not yet) without a trailing "/",
// then the encoded path ("/" for an empty one).
std::string requestURL(std::string_view rootURL, std::string_view path);

// The parts of an absolute URL as libcurl reads it; the path percent-decoded and without a
// trailing "/". None without a scheme and a host.
struct UrlParts {
    std::string scheme, host, port, path;
};
std::optional<UrlParts> parseURL(const std::string& text);

// The record path of a listed href (already normalised), relative to the connection's root URL:
// the raw server address, the address's base "scheme://host/path", the explicit default port
// form of it, or the address's base path is cut from its front. `basePath` is that of the
// connection ("/" when the address has no path).
std::string recordPathForHref(std::string_view address, std::string_view basePath, std::string_view href);

// The same mapping for many hrefs of one connection: the address is read once.
class HrefMapper {
public:
    HrefMapper(std::string address, std::string basePath);
    std::string map(std::string_view href) const;

private:
    std::string address_;
    std::string basePath_;
    std::optional<UrlParts> server_;
    std::string base_;             // "scheme://host/path" of the address, its escapes decoded
    std::string defaultPortBase_;  // the same with the scheme's default port written out
    std::string defaultPort_;
};

// The hidden rule of a listing: shown when "SMB_SHOW_HIDDEN_FILES" is true; on a Windows server
// (OS type 1) everything but "Thumbs.db" and "desktop.ini"; elsewhere everything but names that
// are empty or begin with ".".
bool isShownInListing(const std::optional<std::string>& showHidden, int serverOSType, std::string_view name);

}  // namespace bh::webdav
