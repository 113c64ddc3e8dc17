#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Image.hpp"

namespace bh {

// The preview images beside a file's cached copy, for a file named N in a folder F:
// F/"screen_N.jpg" (a screen-sized preview) and F/"thumb_N.jpg" (90 points times the screen
// scale). Synchronous, stateless, any thread. Nothing is reported: a preview that could not be
// made is simply missing. An empty path does nothing.
class ThumbnailGenerator {
public:
    // Screen preview (longer side at most 480 pixels) and the thumbnail made from it. An existing
    // screen preview is reused; one that cannot be decoded is made again from the file.
    static void genThumbnailForImage(const std::string& path, const std::string& folder);
    // Only the thumbnail, straight from the file.
    static void genSingleThumbnailForImage(const std::string& path, const std::string& folder);
    // The first frame, upright as the movie asks it to be shown, as the screen preview; the
    // thumbnail carries the video mark.
    static void genThumbnailForVideo(const std::string& path, const std::string& folder);
    // Through the RAW converter; the folder must exist already.
    static void genThumbnailForRaw(const std::string& path, const std::string& folder);
    static void genThumbnailForMusic(const std::string& path, const std::string& folder);
    // Writes the bytes as they are to F/"thumb_N.jpg" (atomically); the screen preview is left alone.
    static void saveThumbnail(std::span<const std::uint8_t> bytes, const std::string& name, const std::string& folder);
    // A copy with the "video_symbol" resource drawn in the bottom-left corner.
    static ImagePtr addSymbolOnVideoThumbnail(const ImagePtr& image);
    // The movie's first frame with its display rotation applied; none when it has no video frame.
    static ImagePtr firstFrameOfMovie(const std::string& path);
};

// RAW camera pictures through LibRaw.
class RawImageConverter {
public:
    // By the extension, ignoring case.
    static bool isSupportedRawImage(std::string_view name);
    // Demosaics at half resolution (a preview needs no more) and writes a JPEG; true once it is on disk.
    static bool convertFromRaw(const std::string& rawPath, const std::string& jpgPath);
};

// Hook for taking an embedded preview out of the first bytes of an image file. It takes none:
// previews are always built from the whole file.
class ThumbExtractor {
public:
    static std::optional<std::vector<std::uint8_t>> extractThumbnail(std::span<const std::uint8_t> head);
};

}  // namespace bh
