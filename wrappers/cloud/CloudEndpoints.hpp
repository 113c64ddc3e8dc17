#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace bh::cloud {

enum class Service { Dropbox = 0, GoogleDrive = 1, Box = 2, OneDrive = 3 };

// The base addresses of one service. `api` takes the JSON calls, `content` downloads and uploads
// (the same host as `api` where the service has only one), `authorize` the sign-in page and
// `token` the code and refresh-token exchanges. No trailing "/".
struct Endpoints {
    std::string api;
    std::string content;
    std::string authorize;
    std::string token;
    bool operator==(const Endpoints&) const = default;
};

// Scheme, host and port of an address, as libcurl parses it; none when it cannot be parsed.
struct Origin {
    std::string scheme;  // lower case
    std::string host;    // lower case, IPv6 without brackets
    long port = 0;
    bool operator==(const Origin&) const = default;
};
std::optional<Origin> originOf(const std::string& url);
// 127.0.0.0/8, "localhost" and ::1.
bool isLoopbackHost(std::string_view host);

class CloudEndpoints {
public:
    // The production addresses (HTTPS).
    static Endpoints defaults(Service service);
    // What the process uses now: the override when one is set, else the defaults.
    static Endpoints current(Service service);
    // One process-wide override per service (tests point it at a loopback mock). Refused (false,
    // nothing changes) when a base is not HTTPS and its host is not a loopback host.
    static bool set(Service service, const Endpoints& endpoints);
    static void reset(Service service);

    // HTTPS with any host, or HTTP with a loopback host.
    static bool isAcceptableBase(const std::string& url);
    // True when `url` names the scheme, host and port of the service's current api or content
    // base and that base is acceptable: the only places a bearer token is sent to.
    static bool isTokenDestination(Service service, const std::string& url);
};

}  // namespace bh::cloud
