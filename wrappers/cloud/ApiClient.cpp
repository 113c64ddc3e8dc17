/*
 * Sends one REST call and reduces its outcome to an ApiReply. A failed reply keeps the status and
 * headers but leaves body empty, with the details in error.
 */
#include "wrappers/cloud/ApiClient.hpp"

namespace bh::cloud {

std::optional<std::string> decodeErrorMessage(std::string_view body) {
    const std::optional<Json> o = json::parse(body);
    if (!o || !o->is_object()) return std::nullopt;
    if (const Json* e = json::member(*o, "error")) {
        // Example: {"error":"denied"} gives "denied". An error object without a message falls
        // through to the top-level one.
        if (e->is_string()) return e->get<std::string>();
        if (std::optional<std::string> m = json::text(*e, "message")) return m;
    }
    return json::text(*o, "message");
}

ApiReply ApiClient::call(const ApiCall& c) const {
    HttpRequest q;
    q.method = c.method;
    q.url = c.url;
    q.headers = c.headers;
    if (c.body) {
        q.headers.push_back("Content-Type: application/json; charset=UTF-8");
        // Invalid UTF-8 is replaced in the output; the default handler would throw.
        q.body = c.body->dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    q.downloadFile = c.downloadFile;
    q.uploadFile = c.uploadFile;
    q.uploadOffset = c.uploadOffset;
    q.uploadLength = c.uploadLength;
    q.multipart = c.multipart;
    q.followRedirects = c.followRedirects;
    q.headersOnly = c.headersOnly;
    // Without a session, or for an anonymous call, the request bypasses the token session.
    const HttpResponse a = session_ && !c.anonymous ? session_->perform(q, c.progress)
                                                    : CloudHttp::perform(service_, q, c.progress);
    ApiReply r;
    r.status = a.status;
    r.headers = a.headers;
    r.effectiveUrl = a.effectiveUrl;
    r.cancelled = a.cancelled;
    if (a.ok()) {
        r.ok = true;
        r.body = a.body;
        return r;
    }
    r.error.domain = domain_;
    // No usable HTTP answer arrived, so the code is libcurl's; otherwise it is the HTTP status.
    if (!a.transportOk()) {
        r.error.code = a.curlCode;
        r.error.description = a.curlError;
    } else {
        r.error.code = a.status;
        r.error.description = decodeErrorMessage(a.body).value_or(describeFailure(a));
    }
    return r;
}

}  // namespace bh::cloud
