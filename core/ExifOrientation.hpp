#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/Image.hpp"

namespace bh {

// Just enough EXIF for the orientation tag (0x0112 of the first image directory): camera pictures
// store the sensor's bitmap and say in this tag how to turn it.
class ExifOrientation {
public:
    // The tag (1 to 8) of a JPEG file's "Exif" APP1 segment; none when the file has no valid one.
    static std::optional<int> fromJpeg(std::span<const std::uint8_t> jpeg);
    // The tag of a TIFF-structured block (byte-order mark first), as found after "Exif\0\0".
    static std::optional<int> fromTiff(std::span<const std::uint8_t> tiff);

    // EXIF values 1 to 8 and the image model's orientations; anything out of range is up.
    static ImageOrientation toImageOrientation(int exifValue);
    static int toExifValue(ImageOrientation orientation);

    // A TIFF-structured block holding only the orientation tag (big-endian).
    static std::vector<std::uint8_t> tiffBlock(int exifValue);
};

}  // namespace bh
