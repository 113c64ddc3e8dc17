/*
 * Sends Dropbox requests and turns the replies into plain values. Client makes JSON calls through
 * rpc and byte transfers through content; both carry its token and pass the response through
 * finish, which yields the body or an error text. A successful body is then meant for the decoder
 * that matches the route, and the decoders answer nullopt when it is unusable.
 */
#include "wrappers/cloud/dropbox/DropboxApi.hpp"

namespace bh::cloud::dropbox {

std::optional<Entry> decodeEntry(const Json& v) {
    if (!v.is_object()) return std::nullopt;
    Entry e;
    e.tag = json::textOr(v, ".tag");
    e.name = json::textOr(v, "name");
    e.pathLower = json::textOr(v, "path_lower");
    if (const std::optional<std::string> t = json::text(v, "server_modified")) e.serverModified = json::parseTime(*t);
    e.size = json::int64(v, "size");
    // The tag says what kind of entry this is, so an entry without one is refused even if the rest
    // was readable.
    if (e.tag.empty()) return std::nullopt;
    return e;
}

std::optional<ListFolderResult> decodeListFolder(std::string_view body) {
    const std::optional<Json> o = json::parse(body);
    if (!o || !o->is_object()) return std::nullopt;
    const Json* entries = json::array(*o, "entries");
    if (!entries) return std::nullopt;
    ListFolderResult r;
    for (const Json& v : *entries)
        if (std::optional<Entry> e = decodeEntry(v)) r.entries.push_back(std::move(*e));
    r.cursor = json::textOr(*o, "cursor");
    r.hasMore = json::boolean(*o, "has_more");
    if (r.hasMore && r.cursor.empty()) return std::nullopt;  // more pages, but no way to ask for them
    return r;
}

std::optional<std::vector<Entry>> decodeSearch(std::string_view body) {
    const std::optional<Json> o = json::parse(body);
    if (!o || !o->is_object()) return std::nullopt;
    const Json* matches = json::array(*o, "matches");
    if (!matches) return std::nullopt;
    std::vector<Entry> out;
    for (const Json& m : *matches) {
        const Json* outer = json::member(m, "metadata");
        if (!outer) continue;
        // search_v2 wraps the entry once more: {"metadata":{".tag":"metadata","metadata":{...}}}
        const Json* inner = json::member(*outer, "metadata");
        // Without the inner object the outer one is decoded itself, so both forms work. A match
        // that does not decode is skipped.
        if (std::optional<Entry> e = decodeEntry(inner ? *inner : *outer)) out.push_back(std::move(*e));
    }
    return out;
}

std::optional<Account> decodeAccount(std::string_view body) {
    const std::optional<Json> o = json::parse(body);
    if (!o || !o->is_object()) return std::nullopt;
    Account a;
    // A missing name or email leaves its field empty; only a body that is not a JSON object fails.
    if (const Json* name = json::member(*o, "name")) a.displayName = json::textOr(*name, "display_name");
    a.email = json::textOr(*o, "email");
    return a;
}

std::optional<std::string> decodeSessionId(std::string_view body) {
    const std::optional<Json> o = json::parse(body);
    if (!o) return std::nullopt;
    std::optional<std::string> id = json::text(*o, "session_id");
    // An empty id counts as missing, so a caller has to test only the optional.
    if (id && id->empty()) return std::nullopt;
    return id;
}

std::optional<std::string> decodeTemporaryLink(std::string_view body) {
    const std::optional<Json> o = json::parse(body);
    if (!o) return std::nullopt;
    std::optional<std::string> link = json::text(*o, "link");
    if (link && link->empty()) return std::nullopt;
    return link;
}

std::optional<BatchState> decodeBatch(std::string_view body) {
    const std::optional<Json> o = json::parse(body);
    if (!o || !o->is_object()) return std::nullopt;
    BatchState s;
    s.tag = json::textOr(*o, ".tag");
    s.asyncJobId = json::textOr(*o, "async_job_id");
    // Entries of "success" followed by "failure" with {"failure":{".tag":"path_lookup"}} set
    // firstFailure to "path_lookup". Without an inner tag the text stays "delete failed". Later
    // failures are not looked at.
    if (const Json* entries = json::array(*o, "entries")) {
        for (const Json& e : *entries) {
            if (json::textOr(e, ".tag") != "failure") continue;
            std::string why = "delete failed";
            if (const Json* f = json::member(e, "failure")) why = json::textOr(*f, ".tag", why);
            s.firstFailure = why;
            break;
        }
    }
    if (s.tag.empty()) return std::nullopt;
    return s;
}

std::optional<std::string> errorText(const HttpResponse& r) {
    // Sources are tried in order: the transport's own message, then error_summary, then a plain
    // string in "error". A JSON object with neither gives nullopt.
    if (!r.transportOk()) return r.curlError.empty() ? std::nullopt : std::optional<std::string>(r.curlError);
    if (const std::optional<Json> o = json::parse(r.body); o && o->is_object()) {
        if (std::optional<std::string> s = json::text(*o, "error_summary")) return s;
        if (const Json* e = json::member(*o, "error"); e && e->is_string()) return e->get<std::string>();
        return std::nullopt;
    }
    // Dropbox answers a malformed request with status 400 and plain text instead of JSON. At most
    // 1000 bytes of it are kept.
    if (r.status == 400 && !r.body.empty()) return r.body.substr(0, 1000);
    return std::nullopt;
}

Reply Client::finish(const HttpResponse& a) const {
    Reply r;
    // Copied ahead of the ok test, so a cancelled request can be told from a failed one.
    r.cancelled = a.cancelled;
    if (a.ok()) {
        r.ok = true;
        r.body = a.body;
        return r;
    }
    r.errorText = errorText(a);
    return r;
}

Reply Client::rpc(const std::string& route, const Json& argument) const {
    HttpRequest q;
    q.method = "POST";
    q.url = CloudEndpoints::current(Service::Dropbox).api + "/" + route;
    q.headers = {"Content-Type: application/json"};
    // By default dump() throws on invalid UTF-8, which a file name may contain; with replace it
    // writes the replacement character instead.
    q.body = argument.dump(-1, ' ', false, Json::error_handler_t::replace);
    q.bearer = token_;
    return finish(CloudHttp::perform(Service::Dropbox, q));
}

Reply Client::content(const std::string& route, const Json& argument, const std::string& body,
                      const std::string& downloadFile, const HttpProgress& progress,
                      const std::string& uploadFile) const {
    HttpRequest q;
    q.method = "POST";
    q.url = CloudEndpoints::current(Service::Dropbox).content + "/" + route;
    // The body is reserved for file bytes, so the argument travels in a header. It is dumped as
    // ASCII because header values cannot reliably carry other characters.
    q.headers = {"Content-Type: application/octet-stream", "Dropbox-API-Arg: " + json::asciiDump(argument)};
    q.body = body;
    q.uploadFile = uploadFile;
    q.downloadFile = downloadFile;
    q.bearer = token_;
    return finish(CloudHttp::perform(Service::Dropbox, q, progress));
}

}  // namespace bh::cloud::dropbox
