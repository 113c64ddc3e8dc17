#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wrappers/cloud/CloudHttp.hpp"
#include "wrappers/cloud/CloudJson.hpp"

namespace bh::cloud::dropbox {

// One entry of a listing or a search: ".tag" file, folder or deleted.
struct Entry {
    std::string tag;
    std::string name;
    std::string pathLower;
    std::optional<std::int64_t> serverModified;
    std::optional<std::int64_t> size;
};

struct ListFolderResult {
    std::vector<Entry> entries;
    std::string cursor;
    bool hasMore = false;
};

struct Account {
    std::string displayName;
    std::string email;
};

// Decoders of the service's answers (outside bytes): none when the bytes do not have the shape.
std::optional<Entry> decodeEntry(const Json& value);
std::optional<ListFolderResult> decodeListFolder(std::string_view body);
std::optional<std::vector<Entry>> decodeSearch(std::string_view body);
std::optional<Account> decodeAccount(std::string_view body);
std::optional<std::string> decodeSessionId(std::string_view body);
std::optional<std::string> decodeTemporaryLink(std::string_view body);
// delete_batch and its check: "complete" (with the first failed entry's summary, if any),
// "in_progress"/"async_job_id" (with the job id), "failed".
struct BatchState {
    std::string tag;
    std::string asyncJobId;
    std::optional<std::string> firstFailure;
};
std::optional<BatchState> decodeBatch(std::string_view body);
// The "error content text" of a failed answer: error_summary of a JSON error (409, 401, 429),
// the plain text of a 400.
std::optional<std::string> errorText(const HttpResponse& response);

// A request of the API v2 client: a result body, or the request error with its content text.
struct Reply {
    bool ok = false;
    std::string body;
    std::optional<std::string> errorText;
    bool cancelled = false;
};

class Client {
public:
    explicit Client(std::string accessToken) : token_(std::move(accessToken)) {}
    // An RPC route ("files/list_folder") with a JSON argument.
    Reply rpc(const std::string& route, const Json& argument) const;
    // A content route with the argument in "Dropbox-API-Arg"; the body from memory or a file,
    // the answer into memory or a file.
    Reply content(const std::string& route, const Json& argument, const std::string& body,
                  const std::string& downloadFile, const HttpProgress& progress = {},
                  const std::string& uploadFile = {}) const;

private:
    Reply finish(const HttpResponse& response) const;
    std::string token_;
};

}  // namespace bh::cloud::dropbox
