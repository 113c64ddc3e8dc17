/*
 * Reads the orientation number out of a JPEG file or a bare TIFF block, converts it to and from
 * the image model's enum, and writes a minimal TIFF block holding it. fromJpeg walks the marker
 * segments to the first Exif one and hands its contents to fromTiff, which checks the header and
 * searches the first directory. Malformed or truncated input gives no value.
 */
#include "core/ExifOrientation.hpp"

#include <cstring>

namespace bh {
namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kTypeShort = 3;

struct Reader {
    std::span<const std::uint8_t> bytes;
    bool little = false;

    // The first test keeps the subtraction from wrapping, and nothing is added, so a huge offset
    // cannot overflow. With 8 bytes, has(8, 2) is false because 2 > 0.
    bool has(std::size_t at, std::size_t n) const { return at <= bytes.size() && n <= bytes.size() - at; }
    // Neither u16 nor u32 checks bounds; a has() covering the bytes must come first.
    std::uint16_t u16(std::size_t at) const {
        return little ? static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8)
                      : static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
    }
    std::uint32_t u32(std::size_t at) const {
        return little ? (std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
                         std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24)
                      : (std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
                         std::uint32_t{bytes[at + 2]} << 8 | std::uint32_t{bytes[at + 3]});
    }
};

}  // namespace

std::optional<int> ExifOrientation::fromTiff(std::span<const std::uint8_t> tiff) {
    Reader r{tiff};
    if (!r.has(0, 8)) return std::nullopt;
    if (tiff[0] == 'I' && tiff[1] == 'I')
        r.little = true;
    else if (!(tiff[0] == 'M' && tiff[1] == 'M'))
        return std::nullopt;
    if (r.u16(2) != 42) return std::nullopt;
    const std::size_t ifd = r.u32(4);
    if (!r.has(ifd, 2)) return std::nullopt;
    const std::size_t entries = r.u16(ifd);
    for (std::size_t i = 0; i < entries; ++i) {
        // A two-byte count comes before the 12-byte entries: with ifd = 8, entry 1 starts at 8 + 2
        // + 12 = 22.
        const std::size_t at = ifd + 2 + i * 12;
        if (!r.has(at, 12)) return std::nullopt;
        if (r.u16(at) != kOrientationTag) continue;
        if (r.u16(at + 2) != kTypeShort || r.u32(at + 4) < 1) return std::nullopt;
        // A single short sits in the first two bytes of the four-byte value field in either byte
        // order, so no offset has to be followed.
        const int value = r.u16(at + 8);
        if (value < 1 || value > 8) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

std::optional<int> ExifOrientation::fromJpeg(std::span<const std::uint8_t> jpeg) {
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return std::nullopt;
    std::size_t pos = 2;
    while (pos + 4 <= jpeg.size()) {
        if (jpeg[pos] != 0xFF) return std::nullopt;
        const std::uint8_t marker = jpeg[pos + 1];
        if (marker == 0xFF) {  // fill byte
            // Step by one only: the second 0xFF may itself begin the marker.
            ++pos;
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
            pos += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // metadata comes before the scan
        // The length counts its own two bytes but not the marker. A length of 16 leaves 14 bytes
        // of payload and puts the next marker at pos + 18.
        const std::size_t length = static_cast<std::size_t>(jpeg[pos + 2]) << 8 | jpeg[pos + 3];
        if (length < 2 || length > jpeg.size() - pos - 2) return std::nullopt;
        const auto segment = jpeg.subspan(pos + 4, length - 2);
        static constexpr std::uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
        // An APP1 segment without the Exif prefix is passed over; the first one with it decides
        // the result, even when fromTiff finds nothing.
        if (marker == 0xE1 && segment.size() >= 6 && std::memcmp(segment.data(), kExif, 6) == 0)
            return fromTiff(segment.subspan(6));
        pos += 2 + length;
    }
    return std::nullopt;
}

ImageOrientation ExifOrientation::toImageOrientation(int exifValue) {
    switch (exifValue) {
        case 2: return ImageOrientation::UpMirrored;
        case 3: return ImageOrientation::Down;
        case 4: return ImageOrientation::DownMirrored;
        case 5: return ImageOrientation::LeftMirrored;
        case 6: return ImageOrientation::Right;
        case 7: return ImageOrientation::RightMirrored;
        case 8: return ImageOrientation::Left;
        default: return ImageOrientation::Up;
    }
}

int ExifOrientation::toExifValue(ImageOrientation orientation) {
    switch (orientation) {
        case ImageOrientation::UpMirrored: return 2;
        case ImageOrientation::Down: return 3;
        case ImageOrientation::DownMirrored: return 4;
        case ImageOrientation::LeftMirrored: return 5;
        case ImageOrientation::Right: return 6;
        case ImageOrientation::RightMirrored: return 7;
        case ImageOrientation::Left: return 8;
        case ImageOrientation::Up:
        default: return 1;
    }
}

// 26 bytes in all: 8 header, 2 count, 12 entry, 4 next offset. An out-of-range value is written as
// 1; fromTiff reads 6 back from tiffBlock(6).
std::vector<std::uint8_t> ExifOrientation::tiffBlock(int exifValue) {
    const auto v = static_cast<std::uint8_t>(exifValue >= 1 && exifValue <= 8 ? exifValue : 1);
    return {'M', 'M', 0, 42, 0, 0, 0, 8,  // header, first directory at 8
            0, 1,                         // one entry
            0x01, 0x12, 0, kTypeShort, 0, 0, 0, 1, 0, v, 0, 0,
            0, 0, 0, 0};  // no next directory
}

}  // namespace bh
