/*
 * Runs the thumbnail generator on real files in a temporary folder and judges it by what lands on
 * disk: file names, pixel sizes and a few sampled colours. The inputs are built on the fly, as
 * JPEGs from a colour function, a two-frame movie written through FFmpeg and a hand-assembled DNG.
 * Results are read back through ImageUtils, so the tests lean on its decoder as well. Expected
 * thumbnail sizes depend on the process-wide screen scale, which a test pins with a Scale object
 * before it calls the generator.
 */
#include "core/ThumbnailGenerator.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "core/DeviceFacts.hpp"
#include "core/ImageUtils.hpp"
#include "platform/log/Log.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using bh::Image;
using bh::ImagePtr;
using bh::ImageUtils;
using bh::ThumbnailGenerator;
using Pixel = std::array<std::uint8_t, 4>;
using ColorFn = std::function<Pixel(int, int)>;

const Pixel kRed{230, 20, 20, 255};
const Pixel kBlue{20, 20, 230, 255};
const Pixel kGreen{20, 200, 20, 255};

// Pins the screen scale for the current scope by replacing the process-wide device facts with
// default ones that differ in that value. The destructor resets the facts, so a scale does not
// leak into the next test. Two of these must not be nested, because the end of the inner one would
// drop the outer scale too.
class Scale {
public:
    explicit Scale(double scale) {
        bh::DeviceFacts facts;
        facts.screenScale = scale;
        bh::DeviceFacts::setCurrent(facts);
    }
    ~Scale() { bh::DeviceFacts::reset(); }
};

// The colour function is asked once per pixel, so a test can describe a picture by position, such
// as red for x below half the width.
ImagePtr filled(int w, int h, const ColorFn& color) {
    auto img = std::make_shared<Image>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img->setPixel(x, y, color(x, y));
    return img;
}

// The ASSERT returns from this helper alone, so after a failed encoding the calling test carries
// on without the file.
void writeJpeg(const std::string& path, int w, int h, const ColorFn& color) {
    auto bytes = ImageUtils::jpegData(*filled(w, h, color));
    ASSERT_TRUE(bytes);
    bhtest::writeFile(path, std::string(bytes->begin(), bytes->end()));
}

// When no image comes back the size is {0, 0}, which matches no size expected here, so a
// comparison fails instead of dereferencing null.
std::pair<int, int> sizeOf(const std::string& path) {
    ImagePtr img = ImageUtils::imageWithContentsOfFile(path);
    return img ? std::pair{img->pixelWidth(), img->pixelHeight()} : std::pair{0, 0};
}

::testing::AssertionResult near(const Pixel& got, const Pixel& want, int tolerance) {
    // Alpha is left out of the comparison. The subtraction happens in int, so 20 - 230 gives -210
    // and not a wrapped byte. The tolerance is inclusive and absorbs the loss from compression.
    for (std::size_t c = 0; c < 3; ++c)
        if (std::abs(got[c] - want[c]) > tolerance)
            return ::testing::AssertionFailure() << "pixel " << int(got[0]) << "," << int(got[1]) << "," << int(got[2]);
    return ::testing::AssertionSuccess();
}

std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // With an error_code the iterator is simply at its end when the folder cannot be opened, so a
    // missing folder reads as an empty list. A test that cares about the difference has to check
    // for the folder itself.
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    // Directory order is unspecified, and the callers compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

// At scale 2 the thumbnail is 90 × 2 = 180 pixels wide and 180 × 3000 / 4000 = 135 high. Preview
// names keep the source extension and add their own ".jpg" after it.
TEST(ThumbnailGeneratorImage, TwelveMegapixelPhotoOnScaleTwo) {
    Scale scale(2);
    bhtest::TempDir dir;
    const std::string photo = dir.sub("IMG_1.JPG");
    writeJpeg(photo, 4000, 3000, [](int x, int) { return x < 2000 ? kRed : kBlue; });
    const std::string folder = dir.sub("cache/sub");  // made with its parents
    ThumbnailGenerator::genThumbnailForImage(photo, folder);
    EXPECT_EQ(entries(folder), (std::vector<std::string>{"screen_IMG_1.JPG.jpg", "thumb_IMG_1.JPG.jpg"}));
    EXPECT_EQ(sizeOf(folder + "/screen_IMG_1.JPG.jpg"), (std::pair{480, 360}));
    EXPECT_EQ(sizeOf(folder + "/thumb_IMG_1.JPG.jpg"), (std::pair{180, 135}));
    ImagePtr thumb = ImageUtils::imageWithContentsOfFile(folder + "/thumb_IMG_1.JPG.jpg");
    ASSERT_TRUE(thumb);
    // The colour edge falls at column 90 of 180, so columns 20 and 160 lie well clear of the blend
    // that scaling makes there.
    EXPECT_TRUE(near(thumb->pixel(20, 60), kRed, 16));
    EXPECT_TRUE(near(thumb->pixel(160, 60), kBlue, 16));
}

// The photo is undecodable on purpose, so a thumbnail can only come from the 200 × 100 screen
// preview: 180 wide and 180 × 100 / 200 = 90 high. Comparing the bytes before and after shows that
// the preview was not encoded again.
TEST(ThumbnailGeneratorImage, ExistingScreenPreviewIsUsedInsteadOfTheFile) {
    Scale scale(2);
    bhtest::TempDir dir;
    const std::string photo = dir.sub("a.png");
    bhtest::writeFile(photo, "not an image at all");
    const std::string screen = dir.sub("screen_a.png.jpg");
    writeJpeg(screen, 200, 100, [](int, int) { return kGreen; });
    const std::string before = bhtest::readFile(screen);
    ThumbnailGenerator::genThumbnailForImage(photo, dir.path());
    EXPECT_EQ(bhtest::readFile(screen), before);
    EXPECT_EQ(sizeOf(dir.sub("thumb_a.png.jpg")), (std::pair{180, 90}));
}

// A screen preview counts only if it decodes. One that does not is replaced from the photo, and
// both sizes then equal those of a fresh run.
TEST(ThumbnailGeneratorImage, UndecodableScreenPreviewIsMadeAgain) {
    Scale scale(2);
    bhtest::TempDir dir;
    const std::string photo = dir.sub("b.jpg");
    writeJpeg(photo, 1600, 1200, [](int, int) { return kGreen; });
    bhtest::writeFile(dir.sub("screen_b.jpg.jpg"), "half a jpeg");
    ThumbnailGenerator::genThumbnailForImage(photo, dir.path());
    EXPECT_EQ(sizeOf(dir.sub("screen_b.jpg.jpg")), (std::pair{480, 360}));
    EXPECT_EQ(sizeOf(dir.sub("thumb_b.jpg.jpg")), (std::pair{180, 135}));
}

TEST(ThumbnailGeneratorImage, UndecodableFileLeavesNoPreview) {
    bhtest::TempDir dir;
    bhtest::writeFile(dir.sub("c.jpg"), "garbage");
    const std::string folder = dir.sub("previews");
    ThumbnailGenerator::genThumbnailForImage(dir.sub("c.jpg"), folder);
    ThumbnailGenerator::genSingleThumbnailForImage(dir.sub("c.jpg"), folder);
    ThumbnailGenerator::genThumbnailForImage("", folder);
    // The folder is made even though no preview is, and it needs its own check because entries()
    // reports a missing folder as empty too.
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_TRUE(entries(folder).empty());
}

// At scale 1 the width is 90, and 90 × 1200 / 1600 = 67.5 is expected as 68, so the height of a
// still is rounded. The exact listing shows that this entry point writes no screen preview.
TEST(ThumbnailGeneratorImage, SingleThumbnailComesStraightFromTheFile) {
    Scale scale(1);
    bhtest::TempDir dir;
    const std::string photo = dir.sub("d.jpg");
    writeJpeg(photo, 1600, 1200, [](int, int) { return kGreen; });
    ThumbnailGenerator::genSingleThumbnailForImage(photo, dir.sub("out"));
    EXPECT_EQ(entries(dir.sub("out")), std::vector<std::string>{"thumb_d.jpg.jpg"});
    EXPECT_EQ(sizeOf(dir.sub("out/thumb_d.jpg.jpg")), (std::pair{90, 68}));
}

TEST(ThumbnailGeneratorNames, UnsafeNamesWriteNothing) {
    bhtest::TempDir dir;
    const std::string folder = dir.sub("f");
    std::filesystem::create_directory(folder);
    writeJpeg(dir.sub("e.jpg"), 64, 64, [](int, int) { return kGreen; });
    ThumbnailGenerator::genThumbnailForImage(dir.sub("e.jpg/.."), folder);
    const std::vector<std::uint8_t> bytes = {1, 2, 3};
    for (const char* name : {"../escape", "a/b", "..", ".", ""}) ThumbnailGenerator::saveThumbnail(bytes, name, folder);
    EXPECT_TRUE(entries(folder).empty());
    // The parent folder is listed as well, so that a file written outside the target folder would
    // show up.
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"e.jpg", "f"}));
}

TEST(ThumbnailGeneratorNames, SaveThumbnailWritesTheBytesAndLeavesTheScreenPreview) {
    bhtest::TempDir dir;
    const std::string folder = dir.sub("x/y");
    std::filesystem::create_directories(folder);
    bhtest::writeFile(folder + "/screen_IMG_1.PNG.jpg", "screen");
    // An older thumbnail is already in place, so the test also covers replacing it while its
    // neighbour keeps its content.
    bhtest::writeFile(folder + "/thumb_IMG_1.PNG.jpg", "old");
    const std::vector<std::uint8_t> bytes = {0xFF, 0xD8, 0x00, 0x7F};
    ThumbnailGenerator::saveThumbnail(bytes, "IMG_1.PNG", folder);
    // The length is given because the data holds a zero byte; without it the string would end
    // after two bytes.
    EXPECT_EQ(bhtest::readFile(folder + "/thumb_IMG_1.PNG.jpg"), std::string("\xFF\xD8\x00\x7F", 4));
    EXPECT_EQ(bhtest::readFile(folder + "/screen_IMG_1.PNG.jpg"), "screen");
    // Missing folders are made.
    ThumbnailGenerator::saveThumbnail(bytes, "n.jpg", dir.sub("new/deeper"));
    EXPECT_EQ(bhtest::readFile(dir.sub("new/deeper/thumb_n.jpg.jpg")).size(), 4u);
}

TEST(ThumbnailGeneratorNames, ExtractorTakesNoEmbeddedPreviewAndMusicMakesNone) {
    const std::vector<std::uint8_t> head = {0xFF, 0xD8, 0xFF, 0xE1, 0, 8};
    EXPECT_FALSE(bh::ThumbExtractor::extractThumbnail(head));
    EXPECT_FALSE(bh::ThumbExtractor::extractThumbnail({}));
    bhtest::TempDir dir;
    bhtest::writeFile(dir.sub("song.mp3"), "ID3");
    ThumbnailGenerator::genThumbnailForMusic(dir.sub("song.mp3"), dir.sub("out"));
    // Music leaves no target folder behind, unlike a still image that fails to decode.
    EXPECT_FALSE(std::filesystem::exists(dir.sub("out")));
}

// ---- Video

// A short Motion-JPEG movie.
void writeMovie(const std::string& path, int w, int h, const ColorFn& color) {
    AVFormatContext* fmt = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&fmt, nullptr, "mov", path.c_str()), 0);
    const AVCodec* enc = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    ASSERT_TRUE(enc);
    AVCodecContext* c = avcodec_alloc_context3(enc);
    c->width = w;
    c->height = h;
    c->pix_fmt = AV_PIX_FMT_YUVJ420P;
    // One tick is 1/25 second, so the timestamps 0 and 1 used below are consecutive frames.
    c->time_base = AVRational{1, 25};
    ASSERT_GE(avcodec_open2(c, enc, nullptr), 0);
    AVStream* st = avformat_new_stream(fmt, nullptr);
    // Copied after the encoder is opened, since opening settles the parameters that the stream has
    // to describe.
    avcodec_parameters_from_context(st->codecpar, c);
    st->time_base = c->time_base;
    ASSERT_GE(avio_open(&fmt->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
    ASSERT_GE(avformat_write_header(fmt, nullptr), 0);
    ImagePtr picture = filled(w, h, color);
    AVFrame* frame = av_frame_alloc();
    frame->format = c->pix_fmt;
    frame->width = w;
    frame->height = h;
    av_frame_get_buffer(frame, 0);
    // Source and target have the same size; the conversion only changes RGBA to the planar format
    // the encoder was opened with.
    SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_RGBA, w, h, c->pix_fmt, SWS_BILINEAR, nullptr, nullptr, nullptr);
    const std::uint8_t* src[1] = {picture->rgba().data()};
    const int stride[1] = {static_cast<int>(picture->rowBytes())};
    sws_scale(sws, src, stride, 0, h, frame->data, frame->linesize);
    AVPacket* pkt = av_packet_alloc();
    // Moves the packets that are ready from the encoder to the file. Writing the header may have
    // changed the stream's time base, so timestamps are rescaled to its present value. The write
    // call takes over the packet's data and leaves pkt blank, which is why one packet serves the
    // whole loop.
    auto drain = [&] {
        while (avcodec_receive_packet(c, pkt) == 0) {
            av_packet_rescale_ts(pkt, c->time_base, st->time_base);
            pkt->stream_index = st->index;
            av_interleaved_write_frame(fmt, pkt);
        }
    };
    for (int i = 0; i < 2; ++i) {
        frame->pts = i;
        avcodec_send_frame(c, frame);
        drain();
    }
    // A null frame tells the encoder that no more input follows, so the last drain also gets
    // packets it was still holding back.
    avcodec_send_frame(c, nullptr);
    drain();
    // For this format the trailer writes the movie's index, including the track header that
    // makePortrait patches, and it needs the output still open. Freeing the format context does
    // not close the file, hence the separate close.
    av_write_trailer(fmt);
    avio_closep(&fmt->pb);
    av_packet_free(&pkt);
    sws_freeContext(sws);
    av_frame_free(&frame);
    avcodec_free_context(&c);
    avformat_free_context(fmt);
}

// Puts the track-header matrix that phones write for a portrait recording (turn a quarter
// clockwise to show) into a written movie, byte for byte as it appears in their files.
void makePortrait(const std::string& path, int storedHeight) {
    // Bytes are overwritten in place and the length stays the same, so box sizes and sample
    // offsets in the movie remain valid.
    std::string movie = bhtest::readFile(path);
    const auto at = movie.find("tkhd");
    ASSERT_NE(at, std::string::npos);
    // A version 1 box stores wider times, which would shift the matrix, so the helper stops
    // instead of patching the wrong bytes.
    ASSERT_EQ(movie[at + 4], 0);  // version 0: the matrix starts 40 bytes into the box
    // Maps a stored point (x, y) to (storedHeight - y, x), so the left edge, x = 0, lands on the
    // top row. The factors are 16.16 fixed point: 0x00010000 is 1 and 0xFFFF0000 is -1. Moving by
    // storedHeight brings the turned picture back to positive coordinates.
    const std::uint32_t matrix[9] = {0, 0x00010000, 0, 0xFFFF0000u, 0, 0,
                                     static_cast<std::uint32_t>(storedHeight) << 16, 0, 0x40000000};
    // The numbers are stored with the high byte first. For a stored height of 32, entry 6 is
    // 0x00200000 and is written as 00 20 00 00.
    for (int i = 0; i < 9; ++i)
        for (int b = 0; b < 4; ++b)
            movie[at + 4 + 40 + static_cast<std::size_t>(i) * 4 + static_cast<std::size_t>(b)] =
                static_cast<char>(matrix[i] >> (24 - 8 * b));
    bhtest::writeFile(path, movie);
}

// A screen scale with the sizes expected for a 1920 × 1080 movie. The heights are cut down, not
// rounded: 180 × 1080 / 1920 = 101.25 gives 101, and 90 × 1080 / 1920 = 50.625 gives 50. The mark
// measures 22 × 12 times the scale.
struct MarkCase {
    double scale;
    int thumbW, thumbH, markW, markH;
};

TEST(ThumbnailGeneratorVideo, FullFramePreviewAndMarkedThumbnail) {
    for (const MarkCase& m : {MarkCase{2, 180, 101, 44, 24}, MarkCase{1, 90, 50, 22, 12}}) {
        Scale scale(m.scale);
        bhtest::TempDir dir;
        const std::string movie = dir.sub("clip.mov");
        writeMovie(movie, 1920, 1080, [](int, int) { return kGreen; });
        ThumbnailGenerator::genThumbnailForVideo(movie, dir.sub("cache"));
        // The screen preview of a movie keeps the full frame size, while the photo tests above
        // expect 480 × 360.
        EXPECT_EQ(sizeOf(dir.sub("cache/screen_clip.mov.jpg")), (std::pair{1920, 1080}));
        ImagePtr thumb = ImageUtils::imageWithContentsOfFile(dir.sub("cache/thumb_clip.mov.jpg"));
        ASSERT_TRUE(thumb) << m.scale;
        ASSERT_EQ(thumb->pixelWidth(), m.thumbW);
        ASSERT_EQ(thumb->pixelHeight(), m.thumbH);
        // The mark (a dark plate with a white camera) covers the bottom-left markW × markH pixels
        // and nothing beyond; the frame's green shows everywhere else.
        const int bottom = m.thumbH - 1, markTop = m.thumbH - m.markH;
        // The reference colour comes from the thumbnail itself, near the top right, so colour
        // shifts from the two lossy encodings are not mistaken for the mark.
        const Pixel frameGreen = thumb->pixel(m.thumbW - 5, 5);
        auto marked = [&](int x, int y) { return !near(thumb->pixel(x, y), frameGreen, 50); };
        EXPECT_TRUE(near(frameGreen, kGreen, 50)) << m.scale;
        // At scale 2 markTop is 101 - 24 = 77, so rows 79, 89 and 98 are sampled at columns 2, 22
        // and 41. The points stay a little inside the mark because its border is blurred by
        // compression.
        for (int y : {markTop + 2, markTop + m.markH / 2, bottom - 2})
            for (int x : {2, m.markW / 2, m.markW - 3}) EXPECT_TRUE(marked(x, y)) << m.scale << " at " << x << "," << y;
        for (int y : {markTop + 2, bottom - 1}) EXPECT_FALSE(marked(m.markW + 3, y)) << m.scale << " right of the mark";
        for (int x : {1, m.markW - 2}) EXPECT_FALSE(marked(x, markTop - 4)) << m.scale << " above the mark";
    }
}

// The turn swaps the stored 64 × 32 to 32 × 64. Rows 8 and 56 sit in the middle of the two halves,
// so a turn in the wrong direction would swap the colours and fail.
TEST(ThumbnailGeneratorVideo, DisplayRotationIsApplied) {
    Scale scale(2);
    bhtest::TempDir dir;
    const std::string movie = dir.sub("portrait.mov");
    // Stored landscape, left half red; shown turned a quarter clockwise, the red half is on top.
    writeMovie(movie, 64, 32, [](int x, int) { return x < 32 ? kRed : kBlue; });
    makePortrait(movie, 32);
    ImagePtr frame = ThumbnailGenerator::firstFrameOfMovie(movie);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->pixelWidth(), 32);
    ASSERT_EQ(frame->pixelHeight(), 64);
    EXPECT_TRUE(near(frame->pixel(16, 8), kRed, 24));
    EXPECT_TRUE(near(frame->pixel(16, 56), kBlue, 24));
}

TEST(ThumbnailGeneratorVideo, NotAMovieWritesNothing) {
    bhtest::TempDir dir;
    bhtest::writeFile(dir.sub("fake.mp4"), "definitely not a movie");
    ThumbnailGenerator::genThumbnailForVideo(dir.sub("fake.mp4"), dir.sub("out"));
    ThumbnailGenerator::genThumbnailForVideo(dir.sub("absent.mp4"), dir.sub("out"));
    // This holds whether or not the folder was made, so the test leaves that question open.
    EXPECT_TRUE(entries(dir.sub("out")).empty());
    EXPECT_FALSE(ThumbnailGenerator::addSymbolOnVideoThumbnail(nullptr));
}

// ---- RAW

// A minimal DNG: uncompressed 16-bit RGGB Bayer samples in one strip, little-endian TIFF.
std::vector<std::uint8_t> makeDng(int w, int h, int orientation, const ColorFn& color) {
    // One TIFF directory entry before layout. The count is in values, not bytes: a rational takes
    // eight bytes but counts once.
    struct Entry {
        unsigned tag, type, count;
        std::vector<std::uint8_t> data;
    };
    auto put16 = [](std::vector<std::uint8_t>& v, unsigned x) {
        v.push_back(static_cast<std::uint8_t>(x));
        v.push_back(static_cast<std::uint8_t>(x >> 8));
    };
    auto put32 = [](std::vector<std::uint8_t>& v, unsigned x) {
        for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
    };
    // TIFF wants the tags in ascending order and nothing sorts them later, so a new tag must be
    // added at its place in the sequence below.
    std::vector<Entry> e;
    auto shorts = [&](unsigned tag, std::vector<unsigned> vals) {
        Entry x{tag, 3, static_cast<unsigned>(vals.size()), {}};
        for (unsigned v : vals) put16(x.data, v);
        e.push_back(x);
    };
    auto longs = [&](unsigned tag, std::vector<unsigned> vals) {
        Entry x{tag, 4, static_cast<unsigned>(vals.size()), {}};
        for (unsigned v : vals) put32(x.data, v);
        e.push_back(x);
    };
    auto bytes = [&](unsigned tag, std::vector<std::uint8_t> vals) {
        e.push_back(Entry{tag, 1, static_cast<unsigned>(vals.size()), vals});
    };
    auto ascii = [&](unsigned tag, const std::string& s) {
        // The count includes the closing zero, so "Tiny" takes five bytes and no longer fits
        // inside its entry.
        Entry x{tag, 2, static_cast<unsigned>(s.size() + 1), {s.begin(), s.end()}};
        x.data.push_back(0);
        e.push_back(x);
    };
    auto rationals = [&](unsigned tag, unsigned type, std::vector<std::pair<unsigned, unsigned>> vals) {
        Entry x{tag, type, static_cast<unsigned>(vals.size()), {}};
        for (auto [n, d] : vals) {
            put32(x.data, n);
            put32(x.data, d);
        }
        e.push_back(x);
    };
    std::vector<std::uint8_t> samples;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Pixel c = color(x, y);
            const int site = (y % 2) * 2 + (x % 2);  // R G / G B
            // Multiplying by 257 stretches 8 bits to the full 16: 255 becomes 65535, the level
            // stored under tag 50717, and a red of 230 becomes 59110.
            put16(samples, (site == 0 ? c[0] : site == 3 ? c[2] : c[1]) * 257u);
        }
    longs(254, {0});
    longs(256, {static_cast<unsigned>(w)});
    longs(257, {static_cast<unsigned>(h)});
    shorts(258, {16});
    shorts(259, {1});
    shorts(262, {32803});  // colour filter array
    ascii(271, "Testmaker");
    ascii(272, "Tiny");
    longs(273, {0});  // strip offset, filled in below
    shorts(274, {static_cast<unsigned>(orientation)});
    shorts(277, {1});
    longs(278, {static_cast<unsigned>(h)});
    longs(279, {static_cast<unsigned>(samples.size())});
    shorts(284, {1});
    shorts(33421, {2, 2});
    bytes(33422, {0, 1, 1, 2});
    bytes(50706, {1, 4, 0, 0});
    ascii(50708, "Testmaker Tiny");
    longs(50717, {65535});
    rationals(50721, 10, {{1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}});
    rationals(50728, 5, {{1, 1}, {1, 1}, {1, 1}});
    shorts(50778, {21});
    // Values begin after the header (8 bytes), the entry count (2), 12 bytes for each entry and
    // the offset of the next directory (4). With the 22 entries above that is 8 + 2 + 264 + 4 =
    // 278.
    const std::size_t valuesAt = 8 + 2 + 12 * e.size() + 4;
    std::vector<std::uint8_t> values;
    std::vector<unsigned> offsets(e.size());
    for (std::size_t i = 0; i < e.size(); ++i) {
        // Up to four bytes are stored in the entry itself and need no offset. The writing loop
        // below tests the same limit, and the two must agree.
        if (e[i].data.size() <= 4) continue;
        offsets[i] = static_cast<unsigned>(valuesAt + values.size());
        values.insert(values.end(), e[i].data.begin(), e[i].data.end());
        // Keeps the next value on an even offset, as TIFF asks. "Testmaker Tiny" with its zero
        // takes 15 bytes and gets one byte of padding.
        if (values.size() % 2) values.push_back(0);
    }
    // The position of the samples is known only now that the values are complete: 278 + 128 = 406.
    // The new offset is again four bytes long, so nothing else moves.
    for (Entry& x : e)
        if (x.tag == 273) {
            x.data.clear();
            put32(x.data, static_cast<unsigned>(valuesAt + values.size()));
        }
    std::vector<std::uint8_t> out = {'I', 'I', 42, 0};
    put32(out, 8);
    put16(out, static_cast<unsigned>(e.size()));
    for (std::size_t i = 0; i < e.size(); ++i) {
        put16(out, e[i].tag);
        put16(out, e[i].type);
        put32(out, e[i].count);
        if (e[i].data.size() > 4) {
            put32(out, offsets[i]);
        } else {
            std::vector<std::uint8_t> inline4 = e[i].data;
            inline4.resize(4, 0);
            out.insert(out.end(), inline4.begin(), inline4.end());
        }
    }
    put32(out, 0);
    // Values and samples must follow in this order, because the offsets already written assume it.
    out.insert(out.end(), values.begin(), values.end());
    out.insert(out.end(), samples.begin(), samples.end());
    return out;
}

void writeDng(const std::string& path, int orientation) {
    auto dng = makeDng(64, 48, orientation, [](int x, int) { return x < 32 ? kRed : kBlue; });
    bhtest::writeFile(path, std::string(dng.begin(), dng.end()));
}

// The bounds here and in bluish are wide because raw conversion shifts colours; the test only has
// to tell the two halves apart.
bool reddish(const Pixel& p) { return p[0] > 150 && p[2] < 100; }
bool bluish(const Pixel& p) { return p[2] > 150 && p[0] < 100; }

// The 64 × 48 samples come out as 32 × 24, or 24 × 32 for orientation 6. At scale 2 a thumbnail
// may be 180 wide, yet it stays at the size of the screen preview.
TEST(ThumbnailGeneratorRaw, TinyDngIsConvertedUpright) {
    Scale scale(2);
    for (int orientation : {1, 6}) {
        bhtest::TempDir dir;
        const std::string raw = dir.sub("shot.DNG");
        writeDng(raw, orientation);
        ThumbnailGenerator::genThumbnailForRaw(raw, dir.path());
        ImagePtr screen = ImageUtils::imageWithContentsOfFile(dir.sub("screen_shot.DNG.jpg"));
        ASSERT_TRUE(screen) << orientation;
        // Half-size demosaic; the thumbnail keeps that size (nothing is enlarged).
        const bool turned = orientation == 6;
        EXPECT_EQ(screen->pixelWidth(), turned ? 24 : 32);
        EXPECT_EQ(screen->pixelHeight(), turned ? 32 : 24);
        EXPECT_EQ(sizeOf(dir.sub("thumb_shot.DNG.jpg")), std::pair(screen->pixelWidth(), screen->pixelHeight()));
        // Stored left half red: upright, that half is on the left (1) or at the top (6).
        EXPECT_TRUE(reddish(screen->pixel(2, 2))) << orientation;
        if (turned) {
            EXPECT_TRUE(bluish(screen->pixel(12, 29)));
        } else {
            EXPECT_TRUE(bluish(screen->pixel(29, 12)));
        }
    }
}

TEST(ThumbnailGeneratorRaw, MissingFileLogsUnlessAPreviewExists) {
    Scale scale(1);
    bhtest::TempDir dir;
    const std::string gone = dir.sub("gone.nef");
    platform::log::Capture capture;
    ThumbnailGenerator::genThumbnailForRaw(gone, dir.path());
    EXPECT_EQ(capture.count("[ERROR]: Raw File not exist: " + gone), 1u);
    EXPECT_TRUE(entries(dir.path()).empty());

    // With a screen preview in place the raw file is not needed: the thumbnail is made from it, 90
    // × 200 / 300 = 60 high, and nothing is logged.
    writeJpeg(dir.sub("screen_gone.nef.jpg"), 300, 200, [](int, int) { return kGreen; });
    capture.clear();
    ThumbnailGenerator::genThumbnailForRaw(gone, dir.path());
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_EQ(sizeOf(dir.sub("thumb_gone.nef.jpg")), (std::pair{90, 60}));
}

// Unlike the still-image path, the raw path makes no target folder, so its caller has to provide
// one. The final listing shows that neither call left a preview behind.
TEST(ThumbnailGeneratorRaw, FolderIsNotMadeAndBadRawGivesNothing) {
    bhtest::TempDir dir;
    const std::string raw = dir.sub("x.dng");
    writeDng(raw, 1);
    ThumbnailGenerator::genThumbnailForRaw(raw, dir.sub("missing"));
    EXPECT_FALSE(std::filesystem::exists(dir.sub("missing")));
    bhtest::writeFile(dir.sub("bad.cr2"), "not raw");
    ThumbnailGenerator::genThumbnailForRaw(dir.sub("bad.cr2"), dir.path());
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"bad.cr2", "x.dng"}));
}

// Case does not matter and the last extension decides: "a.dng.txt" is refused, and so is a bare
// "dng" without a dot.
TEST(ThumbnailGeneratorRaw, SupportedRawNamesByExtension) {
    for (const char* yes : {"a.dng", "B.CR2", "c.nef", "d.ARW", "e.raf", "f.rw2", "g.orf"})
        EXPECT_TRUE(bh::RawImageConverter::isSupportedRawImage(yes)) << yes;
    for (const char* no : {"a.jpg", "dng", "a.dng.txt", "", "a."})
        EXPECT_FALSE(bh::RawImageConverter::isSupportedRawImage(no)) << no;
}

}  // namespace
