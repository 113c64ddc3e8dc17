#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Geometry.hpp"
#include "core/Image.hpp"

namespace bh {

// Properties written with an image file.
struct ImageProperties {
    std::optional<int> orientation;           // EXIF orientation, 1 to 8
    std::map<std::string, std::string> text;  // PNG text chunks; JPEG comments "key: value"
};

// A 32-bit xRGB bitmap as the video encoder takes it; the first byte of each pixel is unused.
struct PixelBuffer {
    int width = 0;
    int height = 0;
    std::size_t bytesPerRow = 0;
    std::vector<std::uint8_t> data;
};

// Image decoding, encoding, turning, cropping and the movie writer. Class operations without
// state; any thread. Image results are none when decoding or rendering fails; nothing throws.
// JPEG, PNG and GIF files are read.
class ImageUtils {
public:
    // The first image of the file decoded at half size (a current system asks for subsampling
    // 2), with scale 1 and the given orientation.
    static ImagePtr loadImageFromFile(const std::string& path, ImageOrientation orientation);
    static ImagePtr resizeImageFromFile(const std::string& path, int maxSize);
    // Upright (the file's EXIF orientation applied) with the longer side at most maxSize pixels;
    // never enlarged. JPEG files are decoded at the smallest reduced size that still reaches it.
    static ImagePtr resizeImageFromData(std::span<const std::uint8_t> data, int maxSize);
    // Scaled to fit maxSize points (never enlarged) and turned upright.
    static ImagePtr resizeImageFromUIImage(const ImagePtr& image, Size maxSize);
    static ImagePtr resizeAndSquareImage(const ImagePtr& image, int side);
    // Turned by degrees (counter-clockwise) about the origin.
    static ImagePtr rotateImage(const ImagePtr& image, double degrees);
    // An upright bitmap turned so that it looks stored with `orientation`.
    static ImagePtr rotateImage(const ImagePtr& image, ImageOrientation orientation);
    // A bitmap stored with `orientation` turned upright; Up gives the same image object back.
    static ImagePtr rotateImageToUp(const ImagePtr& image, ImageOrientation orientation);
    // cropRect has its origin at the top left.
    static ImagePtr cropImage(const ImagePtr& image, Rect cropRect);
    static bool isPNGFile(std::optional<std::string_view> fileName);

    // JPEG with the encoder's default settings. True only once the whole file is on disk under
    // its name; a failed encode or write leaves any earlier file of that name in place.
    static bool saveImage(const ImagePtr& image, const std::string& path);
    // PNG when isPNGFile holds for the file name, else JPEG; with the properties.
    static bool saveImage(const ImagePtr& image, const std::string& path, const ImageProperties& metadata);

    static ImagePtr outputUIImageFromCIImage(const PipelineImage& image);
    // `size` whole pixels; the image is drawn at the bottom left at its own pixel size.
    static std::optional<PixelBuffer> pixelBufferFromCGImage(const ImagePtr& image, Size size);
    // H.264 in MPEG-4 at 262144 bit/s, image i at i / fps seconds (images that cannot be drawn take
    // no time). Blocks until the file is complete; true when it is on disk under `path`. Once
    // writing has started the completion runs on the main queue, after a failed finish too; a
    // failed set-up returns false without it.
    static bool saveImages(const std::vector<ImagePtr>& images, const std::string& path, Size frameSize,
                           int framesPerSecond, std::function<void()> completion);
    // Every frame of an animated GIF as the whole composed picture; undecodable frames are left out.
    static std::vector<ImagePtr> imagesFromGif(const std::string& path);

    // The file's first image at full size, with its EXIF orientation as the image's orientation
    // (the bitmap is not turned); none when it cannot be decoded.
    static ImagePtr imageWithContentsOfFile(const std::string& path);
    // Encoded bytes; none when the encoder fails.
    static std::optional<std::vector<std::uint8_t>> jpegData(const Image& image,
                                                             const ImageProperties* metadata = nullptr);
    static std::optional<std::vector<std::uint8_t>> pngData(const Image& image,
                                                            const ImageProperties* metadata = nullptr);
};

}  // namespace bh
