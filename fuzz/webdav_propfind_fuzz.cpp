// Fuzz entry for the decoder of PROPFIND answers: the bytes go through the multistatus parser,
// the href normaliser, and each surviving href through the record-path mapping and the hidden
// rule, as a listing uses them.
//
// Built with libFuzzer under clang. With BH_FUZZ_REPLAY (g++) it is a plain program that
// replays every file, or every file in every folder, named on its command line; the committed
// seeds are in tests/fixtures/webdav/corpus/.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "core/StringUtils.hpp"
#include "wrappers/webdav/DavMultistatus.hpp"
#include "wrappers/webdav/DavPaths.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string error;
    const auto listing = bh::webdav::listingFromMultistatus(std::span<const std::uint8_t>(data, size), error);
    if (!listing) return 0;
    for (const bh::webdav::DavItem& item : listing->items) {
        const std::string path = bh::webdav::recordPathForHref("http://127.0.0.1:8080/dav", "/dav", item.href);
        const std::string name = bh::StringUtils::lastPathComponent(path);
        (void)bh::webdav::isShownInListing(std::nullopt, 1, name);
        (void)bh::webdav::requestURL("http://127.0.0.1:8080/dav", path);
    }
    return 0;
}

#ifdef BH_FUZZ_REPLAY
#include "fuzz/FuzzReplay.hpp"
#endif
