// Fuzz entry for the decoders of the cloud services' JSON answers (Dropbox, Google Drive,
// OneDrive, Box, the token endpoints).
//
// Built with libFuzzer under clang. With BH_FUZZ_REPLAY (g++) it is a plain program that
// replays every file, or every file in every folder, named on its command line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

#include "fuzz/CloudDecodeTargets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static volatile std::size_t sink = 0;
    sink = sink + cloudfuzz::decodeEveryCloudAnswer(std::span<const std::uint8_t>(data, size));
    return 0;
}

#ifdef BH_FUZZ_REPLAY
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

int replay(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path p(argv[i]);
        if (std::filesystem::is_directory(p)) {
            for (const auto& e : std::filesystem::directory_iterator(p))
                if (e.is_regular_file()) count += replay(e.path()) == 0;
        } else {
            count += replay(p) == 0;
        }
    }
    std::printf("replayed %zu inputs\n", count);
    return 0;
}
#endif
