/*
 * Checks ImageUtils on small synthetic images whose pixel values can be worked out by hand:
 * turning, resizing, cropping, reading and writing PNG and JPEG, splitting GIFs and writing
 * movies. Helpers paint the sources, and expected positions come from separate arithmetic such as
 * seenAt. Files go into a temporary folder per test and are read back through ImageUtils, libpng
 * or libavformat. Log lines are captured where a failure has to be reported, since the wording is
 * part of what is tested.
 */
#include "core/ImageUtils.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>

#include <csignal>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/DeviceFacts.hpp"
#include "core/ExifOrientation.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/log/Log.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using bh::Image;
using bh::ImageOrientation;
using bh::ImagePtr;
using bh::ImageUtils;
using Pixel = std::array<std::uint8_t, 4>;

// Every pixel its own opaque colour.
Pixel distinctColor(int x, int y) {
    // Red and green stay unwrapped only for x up to 4 and y up to 3: x = 4 gives 220, while x = 5
    // would give 270 and wrap to 14. The images built from this are at most 4 × 4.
    return {static_cast<std::uint8_t>(20 + x * 50), static_cast<std::uint8_t>(30 + y * 60),
            static_cast<std::uint8_t>((x * 7 + y * 13) * 9 % 256), 255};
}

ImagePtr distinctImage(int w, int h, ImageOrientation o = ImageOrientation::Up) {
    auto img = std::make_shared<Image>(w, h, 1, o);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img->setPixel(x, y, distinctColor(x, y));
    return img;
}

ImagePtr filled(int w, int h, const std::function<Pixel(int, int)>& color) {
    auto img = std::make_shared<Image>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img->setPixel(x, y, color(x, y));
    return img;
}

// For results that were resampled or went through lossy JPEG, where exact equality would be too
// strict. Alpha is compared with the same tolerance as the colours.
void expectNear(const Pixel& got, const Pixel& want, int tolerance, const std::string& where) {
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(got[static_cast<std::size_t>(c)], want[static_cast<std::size_t>(c)], tolerance)
            << where << " channel " << c;
}

// Where the stored pixel (x, y) of a w × h bitmap is seen, by the EXIF definition of each value
// ("row 0 is the visual top / right / bottom / left, column 0 is the visual left / top ...").
std::pair<int, int> seenAt(int exif, int x, int y, int w, int h) {
    // Example for a 3 × 2 bitmap and value 6: stored (0, 0) is seen at (2 - 1 - 0, 0) = (1, 0),
    // the top right of a 2 × 3 picture. Stored (2, 1) is seen at (0, 2), the bottom left.
    switch (exif) {
        case 1: return {x, y};
        case 2: return {w - 1 - x, y};
        case 3: return {w - 1 - x, h - 1 - y};
        case 4: return {x, h - 1 - y};
        case 5: return {y, x};
        case 6: return {h - 1 - y, x};
        case 7: return {h - 1 - y, w - 1 - x};
        case 8: return {y, w - 1 - x};
    }
    return {x, y};
}

// Walks the stored pixels and looks each one up at its seen position. The mapping never sends two
// pixels to one place, so equal sizes and matching pixels cover the whole result. A failed ASSERT
// leaves only this helper, and the calling test goes on.
void expectUpright(const ImagePtr& stored, int exif, const ImagePtr& seen, const std::string& what) {
    ASSERT_TRUE(seen) << what;
    const int w = stored->pixelWidth(), h = stored->pixelHeight();
    // Values 5 to 8 include a quarter turn, so width and height change places.
    const bool turned = exif >= 5;
    ASSERT_EQ(seen->pixelWidth(), turned ? h : w) << what;
    ASSERT_EQ(seen->pixelHeight(), turned ? w : h) << what;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto [vx, vy] = seenAt(exif, x, y, w, h);
            EXPECT_EQ(seen->pixel(vx, vy), stored->pixel(x, y)) << what << " exif " << exif << " at " << x << "," << y;
        }
}

TEST(ImageUtilsOrientation, EveryOrientationTurnsUprightPixelForPixel) {
    // The sides differ on purpose: a turn that forgot to swap width and height would go unnoticed
    // on a square.
    const ImagePtr stored = distinctImage(3, 2);
    for (int exif = 1; exif <= 8; ++exif) {
        const ImageOrientation o = bh::ExifOrientation::toImageOrientation(exif);
        // Three routes to an upright picture are held to the same expectation: the raster
        // function, the call that is told the orientation, and the resize that takes it from the
        // image.
        expectUpright(stored, exif, std::make_shared<Image>(bh::raster::upright(*stored, o)), "upright");
        expectUpright(stored, exif, ImageUtils::rotateImageToUp(stored, o), "rotateImageToUp");
        // The resize turns by the image's own orientation; at factor 1 only the turn remains.
        auto tagged = std::make_shared<Image>(3, 2, stored->rgba(), 1, o);
        expectUpright(stored, exif, ImageUtils::resizeImageFromUIImage(tagged, {480, 480}), "resize");
        EXPECT_EQ(bh::ExifOrientation::toExifValue(o), exif);
    }
}

TEST(ImageUtilsOrientation, TurningToAnOrientationIsUndoneByTurningUp) {
    const ImagePtr up = distinctImage(3, 2);
    // Relies on the eight orientations having the enum values 0 to 7. Comparing with the original
    // checks that both directions agree with each other; the test above pins down which direction
    // is right.
    for (int o = 0; o < 8; ++o) {
        const auto orientation = static_cast<ImageOrientation>(o);
        ImagePtr stored = ImageUtils::rotateImage(up, orientation);
        ASSERT_TRUE(stored);
        ImagePtr back = ImageUtils::rotateImageToUp(stored, orientation);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->pixelWidth(), 3);
        EXPECT_EQ(back->rgba(), up->rgba()) << "orientation " << o;
    }
}

TEST(ImageUtilsOrientation, UpReturnsTheSameObjectAndOtherValuesRenderUnchanged) {
    const ImagePtr img = distinctImage(3, 2);
    EXPECT_EQ(ImageUtils::rotateImageToUp(img, ImageOrientation::Up).get(), img.get());
    // The value 9 is none of the eight orientations. It still yields a picture, but a newly
    // rendered one, while Up hands back the very object passed in.
    ImagePtr other = ImageUtils::rotateImageToUp(img, static_cast<ImageOrientation>(9));
    ASSERT_TRUE(other);
    EXPECT_NE(other.get(), img.get());
    EXPECT_EQ(other->rgba(), img->rgba());
}

TEST(ImageUtilsOrientation, RotateByDegreesTurnsCounterClockwise) {
    const ImagePtr img = distinctImage(3, 2);
    // The double argument picks the overload that takes degrees; an ImageOrientation would pick
    // the other one.
    ImagePtr turned = ImageUtils::rotateImage(img, 90.0);
    ASSERT_TRUE(turned);
    ASSERT_EQ(turned->pixelWidth(), 2);
    ASSERT_EQ(turned->pixelHeight(), 3);
    EXPECT_EQ(turned->pixel(0, 0), img->pixel(2, 0));  // top-right goes to the top left
    EXPECT_EQ(turned->pixel(0, 2), img->pixel(0, 0));
    // Any other angle: the extent is the turned rectangle's bounding box, rounded down.
    ImagePtr tilted = ImageUtils::rotateImage(filled(10, 10, [](int, int) { return Pixel{255, 0, 0, 255}; }), 45.0);
    ASSERT_TRUE(tilted);
    // Each side of the box is 10 · cos 45° + 10 · sin 45° ≈ 14.14, which rounds down to 14.
    EXPECT_EQ(tilted->pixelWidth(), 14);
    EXPECT_EQ(tilted->pixelHeight(), 14);
    EXPECT_EQ(tilted->pixel(0, 0)[3], 0);      // corner outside the square
    EXPECT_EQ(tilted->pixel(7, 7)[0], 255);    // centre inside
}

TEST(ImageUtilsResize, NeverEnlargesAndKeepsTheAspect) {
    auto halves = [](int x, int) { return x < 50 ? Pixel{255, 0, 0, 255} : Pixel{0, 0, 255, 255}; };
    const ImagePtr img = filled(100, 50, halves);
    // 480 is larger than both sides, so the scale factor is held at 1 and the size stays 100 × 50.
    ImagePtr same = ImageUtils::resizeImageFromUIImage(img, {480, 480});
    ASSERT_TRUE(same);
    EXPECT_EQ(same->pixelWidth(), 100);
    EXPECT_EQ(same->pixelHeight(), 50);
    // The tighter side decides: 40 / 100 = 0.4 against 40 / 50 = 0.8, so 0.4 is used and the
    // height becomes 50 · 0.4 = 20.
    ImagePtr small = ImageUtils::resizeImageFromUIImage(img, {40, 40});
    ASSERT_TRUE(small);
    EXPECT_EQ(small->pixelWidth(), 40);
    EXPECT_EQ(small->pixelHeight(), 20);
    // The colour edge falls at column 20 of the small image. Columns 5 and 34 lie well away from
    // it, so blending across the edge does not disturb them.
    expectNear(small->pixel(5, 10), {255, 0, 0, 255}, 2, "left");
    expectNear(small->pixel(34, 10), {0, 0, 255, 255}, 2, "right");
    EXPECT_EQ(small->scale(), 1);
    EXPECT_EQ(small->orientation(), ImageOrientation::Up);
}

TEST(ImageUtilsResize, SquareScalesThenCropsTheCentre) {
    // Red grows with x, so each output column tells where it came from.
    auto ramp = [](int x, int) { return Pixel{static_cast<std::uint8_t>(x * 255 / 299), 0, 0, 255}; };
    const ImagePtr img = filled(300, 200, ramp);
    // The short side sets the factor, 100 / 200 = 0.5, which gives 150 × 100. Cutting (150 - 100)
    // / 2 = 25 columns from each end leaves the square.
    ImagePtr square = ImageUtils::resizeAndSquareImage(img, 100);
    ASSERT_TRUE(square);
    ASSERT_EQ(square->pixelWidth(), 100);
    ASSERT_EQ(square->pixelHeight(), 100);
    // Column i of the 150 × 100 scaled image holds source columns 2i and 2i + 1; the crop starts at 25.
    for (int i : {2, 50, 97}) {
        // The 0.5 is the midpoint of the two source columns averaged into one. For i = 2 that is 2
        // · 27 + 0.5 = 54.5, so red should be near 54.5 · 255 / 299 ≈ 46.
        const double source = 2.0 * (i + 25) + 0.5;
        EXPECT_NEAR(square->pixel(i, 50)[0], source * 255 / 299, 3) << "column " << i;
    }
    // Smaller than the side: the centred square of the short side, unscaled.
    ImagePtr crop = ImageUtils::resizeAndSquareImage(img, 250);
    ASSERT_TRUE(crop);
    ASSERT_EQ(crop->pixelWidth(), 200);
    ASSERT_EQ(crop->pixelHeight(), 200);
    // The crop starts at (300 - 200) / 2 = 50, so its columns 0 and 199 are source columns 50 and
    // 249. Nothing is resampled, which allows an exact comparison.
    EXPECT_EQ(crop->pixel(0, 0), img->pixel(50, 0));
    EXPECT_EQ(crop->pixel(199, 199), img->pixel(249, 199));
}

TEST(ImageUtilsCrop, RectangleIsMeasuredFromTheTopLeft) {
    const ImagePtr img = distinctImage(4, 4);
    ImagePtr top = ImageUtils::cropImage(img, {{1, 0}, {2, 2}});
    ASSERT_TRUE(top);
    ASSERT_EQ(top->pixelWidth(), 2);
    ASSERT_EQ(top->pixelHeight(), 2);
    EXPECT_EQ(top->pixel(0, 0), img->pixel(1, 0));
    EXPECT_EQ(top->pixel(1, 1), img->pixel(2, 1));
    // Origin rounded up (measured from the bottom), size rounded down.
    ImagePtr odd = ImageUtils::cropImage(img, {{0.5, 0.5}, {2.7, 2.7}});
    ASSERT_TRUE(odd);
    ASSERT_EQ(odd->pixelWidth(), 2);
    ASSERT_EQ(odd->pixelHeight(), 2);
    // Horizontally 0.5 rounds up to 1. Vertically the rectangle's lower edge is 4 - 0.5 - 2.7 =
    // 0.8 above the bottom, which rounds up to 1; with a height of 2 that leaves 4 - 1 - 2 = 1 row
    // above it.
    EXPECT_EQ(odd->pixel(0, 0), img->pixel(1, 1));
    EXPECT_EQ(odd->pixel(1, 1), img->pixel(2, 2));
    // Outside the image: nothing left.
    EXPECT_FALSE(ImageUtils::cropImage(img, {{10, 10}, {2, 2}}));
}

TEST(ImageUtilsFiles, IsPngFileByExtensionIgnoringCase) {
    // Only the last extension counts, so a folder called dir.jpg does not matter and a.png.jpg is
    // no PNG. A bare "png" has no extension, and an absent name is answered with false.
    const std::vector<std::pair<std::optional<std::string_view>, bool>> cases = {
        {"a.PNG", true}, {"a.png", true}, {"dir.jpg/b.Png", true}, {"a.jpg", false},
        {"png", false},  {"a.png.jpg", false}, {"", false}, {std::nullopt, false}};
    for (const auto& [name, want] : cases) EXPECT_EQ(ImageUtils::isPNGFile(name), want) << name.value_or("(none)");
}

std::vector<std::uint8_t> bytesOf(const std::string& path) {
    const std::string s = bhtest::readFile(path);
    return {s.begin(), s.end()};
}

TEST(ImageUtilsFiles, PngKeepsAlphaTextAndOrientation) {
    bhtest::TempDir dir;
    auto img = std::make_shared<Image>(2, 1);
    img->setPixel(0, 0, {255, 0, 0, 255});
    // Images hold premultiplied colour while PNG stores straight alpha. Green 64 at alpha 128 is
    // therefore written as 64 · 255 / 128 = 127.5, rounded to 128, and reading it back gives 128 ·
    // 128 / 255 ≈ 64 again.
    img->setPixel(1, 0, {0, 64, 0, 128});  // premultiplied half-transparent green
    bh::ImageProperties props;
    props.orientation = 6;
    props.text["Title"] = "Brücke";
    // PNG limits a keyword to 79 bytes, so 80 is one too many. The save must still succeed, and
    // only this entry is dropped.
    props.text[std::string(80, 'k')] = "a keyword PNG cannot carry is left out";
    const std::string path = dir.sub("a.PNG");
    ASSERT_TRUE(ImageUtils::saveImage(img, path, props));

    // Read back with libpng on its own.
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_TRUE(f);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    // The identity transform leaves the samples as the file holds them. Reading through ImageUtils
    // would premultiply them again and hide whether the stored alpha is straight.
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    EXPECT_EQ(png_get_color_type(png, info), PNG_COLOR_TYPE_RGB_ALPHA);
    png_bytepp rows = png_get_rows(png, info);
    // Four bytes per pixel put the second pixel at bytes 4 to 7: red at 4, green at 5 and alpha at
    // 7.
    EXPECT_EQ(rows[0][4], 0);
    EXPECT_EQ(rows[0][5], 128);  // straight alpha in the file
    EXPECT_EQ(rows[0][7], 128);
    png_textp texts = nullptr;
    int count = png_get_text(png, info, &texts, nullptr);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(texts[0].key, "Title");
    // For international text libpng reports the length in itxt_length and leaves text_length at 0,
    // so the string has to be built from the former.
    EXPECT_EQ(std::string(texts[0].text, texts[0].itxt_length), "Brücke");
    png_uint_32 exifSize = 0;
    png_bytep exif = nullptr;
    ASSERT_NE(png_get_eXIf_1(png, info, &exifSize, &exif), 0u);
    // The eXIf chunk holds the bare TIFF block without the prefix used in JPEG, hence fromTiff
    // here.
    EXPECT_EQ(bh::ExifOrientation::fromTiff({exif, exifSize}), 6);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);

    ImagePtr back = ImageUtils::imageWithContentsOfFile(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pixel(1, 0), (Pixel{0, 64, 0, 128}));
}

TEST(ImageUtilsFiles, JpegCarriesTheOrientationAndDecodesUpright) {
    bhtest::TempDir dir;
    // Stored sideways: left half red, right half blue; EXIF 6 says turn it a quarter to the right.
    auto img = filled(64, 32, [](int x, int) { return x < 32 ? Pixel{230, 20, 20, 255} : Pixel{20, 20, 230, 255}; });
    bh::ImageProperties props;
    props.orientation = 6;
    const std::string path = dir.sub("side.jpg");
    ASSERT_TRUE(ImageUtils::saveImage(img, path, props));
    const auto bytes = bytesOf(path);
    EXPECT_EQ(bh::ExifOrientation::fromJpeg(bytes), 6);

    ImagePtr full = ImageUtils::imageWithContentsOfFile(path);
    ASSERT_TRUE(full);
    // Plain loading leaves the pixels sideways and only records the orientation. size() already
    // reports the picture as seen, so the 64 × 32 bitmap has a width of 32.
    EXPECT_EQ(full->orientation(), ImageOrientation::Right);
    EXPECT_EQ(full->size().width, 32);

    // Unlike plain loading, this path turns the pixels themselves. The limit of 480 is above both
    // sides, so only the turn changes the size.
    ImagePtr upright = ImageUtils::resizeImageFromData(bytes, 480);
    ASSERT_TRUE(upright);
    ASSERT_EQ(upright->pixelWidth(), 32);
    ASSERT_EQ(upright->pixelHeight(), 64);
    // Row y of the turned picture comes from stored column y, so row 8 is red and row 56 blue.
    // Both are far from the edge at 32, and the wide tolerance allows for JPEG loss.
    expectNear(upright->pixel(16, 8), {230, 20, 20, 255}, 12, "top");
    expectNear(upright->pixel(16, 56), {20, 20, 230, 255}, 12, "bottom");
}

TEST(ImageUtilsFiles, ReducedDecodeSizes) {
    bhtest::TempDir dir;
    auto gradient = [](int x, int y) {
        return Pixel{static_cast<std::uint8_t>(x % 256), static_cast<std::uint8_t>(y % 256), 90, 255};
    };
    struct Case {
        int w, h, max, wantW, wantH;
    };
    // max bounds the longer side and the other follows: 480 / 1600 = 0.3 turns 1200 into 360, and
    // 180 / 3000 = 0.06 turns 1000 into 60. The 300 × 200 image is already small enough and keeps
    // its size.
    for (const Case& c : {Case{1600, 1200, 480, 480, 360}, Case{1920, 1080, 480, 480, 270}, Case{300, 200, 480, 300, 200},
                          Case{1000, 3000, 180, 60, 180}}) {
        auto bytes = ImageUtils::jpegData(*filled(c.w, c.h, gradient));
        ASSERT_TRUE(bytes);
        ImagePtr img = ImageUtils::resizeImageFromData(*bytes, c.max);
        ASSERT_TRUE(img) << c.w << "x" << c.h;
        EXPECT_EQ(img->pixelWidth(), c.wantW) << c.w << "x" << c.h;
        EXPECT_EQ(img->pixelHeight(), c.wantH) << c.w << "x" << c.h;
    }
    // PNG goes through the same path.
    auto png = ImageUtils::pngData(*filled(100, 50, gradient));
    ASSERT_TRUE(png);
    ImagePtr fromPng = ImageUtils::resizeImageFromData(*png, 40);
    ASSERT_TRUE(fromPng);
    EXPECT_EQ(fromPng->pixelWidth(), 40);
    EXPECT_EQ(fromPng->pixelHeight(), 20);
}

TEST(ImageUtilsFiles, UndecodableDataLogsAndGivesNone) {
    platform::log::Capture capture;
    const std::vector<std::uint8_t> text = {'h', 'e', 'l', 'l', 'o'};
    EXPECT_FALSE(ImageUtils::resizeImageFromData(text, 480));
    EXPECT_EQ(capture.count("Image source is NULL."), 1u);
    // Has a JPEG's start marker, JFIF header and end marker but no picture between them. It is
    // recognised as an image source and fails only when decoded, so it logs a different line from
    // plain text.
    std::vector<std::uint8_t> broken = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 0xFF, 0xD9};
    EXPECT_FALSE(ImageUtils::resizeImageFromData(broken, 480));
    EXPECT_EQ(capture.count("Resize image is failed from image source."), 1u);
    // A file that cannot be read is reported like unrecognised data. The capture spans the whole
    // test, so the count rises to 2.
    EXPECT_FALSE(ImageUtils::resizeImageFromFile("/nonexistent/file.jpg", 480));
    EXPECT_EQ(capture.count("Image source is NULL."), 2u);
}

TEST(ImageUtilsFiles, LoadDecodesAtHalfSizeOnCurrentSystems) {
    bhtest::TempDir dir;
    auto bytes = ImageUtils::jpegData(*filled(100, 50, [](int, int) { return Pixel{10, 200, 10, 255}; }));
    ASSERT_TRUE(bytes);
    const std::string path = dir.sub("a.jpg");
    bhtest::writeFile(path, std::string(bytes->begin(), bytes->end()));
    // The orientation argument only labels the result: although Left is a quarter turn, the bitmap
    // stays 50 × 25 and is not swapped to 25 × 50.
    ImagePtr half = ImageUtils::loadImageFromFile(path, ImageOrientation::Left);
    ASSERT_TRUE(half);
    EXPECT_EQ(half->pixelWidth(), 50);
    EXPECT_EQ(half->pixelHeight(), 25);
    EXPECT_EQ(half->orientation(), ImageOrientation::Left);
    EXPECT_EQ(half->scale(), 1);
    // Only the integer part of the version counts: 1144.5 is 1144, not above 1144.17.
    for (const auto& [version, width] : {std::pair{1140.0, 100}, std::pair{1144.5, 100}, std::pair{1145.0, 50}}) {
        SCOPED_TRACE(version);
        bh::DeviceFacts facts;
        facts.foundationVersion = version;
        bh::DeviceFacts::setCurrent(facts);
        ImagePtr img = ImageUtils::loadImageFromFile(path, ImageOrientation::Up);
        // The facts are global, so they are reset before the ASSERT; a failure there leaves the
        // test at once and would otherwise pass the changed version on to later tests.
        bh::DeviceFacts::reset();
        ASSERT_TRUE(img);
        EXPECT_EQ(img->pixelWidth(), width);
    }
}

TEST(ImageUtilsFiles, FailedWritesReportFailureAndKeepTheOldFile) {
    bhtest::TempDir dir;
    const ImagePtr img = distinctImage(4, 4);
    // Saving does not create missing parent folders; it fails and leaves the disk as it was.
    EXPECT_FALSE(ImageUtils::saveImage(img, dir.sub("missing/a.jpg")));
    EXPECT_FALSE(std::filesystem::exists(dir.sub("missing")));
    std::filesystem::create_directory(dir.sub("taken.jpg"));  // a folder where the file should go
    EXPECT_FALSE(ImageUtils::saveImage(img, dir.sub("taken.jpg")));
    EXPECT_TRUE(std::filesystem::is_directory(dir.sub("taken.jpg")));
    EXPECT_FALSE(ImageUtils::saveImage(nullptr, dir.sub("none.jpg")));
    bhtest::writeFile(dir.sub("old.jpg"), "old");
    // Encoding has to fail before the target is touched, otherwise the old contents would be lost
    // with nothing to replace them.
    EXPECT_FALSE(ImageUtils::saveImage(std::make_shared<Image>(0, 0), dir.sub("old.jpg")));  // nothing to encode
    EXPECT_EQ(bhtest::readFile(dir.sub("old.jpg")), "old");
    // A good write lands whole; nothing else is left in the folder.
    EXPECT_TRUE(ImageUtils::saveImage(img, dir.sub("ok.jpg")));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 3u);  // taken.jpg, old.jpg, ok.jpg
    ImagePtr back = ImageUtils::imageWithContentsOfFile(dir.sub("ok.jpg"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pixelWidth(), 4);
}

// ---- GIF

// A GIF built by hand: 4 colours, frames whose LZW data sends a clear code before every pixel,
// so that codes stay 3 bits wide and no dictionary is needed to write them.
struct GifBuilder {
    std::vector<std::uint8_t> bytes;
    explicit GifBuilder(int w, int h) {
        // The palette order gives the indices used in the tests their colours: 0 red, 1 green, 2
        // blue, 3 white. Width and height fill only the low byte of their fields, so neither may
        // exceed 255.
        bytes = {'G', 'I', 'F', '8', '9', 'a', static_cast<std::uint8_t>(w), 0, static_cast<std::uint8_t>(h), 0,
                 0x81, 0, 0,
                 255, 0, 0,  0, 255, 0,  0, 0, 255,  255, 255, 255};
    }
    // Packs 3-bit codes starting from the lowest bit, as GIF requires. Codes 4, 0, 5 add up to 4 +
    // 0 + (5 << 6) = 324: the byte 0x44 goes out first, and the one bit left over becomes a final
    // 0x01.
    static std::vector<std::uint8_t> pack(const std::vector<int>& codes) {
        std::vector<std::uint8_t> out;
        unsigned acc = 0;
        int bits = 0;
        for (int c : codes) {
            acc |= static_cast<unsigned>(c) << bits;
            bits += 3;
            while (bits >= 8) {
                out.push_back(static_cast<std::uint8_t>(acc & 0xFF));
                acc >>= 8;
                bits -= 8;
            }
        }
        if (bits) out.push_back(static_cast<std::uint8_t>(acc));
        return out;
    }
    // Appends one image; indices must hold w · h palette indices, row by row. A negative
    // transparent writes no transparency block. With broken set the indices are ignored and
    // undecodable codes take their place, while the surrounding structure stays valid.
    void frame(int left, int top, int w, int h, const std::vector<int>& indices, int transparent = -1,
               bool broken = false) {
        if (transparent >= 0)
            bytes.insert(bytes.end(), {0x21, 0xF9, 4, 1, 0, 0, static_cast<std::uint8_t>(transparent), 0});
        bytes.insert(bytes.end(), {0x2C, static_cast<std::uint8_t>(left), 0, static_cast<std::uint8_t>(top), 0,
                                   static_cast<std::uint8_t>(w), 0, static_cast<std::uint8_t>(h), 0, 0, 2});
        std::vector<int> codes;
        // With four colours the codes 0 to 3 are pixels, 4 clears the dictionary and 5 ends the
        // data.
        for (int i : indices) codes.insert(codes.end(), {4, i});
        codes.push_back(5);
        if (broken) codes = {4, 7, 7, 7, 5};  // codes that were never defined
        auto data = pack(codes);
        // The data goes into a single sub-block whose length is one byte, so it may be at most 255
        // bytes long. At two 3-bit codes per pixel plus the end code, that allows 339 pixels per
        // frame.
        bytes.push_back(static_cast<std::uint8_t>(data.size()));
        bytes.insert(bytes.end(), data.begin(), data.end());
        bytes.push_back(0);
    }
    // Adds the trailer to the stored bytes and returns a copy. Call it once, after the last frame:
    // anything appended later would lie behind the end of the file.
    std::vector<std::uint8_t> done() {
        bytes.push_back(0x3B);
        return bytes;
    }
};

TEST(ImageUtilsGif, BrokenFrameIsLoggedAndLeftOut) {
    bhtest::TempDir dir;
    GifBuilder gif(2, 2);
    gif.frame(0, 0, 2, 2, {0, 0, 0, 0});                  // all red
    gif.frame(0, 0, 2, 2, {1, 1, 1, 1}, -1, true);        // broken
    gif.frame(1, 1, 1, 1, {2});                           // one blue pixel over the first frame
    gif.frame(0, 0, 2, 2, {3, 0, 0, 0}, /*transparent*/ 0);  // white corner, the rest shows through
    const auto bytes = gif.done();
    const std::string path = dir.sub("anim.gif");
    bhtest::writeFile(path, std::string(bytes.begin(), bytes.end()));

    platform::log::Capture capture;
    auto frames = ImageUtils::imagesFromGif(path);
    ASSERT_EQ(frames.size(), 3u);
    // The logged number is the frame's zero-based position in the file. In the returned list the
    // later frames move up, so frames[1] is the file's third image.
    EXPECT_EQ(capture.count("[ERROR]Failed to load image frame: 1"), 1u);
    EXPECT_EQ(capture.lines().size(), 1u);
    const Pixel red{255, 0, 0, 255}, blue{0, 0, 255, 255}, white{255, 255, 255, 255};
    for (const auto& f : frames) {
        ASSERT_EQ(f->pixelWidth(), 2);
        EXPECT_EQ(f->scale(), 1);
        EXPECT_EQ(f->orientation(), ImageOrientation::Up);
    }
    EXPECT_EQ(frames[0]->pixel(1, 1), red);
    // Frames come back as full pictures, not as the patches stored in the file. The 1 × 1 blue
    // patch keeps red around it, and the next frame's transparent pixels let that blue show
    // through.
    EXPECT_EQ(frames[1]->pixel(0, 0), red);
    EXPECT_EQ(frames[1]->pixel(1, 1), blue);
    EXPECT_EQ(frames[2]->pixel(0, 0), white);
    EXPECT_EQ(frames[2]->pixel(1, 1), blue);

    // The first frame is what the decoders show for the file.
    ImagePtr first = ImageUtils::resizeImageFromData(bytes, 480);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->pixel(1, 1), red);
}

TEST(ImageUtilsGif, UnreadableDataGivesNoFrames) {
    bhtest::TempDir dir;
    EXPECT_TRUE(ImageUtils::imagesFromGif(dir.sub("absent.gif")).empty());
    bhtest::writeFile(dir.sub("short.gif"), "GIF89a\x02");
    EXPECT_TRUE(ImageUtils::imagesFromGif(dir.sub("short.gif")).empty());
    // Cut inside the second frame: the first survives, the cut one is reported.
    GifBuilder gif(2, 2);
    gif.frame(0, 0, 2, 2, {0, 1, 2, 3});
    gif.frame(0, 0, 2, 2, {3, 2, 1, 0});
    auto bytes = gif.done();
    // Each frame's nine 3-bit codes take 4 bytes. Cutting 4 bytes off the file removes the
    // trailer, the block terminator and the last two data bytes, so the second frame ends halfway
    // through its pixels.
    bytes.resize(bytes.size() - 4);
    bhtest::writeFile(dir.sub("cut.gif"), std::string(bytes.begin(), bytes.end()));
    platform::log::Capture capture;
    auto frames = ImageUtils::imagesFromGif(dir.sub("cut.gif"));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]->pixel(1, 1), (Pixel{255, 255, 255, 255}));
    EXPECT_TRUE(capture.contains("[ERROR]Failed to load image frame: 1"));

    // A broken first frame: the file has no picture to show.
    GifBuilder bad(2, 2);
    bad.frame(0, 0, 2, 2, {0, 0, 0, 0}, -1, true);
    bad.frame(0, 0, 2, 2, {1, 1, 1, 1});
    capture.clear();
    // Only the first frame counts for a still picture. The intact second frame is not used in its
    // place.
    EXPECT_FALSE(ImageUtils::resizeImageFromData(bad.done(), 480));
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"Resize image is failed from image source."});
}

// ---- Pixel buffer and movie

TEST(ImageUtilsMovie, PixelBufferDrawsAtTheBottomLeft) {
    auto img = std::make_shared<Image>(2, 2);
    img->setPixel(0, 0, {10, 20, 30, 255});
    img->setPixel(1, 1, {40, 50, 60, 255});
    // The width of 3.9 is cut down to 3, not rounded to 4.
    auto buf = ImageUtils::pixelBufferFromCGImage(img, {3.9, 3});
    ASSERT_TRUE(buf);
    EXPECT_EQ(buf->width, 3);
    EXPECT_EQ(buf->height, 3);
    ASSERT_EQ(buf->bytesPerRow, 12u);
    auto at = [&](int x, int y) {
        // The colour bytes follow the first byte of each pixel, so red, green and blue are read
        // from offsets 1 to 3. The row offset uses bytesPerRow, which stays right even if rows are
        // padded.
        const std::uint8_t* p = buf->data.data() + static_cast<std::size_t>(y) * buf->bytesPerRow + static_cast<std::size_t>(x) * 4;
        return std::array<int, 3>{p[1], p[2], p[3]};
    };
    EXPECT_EQ(at(0, 1), (std::array<int, 3>{10, 20, 30}));  // image row 0 is buffer row 1 of 3
    EXPECT_EQ(at(1, 2), (std::array<int, 3>{40, 50, 60}));
    // The image covers only 2 × 2 of the 3 × 3 buffer, and what it does not cover must read as
    // black.
    EXPECT_EQ(at(0, 0), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(at(2, 2), (std::array<int, 3>{0, 0, 0}));

    platform::log::Capture capture;
    EXPECT_FALSE(ImageUtils::pixelBufferFromCGImage(img, {0, 3}));
    EXPECT_EQ(capture.count("[ERROR]Failed to CVPixelBufferCreate"), 1u);
}

struct MovieFacts {
    std::string codec;
    int width = 0, height = 0;
    std::vector<double> times;  // presentation times in seconds, in file order
};

MovieFacts readMovie(const std::string& path) {
    MovieFacts facts;
    AVFormatContext* fmt = nullptr;
    // A movie that cannot be opened gives empty facts, so the caller's comparisons fail on codec,
    // size and frame count.
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return facts;
    avformat_find_stream_info(fmt, nullptr);
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream* s = fmt->streams[i];
        if (s->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
        facts.codec = avcodec_get_name(s->codecpar->codec_id);
        facts.width = s->codecpar->width;
        facts.height = s->codecpar->height;
    }
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        // A packet's time is counted in units of its stream's time base, and multiplying by that
        // gives seconds. Packets of all streams are added, so the number of times equals the
        // number of frames only in a movie with video alone.
        facts.times.push_back(static_cast<double>(pkt->pts) * av_q2d(fmt->streams[pkt->stream_index]->time_base));
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return facts;
}

TEST(ImageUtilsMovie, WritesH264FramesAtTheirTimesSkippingUndrawableImages) {
    bhtest::TempDir dir;
    const std::string path = dir.sub("out.mp4");
    const ImagePtr red = filled(64, 48, [](int, int) { return Pixel{255, 0, 0, 255}; });
    const ImagePtr blue = filled(64, 48, [](int, int) { return Pixel{0, 0, 255, 255}; });
    platform::log::Capture capture;
    bool completed = false;
    ASSERT_TRUE(ImageUtils::saveImages({red, nullptr, blue, red}, path, {64, 48}, 2, [&] {
        EXPECT_TRUE(platform::dispatch::isMainThread());
        completed = true;
    }));
    // The callback captures a local by reference, so the queue is pumped here until it has run,
    // while completed is still alive.
    EXPECT_TRUE(platform::dispatch::runUntil([&] { return completed; }, std::chrono::seconds(10)));
    EXPECT_TRUE(capture.contains("[DEBUG]Start building video from images."));
    EXPECT_EQ(capture.count("[ERROR]Failed to create pixel buffer"), 1u);
    EXPECT_TRUE(capture.contains("[DEBUG]Export Video done."));

    const MovieFacts movie = readMovie(path);
    EXPECT_EQ(movie.codec, "h264");
    EXPECT_EQ(movie.width, 64);
    EXPECT_EQ(movie.height, 48);
    // Times come from the count of frames written, not from the position in the list: at 2 frames
    // per second the three drawable images land at 0 / 2, 1 / 2 and 2 / 2 seconds.
    ASSERT_EQ(movie.times.size(), 3u);
    EXPECT_DOUBLE_EQ(movie.times[0], 0.0);
    EXPECT_DOUBLE_EQ(movie.times[1], 0.5);  // the undrawable image took no time
    EXPECT_DOUBLE_EQ(movie.times[2], 1.0);
    // Only the movie is left in the folder.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST(ImageUtilsMovie, SetUpFailuresAreLoggedAndReported) {
    bhtest::TempDir dir;
    const ImagePtr img = filled(16, 16, [](int, int) { return Pixel{0, 255, 0, 255}; });
    struct Case {
        std::string path;
        bh::Size size;
        int fps;
        const char* line;
    };
    // Each case breaks one stage of the set-up and leaves the rest valid: a folder that does not
    // exist, a rate of 0, and a width of 0. The stage is recognised by its own log line.
    for (const Case& c : {Case{dir.sub("missing/out.mp4"), {16, 16}, 2, "[ERROR]Failed to create AVAssetWriter"},
                          Case{dir.sub("a.mp4"), {16, 16}, 0, "[ERROR]Failed to create AVAssetWriterInput"},
                          Case{dir.sub("b.mp4"), {0, 16}, 2, "[ERROR]Failed to create AVAssetWriterInputPixelBufferAdaptor"}}) {
        platform::log::Capture capture;
        bool completed = false;
        EXPECT_FALSE(ImageUtils::saveImages({img}, c.path, c.size, c.fps, [&] { completed = true; })) << c.line;
        EXPECT_TRUE(capture.contains(c.line)) << c.line;
        // Runs whatever is queued on the main queue first, so a completion posted by mistake would
        // be noticed by the check below.
        platform::dispatch::drainMain();
        EXPECT_FALSE(completed);
    }
    // Nothing half-written is left behind.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// The file may grow only so far: writes past the limit fail with EFBIG instead of a signal.
struct FileSizeLimit {
    rlimit old{};
    void (*oldHandler)(int) = nullptr;
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old);
        oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim = old;
        // Only the soft limit is lowered. An unprivileged process may raise that again up to the
        // hard limit, which lets the destructor restore it.
        lim.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit() {
        // The limit is lifted before the signal handler returns, so no write can meet the limit
        // while SIGXFSZ would end the process.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
    }
};

TEST(ImageUtilsMovie, AFailedWriteLogsTheErrorWithItsDetailsOncePerAttempt) {
    bhtest::TempDir dir;
    const std::string path = dir.sub("full.mp4");
    std::vector<ImagePtr> frames;
    for (std::uint32_t f = 0; f < 60; ++f)
        frames.push_back(filled(320, 240, [f](int x, int y) {
            // Mixes position and frame number into noise that hardly compresses, so the movie is
            // sure to outgrow the small limit. The result is the same on each run, and unsigned
            // overflow is well defined.
            std::uint32_t h = (static_cast<std::uint32_t>(x) * 73856093u) ^ (static_cast<std::uint32_t>(y) * 19349663u) ^
                              (f * 83492791u);
            h ^= h >> 13;
            h *= 0x5bd1e995u;
            return Pixel{static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(h >> 8),
                         static_cast<std::uint8_t>(h >> 16), 255};
        }));
    platform::log::Capture capture;
    bool ok = true;
    {
        // The limit applies to all files the process writes, so the scope ends it right after the
        // call, before the checks can print anything.
        FileSizeLimit limit(16 * 1024);
        ok = ImageUtils::saveImages(frames, path, {320, 240}, 1, nullptr);
    }
    EXPECT_FALSE(ok);
    std::size_t unresolved = 0;
    for (const auto& line : capture.lines()) {
        if (line.rfind("Unresolved error ", 0) != 0) continue;
        ++unresolved;
        // 27 is EFBIG on Linux, and FFmpeg reports system errors as negated errno values.
        EXPECT_EQ(line, "Unresolved error the movie cannot be written,File too large (code -27).");
    }
    // Every failed attempt says so once: 30 attempts for each frame that could not be added.
    EXPECT_GT(unresolved, 0u);
    EXPECT_EQ(unresolved % 30, 0u) << unresolved;
    EXPECT_FALSE(capture.contains("[DEBUG]Export Video done."));
    // The part written before the limit was reached must be removed along with the failed movie.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(ImageUtilsMovie, OddFrameSizesAreWritten) {
    bhtest::TempDir dir;
    const std::string path = dir.sub("odd.mp4");
    const ImagePtr img = filled(15, 9, [](int, int) { return Pixel{0, 255, 0, 255}; });
    // The size read back has to be exactly 15 × 9, not one rounded to even sides. The null
    // callback also shows that a completion is optional.
    ASSERT_TRUE(ImageUtils::saveImages({img, img}, path, {15, 9}, 30, nullptr));
    const MovieFacts movie = readMovie(path);
    EXPECT_EQ(movie.width, 15);
    EXPECT_EQ(movie.height, 9);
    EXPECT_EQ(movie.times.size(), 2u);
}

}  // namespace
