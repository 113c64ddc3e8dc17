/*
 * Resamples, turns, crops and transforms premultiplied RGBA bitmaps. A PipelineImage gathers a
 * transform and a crop without touching pixels; raster::render() then rounds its extent to whole
 * pixels and picks a path. Transforms that keep the axes straight go through resized(), upright()
 * and a row copy, the others are sampled through the inverse transform. The plane has y up while
 * bitmap rows run top first, so both paths flip the vertical coordinate when they go from one to
 * the other.
 */
#include "core/Image.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace bh {
namespace {

bool isTurned(ImageOrientation o) {
    return o == ImageOrientation::Left || o == ImageOrientation::Right || o == ImageOrientation::LeftMirrored ||
           o == ImageOrientation::RightMirrored;
}

// Negative sides are turned down before the casts, which would make them huge. The factors are
// widened before multiplying, since 50000 × 50000 already overflows a 32-bit int. Zero is allowed
// and gives an empty bitmap.
std::size_t byteCount(int width, int height) {
    if (width < 0 || height < 0) throw std::invalid_argument("negative image size");
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
}

// Keeps exact turns exact: cos(pi / 2) is not quite 0 in floating point.
double tidy(double v) { return std::fabs(v) < 1e-12 ? 0.0 : v; }

// Float steps of the renderer leave values a hair off whole pixels; those count as whole.
float snap(float v) {
    // With a tolerance of a thousandth, 99.9996 becomes 100 while 99.99 stays. Without this, the
    // floor in render() would lose a whole row or column to rounding noise.
    float r = std::round(v);
    return std::fabs(v - r) < 1e-3f ? r : v;
}

// Looks at all four corners, because a turn or a mirroring can bring any of them to an extreme. A
// 4 × 2 rectangle at the origin, turned a quarter counter-clockwise, gives origin (-2, 0) and size
// 2 × 4.
Rect boundsOf(const AffineTransform& t, const Rect& r) {
    const Point corners[4] = {
        t.apply(r.origin),
        t.apply({r.origin.x + r.size.width, r.origin.y}),
        t.apply({r.origin.x, r.origin.y + r.size.height}),
        t.apply({r.origin.x + r.size.width, r.origin.y + r.size.height}),
    };
    double x0 = corners[0].x, x1 = x0, y0 = corners[0].y, y1 = y0;
    for (const Point& p : corners) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    return {{x0, y0}, {x1 - x0, y1 - y0}};
}

Rect intersect(const Rect& a, const Rect& b) {
    double x0 = std::max(a.origin.x, b.origin.x), y0 = std::max(a.origin.y, b.origin.y);
    double x1 = std::min(a.origin.x + a.size.width, b.origin.x + b.size.width);
    double y1 = std::min(a.origin.y + a.size.height, b.origin.y + b.size.height);
    // Rectangles that miss or only touch each other give a zero size, never a negative one;
    // render() then returns no image.
    if (x1 <= x0 || y1 <= y0) return {{x0, y0}, {0, 0}};
    return {{x0, y0}, {x1 - x0, y1 - y0}};
}

// Bicubic (a = -0.5), widened by the shrink factor so that shrinking averages every source pixel.
double cubic(double x) {
    constexpr double a = -0.5;
    x = std::fabs(x);
    // The curve is 1 at distance 0 and 0 at distances 1 and 2. Halfway between pixels the two near
    // ones weigh 0.5625 each and the two far ones -0.0625 each, which adds up to 1.
    if (x < 1) return ((a + 2) * x - (a + 3)) * x * x + 1;
    if (x < 2) return ((a * x - 5 * a) * x + 8 * a) * x - 4 * a;
    return 0;
}

// The filter of one axis: output position i reads `count[i]` source pixels from `first[i]` on,
// with the weights that start at i * stride. Slots past the count are not read.
struct Taps {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<float> weights;  // `stride` per output position
    int stride = 0;
};

// Both sizes must be above zero. Shrinking 100 to 50 gives scale 2, support 4 and stride 9; output
// position 10 is centred on 21 and reads source pixels 17 to 24.
Taps tapsFor(int inSize, int outSize) {
    Taps t;
    const double scale = static_cast<double>(inSize) / outSize;
    const double widen = std::max(1.0, scale);
    const double support = 2.0 * widen;
    t.stride = static_cast<int>(std::ceil(support)) * 2 + 1;
    t.first.resize(static_cast<std::size_t>(outSize));
    t.count.resize(static_cast<std::size_t>(outSize));
    t.weights.assign(static_cast<std::size_t>(outSize) * static_cast<std::size_t>(t.stride), 0.0f);
    for (int i = 0; i < outSize; ++i) {
        // Pixel centres sit at half positions, so the 0.5 is added before scaling. Without it the
        // result would shift towards the start of the axis.
        const double center = (i + 0.5) * scale;
        int lo = std::max(0, static_cast<int>(center - support + 0.5));
        int hi = std::min(inSize, static_cast<int>(center + support + 0.5));
        // Keeps the weights inside this position's own slice of the table; the next line makes
        // sure that at least one pixel is read.
        hi = std::min(hi, lo + t.stride);
        if (hi <= lo) hi = std::min(inSize, lo + 1);
        double sum = 0;
        float* w = &t.weights[static_cast<std::size_t>(i) * static_cast<std::size_t>(t.stride)];
        for (int x = lo; x < hi; ++x) {
            double v = cubic((x + 0.5 - center) / widen);
            w[x - lo] = static_cast<float>(v);
            sum += v;
        }
        // A zero sum cannot be normalised, so the first pixel alone stands in.
        if (sum == 0) {
            w[0] = 1;
            hi = lo + 1;
            sum = 1;
        }
        // Taps beyond the border are cut off, which changes the sum of the weights. Dividing by
        // the sum keeps a plain area at its own value right up to the edge.
        for (int x = lo; x < hi; ++x) w[x - lo] = static_cast<float>(w[x - lo] / sum);
        t.first[static_cast<std::size_t>(i)] = lo;
        t.count[static_cast<std::size_t>(i)] = hi - lo;
    }
    return t;
}

// The negative parts of the bicubic curve can push a value below 0 or above 255. Clamping comes
// before the cast, because converting an out-of-range float to a byte is undefined.
std::uint8_t toByte(float v) {
    if (v <= 0) return 0;
    if (v >= 255) return 255;
    return static_cast<std::uint8_t>(v + 0.5f);
}

// Source position of output pixel (x, y) of upright(): column and row of the stored bitmap.
struct Turn {
    bool swap;  // output width is the source height
    // source column = cx0 + cxx * x + cxy * y, row = ry0 + ryx * x + ryy * y
    int cx0, cxx, cxy, ry0, ryx, ryy;
};

// Example for Left with w = 4, h = 2: the output is 2 wide and 4 high, its pixel (0, 0) reads
// column 3, row 0 and its pixel (1, 0) reads column 3, row 1. The stored top right corner thus
// becomes the top left. Unknown values leave the bitmap as it is.
Turn turnFor(ImageOrientation o, int w, int h) {
    switch (o) {
        case ImageOrientation::Down: return {false, w - 1, -1, 0, h - 1, 0, -1};
        case ImageOrientation::UpMirrored: return {false, w - 1, -1, 0, 0, 0, 1};
        case ImageOrientation::DownMirrored: return {false, 0, 1, 0, h - 1, 0, -1};
        case ImageOrientation::Left: return {true, w - 1, 0, -1, 0, 1, 0};           // a quarter turn left
        case ImageOrientation::Right: return {true, 0, 0, 1, h - 1, -1, 0};          // a quarter turn right
        case ImageOrientation::LeftMirrored: return {true, 0, 0, 1, 0, 1, 0};        // transpose
        case ImageOrientation::RightMirrored: return {true, w - 1, 0, -1, h - 1, -1, 0};  // transverse
        case ImageOrientation::Up:
        default: return {false, 0, 1, 0, 0, 0, 1};
    }
}

Image renderAxisAligned(const PipelineImage& p, int ox, int oy, int outW, int outH) {
    const Image& src = *p.source;
    const AffineTransform& t = p.transform;
    // With `b` larger than `a`, the source's x axis runs along the plane's y axis, so width and
    // height change places.
    const bool swapped = std::fabs(t.a) < std::fabs(t.b);
    ImageOrientation turn = ImageOrientation::Up;
    if (!swapped) {
        if (t.a < 0 && t.d > 0) turn = ImageOrientation::UpMirrored;
        if (t.a > 0 && t.d < 0) turn = ImageOrientation::DownMirrored;
        if (t.a < 0 && t.d < 0) turn = ImageOrientation::Down;
    } else {
        // The signs alone name the turn, the magnitudes being dealt with by the resize. A
        // counter-clockwise quarter turn in the y-up plane has b = 1 and c = -1, which is what
        // upright() does for Left.
        if (t.b > 0 && t.c < 0) turn = ImageOrientation::Left;
        if (t.b < 0 && t.c > 0) turn = ImageOrientation::Right;
        if (t.b > 0 && t.c > 0) turn = ImageOrientation::RightMirrored;
        if (t.b < 0 && t.c < 0) turn = ImageOrientation::LeftMirrored;
    }
    const Rect full = boundsOf(t, {{0, 0}, {static_cast<double>(src.pixelWidth()), static_cast<double>(src.pixelHeight())}});
    // Size of the whole transformed bitmap in pixels and where the output window sits in it.
    int tw = outW, th = outH, offX = 0, offY = 0;
    // Without a crop the output window is the whole bitmap, which is stretched to the floored
    // size: a height of 33.3 becomes 33 rows that still show all of the source. With a crop the
    // bitmap gets its own full size and the window is cut from it.
    if (p.crop) {
        tw = std::max(1, static_cast<int>(std::lround(snap(static_cast<float>(full.size.width)))));
        th = std::max(1, static_cast<int>(std::lround(snap(static_cast<float>(full.size.height)))));
        offX = static_cast<int>(std::lround(ox - full.origin.x));
        // Rows are counted from the top, so this is the distance between the two top edges. With
        // the bitmap from 0 to 100 and a window from 10 to 70, the first 30 rows are skipped.
        offY = static_cast<int>(std::lround(full.origin.y + full.size.height - (oy + outH)));
    }
    // The resize comes before the turn, so for a quarter turn it works with the sides still
    // exchanged.
    const int sw = swapped ? th : tw, sh = swapped ? tw : th;
    Image scaled = (sw == src.pixelWidth() && sh == src.pixelHeight()) ? src : raster::resized(src, sw, sh);
    Image turned = turn == ImageOrientation::Up ? std::move(scaled) : raster::upright(scaled, turn);
    if (offX == 0 && offY == 0 && turned.pixelWidth() == outW && turned.pixelHeight() == outH) return turned;
    Image out(outW, outH);
    for (int y = 0; y < outH; ++y) {
        const int sy = y + offY;
        // Rows and columns of the window that lie outside the bitmap keep the zeros of the new
        // image and are transparent.
        if (sy < 0 || sy >= turned.pixelHeight()) continue;
        const int x0 = std::max(0, -offX), x1 = std::min(outW, turned.pixelWidth() - offX);
        if (x1 <= x0) continue;
        std::copy_n(turned.row(sy) + static_cast<std::size_t>(x0 + offX) * 4, static_cast<std::size_t>(x1 - x0) * 4,
                    out.row(y) + static_cast<std::size_t>(x0) * 4);
    }
    return out;
}

// Any other transform: each output pixel centre maps back into the bitmap, sampled bilinearly;
// outside the bitmap is transparent.
std::optional<Image> renderGeneral(const PipelineImage& p, int ox, int oy, int outW, int outH) {
    auto inverse = p.transform.inverted();
    // A transform that flattens the plane has no inverse, and so no picture.
    if (!inverse) return std::nullopt;
    const Image& src = *p.source;
    const int w = src.pixelWidth(), h = src.pixelHeight();
    Image out(outW, outH);
    auto sample = [&](int x, int y, int c) -> float {
        // Neighbours outside count as zero in all four components, so the border fades out evenly
        // in premultiplied colour.
        if (x < 0 || y < 0 || x >= w || y >= h) return 0;
        return src.row(y)[static_cast<std::size_t>(x) * 4 + static_cast<std::size_t>(c)];
    };
    for (int r = 0; r < outH; ++r) {
        std::uint8_t* dst = out.row(r);
        for (int i = 0; i < outW; ++i) {
            // Centre of the output pixel in the y-up plane: with oy = 0 and outH = 10, row 0 lies
            // at y = 9.5.
            Point s = inverse->apply({ox + i + 0.5, oy + outH - r - 0.5});
            // Back to top-first rows, and from pixel centres to indices.
            const double u = s.x - 0.5, v = (h - s.y) - 0.5;
            // Rounds down rather than towards zero: -0.3 has to give index -1 with fraction 0.7,
            // or the weights would leave the range 0 to 1.
            const int x0 = static_cast<int>(std::floor(u)), y0 = static_cast<int>(std::floor(v));
            const float fx = static_cast<float>(u - x0), fy = static_cast<float>(v - y0);
            for (int c = 0; c < 4; ++c) {
                float top = sample(x0, y0, c) * (1 - fx) + sample(x0 + 1, y0, c) * fx;
                float bottom = sample(x0, y0 + 1, c) * (1 - fx) + sample(x0 + 1, y0 + 1, c) * fx;
                dst[static_cast<std::size_t>(i) * 4 + static_cast<std::size_t>(c)] = toByte(top * (1 - fy) + bottom * fy);
            }
        }
    }
    return out;
}

}  // namespace

Image::Image(int width, int height, double scale, ImageOrientation orientation)
    : Image(width, height, std::vector<std::uint8_t>(byteCount(width, height), 0), scale, orientation) {}

// A scale that is not above zero, NaN included, becomes 1, because size() divides by it. Throws
// when the data is not exactly width × height × 4 bytes.
Image::Image(int width, int height, std::vector<std::uint8_t> rgba, double scale, ImageOrientation orientation)
    : width_(width), height_(height), scale_(scale > 0 ? scale : 1), orientation_(orientation), rgba_(std::move(rgba)) {
    // Checks the member, since the parameter has been moved from by now.
    if (rgba_.size() != byteCount(width, height)) throw std::invalid_argument("pixel data does not fit the size");
}

Size Image::size() const {
    Size s{width_ / scale_, height_ / scale_};
    if (isTurned(orientation_)) std::swap(s.width, s.height);
    return s;
}

// x and y must lie inside the bitmap; row() does plain pointer arithmetic.
std::array<std::uint8_t, 4> Image::pixel(int x, int y) const {
    const std::uint8_t* p = row(y) + static_cast<std::size_t>(x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

void Image::setPixel(int x, int y, std::array<std::uint8_t, 4> rgba) {
    std::copy(rgba.begin(), rgba.end(), row(y) + static_cast<std::size_t>(x) * 4);
}

// Positive angles turn counter-clockwise, as the plane has y up.
AffineTransform AffineTransform::rotation(double radians) {
    const double c = tidy(std::cos(radians)), s = tidy(std::sin(radians));
    return {c, s, -s, c, 0, 0};
}

AffineTransform AffineTransform::scaling(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }

AffineTransform AffineTransform::translation(double x, double y) { return {1, 0, 0, 1, x, y}; }

// The order matters: scaling by 2 and then moving by 3 takes x = 1 to 5, while moving first takes
// it to 8.
AffineTransform AffineTransform::concat(const AffineTransform& f, const AffineTransform& t) {
    return {f.a * t.a + f.b * t.c,         f.a * t.b + f.b * t.d,         f.c * t.a + f.d * t.c,
            f.c * t.b + f.d * t.d,         f.tx * t.a + f.ty * t.c + t.tx, f.tx * t.b + f.ty * t.d + t.ty};
}

std::optional<AffineTransform> AffineTransform::inverted() const {
    const double det = a * d - b * c;
    // Besides flat transforms this turns down very small ones, such as a uniform scale below 1e-6.
    if (std::fabs(det) < 1e-12) return std::nullopt;
    return AffineTransform{d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det};
}

bool AffineTransform::isIdentity() const { return a == 1 && b == 0 && c == 0 && d == 1 && tx == 0 && ty == 0; }

PipelineImage PipelineImage::transformed(const AffineTransform& step) const {
    PipelineImage out = *this;
    out.transform = AffineTransform::concat(transform, step);
    // The crop lies in the transformed plane and has to move with the step. What is kept is the
    // bounding box of the moved rectangle, which after a slanted turn is larger than the rectangle
    // itself.
    if (crop) out.crop = boundsOf(step, *crop);
    return out;
}

PipelineImage PipelineImage::cropped(const Rect& rect) const {
    PipelineImage out = *this;
    // Crops add up: a later one can narrow the visible area but not widen it again.
    out.crop = crop ? intersect(*crop, rect) : rect;
    return out;
}

Rect PipelineImage::extent() const {
    if (!source) return {};
    Rect r = boundsOf(transform, {{0, 0}, {static_cast<double>(source->pixelWidth()),
                                           static_cast<double>(source->pixelHeight())}});
    return crop ? intersect(r, *crop) : r;
}

namespace raster {

Image resized(const Image& src, int width, int height) {
    if (width <= 0 || height <= 0) return Image(0, 0);
    const int w = src.pixelWidth(), h = src.pixelHeight();
    // An empty source gives a transparent picture of the requested size, and tapsFor() is not
    // called with a zero size.
    if (w == 0 || h == 0) return Image(width, height);
    if (w == width && h == height) return src;
    const Taps tx = tapsFor(w, width), ty = tapsFor(h, height);
    // Horizontal pass into floats, then the vertical pass.
    std::vector<float> mid(static_cast<std::size_t>(width) * static_cast<std::size_t>(h) * 4);
    // All source rows are narrowed or widened first. The floats keep overshoots and fractions
    // until the end, so rounding happens once.
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* in = src.row(y);
        float* out = &mid[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4];
        for (int x = 0; x < width; ++x) {
            const float* wt = &tx.weights[static_cast<std::size_t>(x) * static_cast<std::size_t>(tx.stride)];
            const std::uint8_t* p = in + static_cast<std::size_t>(tx.first[static_cast<std::size_t>(x)]) * 4;
            float r = 0, g = 0, b = 0, a = 0;
            for (int k = 0, n = tx.count[static_cast<std::size_t>(x)]; k < n; ++k, p += 4) {
                r += wt[k] * p[0];
                g += wt[k] * p[1];
                b += wt[k] * p[2];
                a += wt[k] * p[3];
            }
            out[0] = r;
            out[1] = g;
            out[2] = b;
            out[3] = a;
            out += 4;
        }
    }
    Image dst(width, height, src.scale(), src.orientation());
    const std::size_t rowFloats = static_cast<std::size_t>(width) * 4;
    std::vector<float> acc(rowFloats);
    for (int y = 0; y < height; ++y) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        const float* wt = &ty.weights[static_cast<std::size_t>(y) * static_cast<std::size_t>(ty.stride)];
        const int first = ty.first[static_cast<std::size_t>(y)];
        for (int k = 0, n = ty.count[static_cast<std::size_t>(y)]; k < n; ++k) {
            const float* in = &mid[static_cast<std::size_t>(first + k) * rowFloats];
            const float f = wt[k];
            for (std::size_t i = 0; i < rowFloats; ++i) acc[i] += f * in[i];
        }
        std::uint8_t* out = dst.row(y);
        for (std::size_t i = 0; i < rowFloats; i += 4) {
            const std::uint8_t a = toByte(acc[i + 3]);
            // In premultiplied data no colour may exceed its alpha, yet the filter can overshoot
            // them by different amounts. Capping restores the rule.
            out[i] = std::min(toByte(acc[i]), a);
            out[i + 1] = std::min(toByte(acc[i + 1]), a);
            out[i + 2] = std::min(toByte(acc[i + 2]), a);
            out[i + 3] = a;
        }
    }
    return dst;
}

// The `orientation` argument decides, not the one stored in `src`. The result is marked Up, so
// that it is not turned a second time.
Image upright(const Image& src, ImageOrientation orientation) {
    const int w = src.pixelWidth(), h = src.pixelHeight();
    const Turn t = turnFor(orientation, w, h);
    const int ow = t.swap ? h : w, oh = t.swap ? w : h;
    Image out(ow, oh, src.scale(), ImageOrientation::Up);
    const std::uint8_t* in = src.rgba().data();
    for (int y = 0; y < oh; ++y) {
        std::uint8_t* dst = out.row(y);
        // Source column and row of the first pixel in this output row; the inner loop then moves
        // on by fixed steps.
        int cx = t.cx0 + t.cxy * y, ry = t.ry0 + t.ryy * y;
        for (int x = 0; x < ow; ++x, cx += t.cxx, ry += t.ryx, dst += 4)
            std::memcpy(dst, in + (static_cast<std::size_t>(ry) * static_cast<std::size_t>(w) + static_cast<std::size_t>(cx)) * 4, 4);
    }
    return out;
}

std::optional<Image> cropped(const Image& src, int x, int y, int width, int height) {
    // Clipping shortens the rectangle instead of shifting it: x = -10 with width 30 leaves columns
    // 0 to 19.
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    const int x1 = std::min(src.pixelWidth(), x + std::max(0, width));
    const int y1 = std::min(src.pixelHeight(), y + std::max(0, height));
    if (x1 <= x0 || y1 <= y0) return std::nullopt;
    Image out(x1 - x0, y1 - y0, src.scale(), src.orientation());
    for (int r = y0; r < y1; ++r)
        std::copy_n(src.row(r) + static_cast<std::size_t>(x0) * 4, out.rowBytes(), out.row(r - y0));
    return out;
}

std::optional<Image> render(const PipelineImage& image) {
    if (!image.source || image.source->pixelWidth() == 0 || image.source->pixelHeight() == 0) return std::nullopt;
    const Rect e = image.extent();
    const float ex = snap(static_cast<float>(e.origin.x)), ey = snap(static_cast<float>(e.origin.y));
    const int ox = static_cast<int>(std::ceil(ex)), oy = static_cast<int>(std::ceil(ey));
    const int w = static_cast<int>(std::floor(snap(static_cast<float>(e.size.width))));
    const int h = static_cast<int>(std::floor(snap(static_cast<float>(e.size.height))));
    if (w <= 0 || h <= 0) return std::nullopt;
    const AffineTransform& t = image.transform;
    const double m = std::max({std::fabs(t.a), std::fabs(t.b), std::fabs(t.c), std::fabs(t.d)});
    // The tolerance grows with the largest coefficient, so a strong reduction is judged as
    // strictly as an enlargement.
    const double eps = m * 1e-9;
    const bool straight = std::fabs(t.b) <= eps && std::fabs(t.c) <= eps;
    const bool quarter = std::fabs(t.a) <= eps && std::fabs(t.d) <= eps;
    if (m > 0 && (straight || quarter)) return renderAxisAligned(image, ox, oy, w, h);
    return renderGeneral(image, ox, oy, w, h);
}

}  // namespace raster
}  // namespace bh
