#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ErrorUtils.hpp"
#include "wrappers/cloud/CloudJson.hpp"
#include "wrappers/cloud/OAuth.hpp"

namespace bh::cloud {

// The answer of a JSON REST call: the body, or the client's error (domain of the service's
// client, the HTTP status or libcurl's code, the service's message).
struct ApiReply {
    bool ok = false;
    long status = 0;
    std::string body;
    std::map<std::string, std::string> headers;
    std::string effectiveUrl;  // after redirects
    Error error;  // when !ok
    bool cancelled = false;
};

// The service's message in an error answer: {error:{message}}, {error:"..."} or {message}.
std::optional<std::string> decodeErrorMessage(std::string_view body);

struct ApiCall {
    std::string method = "GET";
    std::string url;
    std::optional<Json> body;
    HttpProgress progress;
    std::string downloadFile;
    std::string uploadFile;
    std::int64_t uploadOffset = 0;
    std::int64_t uploadLength = -1;
    std::vector<std::string> headers;
    std::vector<MimePart> multipart;
    bool followRedirects = true;
    bool headersOnly = false;
    // Leave the token out even where it could go (pre-authenticated addresses).
    bool anonymous = false;
};

// A REST client of one service, authorized by a token session (none: requests go without token).
class ApiClient {
public:
    ApiClient(Service service, std::shared_ptr<TokenSession> session, std::string errorDomain)
        : service_(service), session_(std::move(session)), domain_(std::move(errorDomain)) {}
    ApiReply call(const ApiCall& call) const;
    ApiReply call(const std::string& method, const std::string& url, const std::optional<Json>& body = std::nullopt) const {
        ApiCall c;
        c.method = method;
        c.url = url;
        c.body = body;
        return call(c);
    }
    const std::shared_ptr<TokenSession>& session() const { return session_; }
    const std::string& errorDomain() const { return domain_; }
    Error error(long code, std::string text) const { return Error{domain_, code, std::move(text), {}}; }

private:
    Service service_;
    std::shared_ptr<TokenSession> session_;
    std::string domain_;
};

}  // namespace bh::cloud
