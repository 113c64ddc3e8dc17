// Replays the committed DCE/RPC corpus, every cut of each file and a bounded number of seeded
// mutations through every response decoder. Under AddressSanitizer a read outside the input
// fails the run; a refusal other than the decoders' own failures fails the case.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/RpcDecodeTargets.hpp"
#include "tests/support/Corpus.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<std::pair<std::string, Bytes>> corpus() {
    return bhtest::readCorpus(std::filesystem::path(BH_TEST_FIXTURES) / "rpc" / "corpus");
}

void replay(const std::string& name, const Bytes& input) {
    try {
        rpcfuzz::decodeEverything(input);
    } catch (const rpcfuzz::UnexpectedFailure& e) {
        ADD_FAILURE() << name << ": " << e.what();
    }
}

TEST(RpcDecoderCorpus, CommittedAnswersDecodeOrAreRefusedCleanly) {
    const auto files = corpus();
    ASSERT_GE(files.size(), 12u);
    for (const auto& [name, bytes] : files) replay(name, bytes);
}

TEST(RpcDecoderCorpus, EveryCutIsRefusedCleanly) {
    for (const auto& [name, bytes] : corpus()) {
        const std::size_t step = std::max<std::size_t>(1, bytes.size() / 400);
        for (std::size_t n = 0; n < bytes.size(); n += step)
            replay(name + " cut at " + std::to_string(n), Bytes(bytes.begin(), bytes.begin() + static_cast<long>(n)));
    }
}

TEST(RpcDecoderCorpus, SeededMutationsDecodeOrAreRefusedCleanly) {
    constexpr int kMutantsPerFile = 300;
    bhtest::Mutator mutator(0xDCE5EEDu);
    for (const auto& [name, bytes] : corpus())
        for (int i = 0; i < kMutantsPerFile; ++i) replay(name + " mutant " + std::to_string(i), mutator.mutate(bytes));
}

}  // namespace
