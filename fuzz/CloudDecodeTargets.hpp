/*
 * Runs one byte string through the JSON helpers and then the Dropbox, Google Drive, OneDrive, Box
 * and token decoders. A refusal shows as an empty result and merely skips the reads of that
 * answer, so the same bytes still reach the decoders after it. What is read goes into one running
 * sum, whose value means nothing beyond keeping those reads alive.
 */
#pragma once
// Every decoder of the cloud services' answers, fed the same bytes: the fuzz entry and the
// corpus replay test share this. The decoders read outside bytes and must never throw; an
// exception that escapes is the failure.
#include <cstdint>
#include <span>
#include <string_view>

#include "wrappers/cloud/ApiClient.hpp"
#include "wrappers/cloud/CloudHttp.hpp"
#include "wrappers/cloud/CloudJson.hpp"
#include "wrappers/cloud/OAuth.hpp"
#include "wrappers/cloud/box/BoxApi.hpp"
#include "wrappers/cloud/dropbox/DropboxApi.hpp"
#include "wrappers/cloud/gdrive/DriveApi.hpp"
#include "wrappers/cloud/onedrive/GraphApi.hpp"

namespace cloudfuzz {

// Touches what a decoder gave, so nothing is optimised away and every field is read once.
inline std::size_t weigh(const std::string& s) { return s.size(); }

// The sum is unsigned, so a negative remainder added to it wraps around, which is well defined.
// The caller's bytes must stay valid during the call, because the view made from them owns
// nothing.
inline std::size_t decodeEveryCloudAnswer(std::span<const std::uint8_t> bytes) {
    namespace c = bh::cloud;
    // The length is carried along, so zero bytes inside the input do not end it, and no terminator
    // follows the last byte.
    const std::string_view body(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::size_t n = 0;
    if (auto v = c::json::parse(body)) {
        n += c::json::asciiDump(*v).size();
        // Nothing here checks that the parsed value is an object, so the lookups also meet
        // whatever other kinds of value the parser lets through.
        n += c::json::textOr(*v, "name").size() + c::json::int64(*v, "size").value_or(0) % 7;
    }
    if (auto r = c::dropbox::decodeListFolder(body)) {
        for (const auto& e : r->entries) n += weigh(e.name) + weigh(e.pathLower) + e.size.value_or(0) % 3;
        n += weigh(r->cursor);
    }
    if (auto r = c::dropbox::decodeSearch(body)) n += r->size();
    if (auto r = c::dropbox::decodeAccount(body)) n += weigh(r->displayName) + weigh(r->email);
    if (auto r = c::dropbox::decodeSessionId(body)) n += weigh(*r);
    if (auto r = c::dropbox::decodeTemporaryLink(body)) n += weigh(*r);
    if (auto r = c::dropbox::decodeBatch(body)) n += weigh(r->tag) + weigh(r->asyncJobId) + r->firstFailure.has_value();
    // This decoder takes a whole response, not just a body. The same body is tried under two
    // statuses, so handling that depends on the status is exercised both ways.
    c::HttpResponse failed;
    failed.status = 409;
    failed.body = std::string(body);
    if (auto r = c::dropbox::errorText(failed)) n += weigh(*r);
    failed.status = 400;
    if (auto r = c::dropbox::errorText(failed)) n += weigh(*r);
    if (auto r = c::gdrive::decodeFileList(body)) {
        for (const auto& f : r->files) n += weigh(f.id) + weigh(f.name) + f.parents.size() + f.fileExtension.has_value();
        n += weigh(r->nextPageToken);
    }
    if (auto r = c::gdrive::decodeFileAnswer(body)) n += weigh(r->id);
    // Two levels of optional: the outer one tells whether the answer was decoded, the inner one
    // whether it held a size. A decoded answer without a size adds 0.
    if (auto r = c::gdrive::decodeLastRevisionSize(body)) n += r->value_or(0) % 5;
    if (auto r = c::gdrive::decodeParents(body)) n += r->size();
    if (auto r = c::decodeErrorMessage(body)) n += weigh(*r);
    if (auto r = c::onedrive::decodeChildren(body)) {
        for (const auto& i : r->items) n += weigh(i.id) + i.folder + i.lastModified.value_or(0) % 11;
        n += weigh(r->nextLink);
    }
    if (auto r = c::onedrive::decodeItemAnswer(body)) n += weigh(r->name);
    if (auto r = c::onedrive::decodeDrive(body)) n += weigh(r->userId) + weigh(r->displayName);
    if (auto r = c::onedrive::decodeUploadUrl(body)) n += weigh(*r);
    if (auto r = c::box::decodeCollection(body)) {
        for (const auto& i : *r) n += weigh(i.type) + weigh(i.id) + i.modifiedAt.value_or(0) % 13;
    }
    if (auto r = c::box::decodeLogin(body)) n += weigh(*r);
    if (auto r = c::box::decodeCreatedId(body)) n += weigh(*r);
    // The constant second argument does not change between runs, so an input that fails can be
    // replayed with the same result.
    if (auto r = c::decodeTokenAnswer(body, 1700000000000)) n += weigh(r->accessToken) + r->expiresAt % 17;
    // Whatever is accepted is written out again, which also tests the serialiser on values taken
    // from arbitrary input.
    if (auto r = c::TokenSet::fromJson(body)) n += weigh(r->toJson());
    // Gets the raw bytes instead of a field from parsed JSON, so malformed times are tried
    // directly; no result counts as 0.
    n += c::json::parseTime(body).value_or(0) % 19;
    return n;
}

}  // namespace cloudfuzz
