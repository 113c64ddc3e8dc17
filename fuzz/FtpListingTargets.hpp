#pragma once
// Feeds one listing or control-connection reply from a server through every FTP decoder: the
// LIST parser (byte ranges), the DOS/IIS column reader, the MLSD fact reader, FEAT and PWD, and
// the character-set conversion. Shared by the libFuzzer entry point and the corpus replay test.
// None of them may throw; a read outside the input is for AddressSanitizer to catch.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "wrappers/ftp/FtpRules.hpp"
#include "wrappers/lan/FtpListParser.hpp"

namespace ftpfuzz {

inline void decodeEverything(std::span<const std::uint8_t> data) {
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    bh::FtpListingContext ctx;
    ctx.folderPath = "ftp://127.0.0.1/dir/";
    ctx.nowSeconds = 1718452800;
    for (const auto& m : bh::parseFtpFolderListing(data, ctx)) (void)m->name.size();
    const auto lines = bh::FtpListParser::splitLines(text);
    if (bh::FtpListParser::isDosFormat(lines)) (void)bh::parseFtpIISFolderListing(lines, ctx);
    (void)bh::parseFtpIISFolderListing(lines, ctx);
    (void)bh::parseFtpMlsdListing(text, ctx);
    (void)bh::ftpParseFeat(text);
    (void)bh::ftpParsePwd(text);
    const bh::FtpCharset gb(0x632);
    if (auto decoded = gb.decode(text)) (void)gb.cStringForURL("ftp://h/" + *decoded);
}

}  // namespace ftpfuzz
