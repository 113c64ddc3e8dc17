#include "smb/url/URLConnection.hpp"

#include <ctime>

#include "platform/cls/Numbers.hpp"
#include "smb/url/UnknownServiceException.hpp"

namespace brivex::net {

int URLConnection::getContentLength() { return getHeaderFieldInt("content-length", -1); }
std::int64_t URLConnection::getDate() { return getHeaderFieldDate("date", 0); }
std::int64_t URLConnection::getLastModified() { return getHeaderFieldDate("last-modified", 0); }

std::shared_ptr<cls::io::InputStream> URLConnection::getInputStream() {
    throw UnknownServiceException("protocol doesn't support input");
}

std::shared_ptr<cls::io::OutputStream> URLConnection::getOutputStream() {
    throw UnknownServiceException("protocol doesn't support output");
}

std::optional<std::string> URLConnection::getHeaderField(std::string_view) { return std::nullopt; }

int URLConnection::getHeaderFieldInt(std::string_view name, int def) {
    const auto value = getHeaderField(name);
    if (!value) return def;
    return cls::tryParseInt(*value).value_or(def);
}

std::int64_t URLConnection::getHeaderFieldDate(std::string_view name, std::int64_t def) {
    const auto value = getHeaderField(name);
    if (!value) return def;
    // The HTTP date form, in UTC.
    std::tm tm{};
    const char* end = strptime(value->c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    if (end == nullptr || *end != '\0') return def;
    return static_cast<std::int64_t>(timegm(&tm)) * 1000;
}

}  // namespace brivex::net
