#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ErrorUtils.hpp"
#include "wrappers/cloud/CloudJson.hpp"
#include "wrappers/cloud/ApiClient.hpp"
#include "wrappers/cloud/OAuth.hpp"

namespace bh::cloud::gdrive {

// Errors of the Drive client: the HTTP status (or libcurl's code) and the service's message.
inline constexpr const char* kClientErrorDomain = "GoogleDriveAPI";

struct DriveFile {
    std::string id;
    std::string name;
    std::string mimeType;
    std::optional<std::int64_t> size;
    std::optional<std::int64_t> modifiedTime;
    std::optional<std::string> fileExtension;  // present (possibly empty) or absent
    std::string originalFilename;
    std::string webContentLink;
    std::string thumbnailLink;
    std::vector<std::string> parents;
};

struct FileList {
    std::vector<DriveFile> files;
    std::string nextPageToken;
};

std::optional<DriveFile> decodeFile(const Json& value);
std::optional<DriveFile> decodeFileAnswer(std::string_view body);
std::optional<FileList> decodeFileList(std::string_view body);
// The last revision's size: an answer with no revision gives a revision-less result (none inside).
std::optional<std::optional<std::int64_t>> decodeLastRevisionSize(std::string_view body);
// {parents:[...]} of a fields-limited files.get.
std::optional<std::vector<std::string>> decodeParents(std::string_view body);

using Reply = ApiReply;

// The Drive v3 client of one connection, authorized by a token session (none: not signed in).
class Client : public ApiClient {
public:
    explicit Client(std::shared_ptr<TokenSession> session)
        : ApiClient(Service::GoogleDrive, std::move(session), kClientErrorDomain) {}
    using ApiClient::call;
    Reply call(const std::string& method, const std::string& url, const std::optional<Json>& body,
               const HttpProgress& progress, const std::string& downloadFile = {}, const std::string& uploadFile = {},
               std::vector<std::string> headers = {}) const;
    // files.list with every page joined (the service's "fetch all pages").
    std::optional<FileList> listAll(const std::string& query, const std::string& fields, Error& error,
                                    const std::function<bool()>& stop) const;
};

}  // namespace bh::cloud::gdrive
