// Fuzz entry for the picker's name order, which reads names exactly as servers send them: the
// input, split at its first NUL, gives two names; their keys must compare consistently both
// ways and equal themselves.
//
// Built with libFuzzer under clang. With BH_FUZZ_REPLAY (g++) it is a plain program that
// replays every file named on its command line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "ui/SortKey.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const auto nul = all.find('\0');
    const std::string_view a = all.substr(0, nul);
    const std::string_view b = nul == std::string_view::npos ? std::string_view() : all.substr(nul + 1);
    const bh::SortKey ka(a), kb(b);
    const int ab = bh::SortKey::compare(ka, kb);
    const int ba = bh::SortKey::compare(kb, ka);
    if ((ab > 0) - (ab < 0) != -((ba > 0) - (ba < 0)) || bh::SortKey::compare(ka, ka) != 0 || (ab == 0 && a != b))
        std::abort();
    return 0;
}

#ifdef BH_FUZZ_REPLAY
#include "fuzz/FuzzReplay.hpp"
#endif
