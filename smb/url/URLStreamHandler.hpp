#pragma once
// Base of a scheme's URL parser and connection factory. The base parser splits authority,
// host, port, path and query and resolves relative paths; a scheme's handler may adjust the
// result with setURL afterwards.
#include <memory>
#include <optional>
#include <string>

namespace brivex::net {

class URL;
class URLConnection;

class URLStreamHandler {
public:
    virtual ~URLStreamHandler() = default;

    // A connection for the URL.
    virtual std::shared_ptr<URLConnection> openConnection(const URL& u) = 0;

protected:
    friend class URL;

    // spec[start, limit) holds what is left after the scheme, a leading "url:" and the
    // reference were cut off.
    virtual void parseURL(URL& u, std::string spec, int start, int limit);
    // cls::SecurityException "handler for url different from this handler" for a URL of another
    // handler; the protocol argument is ignored (the URL keeps its own).
    void setURL(URL& u, const std::optional<std::string>& protocol, std::string host, int port,
                std::optional<std::string> authority, std::optional<std::string> userInfo, std::string path,
                std::optional<std::string> query, std::optional<std::string> ref);
};

}  // namespace brivex::net
