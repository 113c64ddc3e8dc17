/*
 * Turns Microsoft Graph JSON into the records that SkydriveWrapper works with. The body decoders
 * parse the text first and give an empty optional when the JSON or a required field is missing, so
 * the wrapper can treat an unusable body like a failed request.
 */
#include "wrappers/cloud/onedrive/GraphApi.hpp"

namespace bh::cloud::onedrive {

std::optional<DriveItem> decodeItem(const Json& v) {
    if (!v.is_object()) return std::nullopt;
    DriveItem i;
    i.id = json::textOr(v, "id");
    // Later requests address an item by its id, so an entry without one is of no use.
    if (i.id.empty()) return std::nullopt;
    i.name = json::textOr(v, "name");
    const Json* folder = json::member(v, "folder");
    // Graph marks a folder by the presence of this object; an empty {} counts too.
    i.folder = folder && folder->is_object();
    if (const std::optional<std::string> t = json::text(v, "lastModifiedDateTime")) i.lastModified = json::parseTime(*t);
    i.size = json::int64(v, "size");
    return i;
}

std::optional<DriveItem> decodeItemAnswer(std::string_view body) {
    const std::optional<Json> o = json::parse(body);
    if (!o) return std::nullopt;
    return decodeItem(*o);
}

std::optional<ChildrenPage> decodeChildren(std::string_view body) {
    const std::optional<Json> o = json::parse(body);
    if (!o || !o->is_object()) return std::nullopt;
    const Json* value = json::array(*o, "value");
    if (!value) return std::nullopt;
    ChildrenPage p;
    // An entry that cannot be decoded is left out and the rest of the page is kept: three entries,
    // one without an id, give two items.
    for (const Json& v : *value)
        if (std::optional<DriveItem> i = decodeItem(v)) p.items.push_back(std::move(*i));
    p.nextLink = json::textOr(*o, "@odata.nextLink");
    return p;
}

std::optional<DriveOwner> decodeDrive(std::string_view body) {
    const std::optional<Json> o = json::parse(body);
    if (!o || !o->is_object()) return std::nullopt;
    const Json* owner = json::member(*o, "owner");
    const Json* user = owner ? json::member(*owner, "user") : nullptr;
    if (!user || !user->is_object()) return std::nullopt;
    DriveOwner d;
    d.userId = json::textOr(*user, "id");
    d.displayName = json::textOr(*user, "displayName");
    if (d.userId.empty()) return std::nullopt;
    return d;
}

std::optional<std::string> decodeUploadUrl(std::string_view body) {
    const std::optional<Json> o = json::parse(body);
    if (!o) return std::nullopt;
    std::optional<std::string> u = json::text(*o, "uploadUrl");
    if (u && u->empty()) return std::nullopt;
    return u;
}

}  // namespace bh::cloud::onedrive
