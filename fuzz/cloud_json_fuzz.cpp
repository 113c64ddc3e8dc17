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
#include "fuzz/FuzzReplay.hpp"
#endif
