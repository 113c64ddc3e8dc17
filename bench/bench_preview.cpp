// Preview images of a 12-megapixel JPEG: our screen preview and thumbnail against vipsthumbnail
// making the same 480-pixel preview, in the same run. Prints figures and the ratio; never fails.
#include <spawn.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/DeviceFacts.hpp"
#include "core/ImageUtils.hpp"
#include "core/ThumbnailGenerator.hpp"

// Makes one synthetic photo in a temporary folder and then, round after round, times
// genThumbnailForImage on it, the same work split into its two halves, and a vipsthumbnail child
// process. Each measured thing has its own vector of milliseconds, and the medians and ratios come
// from those vectors after the last round. The device facts are process-wide state: they are set
// before the first round and reset at the end. The files of the last round stay on disk until the
// image sizes have been read back from them.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's samples in run order. With an even count the upper
// middle value is returned: four samples give index 2. No samples give 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// A camera-like picture: smooth light, some edges and sensor noise, saved at quality 92, 4:2:0.
bool writePhoto(const std::string& path, int w, int h) {
    std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * h * 3);
    // The fixed seed repeats the same noise in each run, so figures from different runs concern
    // the same picture.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> noise(-6, 6);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
            // Diagonal steps give hard edges: x=200, y=300 gives (2 + 2) % 5 = 4, which adds 48 to
            // red and 32 to blue.
            const int band = ((x / 97) + (y / 131)) % 5;
            // Multiplying before dividing keeps the gradient, as x / w alone would be 0 in
            // integers. At x=3999 with band 4, red is 60 + 149 + 48 = 257 even before noise, hence
            // the clamp below.
            const int r = 60 + 150 * x / w + band * 12, g = 90 + 100 * y / h, b = 160 - 100 * x / w + band * 8;
            p[0] = static_cast<unsigned char>(std::clamp(r + noise(rng), 0, 255));
            p[1] = static_cast<unsigned char>(std::clamp(g + noise(rng), 0, 255));
            p[2] = static_cast<unsigned char>(std::clamp(b + noise(rng), 0, 255));
        }
    tjhandle tj = tjInitCompress();
    // Starting from a null buffer lets TurboJPEG allocate the output itself, so it has to be
    // released with tjFree.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const bool ok = tj && tjCompress2(tj, rgb.data(), w, 0, h, TJPF_RGB, &jpeg, &size, TJSAMP_420, 92, 0) == 0;
    if (ok) std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg), static_cast<std::streamsize>(size));
    if (jpeg) tjFree(jpeg);
    if (tj) tjDestroy(tj);
    return ok;
}

// Runs a program and waits; true when it exited with 0.
bool run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // The pointers borrow the strings in args, which outlive the spawn and the wait.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp returns an error number instead of setting errno, so any non-zero value means
    // failure.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    // The exit code is only meaningful after a normal exit; a child killed by a signal counts as
    // failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string sizeText(const std::string& path) {
    bh::ImagePtr img = bh::ImageUtils::imageWithContentsOfFile(path);
    return img ? std::to_string(img->pixelWidth()) + "x" + std::to_string(img->pixelHeight()) : "none";
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_preview-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated buffer.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) {
        std::printf("bench_preview: no temporary folder\n");
        return 0;
    }
    const std::string dir = buf.data();
    const std::string photo = dir + "/IMG_0001.JPG";
    const std::string folder = dir + "/previews";
    if (!writePhoto(photo, 4000, 3000)) {
        std::printf("bench_preview: could not make the test photo\n");
        std::filesystem::remove_all(dir);
        return 0;
    }
    bh::DeviceFacts facts;
    facts.screenScale = 2;
    bh::DeviceFacts::setCurrent(facts);
    std::printf("photo: 4000x3000 JPEG, %.1f MB; %d rounds, medians\n",
                static_cast<double>(std::filesystem::file_size(photo)) / 1e6, rounds);

    // These must be the names genThumbnailForImage writes, since they are removed before each
    // round and measured at the end.
    const std::string screen = folder + "/screen_IMG_0001.JPG.jpg";
    const std::string thumb = folder + "/thumb_IMG_0001.JPG.jpg";
    std::vector<double> ours, screenOnly, thumbOnly, vips;
    for (int i = 0; i <= rounds; ++i) {  // round 0 warms the caches and is not counted
        // Removed before the clock starts, so each round begins without previews and the removal
        // costs no measured time.
        std::filesystem::remove(screen);
        std::filesystem::remove(thumb);
        auto start = Clock::now();
        bh::ThumbnailGenerator::genThumbnailForImage(photo, folder);
        const double whole = msSince(start);

        // The two halves on their own: decode-and-write the screen preview, then the thumbnail.
        start = Clock::now();
        bh::ImagePtr s = bh::ImageUtils::resizeImageFromFile(photo, 480);
        bh::ImageUtils::saveImage(s, dir + "/screen_alone.jpg");
        const double screenMs = msSince(start);
        start = Clock::now();
        // Works from the image already in memory, so this half does not include decoding the photo
        // again.
        bh::ImagePtr t = bh::ImageUtils::resizeImageFromUIImage(s, {180, 180});
        bh::ImageUtils::saveImage(t, dir + "/thumb_alone.jpg");
        const double thumbMs = msSince(start);

        start = Clock::now();
        // vipsthumbnail puts the input's base name in place of %s, so the result is
        // vips_IMG_0001.jpg, the file whose size is printed below.
        const bool vipsOk = run({"vipsthumbnail", photo, "-s", "480", "-o", dir + "/vips_%s.jpg"});
        const double vipsMs = msSince(start);
        if (i == 0) {
            if (!vipsOk) std::printf("vipsthumbnail did not run; no ratio\n");
            continue;
        }
        ours.push_back(whole);
        screenOnly.push_back(screenMs);
        thumbOnly.push_back(thumbMs);
        // Failed runs add no sample; if none succeeded the vector stays empty and the ratios,
        // which divide by its median, are left out.
        if (vipsOk) vips.push_back(vipsMs);
    }
    std::printf("screen preview %s, thumbnail %s, vipsthumbnail %s\n", sizeText(screen).c_str(), sizeText(thumb).c_str(),
                sizeText(dir + "/vips_IMG_0001.jpg").c_str());
    std::printf("ours, screen preview + thumbnail (genThumbnailForImage): %8.2f ms\n", median(ours));
    std::printf("ours, screen preview alone:                              %8.2f ms\n", median(screenOnly));
    std::printf("ours, thumbnail from the screen preview:                 %8.2f ms\n", median(thumbOnly));
    if (!vips.empty()) {
        std::printf("vipsthumbnail -s 480 (process included):                 %8.2f ms\n", median(vips));
        std::printf("ratio ours (both previews) / vipsthumbnail: %.2f  (below 1 is faster)\n", median(ours) / median(vips));
        std::printf("ratio ours (screen preview) / vipsthumbnail: %.2f\n", median(screenOnly) / median(vips));
    }
    bh::DeviceFacts::reset();
    std::filesystem::remove_all(dir);
    return 0;
}
