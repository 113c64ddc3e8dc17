#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/ErrorUtils.hpp"
#include "wrappers/cloud/CloudEndpoints.hpp"

namespace bh::cloud {

// One HTTP exchange of a cloud client. The body comes from `body`, or from `uploadFile` (its
// bytes [uploadOffset, uploadOffset + uploadLength), -1 meaning to the end); the answer goes to
// `body` of the response, or into `downloadFile` when the status is 2xx.
// One part of a multipart/form-data body: text from `data`, or the bytes of `filePath`.
struct MimePart {
    std::string name;
    std::string data;
    std::string filePath;
    std::string fileName;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    std::string body;
    std::string uploadFile;
    std::int64_t uploadOffset = 0;
    std::int64_t uploadLength = -1;
    std::string downloadFile;
    // A multipart/form-data body (POST) instead of `body`/`uploadFile`.
    std::vector<MimePart> multipart;
    // Sent as a bearer token, and only when the address is one of the service's token
    // destinations (CloudEndpoints::isTokenDestination); libcurl drops it on a redirect to
    // another host.
    std::string bearer;
    bool followRedirects = true;
    // Stop once the final answer's headers are in (the body is never read).
    bool headersOnly = false;
};

struct HttpResponse {
    long status = 0;
    int curlCode = 0;            // CURLcode
    std::string curlError;       // libcurl's text of a transport failure
    std::map<std::string, std::string> headers;  // names in lower case, of the final answer
    std::string body;            // not filled when it went to downloadFile
    std::string effectiveUrl;    // after redirects
    bool cancelled = false;

    bool transportOk() const { return curlCode == 0; }
    bool ok() const { return curlCode == 0 && status >= 200 && status < 300; }
    std::optional<std::string> header(const std::string& lowerName) const;
};

// Progress of an exchange (bytes so far and expected, down and up); false aborts it.
using HttpProgress = std::function<bool(std::int64_t dlNow, std::int64_t dlTotal, std::int64_t ulNow,
                                        std::int64_t ulTotal)>;

class CloudHttp {
public:
    static HttpResponse perform(Service service, const HttpRequest& request, const HttpProgress& progress = {});

    // A transfer that moves no byte for this many seconds fails (so a stalled server cannot
    // hang a wrapper); 60 by default, tests shorten it.
    static void setStallTimeout(long seconds);
    static long stallTimeout();

    // "a=b&c=d" with every name and value percent-encoded.
    static std::string formEncode(const std::vector<std::pair<std::string, std::string>>& fields);
    static std::string escape(const std::string& text);
    static std::string unescape(const std::string& text);
};

// The text a failed exchange gives to a person: libcurl's text for a transport failure, else
// "HTTP <status>". Never carries a token.
std::string describeFailure(const HttpResponse& response);

}  // namespace bh::cloud
