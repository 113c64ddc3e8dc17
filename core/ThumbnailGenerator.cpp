/*
 * Makes small preview images of pictures, movies and camera raw files and saves them in a folder.
 * A generator first builds its target paths with previewPath, then gets pixels from ImageUtils,
 * FFmpeg or LibRaw, and saves the result through ImageUtils. genThumbnailForImage and
 * genThumbnailForRaw treat the screen preview as a cache that feeds the thumbnail, and rebuild it
 * when it does not decode. The movie path demuxes, decodes one frame, converts it to RGBA and
 * turns it upright, without looking for an earlier preview. A failing step returns early and tells
 * the caller nothing, so one preview can exist without the other.
 */
#include "core/ThumbnailGenerator.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libraw/libraw.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include "core/DeviceFacts.hpp"
#include "core/FileService.hpp"
#include "core/ImageUtils.hpp"
#include "core/PathSafety.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/log/Log.hpp"

namespace bh {
namespace {

constexpr int kScreenMaxPixels = 480;
constexpr double kThumbPoints = 90;

// In pixels, not points: a screen scale of 2 gives 90 * 2 = 180.
double thumbSide() { return kThumbPoints * DeviceFacts::current().screenScale; }

// Trailing slashes go first, so "/a/b/" gives "b". The path "/" gives an empty name, and a path
// without a slash comes back whole.
std::string lastComponent(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// "<kind>_<name>.jpg" in the folder; none for a name that is not a single plain file name, so
// that a name from a server can never point the preview elsewhere.
std::optional<std::string> previewPath(const std::string& folder, const char* kind, const std::string& name) {
    auto file = FileService::previewImageName(kind, name);
    return file ? PathSafety::appendFileName(folder, *file) : std::nullopt;
}

// stat follows links, so a link to a regular file counts as one.
bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// True for anything at the path, folders included. A dangling link or a path that may not be
// searched reads as absent.
bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The answer comes from is_directory, because create_directories returns false for a folder that
// was already there.
bool ensureFolder(const std::string& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return std::filesystem::is_directory(folder, ec);
}

// A shared advisory lock on the file while it is read, so writers that lock it finish first.
class CoordinatedRead {
public:
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; it does not affect
    // flock, which still waits for an exclusive holder. The lock is best effort: when the open or
    // the flock fails, the caller reads on without it.
    explicit CoordinatedRead(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
        if (fd_ >= 0) (void)::flock(fd_, LOCK_SH);
    }
    ~CoordinatedRead() {
        // Closing the descriptor also releases the lock, so the lock lasts exactly as long as the
        // object.
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time, perhaps after the number had been
    // reused.
    CoordinatedRead(const CoordinatedRead&) = delete;
    CoordinatedRead& operator=(const CoordinatedRead&) = delete;

private:
    int fd_;
};

// ---- First movie frame (FFmpeg)

struct InputCloser {
    // Closes the input file as well as freeing the context. FFmpeg's free functions want the
    // address of the pointer in order to null it; here that is only the local copy.
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScalerFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// Reading stops after this many packets without a picture: a file that never gives one is not a movie.
constexpr int kMaxPackets = 2000;

// Feeds packets until the decoder gives its first picture. One packet is often not enough, since
// decoders may hold frames back to reorder them.
std::unique_ptr<AVFrame, FrameFree> decodeFirstFrame(AVFormatContext* format, int streamIndex, AVCodecContext* codec) {
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!frame || !packet) return nullptr;
    // Packets of other streams count towards the limit too, because `continue` still advances n.
    for (int n = 0; n < kMaxPackets; ++n) {
        const int rc = av_read_frame(format, packet.get());
        if (rc < 0) {
            // A read error is handled like the end of the file. The null packet switches the
            // decoder to draining, so a short movie whose only picture is still delayed inside the
            // decoder yields it below.
            avcodec_send_packet(codec, nullptr);  // end of file: take what the decoder still holds
        } else if (packet->stream_index != streamIndex) {
            av_packet_unref(packet.get());
            continue;
        } else {
            avcodec_send_packet(codec, packet.get());
            // av_read_frame hands over a reference that must be released before the packet is
            // reused. The decoder keeps its own reference if it needs the data longer.
            av_packet_unref(packet.get());
        }
        const int got = avcodec_receive_frame(codec, frame.get());
        if (got == 0) return frame;
        // EAGAIN asks for more input, so the loop goes on, but after the end of the file there is
        // none to give. Other codes are decoding failures.
        if (rc < 0 || (got != AVERROR(EAGAIN))) return nullptr;
    }
    return nullptr;
}

// The display matrix's turn as the orientation that shows the frame upright.
ImageOrientation displayTurn(const AVStream* stream) {
    size_t size = 0;
    const std::uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // A stream without a complete 3x3 matrix is taken as already upright.
    if (!matrix || size < 9 * sizeof(std::int32_t)) return ImageOrientation::Up;
    std::array<std::int32_t, 9> m{};
    // Side data is a plain byte buffer, so it is copied rather than read through an int32 pointer.
    std::memcpy(m.data(), matrix, sizeof(std::int32_t) * 9);
    const double ccw = av_display_rotation_get(m.data());
    // FFmpeg returns NaN for a matrix that has no rotation, and lround has no defined result for
    // that.
    if (std::isnan(ccw)) return ImageOrientation::Up;
    // The matrix turns the frame counter-clockwise by `ccw`; showing it needs the opposite turn.
    long clockwise = std::lround(-ccw / 90.0) % 4;
    // % keeps the sign, so negative turns are moved into 0..3. A `ccw` of 90 gives -1, then 3,
    // which is Left; -90 gives 1, which is Right; 180 gives -2, then 2, which is Down. Angles in
    // between were rounded to the nearest quarter turn.
    if (clockwise < 0) clockwise += 4;
    switch (clockwise) {
        case 1: return ImageOrientation::Right;
        case 2: return ImageOrientation::Down;
        case 3: return ImageOrientation::Left;
        default: return ImageOrientation::Up;
    }
}

// Returns the frame at its full decoded size, or null as soon as a stage fails. The owners are
// declared in order of use, so the scaler, frame and codec are released before the format context.
ImagePtr movieFrame(const std::string& path) {
    static std::once_flag quiet;
    // The log level is global to FFmpeg, so it is set once per process instead of on each call.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
    AVFormatContext* raw = nullptr;
    // "file:" makes FFmpeg take the rest as a local path; without it a name such as "a:b.mov"
    // could be read as a protocol. On failure FFmpeg frees the context itself, so ownership is
    // taken only afterwards.
    if (avformat_open_input(&raw, ("file:" + path).c_str(), nullptr, nullptr) < 0) return nullptr;
    std::unique_ptr<AVFormatContext, InputCloser> format(raw);
    // Reads ahead to fill in stream parameters that some containers leave out of their header.
    // FFmpeg buffers those packets and returns them again, so the first frame is not lost.
    if (avformat_find_stream_info(format.get(), nullptr) < 0) return nullptr;
    const AVCodec* decoder = nullptr;
    const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (index < 0 || !decoder) return nullptr;
    const AVStream* stream = format->streams[index];
    std::unique_ptr<AVCodecContext, CodecFree> codec(avcodec_alloc_context3(decoder));
    if (!codec || avcodec_parameters_to_context(codec.get(), stream->codecpar) < 0) return nullptr;
    if (avcodec_open2(codec.get(), decoder, nullptr) < 0) return nullptr;
    auto frame = decodeFirstFrame(format.get(), index, codec.get());
    if (!frame || frame->width <= 0 || frame->height <= 0) return nullptr;
    // Source and target sizes are equal, so only the pixel format changes. The format is taken
    // from the decoded frame itself.
    std::unique_ptr<SwsContext, ScalerFree> scaler(
        sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width,
                       frame->height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler) return nullptr;
    Image img(frame->width, frame->height);
    std::uint8_t* planes[1] = {img.rgba().data()};
    const int strides[1] = {static_cast<int>(img.rowBytes())};
    sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
    // Turned after the conversion, so the rotation deals with RGBA alone, whatever format the
    // decoder produced.
    const ImageOrientation turn = displayTurn(stream);
    if (turn != ImageOrientation::Up) img = raster::upright(img, turn);
    return std::make_shared<Image>(std::move(img));
}

// ---- The video mark

// Source-over of a premultiplied image onto `dst` at (x, y).
void drawOver(Image& dst, const Image& src, int x, int y) {
    // Rows and columns outside `dst` are skipped, so an overhanging image is clipped: at y = -2
    // its first two rows are not drawn.
    for (int r = 0; r < src.pixelHeight(); ++r) {
        const int dy = y + r;
        if (dy < 0 || dy >= dst.pixelHeight()) continue;
        const std::uint8_t* s = src.row(r);
        std::uint8_t* d = dst.row(dy);
        for (int c = 0; c < src.pixelWidth(); ++c) {
            const int dx = x + c;
            if (dx < 0 || dx >= dst.pixelWidth()) continue;
            const std::uint8_t* sp = s + static_cast<std::size_t>(c) * 4;
            std::uint8_t* dp = d + static_cast<std::size_t>(dx) * 4;
            // Adding 127 rounds the division. A source value of 100 with alpha 128 over 200 gives
            // inv 127, (200 * 127 + 127) / 255 = 100, and a sum of 200. The sum stays within 255
            // only because premultiplied values do not exceed their alpha.
            const unsigned inv = 255u - sp[3];
            for (int k = 0; k < 4; ++k) dp[k] = static_cast<std::uint8_t>(sp[k] + (dp[k] * inv + 127) / 255);
        }
    }
}

}  // namespace

void ThumbnailGenerator::genThumbnailForImage(const std::string& path, const std::string& folder) {
    if (path.empty()) return;
    // Held until the function returns, so it covers the decoding below.
    CoordinatedRead coordinated(path);
    if (!ensureFolder(folder)) return;
    const std::string name = lastComponent(path);
    const auto screenPath = previewPath(folder, FileService::kScreen, name);
    const auto thumbPath = previewPath(folder, FileService::kThumb, name);
    if (!screenPath || !thumbPath) return;
    ImagePtr screen;
    if (exists(*screenPath)) {
        // Something else under the preview's name, such as a folder, ends the work; it is neither
        // read nor replaced.
        if (!isRegularFile(*screenPath)) return;
        screen = ImageUtils::imageWithContentsOfFile(*screenPath);
        // A damaged preview would block every later attempt; make it again from the file.
        if (!screen) ::unlink(screenPath->c_str());
    }
    if (!screen) {
        // The thumbnail below comes from this image in memory, so it can still be made when saving
        // the screen preview fails.
        screen = ImageUtils::resizeImageFromFile(path, kScreenMaxPixels);
        if (!screen) return;
        ImageUtils::saveImage(screen, *screenPath);
    }
    const double side = thumbSide();
    if (ImagePtr thumb = ImageUtils::resizeImageFromUIImage(screen, {side, side}))
        ImageUtils::saveImage(thumb, *thumbPath);
}

void ThumbnailGenerator::genSingleThumbnailForImage(const std::string& path, const std::string& folder) {
    if (path.empty()) return;
    CoordinatedRead coordinated(path);
    if (!ensureFolder(folder)) return;
    const auto thumbPath = previewPath(folder, FileService::kThumb, lastComponent(path));
    if (!thumbPath) return;
    // The cast drops the fraction: at a scale of 2.625 the side is 236.25 and becomes 236.
    if (ImagePtr thumb = ImageUtils::resizeImageFromFile(path, static_cast<int>(thumbSide())))
        ImageUtils::saveImage(thumb, *thumbPath);
}

void ThumbnailGenerator::genThumbnailForVideo(const std::string& path, const std::string& folder) {
    if (path.empty() || !ensureFolder(folder)) return;
    const std::string name = lastComponent(path);
    const auto screenPath = previewPath(folder, FileService::kScreen, name);
    const auto thumbPath = previewPath(folder, FileService::kThumb, name);
    if (!screenPath || !thumbPath) return;
    ImagePtr frame = firstFrameOfMovie(path);
    if (!frame) return;
    // Saved at the movie's own frame size; kScreenMaxPixels is not applied here.
    ImageUtils::saveImage(frame, *screenPath);
    const double side = thumbSide();
    ImagePtr small = ImageUtils::resizeImageFromUIImage(frame, {side, side});
    // A failed resize passes through as null, and then no thumbnail is written.
    if (ImagePtr marked = addSymbolOnVideoThumbnail(small)) ImageUtils::saveImage(marked, *thumbPath);
}

void ThumbnailGenerator::genThumbnailForRaw(const std::string& path, const std::string& folder) {
    if (path.empty()) return;
    const std::string name = lastComponent(path);
    const auto screenPath = previewPath(folder, FileService::kScreen, name);
    const auto thumbPath = previewPath(folder, FileService::kThumb, name);
    if (!screenPath || !thumbPath) return;
    // With a screen preview present the raw file is not needed, so the thumbnail can be made even
    // after the raw file has gone.
    if (!exists(*screenPath)) {
        if (!exists(path)) {
            platform::log::system("[ERROR]: Raw File not exist: " + path);
            return;
        }
        RawImageConverter::convertFromRaw(path, *screenPath);
    }
    // The converter's result is not looked at above; whether the preview is now on disk decides.
    if (!exists(*screenPath)) return;
    const int side = static_cast<int>(thumbSide());
    ImagePtr thumb = ImageUtils::resizeImageFromFile(*screenPath, side);
    // The preview is removed only while the raw file is there to rebuild it from, and only one
    // retry is made.
    if (!thumb && isRegularFile(*screenPath) && exists(path)) {
        // A damaged preview would block every later attempt; convert once more.
        ::unlink(screenPath->c_str());
        if (RawImageConverter::convertFromRaw(path, *screenPath))
            thumb = ImageUtils::resizeImageFromFile(*screenPath, side);
    }
    if (thumb) ImageUtils::saveImage(thumb, *thumbPath);
}

void ThumbnailGenerator::genThumbnailForMusic(const std::string&, const std::string&) {}

void ThumbnailGenerator::saveThumbnail(std::span<const std::uint8_t> bytes, const std::string& name,
                                       const std::string& folder) {
    const auto thumbPath = previewPath(folder, FileService::kThumb, name);
    // The name is checked first, so a refused name does not create the folder either.
    if (!thumbPath || !ensureFolder(folder)) return;
    (void)platform::foundation::writeFileAtomically(*thumbPath, bytes);
}

ImagePtr ThumbnailGenerator::addSymbolOnVideoThumbnail(const ImagePtr& image) {
    if (!image) return nullptr;
    // The size is in points, so it is multiplied by the scale: 90 points at scale 2 are 180
    // pixels.
    const Size points = image->size();
    const int w = static_cast<int>(std::lround(points.width * image->scale()));
    const int h = static_cast<int>(std::lround(points.height * image->scale()));
    if (w <= 0 || h <= 0) return nullptr;
    Image canvas = (w == image->pixelWidth() && h == image->pixelHeight()) ? *image : raster::resized(*image, w, h);
    canvas = Image(w, h, std::move(canvas.rgba()));
    // The mark grows with the longer side, from 1 to 3 times 22x12. A 180-pixel side gives factor
    // 2 and a 44x24 mark; 60 pixels stay at 22x12; 400 pixels would be 4.4 and stop at 66x36.
    const double factor = std::clamp(std::max(w / kThumbPoints, h / kThumbPoints), 1.0, 3.0);
    const int markW = static_cast<int>(std::lround(22 * factor)), markH = static_cast<int>(std::lround(12 * factor));
    // If the symbol is missing or unreadable, the image is returned unmarked instead of null, so
    // the movie still gets a thumbnail.
    if (auto symbolPath = platform::foundation::bundle::resourcePath("video_symbol.png")) {
        if (ImagePtr symbol = ImageUtils::imageWithContentsOfFile(*symbolPath)) {
            const Image mark = raster::resized(*symbol, markW, markH);
            drawOver(canvas, mark, 0, h - markH);  // the bottom-left corner
        }
    }
    return std::make_shared<Image>(std::move(canvas));
}

ImagePtr ThumbnailGenerator::firstFrameOfMovie(const std::string& path) {
    if (path.empty()) return nullptr;
    return movieFrame(path);
}

bool RawImageConverter::isSupportedRawImage(std::string_view name) {
    static constexpr std::array<std::string_view, 24> kExtensions = {
        "3fr", "arw", "cr2", "cr3", "crw", "dcr", "dng", "erf", "iiq", "k25", "kdc", "mef",
        "mos", "mrw", "nef", "nrw", "orf", "pef", "raf", "raw", "rw2", "rwl", "sr2", "srw"};
    const auto dot = name.rfind('.');
    // "photo" and "photo." have no extension and are refused, while a bare ".dng" is accepted.
    if (dot == std::string_view::npos || dot + 1 >= name.size()) return false;
    std::string ext(name.substr(dot + 1));
    // A slash after the last dot means that the dot belongs to a folder: "a.b/c" would give "b/c".
    if (ext.find('/') != std::string::npos) return false;
    // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return std::find(kExtensions.begin(), kExtensions.end(), ext) != kExtensions.end();
}

bool RawImageConverter::convertFromRaw(const std::string& rawPath, const std::string& jpgPath) {
    // A LibRaw object is large, so it lives on the heap rather than on a thread's stack.
    auto raw = std::make_unique<LibRaw>();
    if (raw->open_file(rawPath.c_str()) != LIBRAW_SUCCESS) return false;
    // These must be set before dcraw_process, which reads them. half_size makes one pixel of each
    // 2x2 sensor block, so 6000x4000 comes out at about 3000x2000. The 8 output bits are what the
    // copy loop below relies on.
    raw->imgdata.params.half_size = 1;
    raw->imgdata.params.use_camera_wb = 1;
    raw->imgdata.params.output_bps = 8;
    if (raw->unpack() != LIBRAW_SUCCESS || raw->dcraw_process() != LIBRAW_SUCCESS) return false;
    int error = 0;
    libraw_processed_image_t* out = raw->dcraw_make_mem_image(&error);
    if (!out) return false;
    // LibRaw allocated this buffer, so LibRaw's own function has to free it.
    std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> owned(out, LibRaw::dcraw_clear_mem);
    if (out->type != LIBRAW_IMAGE_BITMAP || out->bits != 8 || (out->colors != 3 && out->colors != 1) ||
        out->width == 0 || out->height == 0)
        return false;
    const std::size_t pixels = static_cast<std::size_t>(out->width) * out->height;
    // Keeps the loop from reading past the buffer: 3000x2000 in three colours needs 18,000,000
    // bytes.
    if (out->data_size < pixels * out->colors) return false;
    Image img(out->width, out->height);
    std::uint8_t* dst = img.rgba().data();
    for (std::size_t i = 0; i < pixels; ++i) {
        // Pixels are packed without row padding, so one index runs over the whole image. A single
        // grey value is repeated for red, green and blue.
        const std::uint8_t* s = out->data + i * out->colors;
        dst[i * 4] = s[0];
        dst[i * 4 + 1] = out->colors == 3 ? s[1] : s[0];
        dst[i * 4 + 2] = out->colors == 3 ? s[2] : s[0];
        dst[i * 4 + 3] = 255;
    }
    return ImageUtils::saveImage(std::make_shared<Image>(std::move(img)), jpgPath);
}

std::optional<std::vector<std::uint8_t>> ThumbExtractor::extractThumbnail(std::span<const std::uint8_t>) {
    return std::nullopt;
}

}  // namespace bh
