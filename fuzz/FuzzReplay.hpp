#pragma once
// The replay driver of a fuzz entry built without libFuzzer (BH_FUZZ_REPLAY, g++): a plain
// program that feeds every file, or every file in every folder, named on its command line to
// LLVMFuzzerTestOneInput. Included once, after the entry point.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fuzzreplay {

inline int replay(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace fuzzreplay

int main(int argc, char** argv) {
    std::size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path p(argv[i]);
        if (std::filesystem::is_directory(p)) {
            for (const auto& e : std::filesystem::directory_iterator(p))
                if (e.is_regular_file()) count += fuzzreplay::replay(e.path()) == 0;
        } else {
            count += fuzzreplay::replay(p) == 0;
        }
    }
    std::printf("replayed %zu inputs\n", count);
    return 0;
}
