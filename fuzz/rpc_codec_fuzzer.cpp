// libFuzzer entry: one input is the answer fragments of one DCE/RPC call (or a RAP answer, or a
// security descriptor), fed through every response decoder. Built by
// fuzz/build_smb_codec_fuzzer.sh next to the SMB fuzzer; the corpus replay test runs the same
// targets over tests/fixtures/rpc/corpus/ in every test run.
#include <cstddef>
#include <cstdint>

#include "fuzz/RpcDecodeTargets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rpcfuzz::decodeEverything({data, size});  // an UnexpectedFailure escapes and is reported
    return 0;
}
