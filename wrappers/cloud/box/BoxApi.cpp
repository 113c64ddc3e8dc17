/*
 * Turns Box replies into plain values and runs two requests, stream link and search, on the shared
 * client. The decoders answer nullopt when a body has the wrong shape, so an unreadable answer can
 * be told from an empty one. Both requests block the calling thread and hand their outcome to a
 * callback before they return.
 */
#include "wrappers/cloud/box/BoxApi.hpp"

namespace bh::cloud::box {

std::optional<Item> decodeItem(const Json& v) {
    if (!v.is_object()) return std::nullopt;
    Item i;
    i.type = json::textOr(v, "type");
    i.id = json::textOr(v, "id");
    // Later requests are built from type and id, so an entry lacking either is refused; a missing
    // name, size or date is tolerated.
    if (i.type.empty() || i.id.empty()) return std::nullopt;
    i.name = json::textOr(v, "name");
    i.size = json::int64(v, "size");
    if (const std::optional<std::string> t = json::text(v, "modified_at")) i.modifiedAt = json::parseTime(*t);
    return i;
}

std::optional<std::vector<Item>> decodeCollection(std::string_view body) {
    const std::optional<Json> o = json::parse(body);
    if (!o || !o->is_object()) return std::nullopt;
    const Json* entries = json::array(*o, "entries");
    // An empty array gives an empty list, a missing one gives nullopt. Entries that do not decode
    // are skipped without failing the rest.
    if (!entries) return std::nullopt;
    std::vector<Item> out;
    for (const Json& e : *entries)
        if (std::optional<Item> i = decodeItem(e)) out.push_back(std::move(*i));
    return out;
}

std::optional<std::string> decodeLogin(std::string_view body) {
    const std::optional<Json> o = json::parse(body);
    if (!o) return std::nullopt;
    return json::text(*o, "login");
}

std::optional<std::string> decodeCreatedId(std::string_view body) {
    const std::optional<Json> o = json::parse(body);
    if (!o || !o->is_object()) return std::nullopt;
    if (std::optional<std::string> id = json::text(*o, "id"); id && !id->empty()) return id;
    if (const Json* entries = json::array(*o, "entries"); entries && !entries->empty()) {
        std::optional<std::string> id = json::text(entries->front(), "id");
        if (id && !id->empty()) return id;
    }
    return std::nullopt;
}

Library& Library::shared() {
    // A local static is initialised once, even when several threads make the first call together.
    static Library* l = new Library();  // lives for the process
    return *l;
}

Library::Library() : session_(std::make_shared<TokenSession>(Service::Box, std::string())) {}

std::string Library::url(const std::string& resource, const std::string& id, const std::string& sub, bool upload) {
    const Endpoints e = CloudEndpoints::current(Service::Box);
    std::string u = (upload ? e.content : e.api) + "/" + resource;
    // Only the id is escaped; resource and sub are joined as given. url("files", "12", "content")
    // ends in "/files/12/content".
    if (!id.empty()) u += "/" + CloudHttp::escape(id);
    if (!sub.empty()) u += "/" + sub;
    return u;
}

void BoxAPIStreamOpertation::start(const std::string& query) {
    ApiCall c;
    c.url = Library::url("files", fileID, "content") + (query.empty() ? "" : "?" + query);
    c.headersOnly = true;  // the content itself is never fetched
    const ApiReply r = Library::shared().client().call(c);
    if (!r.ok) {
        if (failureBlock) failureBlock(r.status, r.error);
        return;
    }
    streamableURL = r.effectiveUrl;
    // An ok reply without a final address still ends in failure, so successBlock is not handed an
    // empty link.
    if (streamableURL.empty()) {
        if (failureBlock) failureBlock(r.status, Error{"Box", 1500, std::string("Cannot receive the stream link!"), {}});
        return;
    }
    if (successBlock) successBlock(fileID, streamableURL);
}

void streamForFileWithID(const std::string& fileID, const std::string& query, BoxAPIStreamOpertation::Success success,
                         BoxAPIStreamOpertation::Failure failure) {
    // The operation can live on the stack because start() returns only after the request and its
    // callback are done.
    BoxAPIStreamOpertation op;
    op.fileID = fileID;
    op.successBlock = std::move(success);
    op.failureBlock = std::move(failure);
    op.start(query);
}

void searchItemsWithRequestBuilder(const std::string& query, const std::function<void(const std::vector<Item>&)>& success,
                                   const std::function<void(const Error&)>& failure) {
    // The query is appended as it stands, so the caller must have encoded it.
    const ApiReply r = Library::shared().client().call("GET", Library::url("search") + "?" + query);
    std::optional<std::vector<Item>> items = r.ok ? decodeCollection(r.body) : std::nullopt;
    if (items) {
        success(*items);
        return;
    }
    failure(r.ok ? Library::shared().client().error(r.status, "Unreadable answer") : r.error);
}

}  // namespace bh::cloud::box
