#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace bh::webdav {

// One member of a folder as a PROPFIND answer describes it.
struct DavItem {
    std::string href;              // as the server wrote it (still percent-encoded)
    int resourceType = 0;          // 1 for a collection
    std::optional<std::int64_t> modified;       // milliseconds since 1970
    std::optional<std::int64_t> contentLength;  // bytes
};

// Answers larger than this are refused.
inline constexpr std::size_t kMaxMultistatusBytes = 64u << 20;

// Reads a 207 multistatus body as it arrives, without building a tree. Elements are matched by
// namespace ("DAV:") and local name, never by prefix. Only properties of a propstat with a 2xx
// status count; a response without one is left out. A document type declaration is refused
// outright, so no entity is defined, expanded or loaded (no XXE, no entity amplification), and
// nothing is fetched from the network.
class MultistatusReader {
public:
    // With `forListing`, each item's href is normalised as soon as the item is read (see
    // normaliseHref) and items whose href cannot be used are left out.
    explicit MultistatusReader(bool forListing = false);
    ~MultistatusReader();
    MultistatusReader(const MultistatusReader&) = delete;
    MultistatusReader& operator=(const MultistatusReader&) = delete;

    // The next part of the body; false once the body cannot be a multistatus any more.
    bool feed(std::span<const std::uint8_t> part);
    // The items, or none with `error` set when the body was not such a document.
    std::optional<std::vector<DavItem>> finish(std::string& error);

    struct State;

private:
    std::unique_ptr<State> state_;
};

// A whole body at once.
std::optional<std::vector<DavItem>> parseMultistatus(std::span<const std::uint8_t> body, std::string& error);

// The result of a listing: the items of the folder (hrefs normalised, see normaliseHref; items
// whose href cannot be used are left out) and whether the server named itself a SharePoint server.
struct DavListing {
    std::vector<DavItem> items;
    bool sharePoint = false;
};

// The listing of a PROPFIND answer: parsed, hrefs normalised, unusable items left out.
std::optional<DavListing> listingFromMultistatus(std::span<const std::uint8_t> body, std::string& error);

}  // namespace bh::webdav
