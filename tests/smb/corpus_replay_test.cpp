// Replays the committed decoder corpus and a bounded number of seeded mutations of it through
// every message and transaction decoder. Under AddressSanitizer a read outside a message
// fails the run; a refusal other than the malformed-message failure fails the case.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fuzz/SmbDecodeTargets.hpp"
#include "tests/support/Corpus.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<std::pair<std::string, Bytes>> corpus() {
    return bhtest::readCorpus(std::filesystem::path(BH_TEST_FIXTURES) / "smb" / "corpus");
}

void replay(const std::string& name, const Bytes& input) {
    try {
        smbfuzz::decodeEverything(input);
    } catch (const smbfuzz::UnexpectedFailure& e) {
        ADD_FAILURE() << name << ": " << e.what();
    }
}

}  // namespace

TEST(DecoderCorpus, CommittedFramesDecodeOrAreRefusedCleanly) {
    const auto files = corpus();
    ASSERT_GE(files.size(), 10u);
    for (const auto& [name, bytes] : files) replay(name, bytes);
}

TEST(DecoderCorpus, SeededMutationsDecodeOrAreRefusedCleanly) {
    constexpr int kMutantsPerFile = 1000;
    bhtest::Mutator mutator(0x5EED5EEDu);
    for (const auto& [name, bytes] : corpus()) {
        for (int i = 0; i < kMutantsPerFile; ++i) replay(name + " mutant " + std::to_string(i), mutator.mutate(bytes));
    }
}
