/*
 * Plain records for the Graph answers about a drive, and the decoders that fill them from JSON; an
 * empty optional stands for an answer that lacks a required part.
 */
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wrappers/cloud/ApiClient.hpp"

namespace bh::cloud::onedrive {

inline constexpr const char* kClientErrorDomain = "OneDriveAPI";

struct DriveItem {
    std::string id;
    std::string name;
    bool folder = false;
    std::optional<std::int64_t> lastModified;
    std::optional<std::int64_t> size;
};

struct ChildrenPage {
    std::vector<DriveItem> items;
    // Empty on the last page, otherwise the full address of the next one.
    std::string nextLink;
};

struct DriveOwner {
    std::string userId;
    std::string displayName;
};

std::optional<DriveItem> decodeItem(const Json& value);
std::optional<DriveItem> decodeItemAnswer(std::string_view body);
std::optional<ChildrenPage> decodeChildren(std::string_view body);
std::optional<DriveOwner> decodeDrive(std::string_view body);
std::optional<std::string> decodeUploadUrl(std::string_view body);

}  // namespace bh::cloud::onedrive
