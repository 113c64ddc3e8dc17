#pragma once
// The scanner command line: scans the targets named by its arguments and prints one line
// per answering host, or its whole name table. Its core returns the exit status; only the
// nbtscan program's main ends the process. Every run keeps its settings to itself.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "netbios/nbtscan/nbtstat.hpp"
#include "netbios/nbtscan/targets.hpp"

namespace rivorido::netbios::nbtscan {

inline constexpr std::string_view VERSION_BANNER = "nbtscan 1.0.35 - 2008-04-08 - NetBIOS name table scanner";

// The settings the options set.
struct Options {
    int timeout_secs = 2;        // -T
    int write_sleep_msecs = 10;  // -w
    int verbose = 0;             // -v, repeatable
    int bind_portno = 0;         // -p
    bool full_nbtstat = false;   // -f
    bool show_mac_address = false;  // -m
    bool no_inverse_lookup = false;  // -n
    bool gen_HTTP = false;       // -H
    int tries = 1;               // -t
};

// The reverse name of an address, "" when there is none.
using ReverseLookup = std::function<std::string(std::uint32_t address)>;

// Where a run meets the process: its standard streams and name services. Tests replace
// them; the defaults are the real ones.
struct Environment {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    Resolver resolve = lookup_hostname;
    ReverseLookup reverse;  // empty: ip_to_name
    std::uint16_t port = NBT_PORT;
};

// The command: 0 after a scan, 1 for a usage error, no usable target or no socket.
int nbtscan_run(int argc, const char* const* argv, const Environment& env = {});
// nbtscan_run on the process's own streams; returns the status for main to exit with.
int nbtscan_main(int argc, char** argv);

void Usage(std::FILE* err, const char* program, const Options& options);
void display_nbtstat(std::FILE* out, const NbtStatRecord& rec, bool full, const Options& options,
                     const ReverseLookup& reverse = {});
void dump_nbtpacket(std::span<const std::uint8_t> packet, std::FILE* out);

// The reverse DNS name of an address, cut to size - 1 characters; "" when there is none.
std::string ip_to_name(std::uint32_t address, std::size_t size = 256);
// The first IPv4 address of a host name, all bits set when there is none.
std::uint32_t name_to_ip(const std::string& name);
bool might_be_hostname(std::string_view text);
// Swallows the refusal texts of the accepted but unsupported options.
std::string_view dieA(std::string_view message);

}  // namespace rivorido::netbios::nbtscan
