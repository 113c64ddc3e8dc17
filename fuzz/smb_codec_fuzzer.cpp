// libFuzzer entry: one input is one received SMB1 message, fed through every decoder of the
// message codec and the transaction layer. Not part of the normal build: built by
// fuzz/build_smb_codec_fuzzer.sh with clang. The corpus replay test runs the same targets over
// tests/fixtures/smb/corpus/ in every test run.
#include <cstddef>
#include <cstdint>

#include "fuzz/SmbDecodeTargets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    smbfuzz::decodeEverything({data, size});  // an UnexpectedFailure escapes and is reported
    return 0;
}
