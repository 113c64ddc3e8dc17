// Replays the committed cloud answer corpus, and seeded mutations of it, through every decoder
// of the cloud services' answers. A decoder may refuse an answer; it may not throw or read
// outside it (AddressSanitizer watches).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fuzz/CloudDecodeTargets.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using bh::cloud::Json;

// Returns pairs of file name and content for the .json files in the corpus folder; anything else
// there is ignored.
std::vector<std::pair<std::string, std::string>> corpus() {
    std::vector<std::pair<std::string, std::string>> files;
    const std::filesystem::path dir = std::filesystem::path(BH_TEST_FIXTURES) / "cloud" / "corpus";
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".json")
            files.emplace_back(entry.path().filename().string(), bhtest::readFile(entry.path().string()));
    // Directory order is unspecified. The mutation test draws from one random sequence across all
    // files, so without a fixed order the same seed would give different mutants on another
    // machine.
    std::sort(files.begin(), files.end());
    return files;
}

// Hands the same bytes to every decoder, whichever service they came from. An exception becomes a
// failure that names the input and does not end the test, so the remaining inputs still run.
void replay(const std::string& name, const std::string& text) {
    try {
        cloudfuzz::decodeEveryCloudAnswer(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    } catch (const std::exception& e) {
        ADD_FAILURE() << name << ": " << e.what();
    } catch (...) {
        ADD_FAILURE() << name << ": unknown exception";
    }
}

// Mutations that keep the JSON well formed but put values of the wrong type, size or depth
// where the decoders expect others, then sometimes break the text as well.
class Mutator {
public:
    explicit Mutator(std::uint32_t seed) : rng_(seed) {}

    // Works on the parsed value in three of four cases, with one to three replacements, and
    // damages the text in one of three. Text that does not parse skips the first step. About one
    // mutant in six passes through unchanged.
    std::string mutate(const std::string& text) {
        std::string out = text;
        Json v = Json::parse(text, nullptr, false);
        if (!v.is_discarded() && next(4) != 0) {
            for (int i = 1 + static_cast<int>(next(3)); i > 0; --i) replaceOne(v);
            // By default dump() throws on strings that are not valid UTF-8; the replace handler
            // writes a substitute character instead.
            out = v.dump(-1, ' ', false, Json::error_handler_t::replace);
        }
        if (next(3) == 0) breakText(out);
        return out;
    }

private:
    // Gives a value from 0 to bound - 1. A bound of 0 gives 0 and avoids a division by zero.
    std::uint32_t next(std::uint32_t bound) { return bound ? static_cast<std::uint32_t>(rng_() % bound) : 0; }

    Json oddValue() {
        switch (next(12)) {
            case 0: return nullptr;
            case 1: return true;
            case 2: return -1;
            case 3: return std::numeric_limits<std::uint64_t>::max();
            // Close to the largest double but still finite; an infinite value would be written as
            // null.
            case 4: return 1e308;
            case 5: return "";
            case 6: return "2020-13-45T25:61:61Z";
            case 7: return Json::array();
            case 8: return Json::object();
            // Twenty digits, above the largest unsigned 64-bit value of 18446744073709551615, for
            // decoders that read sizes from strings.
            case 9: return "99999999999999999999";
            case 10: {
                Json deep = Json::array();
                // Wraps the empty array 40 times, which makes 41 levels.
                for (int i = 0; i < 40; ++i) deep = Json::array({deep});
                return deep;
            }
            default: return std::string(1 + next(300), 'x');
        }
    }

    // Walks down from the root, going on with a chance of two in three at each filled container
    // and for 8 levels at most, then overwrites the value it stands on. That can be the root
    // itself, which replaces the whole document.
    void replaceOne(Json& v) {
        Json* at = &v;
        for (int depth = 0; depth < 8; ++depth) {
            if (at->is_object() && !at->empty() && next(3) != 0) {
                auto it = at->begin();
                std::advance(it, next(static_cast<std::uint32_t>(at->size())));
                at = &*it;
            } else if (at->is_array() && !at->empty() && next(3) != 0) {
                at = &(*at)[next(static_cast<std::uint32_t>(at->size()))];
            } else {
                break;
            }
        }
        *at = oddValue();
    }

    void breakText(std::string& s) {
        if (s.empty()) return;
        switch (next(4)) {
            // The new length is always shorter than the old one, so this cuts the text, possibly
            // down to nothing.
            case 0: s.resize(next(static_cast<std::uint32_t>(s.size()))); break;
            case 1: s[next(static_cast<std::uint32_t>(s.size()))] = static_cast<char>(next(256)); break;
            case 2: s.insert(next(static_cast<std::uint32_t>(s.size())), "\xC3\x28\xFF\xFE"); break;
            default: s.insert(next(static_cast<std::uint32_t>(s.size())), std::string(next(64), '['));
        }
    }

    std::mt19937 rng_;
};

}  // namespace

TEST(CloudDecoderCorpus, CommittedAnswersDecode) {
    const auto files = corpus();
    // A wrong or empty folder would otherwise let the loops below pass without testing anything.
    ASSERT_GE(files.size(), 20u);
    for (const auto& [name, text] : files) {
        ASSERT_TRUE(bh::cloud::json::parse(text).has_value()) << name;
        replay(name, text);
    }
    // Each service's sample gives what its decoder is for.
    EXPECT_EQ(bh::cloud::dropbox::decodeListFolder(bhtest::readFile(std::string(BH_TEST_FIXTURES) + "/cloud/corpus/dropbox-list-folder.json"))->entries.size(), 3u);
    // The size does not fit in 32 bits, so a decoder that narrowed it would fail here.
    EXPECT_EQ(bh::cloud::gdrive::decodeFileList(bhtest::readFile(std::string(BH_TEST_FIXTURES) + "/cloud/corpus/gdrive-file-list.json"))->files[1].size,
              123456789012);
    EXPECT_EQ(bh::cloud::onedrive::decodeChildren(bhtest::readFile(std::string(BH_TEST_FIXTURES) + "/cloud/corpus/onedrive-children.json"))->items.size(), 2u);
    EXPECT_EQ(bh::cloud::box::decodeCollection(bhtest::readFile(std::string(BH_TEST_FIXTURES) + "/cloud/corpus/box-folder-items.json"))->size(), 3u);
}

TEST(CloudDecoderCorpus, SeededMutationsDecodeOrAreRefusedCleanly) {
    constexpr int kMutantsPerFile = 120;
    // One generator serves all files, so a mutant depends on every draw before it. To repeat a
    // reported one, run the sequence from the start.
    Mutator mutator(0xC10DF00Du);
    for (const auto& [name, text] : corpus())
        for (int i = 0; i < kMutantsPerFile; ++i) replay(name + " mutant " + std::to_string(i), mutator.mutate(text));
}

TEST(CloudDecoderCorpus, HostileShapes) {
    const std::vector<std::string> inputs = {
        "", "null", "[]", "{}", "\"x\"", std::string(20000, '['), std::string(5000, '{'),
        R"({"entries":null,"has_more":true})", R"({"entries":[],"has_more":true,"cursor":""})",
        R"({"files":[{"id":"a","size":"-5"},{"id":"b","size":"18446744073709551616"}]})",
        R"({"value":[{"id":"x","folder":null,"size":1e400}]})", R"({"error":{"message":7}})",
        R"({"entries":[{"type":"file","id":"1","modified_at":"2019-07-08T09:10:11+99:99"}]})",
        "{\"name\":\"\xC3\x28\"}", R"({"session_id":""})", R"({"access_token":"","expires_in":1e20})",
    };
    // The label is cut to 40 characters because some inputs are thousands of brackets long.
    for (const std::string& s : inputs) replay(s.substr(0, 40), s);
    // More pages are announced but the cursor is empty, so the listing could not be continued; the
    // answer is refused rather than taken as complete.
    EXPECT_FALSE(bh::cloud::dropbox::decodeListFolder(R"({"entries":[],"has_more":true,"cursor":""})"));
    EXPECT_FALSE(bh::cloud::json::parseTime("2019-07-08T09:10:11+99:99"));
    EXPECT_EQ(bh::cloud::json::parseTime("2019-07-08T09:10:11-07:00"), 1562602211000);
}
