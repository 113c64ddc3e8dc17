#pragma once
// With BH_FUZZ_REPLAY (g++ builds) a fuzz entry is a plain program that replays every file named
// on its command line through LLVMFuzzerTestOneInput. Included last by the entry.
#ifdef BH_FUZZ_REPLAY
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("replayed %d inputs\n", argc - 1);
    return 0;
}
#endif
