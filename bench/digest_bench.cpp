// MD5 and SHA-1 over 64 KiB blocks: our engines through the MessageDigest facade against
// OpenSSL's EVP. MD5 runs over every signed SMB message, so its ratio is the figure to
// watch (goal: at least 0.8 of OpenSSL's throughput).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "net/MessageDigest.hpp"

namespace {

constexpr std::size_t kBlock = 64 * 1024;

// Built on the first call and then shared, so both engines hash identical bytes. The benchmarks
// fetch it before their timed loops, which keeps the generation out of the figures.
const std::vector<std::uint8_t>& block() {
    static const std::vector<std::uint8_t> data = [] {
        std::vector<std::uint8_t> d(kBlock);
        std::mt19937 rng(1);
        for (auto& b : d) b = static_cast<std::uint8_t>(rng());
        return d;
    }();
    return data;
}

void ours(benchmark::State& state, const char* name) {
    const auto& data = block();
    // One engine serves all iterations, so the loop relies on digest() leaving it ready for a new
    // message.
    auto md = brivex::security::MessageDigest::getInstance(name);
    for (auto _ : state) {
        md->update(data);
        auto d = md->digest();
        benchmark::DoNotOptimize(d.data());
    }
    // The library derives the "bytes_per_second" counter from this total, and RatioReporter reads
    // that counter.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kBlock));
}

void openssl(benchmark::State& state, const EVP_MD* type) {
    const auto& data = block();
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    for (auto _ : state) {
        // Init restarts the reused context for each block. The || chain stops at the first step
        // that fails.
        if (EVP_DigestInit_ex(ctx.get(), type, nullptr) != 1 || EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
            EVP_DigestFinal_ex(ctx.get(), out, &n) != 1) {
            state.SkipWithError("EVP digest failed");
            // SkipWithError does not leave the loop by itself. The run is marked as failed, and
            // RatioReporter leaves it out.
            break;
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kBlock));
}

void BM_MD5_Ours(benchmark::State& s) { ours(s, "MD5"); }
void BM_MD5_OpenSSL(benchmark::State& s) { openssl(s, EVP_md5()); }
void BM_SHA1_Ours(benchmark::State& s) { ours(s, "SHA"); }
void BM_SHA1_OpenSSL(benchmark::State& s) { openssl(s, EVP_sha1()); }

// The registered function names are the keys under which main() looks up the rates, so a rename
// must be made in both places.
BENCHMARK(BM_MD5_Ours);
BENCHMARK(BM_MD5_OpenSSL);
BENCHMARK(BM_SHA1_Ours);
BENCHMARK(BM_SHA1_OpenSSL);

// Prints as usual and keeps each benchmark's mean throughput for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            // Aggregate rows, such as the mean over repetitions, are skipped; counting them would
            // weigh the same measurements twice.
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            auto it = r.counters.find("bytes_per_second");
            if (it == r.counters.end()) continue;
            // A new name starts at {0.0, 0}. Repetitions share one entry: 600 and 500 give a sum
            // of 1100 over 2, a mean of 550.
            auto& [sum, count] = rates[r.run_name.function_name];
            sum += it->second.value;
            ++count;
        }
    }
    double rate(const std::string& name) const {
        auto it = rates.find(name);
        return it == rates.end() || it->second.second == 0 ? 0.0 : it->second.first / it->second.second;
    }

private:
    std::map<std::string, std::pair<double, int>> rates;
};

void printRatio(const RatioReporter& r, const char* what, const char* oursName, const char* theirsName, double goal) {
    const double a = r.rate(oursName), b = r.rate(theirsName);
    // A rate of 0 means no usable run, for example when a filter left the benchmark out.
    if (a <= 0 || b <= 0) {
        std::printf("%s: not measured\n", what);
        return;
    }
    std::printf("%s: ours %.1f MiB/s, OpenSSL %.1f MiB/s, ratio %.3f", what, a / (1 << 20), b / (1 << 20), a / b);
    // A goal of 0 prints the ratio without a verdict, as for SHA-1.
    if (goal > 0) std::printf(" (goal >= %.2f: %s)", goal, a / b >= goal ? "met" : "NOT met");
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    // Takes the library's own flags out of argv, so whatever remains is reported as unrecognized
    // below.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printRatio(reporter, "MD5", "BM_MD5_Ours", "BM_MD5_OpenSSL", 0.8);
    printRatio(reporter, "SHA-1", "BM_SHA1_Ours", "BM_SHA1_OpenSSL", 0);
    return 0;
}
