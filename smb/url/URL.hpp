#pragma once
// A parsed URL: scheme, authority (user info, host, port), path, query and reference. There is
// no registry of schemes: every URL is parsed by an explicit handler or by the handler of its
// context URL, and only that handler may change its parts afterwards.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "net/InetAddress.hpp"

namespace brivex::net {

class URLStreamHandler;

class URL final {
public:
    // Parses `spec`, relative to `context` when one is given; the handler falls back to the
    // context's. MalformedURLException on every failure.
    URL(const URL* context, std::string_view spec, std::shared_ptr<URLStreamHandler> handler);
    URL(const URL& other);
    URL& operator=(const URL& other);

    const std::optional<std::string>& getProtocol() const noexcept { return protocol_; }
    // Empty when the URL has no host.
    const std::string& getHost() const noexcept { return host_ ? *host_ : empty(); }
    // Whether a host was ever set (a parse sets one, possibly empty).
    bool hasHost() const noexcept { return host_.has_value(); }
    int getPort() const noexcept { return port_; }
    const std::optional<std::string>& getAuthority() const noexcept { return authority_; }
    const std::optional<std::string>& getUserInfo() const noexcept { return userInfo_; }
    const std::string& getPath() const noexcept { return path_ ? *path_ : empty(); }
    bool hasPath() const noexcept { return path_.has_value(); }
    const std::optional<std::string>& getQuery() const noexcept { return query_; }
    const std::optional<std::string>& getRef() const noexcept { return ref_; }
    const std::string& getFile() const noexcept { return file_; }
    const std::shared_ptr<URLStreamHandler>& getHandler() const noexcept { return handler_; }

    // protocol ":" ["//" authority] file ["#" ref], with any password of the user info left
    // out: the text goes into messages and logs.
    std::string toString() const;
    // The authority without the password of its user info.
    static std::string authorityWithoutPassword(const std::string& authority, const std::optional<std::string>& userInfo);

private:
    friend class URLStreamHandler;

    static bool isValidProtocol(std::string_view s);
    static const std::string& empty() noexcept;
    void set(std::optional<std::string> protocol, std::string host, int port, std::optional<std::string> authority,
             std::optional<std::string> userInfo, std::string path, std::optional<std::string> query,
             std::optional<std::string> ref);

    mutable std::mutex lock_;
    std::optional<std::string> protocol_;
    std::optional<std::string> host_;
    int port_ = -1;
    std::shared_ptr<URLStreamHandler> handler_;
    std::string file_;
    std::optional<std::string> query_;
    std::optional<std::string> authority_;
    std::optional<std::string> path_;
    std::optional<std::string> userInfo_;
    std::optional<std::string> ref_;
    std::optional<InetAddress> hostAddress_;
};

}  // namespace brivex::net
