#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wrappers/cloud/ApiClient.hpp"

namespace bh::cloud::box {

inline constexpr const char* kClientErrorDomain = "BoxAPI";

// An item of a folder listing or a search: type "file", "folder" or "web_link".
struct Item {
    std::string type;
    std::string id;
    std::string name;
    std::optional<std::int64_t> size;
    std::optional<std::int64_t> modifiedAt;
};

std::optional<Item> decodeItem(const Json& value);
// {total_count, entries:[...]}
std::optional<std::vector<Item>> decodeCollection(std::string_view body);
std::optional<std::string> decodeLogin(std::string_view body);
// A created folder or an uploaded file ({entries:[{id}]}): its id.
std::optional<std::string> decodeCreatedId(std::string_view body);

// The process-wide client: one OAuth2 session shared by every Box wrapper.
class Library {
public:
    static Library& shared();
    const std::shared_ptr<TokenSession>& session() const { return session_; }
    ApiClient client() const { return ApiClient(Service::Box, session_, kClientErrorDomain); }
    // /2.0/{resource}/{id}/{subresource} under the API (or upload) endpoint.
    static std::string url(const std::string& resource, const std::string& id = {}, const std::string& sub = {},
                           bool upload = false);

private:
    Library();
    std::shared_ptr<TokenSession> session_;
};

// Finds the direct download address of a file without downloading it: follows the content
// request's redirects and stops at the final answer's headers.
class BoxAPIStreamOpertation {
public:
    using Success = std::function<void(const std::string& fileID, const std::string& url)>;
    using Failure = std::function<void(long status, const Error& error)>;

    std::string fileID;
    std::string streamableURL;
    Success successBlock;
    Failure failureBlock;

    void start(const std::string& query = {});
};

// The two requests added to the library's file operations.
void streamForFileWithID(const std::string& fileID, const std::string& query, BoxAPIStreamOpertation::Success success,
                         BoxAPIStreamOpertation::Failure failure);
void searchItemsWithRequestBuilder(const std::string& query,
                                   const std::function<void(const std::vector<Item>&)>& success,
                                   const std::function<void(const Error&)>& failure);

}  // namespace bh::cloud::box
