/*
 * Reads JPEG, PNG and GIF data into bitmaps, writes JPEG and PNG, and builds resizing, turning,
 * cropping and movie export on top. Reading picks the decoder from the first bytes of the data,
 * whatever the file is called, while saving with metadata goes by the extension. Most geometry is
 * put together as a PipelineImage, in a plane with y up, and turned into pixels in one go by
 * raster::render(). Bitmaps are premultiplied in memory, so PNG pixels are converted on the way in
 * and out. Failures come back as null, false or an empty result.
 */
#include "core/ImageUtils.hpp"

#include <gif_lib.h>
#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "core/DeviceFacts.hpp"
#include "core/ExifOrientation.hpp"
#include "core/GCD.hpp"
#include "core/MovieWriter.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/log/Log.hpp"

namespace bh {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Decoded bitmaps above this many pixels are refused rather than allocated.
constexpr std::uint64_t kMaxPixels = 200'000'000;
// Systems after this Foundation version decode the file at half size.
constexpr double kSubsamplingFoundationVersion = 1144.17;

void log(std::string_view line) { platform::log::system(line); }

enum class Format { Jpeg, Png, Gif, Unknown };

// Each length is checked before the bytes are compared, so short or empty data is simply Unknown.
Format sniff(std::span<const std::uint8_t> d) {
    if (d.size() >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return Format::Jpeg;
    static constexpr std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (d.size() >= 8 && std::memcmp(d.data(), kPng, 8) == 0) return Format::Png;
    if (d.size() >= 6 && (std::memcmp(d.data(), "GIF87a", 6) == 0 || std::memcmp(d.data(), "GIF89a", 6) == 0))
        return Format::Gif;
    return Format::Unknown;
}

// An empty side is refused along with an oversized bitmap. 20000 × 10000 is exactly the limit and
// still passes; one more row does not.
bool tooLarge(std::uint64_t w, std::uint64_t h) { return w == 0 || h == 0 || w * h > kMaxPixels; }

// ---- JPEG (TurboJPEG)

struct TurboHandle {
    tjhandle handle;
    explicit TurboHandle(tjhandle h) : handle(h) {}
    ~TurboHandle() {
        if (handle) tjDestroy(handle);
    }
    // A copy would destroy the same handle twice.
    TurboHandle(const TurboHandle&) = delete;
    TurboHandle& operator=(const TurboHandle&) = delete;
};

// How far the JPEG decoder may reduce: to half size, or to the smallest of its reduced sizes
// whose longer side still reaches `atLeast`; 0 and false decode at full size.
struct Reduction {
    int atLeast = 0;
    bool half = false;
};

// For a 4000 × 3000 picture and `atLeast` 1000, the factor 1/4 gives exactly 1000 and is taken,
// while 1/8 gives 500 and is passed over. A picture already below `atLeast` stays at 1/1.
tjscalingfactor pickFactor(int width, int height, Reduction r) {
    tjscalingfactor best{1, 1};
    if (r.half) return {1, 2};
    if (r.atLeast <= 0) return best;
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    const int longer = std::max(width, height);
    for (int i = 0; factors && i < count; ++i) {
        const tjscalingfactor f = factors[i];
        // The library's list also holds factors that enlarge.
        if (f.num > f.denom) continue;
        if (TJSCALED(longer, f) < r.atLeast) continue;
        // Compares the two fractions by cross-multiplying, which needs no rounding.
        if (static_cast<long>(f.num) * best.denom < static_cast<long>(best.num) * f.denom) best = f;
    }
    return best;
}

std::optional<Image> decodeJpeg(std::span<const std::uint8_t> data, Reduction reduction) {
    TurboHandle tj(tjInitDecompress());
    if (!tj.handle) return std::nullopt;
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    // The TurboJPEG call takes a pointer to non-const bytes, though it only reads them.
    auto* src = const_cast<unsigned char*>(data.data());
    if (tjDecompressHeader3(tj.handle, src, static_cast<unsigned long>(data.size()), &width, &height, &subsampling,
                            &colorspace) != 0)
        return std::nullopt;
    const tjscalingfactor f = pickFactor(width, height, reduction);
    const int w = TJSCALED(width, f), h = TJSCALED(height, f);
    // The limit applies to the reduced size, so a picture that is too large in full can still be
    // decoded when a reduction brings it under the limit.
    if (tooLarge(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h))) return std::nullopt;
    Image out(w, h);
    // The width and height passed here must be the scaled ones, as they tell the decoder which
    // factor to use; a pitch of 0 means rows without padding. Alpha comes out as 255, so the
    // pixels need no premultiplying.
    if (tjDecompress2(tj.handle, src, static_cast<unsigned long>(data.size()), out.rgba().data(), w, 0, h, TJPF_RGBA,
                      0) != 0 &&
        tjGetErrorCode(tj.handle) != TJERR_WARNING)  // a damaged tail still gives a picture
        return std::nullopt;
    return out;
}

// ---- PNG (libpng)

void premultiply(Image& img) {
    auto& px = img.rgba();
    for (std::size_t i = 0; i < px.size(); i += 4) {
        const unsigned a = px[i + 3];
        if (a == 255) continue;
        // Adding 127 rounds to the nearest value: 200 at alpha 128 becomes 25727 / 255 = 100.
        for (int c = 0; c < 3; ++c) px[i + static_cast<std::size_t>(c)] = static_cast<std::uint8_t>((px[i + static_cast<std::size_t>(c)] * a + 127) / 255);
    }
}

std::vector<std::uint8_t> unpremultiplied(const Image& img) {
    std::vector<std::uint8_t> px = img.rgba();
    for (std::size_t i = 0; i < px.size(); i += 4) {
        const unsigned a = px[i + 3];
        if (a == 255) continue;
        for (int c = 0; c < 3; ++c) {
            auto& v = px[i + static_cast<std::size_t>(c)];
            // Alpha 0 has lost its colour and must not be divided by, so it becomes black. The cap
            // covers colours that exceed their alpha. Rounding can cost a step: 200 at alpha 128
            // is stored as 100 and comes back as 199.
            v = a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (v * 255u + a / 2) / a));
        }
    }
    return px;
}

std::optional<Image> decodePng(std::span<const std::uint8_t> data) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, data.data(), data.size())) return std::nullopt;
    if (tooLarge(png.width, png.height)) {
        // A successful begin leaves libpng's read state allocated, so leaving before the finish
        // has to free it.
        png_image_free(&png);
        return std::nullopt;
    }
    // Set between begin and finish, this makes libpng convert palette, grey and 16-bit pictures to
    // 8-bit RGBA, the layout that the Image buffer was sized for.
    png.format = PNG_FORMAT_RGBA;
    Image out(static_cast<int>(png.width), static_cast<int>(png.height));
    if (!png_image_finish_read(&png, nullptr, out.rgba().data(), 0, nullptr)) {
        png_image_free(&png);
        return std::nullopt;
    }
    premultiply(out);
    return out;
}

// 1 to 79 printable Latin-1 characters without leading, trailing or doubled spaces.
bool isPngKeyword(const std::string& key) {
    if (key.empty() || key.size() > 79 || key.front() == ' ' || key.back() == ' ') return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const auto c = static_cast<unsigned char>(key[i]);
        // Bytes above 126 are turned down as well, so pngData() leaves out a key with accented
        // letters.
        if (c < 32 || c > 126) return false;
        // Looking one ahead stays within the string, because the last character has already been
        // found not to be a space.
        if (c == ' ' && key[i + 1] == ' ') return false;
    }
    return true;
}

// Gets the output vector back from the pointer given to png_set_write_fn() and appends to it.
void pngWrite(png_structp png, png_bytep bytes, png_size_t n) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), bytes, bytes + n);
}

// A vector has nothing to flush, but the function must exist: given null, libpng falls back on its
// stdio flush, which would take the vector for a FILE.
void pngFlush(png_structp) {}

// libpng reports errors by longjmp: nothing with a destructor lives in this frame.
bool writePng(int width, int height, png_bytep* rows, png_textp texts, int textCount, png_bytep exif,
              png_uint_32 exifSize, std::vector<std::uint8_t>* out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // Errors in the libpng calls below jump back to this point and are cleaned up here. `png` and
    // `info` do not change after setjmp, so their values still hold after the jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, pngWrite, pngFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Text and EXIF are attached to `info` before png_write_png(), which writes the whole file in
    // one call. The rows and texts still belong to the caller and must live until then.
    if (textCount > 0) png_set_text(png, info, texts, textCount);
    if (exif) png_set_eXIf_1(png, info, exifSize, exif);
    png_set_rows(png, info, rows);
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// ---- GIF (giflib for the pixels; the block structure is walked here so that one bad frame
// does not take the later ones with it)

struct GifFrameRecord {
    std::size_t begin = 0;  // the image descriptor's 0x2C
    std::size_t end = 0;    // after the data's terminating empty sub-block
    // Set only when the frame's data runs to its terminating sub-block; drawGifFrame() turns down
    // the others.
    bool complete = false;
    int disposal = 0;
    bool transparent = false;
    int transparentIndex = 0;
};

struct GifLayout {
    int width = 0;
    int height = 0;
    std::size_t headerEnd = 0;  // header, screen descriptor and global colour table
    std::vector<GifFrameRecord> frames;
};

// Skips data sub-blocks from `pos`; false when the data ends first.
bool skipSubBlocks(std::span<const std::uint8_t> d, std::size_t& pos) {
    while (pos < d.size()) {
        // A length byte comes before each sub-block and a zero ends the chain: 02 AA BB 00 moves
        // `pos` on by 4.
        const std::size_t n = d[pos++];
        if (n == 0) return true;
        // Compares with what is left instead of adding first, so `pos` cannot pass the end.
        if (n > d.size() - pos) return false;
        pos += n;
    }
    return false;
}

std::optional<GifLayout> scanGif(std::span<const std::uint8_t> d) {
    // 13 bytes are the 6-byte signature and the 7-byte screen descriptor, which the fixed offsets
    // below rely on.
    if (d.size() < 13 || sniff(d) != Format::Gif) return std::nullopt;
    GifLayout g;
    g.width = d[6] | d[7] << 8;
    g.height = d[8] | d[9] << 8;
    std::size_t pos = 13;
    // The low three bits give the table size as a power of two: 7 means 256 colours of 3 bytes, so
    // 768 bytes are skipped.
    if (d[10] & 0x80) pos += 3u * (1u << ((d[10] & 7) + 1));
    if (pos > d.size()) return std::nullopt;
    g.headerEnd = pos;
    // Settings from a graphic control block, held until the next image descriptor takes them.
    GifFrameRecord pending;
    while (pos < d.size()) {
        const std::uint8_t block = d[pos];
        if (block == 0x3B) break;
        if (block == 0x21) {
            if (pos + 2 > d.size()) break;
            const std::uint8_t label = d[pos + 1];
            std::size_t p = pos + 2;
            // Only a control block of the expected length is read. Any other extension, such as a
            // comment, is just skipped.
            if (label == 0xF9 && p + 5 <= d.size() && d[p] == 4) {
                pending.disposal = (d[p + 1] >> 2) & 7;
                pending.transparent = (d[p + 1] & 1) != 0;
                pending.transparentIndex = d[p + 4];
            }
            if (!skipSubBlocks(d, p)) break;
            pos = p;
            continue;
        }
        if (block != 0x2C) break;  // not a GIF block: the rest cannot be found
        GifFrameRecord frame = pending;
        // The settings apply to a single frame; the next one starts from the defaults unless it
        // has a control block of its own.
        pending = GifFrameRecord{};
        frame.begin = pos;
        std::size_t p = pos + 10;
        if (p > d.size()) {
            // A frame cut off inside its descriptor is still recorded, as incomplete, so that
            // gifFrames() can log its number.
            g.frames.push_back(frame);
            break;
        }
        if (d[pos + 9] & 0x80) p += 3u * (1u << ((d[pos + 9] & 7) + 1));
        p += 1;  // LZW minimum code size
        frame.complete = p <= d.size() && skipSubBlocks(d, p);
        frame.end = std::min(p, d.size());
        g.frames.push_back(frame);
        // Without the end of this frame the start of the next block is unknown, so the scan stops
        // here. The frames before it stay usable.
        if (!frame.complete) break;
        pos = p;
    }
    return g;
}

struct MemoryReader {
    // Not owned: the vector has to outlive the giflib handle that reads through it.
    const std::vector<std::uint8_t>* bytes;
    std::size_t pos = 0;
};

int gifRead(GifFileType* gif, GifByteType* buf, int len) {
    auto* r = static_cast<MemoryReader*>(gif->UserData);
    // Hands out at most what is left. At the end it returns 0, which giflib takes as a failed
    // read.
    const std::size_t n = std::min(static_cast<std::size_t>(std::max(len, 0)), r->bytes->size() - r->pos);
    std::memcpy(buf, r->bytes->data() + r->pos, n);
    r->pos += n;
    return static_cast<int>(n);
}

struct GifCloser {
    void operator()(GifFileType* g) const {
        int err = 0;
        DGifCloseFile(g, &err);
    }
};

// Decodes one frame, given as a GIF of its own, and draws it onto the canvas.
bool drawGifFrame(std::span<const std::uint8_t> d, const GifLayout& g, const GifFrameRecord& f, Image& canvas) {
    if (!f.complete) return false;
    // Joins the shared header, this frame's bytes and a trailer into a small GIF. giflib thus sees
    // neither the other frames nor any damage in them.
    std::vector<std::uint8_t> one(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(g.headerEnd));
    one.insert(one.end(), d.begin() + static_cast<std::ptrdiff_t>(f.begin), d.begin() + static_cast<std::ptrdiff_t>(f.end));
    one.push_back(0x3B);
    MemoryReader reader{&one};
    int err = 0;
    // Declared after `reader` and `one`, so it is closed before they go away.
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, gifRead, &err));
    if (!gif || DGifSlurp(gif.get()) != GIF_OK || gif->ImageCount < 1) return false;
    const SavedImage& img = gif->SavedImages[0];
    // A frame's own colour table takes precedence over the global one.
    const ColorMapObject* map = img.ImageDesc.ColorMap ? img.ImageDesc.ColorMap : gif->SColorMap;
    if (!map || !img.RasterBits) return false;
    const int left = img.ImageDesc.Left, top = img.ImageDesc.Top;
    const int w = img.ImageDesc.Width, h = img.ImageDesc.Height;
    for (int y = 0; y < h; ++y) {
        const int cy = top + y;
        // A frame may reach beyond the logical screen; what lies outside is dropped row by row and
        // pixel by pixel.
        if (cy < 0 || cy >= canvas.pixelHeight()) continue;
        for (int x = 0; x < w; ++x) {
            const int cx = left + x;
            if (cx < 0 || cx >= canvas.pixelWidth()) continue;
            const int index = img.RasterBits[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)];
            // Transparent pixels leave the canvas as earlier frames painted it. Indices past the
            // colour table are passed over, which keeps the lookup below in range.
            if ((f.transparent && index == f.transparentIndex) || index >= map->ColorCount) continue;
            const GifColorType c = map->Colors[index];
            canvas.setPixel(cx, cy, {c.Red, c.Green, c.Blue, 255});
        }
    }
    return true;
}

struct GifFrameBox {
    int left, top, width, height;
};

std::optional<GifFrameBox> frameBox(std::span<const std::uint8_t> d, const GifFrameRecord& f) {
    // The frame's position and size are four 16-bit values right behind the one-byte marker, which
    // makes 9 bytes.
    if (f.begin + 9 > d.size()) return std::nullopt;
    const std::uint8_t* p = d.data() + f.begin + 1;
    return GifFrameBox{p[0] | p[1] << 8, p[2] | p[3] << 8, p[4] | p[5] << 8, p[6] | p[7] << 8};
}

// Every frame composed onto the logical screen with the frames' disposal methods; with
// `firstOnly`, just frame 0 (none when it is broken), without logging.
std::vector<ImagePtr> gifFrames(std::span<const std::uint8_t> data, bool firstOnly) {
    std::vector<ImagePtr> out;
    auto layout = scanGif(data);
    if (!layout || tooLarge(static_cast<std::uint64_t>(layout->width), static_cast<std::uint64_t>(layout->height)))
        return out;
    Image canvas(layout->width, layout->height);
    std::optional<Image> saved;  // for "restore to previous"
    std::optional<GifFrameBox> clear;  // for "restore to background"
    for (std::size_t i = 0; i < layout->frames.size() && !(firstOnly && i > 0); ++i) {
        const GifFrameRecord& f = layout->frames[i];
        // A frame's disposal is carried out just before the next one is drawn, since the stored
        // picture of that frame must still show it. The area becomes transparent, not the GIF's
        // background colour.
        if (clear) {
            for (int y = std::max(0, clear->top); y < std::min(canvas.pixelHeight(), clear->top + clear->height); ++y)
                for (int x = std::max(0, clear->left); x < std::min(canvas.pixelWidth(), clear->left + clear->width); ++x)
                    canvas.setPixel(x, y, {0, 0, 0, 0});
            clear.reset();
        }
        if (saved) {
            canvas = std::move(*saved);
            saved.reset();
        }
        // The copy of the whole canvas is made only for the disposal method that needs it back
        // later.
        Image before = f.disposal == 3 ? canvas : Image(0, 0);
        if (!drawGifFrame(data, *layout, f, canvas)) {
            if (!firstOnly) log("[ERROR]Failed to load image frame: " + std::to_string(i));
            if (f.disposal == 3) canvas = std::move(before);
            // A broken frame adds no picture, so positions in the result can fall behind the frame
            // numbers in the log.
            continue;
        }
        // A copy, because the canvas goes on changing with later frames.
        out.push_back(std::make_shared<Image>(canvas));
        if (f.disposal == 2) clear = frameBox(data, f);
        if (f.disposal == 3) saved = std::move(before);
    }
    return out;
}

// ---- Decoding dispatch

struct Decoded {
    Image image;
    int exifOrientation = 1;
};

// Only the JPEG decoder makes use of `reduction`; PNG and GIF come back at full size, and callers
// that need less have to resize. Likewise only JPEG data is searched for an EXIF orientation, and
// 1 stands for none found.
std::optional<Decoded> decode(std::span<const std::uint8_t> data, Reduction reduction) {
    switch (sniff(data)) {
        case Format::Jpeg: {
            auto img = decodeJpeg(data, reduction);
            if (!img) return std::nullopt;
            return Decoded{std::move(*img), ExifOrientation::fromJpeg(data).value_or(1)};
        }
        case Format::Png: {
            auto img = decodePng(data);
            if (!img) return std::nullopt;
            return Decoded{std::move(*img), 1};
        }
        case Format::Gif: {
            auto frames = gifFrames(data, true);
            if (frames.empty()) return std::nullopt;
            return Decoded{*frames.front(), 1};
        }
        case Format::Unknown: break;
    }
    return std::nullopt;
}

ImagePtr shared(Image img) { return std::make_shared<Image>(std::move(img)); }

// Turns the empty result of raster::render() into the null pointer that the public functions
// return.
ImagePtr render(const PipelineImage& p) {
    auto img = raster::render(p);
    return img ? shared(std::move(*img)) : nullptr;
}

// The transform that shows a bitmap stored with `o` upright, in the renderer's plane.
AffineTransform toUpTransform(ImageOrientation o) {
    const auto id = AffineTransform::identity();
    switch (o) {
        case ImageOrientation::Down: return id.rotated(kPi);
        case ImageOrientation::Left: return id.rotated(kPi / 2);
        case ImageOrientation::Right: return id.rotated(-kPi / 2);
        case ImageOrientation::UpMirrored: return id.scaled(-1, 1);
        case ImageOrientation::DownMirrored: return id.scaled(1, -1);
        // The step added last acts first, so the picture is mirrored left to right and then turned
        // a quarter counter-clockwise. Exchanging the two calls would give RightMirrored instead.
        case ImageOrientation::LeftMirrored: return id.rotated(kPi / 2).scaled(-1, 1);
        case ImageOrientation::RightMirrored: return id.rotated(-kPi / 2).scaled(-1, 1);
        case ImageOrientation::Up:
        default: return id;
    }
}

bool knownOrientation(ImageOrientation o) {
    const int v = static_cast<int>(o);
    return v >= 0 && v <= 7;
}

std::vector<std::uint8_t> withSegments(std::vector<std::uint8_t> jpeg, const ImageProperties& props) {
    std::vector<std::uint8_t> segments;
    auto addSegment = [&](std::uint8_t marker, const std::vector<std::uint8_t>& payload) {
        // The two-byte length field counts itself, so 65533 bytes of payload is the most a segment
        // can hold. Longer entries are left out, not split.
        if (payload.size() + 2 > 0xFFFF) return;
        const std::size_t len = payload.size() + 2;
        // The length is written high byte first: a payload of 32 bytes gives 00 22.
        segments.insert(segments.end(), {0xFF, marker, static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)});
        segments.insert(segments.end(), payload.begin(), payload.end());
    };
    if (props.orientation) {
        std::vector<std::uint8_t> app1 = {'E', 'x', 'i', 'f', 0, 0};
        const auto tiff = ExifOrientation::tiffBlock(*props.orientation);
        app1.insert(app1.end(), tiff.begin(), tiff.end());
        addSegment(0xE1, app1);
    }
    for (const auto& [key, value] : props.text) {
        std::string line = key + ": " + value;
        addSegment(0xFE, std::vector<std::uint8_t>(line.begin(), line.end()));
    }
    if (segments.empty() || jpeg.size() < 2) return jpeg;
    // Right after SOI, or after a JFIF APP0 that must stay first.
    std::size_t at = 2;
    // The APP0 length counts from its own first byte at offset 4, so a length of 16 puts the new
    // segments at offset 20.
    if (jpeg.size() > 6 && jpeg[2] == 0xFF && jpeg[3] == 0xE0) at = 4 + (static_cast<std::size_t>(jpeg[4]) << 8 | jpeg[5]);
    // A length that points past the end is ignored, and the segments go right after SOI.
    if (at > jpeg.size()) at = 2;
    jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(at), segments.begin(), segments.end());
    return jpeg;
}

bool writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // The foundation calls give a result that tests true on failure, hence the negation here and
    // the clear() in readAll().
    return !platform::foundation::writeFileAtomically(path, std::span<const std::uint8_t>(bytes));
}

// An unreadable file gives an empty vector, which sniff() reports as Unknown, so callers treat a
// missing file like an unknown format.
std::vector<std::uint8_t> readAll(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    if (platform::foundation::readWholeFile(path, bytes)) bytes.clear();
    return bytes;
}

}  // namespace

ImagePtr ImageUtils::loadImageFromFile(const std::string& path, ImageOrientation orientation) {
    const auto bytes = readAll(path);
    // The integer part of the version is compared, as the system's own check does.
    const bool half = std::floor(DeviceFacts::current().foundationVersion) > kSubsamplingFoundationVersion;
    // Because of the floor, version 1144.9 still decodes in full and 1145 is the first to be
    // halved.
    auto decoded = decode(bytes, Reduction{0, half});
    if (!decoded) return nullptr;
    Image img = std::move(decoded->image);
    // Only JPEG data is halved while decoding, so other formats are resampled here. Odd sides
    // round up, 101 to 51, as TurboJPEG's own scaling does.
    if (half && sniff(bytes) != Format::Jpeg)
        img = raster::resized(img, (img.pixelWidth() + 1) / 2, (img.pixelHeight() + 1) / 2);
    // The caller's orientation is attached as a label: no pixel is turned, and one found in the
    // file's EXIF data is not used.
    return std::make_shared<Image>(img.pixelWidth(), img.pixelHeight(), std::move(img.rgba()), 1, orientation);
}

ImagePtr ImageUtils::resizeImageFromFile(const std::string& path, int maxSize) {
    return resizeImageFromData(readAll(path), maxSize);
}

ImagePtr ImageUtils::resizeImageFromData(std::span<const std::uint8_t> data, int maxSize) {
    if (sniff(data) == Format::Unknown) {
        log("Image source is NULL.");
        return nullptr;
    }
    // A size of zero or less takes the same way out as data that fails to decode. Otherwise a JPEG
    // is first reduced cheaply to no less than `maxSize`: 4000 × 3000 with a limit of 900 is
    // decoded at 1000 × 750 and then resampled to 900 × 675.
    auto decoded = maxSize > 0 ? decode(data, Reduction{maxSize, false}) : std::nullopt;
    if (!decoded) {
        log("Resize image is failed from image source.");
        return nullptr;
    }
    const auto o = ExifOrientation::toImageOrientation(decoded->exifOrientation);
    const Image& img = decoded->image;
    const int w = img.pixelWidth(), h = img.pixelHeight();
    const int longer = std::max(w, h);
    Image out = img;
    // Pictures within the limit keep their size; nothing is enlarged.
    if (longer > maxSize) {
        const double f = static_cast<double>(maxSize) / longer;
        // A very long, thin picture could round to a side of 0, and resized() would then return an
        // empty bitmap.
        const int nw = std::max(1, static_cast<int>(std::lround(w * f)));
        const int nh = std::max(1, static_cast<int>(std::lround(h * f)));
        out = raster::resized(img, nw, nh);
    }
    // Turning comes last, when there are fewer pixels to move. The limit is on the longer side, so
    // exchanging width and height does not break it.
    if (o != ImageOrientation::Up) out = raster::upright(out, o);
    return shared(std::move(out));
}

ImagePtr ImageUtils::resizeImageFromUIImage(const ImagePtr& image, Size maxSize) {
    if (!image) return nullptr;
    const Size s = image->size();
    // The smaller ratio wins, so both sides fit: 400 × 300 into 100 × 100 gives 0.25 and a picture
    // of 100 × 75.
    float factor = std::min(static_cast<float>(maxSize.width) / static_cast<float>(s.width),
                            static_cast<float>(maxSize.height) / static_cast<float>(s.height));
    // Written as a negation so that NaN, which 0 / 0 gives, is turned down too.
    if (!(factor > 0)) return nullptr;
    factor = std::min(factor, 1.0f);
    // The size above is that of the upright picture, so the turn is included here. The scale is
    // the same on both axes and may therefore act before it.
    const AffineTransform t = toUpTransform(image->orientation()).scaled(factor, factor);
    return render(PipelineImage(image).transformed(t));
}

ImagePtr ImageUtils::resizeAndSquareImage(const ImagePtr& image, int side) {
    if (!image || side <= 0) return nullptr;
    const Size s = image->size();
    const float w = static_cast<float>(s.width), h = static_cast<float>(s.height), fs = static_cast<float>(side);
    // When either side is shorter than `side`, the largest centred square is cut out without
    // scaling, so the result is smaller than asked: 300 × 100 with side 200 gives the 100 × 100
    // square at x = 100.
    if (w < fs || h < fs) {
        const float m = std::trunc(std::min(w, h));
        const Rect square{{std::round((w - m) * 0.5f), std::round((h - m) * 0.5f)}, {m, m}};
        return render(PipelineImage(image).cropped(square));
    }
    // The larger ratio makes the picture cover the square: 1000 × 500 with side 200 is scaled by
    // 0.4 to 400 × 200, and the middle 200 columns are kept.
    const float factor = std::max(fs / w, fs / h);
    ImagePtr scaled = resizeImageFromUIImage(image, {w * factor, h * factor});
    if (!scaled) return nullptr;
    const Size r = scaled->size();
    const Rect square{{std::round((r.width - side) * 0.5), std::round((r.height - side) * 0.5)},
                      {static_cast<double>(side), static_cast<double>(side)}};
    return render(PipelineImage(scaled).cropped(square));
}

ImagePtr ImageUtils::rotateImage(const ImagePtr& image, double degrees) {
    if (!image) return nullptr;
    // Positive degrees turn counter-clockwise. The result grows to the bounding box and its
    // corners are transparent: 100 × 100 turned by 45 gives 141 × 141.
    return render(PipelineImage(image).transformed(AffineTransform::rotation(degrees * kPi / 180)));
}

ImagePtr ImageUtils::rotateImage(const ImagePtr& image, ImageOrientation orientation) {
    if (!image) return nullptr;
    // Each turn undoes the matching upright turn; mirroring undoes itself.
    const auto id = AffineTransform::identity();
    AffineTransform t = id;
    switch (orientation) {
        case ImageOrientation::Down: t = id.rotated(kPi); break;
        case ImageOrientation::Left: t = id.rotated(-kPi / 2); break;
        case ImageOrientation::Right: t = id.rotated(kPi / 2); break;
        case ImageOrientation::UpMirrored: t = id.scaled(-1, 1); break;
        case ImageOrientation::DownMirrored: t = id.scaled(1, -1); break;
        // The turn is added last and so acts before the mirroring, the reverse of the order in
        // toUpTransform(). That reversal is what makes the two cancel out.
        case ImageOrientation::LeftMirrored: t = id.scaled(-1, 1).rotated(-kPi / 2); break;
        case ImageOrientation::RightMirrored: t = id.scaled(-1, 1).rotated(kPi / 2); break;
        default: break;
    }
    return render(PipelineImage(image).transformed(t));
}

ImagePtr ImageUtils::rotateImageToUp(const ImagePtr& image, ImageOrientation orientation) {
    // Hands back the same object without rendering; a null image passes through here as null as
    // well.
    if (orientation == ImageOrientation::Up) return image;
    if (!image) return nullptr;
    const AffineTransform t = knownOrientation(orientation) ? toUpTransform(orientation) : AffineTransform::identity();
    return render(PipelineImage(image).transformed(t));
}

ImagePtr ImageUtils::cropImage(const ImagePtr& image, Rect cropRect) {
    if (!image) return nullptr;
    const float height = static_cast<float>(image->size().height);
    const float x = static_cast<float>(cropRect.origin.x), y = static_cast<float>(cropRect.origin.y);
    const float w = static_cast<float>(cropRect.size.width), h = static_cast<float>(cropRect.size.height);
    // The crop rectangle counts from the top, the plane from the bottom: in a picture 100 high, y
    // = 10 with height 30 starts at 60.
    const float fromBottom = height - y - h;
    // The origin rounds up and the size down, so no partly covered pixel gets in. Parts beyond the
    // far edges are cut off by extent() when rendering.
    const Rect r{{std::ceil(std::max(x, 0.0f)), std::ceil(std::max(fromBottom, 0.0f))}, {std::floor(w), std::floor(h)}};
    return render(PipelineImage(image).cropped(r));
}

bool ImageUtils::isPNGFile(std::optional<std::string_view> fileName) {
    if (!fileName) return false;
    std::string_view name = *fileName;
    // Drops the folders first, so that a dot in a folder's name is not taken for an extension.
    if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    const auto dot = name.rfind('.');
    // A name that only starts with a dot, such as ".png", counts as having no extension.
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view ext = name.substr(dot + 1);
    if (ext.size() != 3) return false;
    // std::tolower is undefined for negative values, which a plain char can hold, hence the casts.
    return std::tolower(static_cast<unsigned char>(ext[0])) == 'p' &&
           std::tolower(static_cast<unsigned char>(ext[1])) == 'n' &&
           std::tolower(static_cast<unsigned char>(ext[2])) == 'g';
}

std::optional<std::vector<std::uint8_t>> ImageUtils::jpegData(const Image& image, const ImageProperties* metadata) {
    if (image.pixelWidth() <= 0 || image.pixelHeight() <= 0) return std::nullopt;
    TurboHandle tj(tjInitCompress());
    if (!tj.handle) return std::nullopt;
    // Starting from null lets TurboJPEG allocate the buffer, which must then go back through
    // tjFree().
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    // Premultiplied colour is the picture over black, which is what a format without alpha shows.
    const int rc = tjCompress2(tj.handle, image.rgba().data(), image.pixelWidth(), 0, image.pixelHeight(), TJPF_RGBX,
                               &buf, &size, TJSAMP_420, 75, 0);
    if (rc != 0 || !buf) {
        if (buf) tjFree(buf);
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(buf, buf + size);
    tjFree(buf);
    // Metadata is spliced into the finished stream, so it has no effect on the compressed picture.
    if (metadata) bytes = withSegments(std::move(bytes), *metadata);
    return bytes;
}

std::optional<std::vector<std::uint8_t>> ImageUtils::pngData(const Image& image, const ImageProperties* metadata) {
    if (image.pixelWidth() <= 0 || image.pixelHeight() <= 0) return std::nullopt;
    // PNG stores colour that is not multiplied by alpha. The row pointers below point into this
    // copy, so it must not be resized before writing.
    std::vector<std::uint8_t> straight = unpremultiplied(image);
    std::vector<png_bytep> rows(static_cast<std::size_t>(image.pixelHeight()));
    for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = straight.data() + y * image.rowBytes();
    std::vector<std::string> keys, values;
    std::vector<png_text> texts;
    std::vector<std::uint8_t> exif;
    if (metadata) {
        for (const auto& [k, v] : metadata->text) {
            if (!isPngKeyword(k)) continue;  // libpng would refuse the whole file
            keys.push_back(k);
            values.push_back(v);
        }
        // The pointers are taken in a second loop, once `keys` and `values` have stopped growing.
        // Adding to a vector can move its strings, and short ones carry their characters with
        // them.
        for (std::size_t i = 0; i < keys.size(); ++i) {
            png_text t{};
            t.compression = PNG_ITXT_COMPRESSION_NONE;  // UTF-8 text
            t.key = keys[i].data();
            t.text = values[i].data();
            t.itxt_length = values[i].size();
            texts.push_back(t);
        }
        if (metadata->orientation) exif = ExifOrientation::tiffBlock(*metadata->orientation);
    }
    std::vector<std::uint8_t> out;
    // The vectors live in this frame and only raw pointers go to writePng(), because a longjmp
    // there would skip destructors. Null tells it to leave out the text or EXIF part.
    if (!writePng(image.pixelWidth(), image.pixelHeight(), rows.data(), texts.empty() ? nullptr : texts.data(),
                  static_cast<int>(texts.size()), exif.empty() ? nullptr : exif.data(),
                  static_cast<png_uint_32>(exif.size()), &out))
        return std::nullopt;
    return out;
}

bool ImageUtils::saveImage(const ImagePtr& image, const std::string& path) {
    if (!image) return false;
    // This overload writes JPEG whatever the extension of `path`; the one with metadata looks at
    // the extension.
    auto bytes = jpegData(*image);
    return bytes && writeBytes(path, *bytes);
}

bool ImageUtils::saveImage(const ImagePtr& image, const std::string& path, const ImageProperties& metadata) {
    if (!image) return false;
    auto bytes = isPNGFile(path) ? pngData(*image, &metadata) : jpegData(*image, &metadata);
    return bytes && writeBytes(path, *bytes);
}

ImagePtr ImageUtils::outputUIImageFromCIImage(const PipelineImage& image) { return render(image); }

std::optional<PixelBuffer> ImageUtils::pixelBufferFromCGImage(const ImagePtr& image, Size size) {
    const double fw = std::trunc(size.width), fh = std::trunc(size.height);
    // The negated test also catches NaN, and it comes before the casts, which need a value in
    // range.
    if (!(fw >= 1 && fh >= 1) || tooLarge(static_cast<std::uint64_t>(fw), static_cast<std::uint64_t>(fh))) {
        log("[ERROR]Failed to CVPixelBufferCreate");
        return std::nullopt;
    }
    if (!image || image->pixelWidth() == 0 || image->pixelHeight() == 0) return std::nullopt;
    PixelBuffer buf;
    buf.width = static_cast<int>(fw);
    buf.height = static_cast<int>(fh);
    buf.bytesPerRow = static_cast<std::size_t>(buf.width) * 4;
    buf.data.assign(buf.bytesPerRow * static_cast<std::size_t>(buf.height), 0);
    // Each pixel is alpha, red, green, blue. Setting only the alpha makes the background opaque
    // black.
    for (std::size_t i = 0; i < buf.data.size(); i += 4) buf.data[i] = 255;
    // The drawing origin is the bottom left: the image's last row lands on the buffer's last row.
    const int iw = image->pixelWidth(), ih = image->pixelHeight();
    const int cols = std::min(iw, buf.width);
    for (int r = 0; r < ih; ++r) {
        // The picture is not scaled: in a buffer 100 high, a picture of 60 rows starts at row 40,
        // and one of 150 rows loses its top 50.
        const int y = buf.height - ih + r;
        if (y < 0 || y >= buf.height) continue;
        const std::uint8_t* src = image->row(r);
        std::uint8_t* dst = buf.data.data() + static_cast<std::size_t>(y) * buf.bytesPerRow;
        for (int x = 0; x < cols; ++x) {
            // The picture's alpha is left out: premultiplied colour over the black background is
            // already the blended result.
            dst[x * 4 + 1] = src[x * 4];
            dst[x * 4 + 2] = src[x * 4 + 1];
            dst[x * 4 + 3] = src[x * 4 + 2];
        }
    }
    return buf;
}

bool ImageUtils::saveImages(const std::vector<ImagePtr>& images, const std::string& path, Size frameSize,
                            int framesPerSecond, std::function<void()> completion) {
    log("[DEBUG]Start building video from images.");
    MovieWriter::Settings settings;
    settings.width = static_cast<int>(std::trunc(frameSize.width));
    settings.height = static_cast<int>(std::trunc(frameSize.height));
    settings.framesPerSecond = framesPerSecond;
    MovieWriter::Stage failed{};
    std::string error;
    auto writer = MovieWriter::create(path, settings, failed, error);
    // Returning from here does not call `completion`; it is posted only after a writer has been
    // created and finished.
    if (!writer) {
        switch (failed) {
            case MovieWriter::Stage::Writer: log("[ERROR]Failed to create AVAssetWriter"); break;
            case MovieWriter::Stage::Input: log("[ERROR]Failed to create AVAssetWriterInput"); break;
            case MovieWriter::Stage::Adaptor: log("[ERROR]Failed to create AVAssetWriterInputPixelBufferAdaptor"); break;
            case MovieWriter::Stage::AddInput: log("[ERROR]Failed in [videoWriter canAddInput:videoWriterInput]"); break;
        }
        return false;
    }
    constexpr int kAttempts = 30;
    int counter = 0;
    for (const ImagePtr& image : images) {
        auto buffer = pixelBufferFromCGImage(image, frameSize);
        if (!buffer) {
            log("[ERROR]Failed to create pixel buffer");
            continue;  // takes no presentation time
        }
        bool appended = false;
        int attempt = 0;
        // Each try that finds the writer not ready waits 100 ms, so an image can hold up the
        // caller for about 3 s. A failed append is tried again without a pause.
        while (!appended && attempt < kAttempts) {
            MovieWriter::Error why;
            switch (writer->append(*buffer, counter, why)) {
                case MovieWriter::Append::Done: appended = true; break;
                case MovieWriter::Append::NotReady:
                    std::printf("adaptor not ready %d, %d\n", counter, attempt);
                    // A failed drain is kept by the writer and reported by the next append.
                    writer->drain(why);
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    break;
                case MovieWriter::Append::Failed:
                    log("Unresolved error " + why.description + "," + why.details + ".");
                    break;
            }
            ++attempt;
        }
        if (!appended) std::printf("error appending image %d times %d\n, with error.", counter, attempt);
        // Counts up even when the image could not be appended, so the images after it keep their
        // places in time.
        ++counter;
    }
    MovieWriter::Error finishError;
    const bool ok = writer->finish(finishError);
    // Lets go of the writer before the completion is posted, so the block does not run while it
    // still exists.
    writer.reset();
    if (ok)
        log("[DEBUG]Export Video done.");
    else
        log("[ERROR]Failed to finish video: " + finishError.description + ", " + finishError.details);
    // Posted after a failed finish as well. It runs on the main queue, so it may come after this
    // function has returned.
    if (completion) GCD::doInForeground(std::move(completion));
    return ok;
}

std::vector<ImagePtr> ImageUtils::imagesFromGif(const std::string& path) {
    const auto bytes = readAll(path);
    // An unreadable file or one that is not a GIF gives an empty list; broken frames are logged
    // and left out.
    return gifFrames(bytes, false);
}

ImagePtr ImageUtils::imageWithContentsOfFile(const std::string& path) {
    const auto bytes = readAll(path);
    auto decoded = decode(bytes, Reduction{});
    if (!decoded) return nullptr;
    Image& img = decoded->image;
    // The pixels stay as stored and the EXIF orientation is only recorded, whereas
    // resizeImageFromData() turns the pixels themselves.
    return std::make_shared<Image>(img.pixelWidth(), img.pixelHeight(), std::move(img.rgba()), 1,
                                   ExifOrientation::toImageOrientation(decoded->exifOrientation));
}

}  // namespace bh
