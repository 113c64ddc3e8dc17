#!/usr/bin/env bash
# Builds the SMB codec fuzzer (and the DCE/RPC one, rpc_codec_fuzzer) with clang, libFuzzer and AddressSanitizer into build/fuzz-smb.
#   fuzz/build_smb_codec_fuzzer.sh && build/fuzz-smb/smb_codec_fuzzer -max_total_time=300 build/fuzz-smb/corpus
# A crash leaves its input as crash-* in the working folder; once fixed, add it to
# tests/fixtures/smb/corpus/ so that the replay test keeps it fixed.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$root/build/fuzz-smb
command -v clang++ >/dev/null || { echo "clang++ is missing (Debian package clang)" >&2; exit 1; }
flags="-fsanitize=address,undefined,fuzzer-no-link -fno-omit-frame-pointer -g -O1"
cmake -S "$root" -B "$out/lib" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DBH_TESTS=OFF -DBH_BENCH=OFF >/dev/null
# Only the objects are wanted: the shared libraries cannot link with coverage hooks that only
# the fuzzer program provides, so their link step is expected to fail.
cmake --build "$out/lib" --target CIFS platform_base -- -k 0 >"$out/objects.log" 2>&1 || true
mapfile -t objs < <(find "$out/lib/CMakeFiles/CIFS.dir" "$out/lib/platform/CMakeFiles/platform_base.dir" -name '*.o')
[ "${#objs[@]}" -gt 20 ] || { cat "$out/objects.log" >&2; exit 1; }
clang++ -std=c++20 $flags -fsanitize=fuzzer -I"$root" "$root/fuzz/smb_codec_fuzzer.cpp" "${objs[@]}" \
  -lpthread -o "$out/smb_codec_fuzzer"
clang++ -std=c++20 $flags -fsanitize=fuzzer -I"$root" "$root/fuzz/rpc_codec_fuzzer.cpp" "${objs[@]}" \
  -lpthread -o "$out/rpc_codec_fuzzer"
# Writable copies of the committed corpora to start from.
mkdir -p "$out/corpus" "$out/rpc-corpus"
cp -n "$root"/tests/fixtures/smb/corpus/*.bin "$out/corpus/"
cp -n "$root"/tests/fixtures/rpc/corpus/*.bin "$out/rpc-corpus/"
echo "built $out/smb_codec_fuzzer and $out/rpc_codec_fuzzer (corpus $out/rpc-corpus)"
