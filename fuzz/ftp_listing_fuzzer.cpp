// libFuzzer entry: one input is one listing or reply of an FTP-family server, fed through every
// FTP decoder. Built by fuzz/build_ftp_listing_fuzzer.sh with clang; the corpus replay test runs
// the same targets over tests/fixtures/ftp/corpus/ in every test run.
#include <cstddef>
#include <cstdint>

#include "fuzz/FtpListingTargets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ftpfuzz::decodeEverything({data, size});
    return 0;
}
