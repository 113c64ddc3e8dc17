#!/usr/bin/env bash
# Builds the FTP listing fuzzer with clang, libFuzzer and AddressSanitizer into build/fuzz-ftp.
#   fuzz/build_ftp_listing_fuzzer.sh && build/fuzz-ftp/ftp_listing_fuzzer -max_total_time=300 build/fuzz-ftp/corpus
# A crash leaves its input as crash-* in the working folder; once fixed, add it to
# tests/fixtures/ftp/corpus/ so that the replay test keeps it fixed.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$root/build/fuzz-ftp
command -v clang++ >/dev/null || { echo "clang++ is missing (Debian package clang)" >&2; exit 1; }
flags="-fsanitize=address,undefined,fuzzer-no-link -fno-omit-frame-pointer -g -O1"
cmake -S "$root" -B "$out/lib" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" -DBH_TESTS=OFF -DBH_BENCH=OFF >/dev/null
# Only the objects are wanted: the shared libraries cannot link with coverage hooks that only
# the fuzzer program provides, so their link steps are expected to fail.
cmake --build "$out/lib" -j4 --target extcore CIFS platform platform_base -- -k 0 >"$out/objects.log" 2>&1 || true
mapfile -t objs < <(find "$out/lib/CMakeFiles/extcore.dir" "$out/lib/CMakeFiles/CIFS.dir" \
  "$out/lib/platform/CMakeFiles/platform.dir" "$out/lib/platform/CMakeFiles/platform_base.dir" -name '*.o' ! -name 'empty.cpp.o')
[ "${#objs[@]}" -gt 50 ] || { cat "$out/objects.log" >&2; exit 1; }
clang++ -std=c++20 $flags -fsanitize=fuzzer -I"$root" "$root/fuzz/ftp_listing_fuzzer.cpp" "${objs[@]}" \
  $(pkg-config --libs icu-uc icu-i18n libplist-2.0 uuid libcurl libxml-2.0 sqlite3 libcrypto libturbojpeg libpng \
    libavformat libavcodec libswscale libavutil libraw_r) -lgif -lpthread -o "$out/ftp_listing_fuzzer"
mkdir -p "$out/corpus"
cp -n "$root"/tests/fixtures/ftp/corpus/*.txt "$out/corpus/"
echo "built $out/ftp_listing_fuzzer"
