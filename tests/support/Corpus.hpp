#pragma once
// Decoder corpora for replay tests: the committed files of a fixture folder, and seeded
// mutations that hit counts, offsets and lengths more often than blind byte flips would (the
// same seed gives the same mutants).
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/TempDir.hpp"

namespace bhtest {

// The ".bin" files of `dir`, by name.
inline std::vector<std::pair<std::string, std::vector<std::uint8_t>>> readCorpus(const std::filesystem::path& dir) {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".bin") continue;
        const std::string s = readFile(entry.path().string());
        files.emplace_back(entry.path().filename().string(), std::vector<std::uint8_t>(s.begin(), s.end()));
    }
    std::sort(files.begin(), files.end());
    return files;
}

class Mutator {
public:
    explicit Mutator(std::uint32_t seed) : rng_(seed) {}

    using Bytes = std::vector<std::uint8_t>;

    Bytes mutate(Bytes b) {
        const int ops = 1 + static_cast<int>(next(3));
        for (int i = 0; i < ops; ++i) apply(b);
        return b;
    }

private:
    std::uint32_t next(std::uint32_t bound) { return bound ? static_cast<std::uint32_t>(rng_() % bound) : 0; }

    void apply(Bytes& b) {
        static const int interesting16[] = {0, 1, 2, 0x20, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFE, 0xFFFF};
        const std::uint32_t size = static_cast<std::uint32_t>(b.size());
        switch (next(7)) {
            case 0:  // flip bits
                if (size) b[next(size)] ^= static_cast<std::uint8_t>(1 + next(255));
                break;
            case 1:  // an interesting byte, often a count
                if (size) b[next(size)] = static_cast<std::uint8_t>(interesting16[next(7)]);
                break;
            case 2:  // an interesting or size-related 16-bit value
                if (size >= 2) {
                    const std::uint32_t at = next(size - 1);
                    int v = interesting16[next(11)];
                    if (next(3) == 0) v = static_cast<int>(size) + static_cast<int>(next(5)) - 2;
                    b[at] = static_cast<std::uint8_t>(v);
                    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
                }
                break;
            case 3:  // cut
                b.resize(next(size + 1));
                break;
            case 4:  // grow
                for (std::uint32_t i = 1 + next(16); i > 0; --i) b.push_back(static_cast<std::uint8_t>(next(256)));
                break;
            case 5:  // repeat a chunk
                if (size) {
                    const std::uint32_t from = next(size);
                    const std::uint32_t len = 1 + next(std::min<std::uint32_t>(32, size - from));
                    const Bytes chunk(b.begin() + from, b.begin() + from + len);
                    b.insert(b.begin() + next(size), chunk.begin(), chunk.end());
                }
                break;
            default:  // zero a stretch
                if (size) {
                    const std::uint32_t from = next(size);
                    std::fill(b.begin() + from, b.begin() + std::min(size, from + 1 + next(8)), 0);
                }
                break;
        }
    }

    std::mt19937 rng_;
};

}  // namespace bhtest
