/*
 * Decodes Google Drive answers into records and runs the paged file listing on top of them. The
 * decoders return none for a body of the wrong shape and tolerate missing optional fields, so
 * callers can tell an unreadable answer from an empty one. Client::listAll sends its requests
 * through Client::call, decodes each page with decodeFileList and follows the page tokens until
 * the listing ends.
 */
#include "wrappers/cloud/gdrive/DriveApi.hpp"

namespace bh::cloud::gdrive {

std::optional<DriveFile> decodeFile(const Json& v) {
    if (!v.is_object()) return std::nullopt;
    DriveFile f;
    f.id = json::textOr(v, "id");
    // The id is the one required field, since Drive addresses files by it; other missing fields
    // leave the record usable.
    if (f.id.empty()) return std::nullopt;
    f.name = json::textOr(v, "name");
    f.mimeType = json::textOr(v, "mimeType");
    f.size = json::int64(v, "size");
    if (const std::optional<std::string> t = json::text(v, "modifiedTime")) f.modifiedTime = json::parseTime(*t);
    f.fileExtension = json::text(v, "fileExtension");
    f.originalFilename = json::textOr(v, "originalFilename");
    f.webContentLink = json::textOr(v, "webContentLink");
    f.thumbnailLink = json::textOr(v, "thumbnailLink");
    if (const Json* parents = json::array(v, "parents"))
        for (const Json& p : *parents)
            if (p.is_string()) f.parents.push_back(p.get<std::string>());
    return f;
}

std::optional<DriveFile> decodeFileAnswer(std::string_view body) {
    const std::optional<Json> o = json::parse(body);
    if (!o) return std::nullopt;
    return decodeFile(*o);
}

std::optional<FileList> decodeFileList(std::string_view body) {
    const std::optional<Json> o = json::parse(body);
    if (!o || !o->is_object()) return std::nullopt;
    const Json* files = json::array(*o, "files");
    FileList l;
    // Entries without an id are dropped one by one and do not spoil the page.
    if (files)
        for (const Json& v : *files)
            if (std::optional<DriveFile> f = decodeFile(v)) l.files.push_back(std::move(*f));
    l.nextPageToken = json::textOr(*o, "nextPageToken");
    // Accepts a page without "files" if a token or "kind" shows that it is a listing: {"kind":
    // "x"} gives an empty list, {} gives none.
    if (!files && l.nextPageToken.empty() && !json::member(*o, "kind")) return std::nullopt;
    return l;
}

// The outer optional is none for an unreadable body; the inner one is none when there is no
// revision or the last one listed has no size.
std::optional<std::optional<std::int64_t>> decodeLastRevisionSize(std::string_view body) {
    const std::optional<Json> o = json::parse(body);
    if (!o || !o->is_object()) return std::nullopt;
    const Json* revisions = json::array(*o, "revisions");
    if (!revisions || revisions->empty()) return std::optional<std::int64_t>();
    return json::int64(revisions->back(), "size");
}

// A missing "parents" array gives an empty vector, not none.
std::optional<std::vector<std::string>> decodeParents(std::string_view body) {
    const std::optional<Json> o = json::parse(body);
    if (!o || !o->is_object()) return std::nullopt;
    std::vector<std::string> out;
    if (const Json* parents = json::array(*o, "parents"))
        for (const Json& p : *parents)
            if (p.is_string()) out.push_back(p.get<std::string>());
    return out;
}

Reply Client::call(const std::string& method, const std::string& url, const std::optional<Json>& body,
                   const HttpProgress& progress, const std::string& downloadFile, const std::string& uploadFile,
                   std::vector<std::string> headers) const {
    ApiCall c;
    c.method = method;
    c.url = url;
    c.body = body;
    c.progress = progress;
    c.downloadFile = downloadFile;
    c.uploadFile = uploadFile;
    c.headers = std::move(headers);
    return ApiClient::call(c);
}

// The fields argument must include nextPageToken, or Drive leaves it out and the listing ends
// after one page. On failure the pages gathered so far are discarded and error is set.
std::optional<FileList> Client::listAll(const std::string& query, const std::string& fields, Error& error,
                                        const std::function<bool()>& stop) const {
    FileList all;
    std::string pageToken;
    for (int page = 0; page < 100000; ++page) {
        std::string url = CloudEndpoints::current(Service::GoogleDrive).api + "/files?q=" + CloudHttp::escape(query) +
                          "&fields=" + CloudHttp::escape(fields) + "&pageSize=1000";
        if (!pageToken.empty()) url += "&pageToken=" + CloudHttp::escape(pageToken);
        const Reply r = call("GET", url);
        if (!r.ok) {
            error = r.error;
            return std::nullopt;
        }
        std::optional<FileList> l = decodeFileList(r.body);
        if (!l) {
            error = Error{kClientErrorDomain, r.status, std::string("Unreadable answer"), {}};
            return std::nullopt;
        }
        for (DriveFile& f : l->files) all.files.push_back(std::move(f));
        // A token equal to the one just sent would fetch the same page again, so it ends the
        // listing like an empty one.
        if (l->nextPageToken.empty() || l->nextPageToken == pageToken) return all;
        // Asked between pages only: a request under way is completed, and a finished listing is
        // returned even if a stop was wanted.
        if (stop && stop()) {
            error = Error{kClientErrorDomain, -1, std::string("Cancelled"), {}};
            return std::nullopt;
        }
        pageToken = l->nextPageToken;
    }
    return all;
}

}  // namespace bh::cloud::gdrive
