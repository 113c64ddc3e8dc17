// Fuzz entry for the scanner's decoders of outside data: a received datagram goes through
// the answer parser, both output forms and the packet dump; the same bytes as text go through
// the target parser (literal addresses only, so nothing is looked up).
//
// Built with libFuzzer under clang. With BH_FUZZ_REPLAY (g++) it is a plain program that
// replays every file, or every file in every folder, named on its command line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "netbios/nbtscan/nbtscan.hpp"
#include "netbios/nbtscan/nbtstat.hpp"
#include "netbios/nbtscan/targets.hpp"

namespace nbt = rivorido::netbios::nbtscan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::FILE* sink = std::fopen("/dev/null", "w");
    const std::span<const std::uint8_t> packet(data, size);

    nbt::NbtStatRecord rec;
    if (nbt::parse_nbtstat(packet, rec, nbt::ParseTrace{2, sink})) {
        nbt::Options o;
        o.show_mac_address = true;
        o.no_inverse_lookup = true;
        nbt::display_nbtstat(sink, rec, false, o);
        nbt::display_nbtstat(sink, rec, true, o);
    }
    nbt::dump_nbtpacket(packet, sink);

    std::string errbuf;
    const std::string text(reinterpret_cast<const char*>(data), size);
    nbt::TargetList targets([](const std::string& t, std::uint32_t& a) { return nbt::parse_inaddr(t, a); });
    if (targets.parse_target_range(text, errbuf)) {
        std::uint32_t address = 0;
        for (int i = 0; i < 70000 && targets.next_target(address); ++i) targets.target_responded(address);
    }
    return 0;
}

#ifdef BH_FUZZ_REPLAY
#include "fuzz/FuzzReplay.hpp"
#endif
