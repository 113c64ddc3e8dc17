// Fuzz entry for the files the extensions share and read back: "meta.plist" of the storage folder
// and the journal of unsent copies in "~Backup" (either may be written by another program). The
// input is both files at once; a read gives none or values within their rules.
//
// Built with libFuzzer under clang. With BH_FUZZ_REPLAY (g++) it is a plain program that
// replays every file named on its command line.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/DocumentMeta.hpp"
#include "core/PathSafety.hpp"
#include "core/UnsentJournal.hpp"

namespace {

const std::string& folder() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/docmeta-fuzz-XXXXXX";
        const char* made = ::mkdtemp(tmpl);
        if (!made) std::abort();
        return std::string(made);
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (const char* name : {bh::DocumentMeta::kFileName, bh::UnsentJournal::kFileName})
        std::ofstream(folder() + "/" + name, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (const auto meta = bh::DocumentMeta::read(folder()); meta && meta->documentPickerMode > 3) std::abort();
    for (const auto& e : bh::UnsentJournal(folder()).entries())
        if (!bh::PathSafety::isSafeFileName(e.name)) std::abort();
    return 0;
}

#ifdef BH_FUZZ_REPLAY
#include "fuzz/FuzzReplay.hpp"
#endif
