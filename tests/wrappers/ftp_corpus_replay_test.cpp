// Replays the committed FTP listing corpus and a bounded number of seeded mutations of it
// (byte flips, cuts, repeated lines) through every FTP decoder; under AddressSanitizer a read
// outside the input fails the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fuzz/FtpListingTargets.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Sorts the paths because a directory iterator gives no fixed order, and one generator serves all
// files: another order would pair them with other mutations.
std::vector<Bytes> corpus() {
    std::vector<Bytes> files;
    const std::filesystem::path dir = std::filesystem::path(BH_TEST_FIXTURES) / "ftp" / "corpus";
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".txt") paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    for (const auto& p : paths) {
        const std::string s = bhtest::readFile(p.string());
        files.emplace_back(s.begin(), s.end());
    }
    return files;
}

TEST(FtpCorpus, EveryDecoderTakesTheCorpusAndItsMutations) {
    const auto files = corpus();
    // Too small a corpus must stop the test here, since with no files the loop below would pass
    // without decoding a byte.
    ASSERT_GE(files.size(), 5u);
    // The fixed seed makes mt19937 give the same sequence on each run, so a failing mutation comes
    // back while the corpus is unchanged.
    std::mt19937 rng(20261227);
    for (const Bytes& f : files) {
        EXPECT_NO_THROW(ftpfuzz::decodeEverything(f));
        for (int i = 0; i < 300; ++i) {
            Bytes b = f;
            switch (rng() % 4) {
                case 0:
                    if (!b.empty()) b[rng() % b.size()] = static_cast<std::uint8_t>(rng());
                    break;
                case 1:
                    // The remainder is below the size, so a cut drops at least one byte; a
                    // one-byte input becomes empty.
                    b.resize(b.empty() ? 0 : rng() % b.size());
                    break;
                case 2: {
                    const std::size_t at = b.empty() ? 0 : rng() % b.size();
                    b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(at));
                    break;
                }
                default:
                    // Nine separators plus the literal's closing zero byte make ten choices, so
                    // index 9 plants a NUL.
                    if (!b.empty()) b[rng() % b.size()] = "\r\n \";=-:/"[rng() % 10];
                    break;
            }
            EXPECT_NO_THROW(ftpfuzz::decodeEverything(b));
        }
    }
}

}  // namespace
