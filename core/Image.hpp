#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/Geometry.hpp"

namespace bh {

// How the stored bitmap must be turned to be seen upright, numbered as the image model numbers it.
enum class ImageOrientation : int {
    Up = 0,
    Down = 1,
    Left = 2,
    Right = 3,
    UpMirrored = 4,
    DownMirrored = 5,
    LeftMirrored = 6,
    RightMirrored = 7,
};

// The bitmap is premultiplied RGBA, 8 bits a component, rows top first without padding: the
// layout the renderer and the codecs work in, so opaque images need no conversion.
class Image {
public:
    Image(int width, int height, double scale = 1, ImageOrientation orientation = ImageOrientation::Up);
    Image(int width, int height, std::vector<std::uint8_t> rgba, double scale = 1,
          ImageOrientation orientation = ImageOrientation::Up);

    int pixelWidth() const { return width_; }
    int pixelHeight() const { return height_; }
    double scale() const { return scale_; }
    ImageOrientation orientation() const { return orientation_; }
    // In points: pixels over scale, width and height swapped for the turned orientations.
    Size size() const;

    const std::vector<std::uint8_t>& rgba() const { return rgba_; }
    std::vector<std::uint8_t>& rgba() { return rgba_; }
    std::uint8_t* row(int y) { return rgba_.data() + static_cast<std::size_t>(y) * rowBytes(); }
    const std::uint8_t* row(int y) const { return rgba_.data() + static_cast<std::size_t>(y) * rowBytes(); }
    std::size_t rowBytes() const { return static_cast<std::size_t>(width_) * 4; }
    std::array<std::uint8_t, 4> pixel(int x, int y) const;
    void setPixel(int x, int y, std::array<std::uint8_t, 4> rgba);

private:
    int width_;
    int height_;
    double scale_;
    ImageOrientation orientation_;
    std::vector<std::uint8_t> rgba_;
};

using ImagePtr = std::shared_ptr<const Image>;

// Affine map of the renderer's plane (origin bottom left, y up): x' = a x + c y + tx,
// y' = b x + d y + ty. A step added to a transform acts on the image before the steps already in it.
struct AffineTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static AffineTransform identity() { return {}; }
    static AffineTransform rotation(double radians);
    static AffineTransform scaling(double sx, double sy);
    static AffineTransform translation(double x, double y);
    // First `first`, then `then`.
    static AffineTransform concat(const AffineTransform& first, const AffineTransform& then);

    AffineTransform rotated(double radians) const { return concat(rotation(radians), *this); }
    AffineTransform scaled(double sx, double sy) const { return concat(scaling(sx, sy), *this); }
    AffineTransform translated(double x, double y) const { return concat(translation(x, y), *this); }

    Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    std::optional<AffineTransform> inverted() const;
    bool isIdentity() const;
};

// A bitmap seen through a transform and an optional crop, not yet rendered: the pipeline image that
// the turning, cropping and scaling operations build and then render.
struct PipelineImage {
    ImagePtr source;
    AffineTransform transform;
    std::optional<Rect> crop;  // in the transformed plane

    explicit PipelineImage(ImagePtr image) : source(std::move(image)) {}
    PipelineImage transformed(const AffineTransform& step) const;  // `step` after what is there
    PipelineImage cropped(const Rect& rect) const;
    // The transformed bitmap's bounds, intersected with the crop.
    Rect extent() const;
};

// Pixel work behind the image operations.
namespace raster {

// Resampled to width × height with an antialiasing bicubic filter (premultiplied, so edges of
// transparent areas keep no stray colour).
Image resized(const Image& src, int width, int height);
// The bitmap turned or flipped the way `orientation` says, so that it looks upright; exact.
Image upright(const Image& src, ImageOrientation orientation);
// The pixels of the rectangle (top-left origin), clipped to the bitmap; none when nothing is left.
std::optional<Image> cropped(const Image& src, int x, int y, int width, int height);
// Renders the pipeline image over its extent, origin rounded up and size rounded down to whole
// pixels; none when that leaves no pixel. The result has scale 1 and orientation up.
std::optional<Image> render(const PipelineImage& image);

}  // namespace raster
}  // namespace bh
