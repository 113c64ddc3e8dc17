#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <optional>

// Reachability of an IPv4 address, emulated from the routing table: nothing is ever sent.
namespace platform::device {

inline constexpr std::uint32_t kReachable = 1u << 1;
inline constexpr std::uint32_t kConnectionRequired = 1u << 2;  // never set here: no dial-on-demand
inline constexpr std::uint32_t kIsLocalAddress = 1u << 16;

// The flags for a destination; none when they cannot be worked out.
// 0.0.0.0 asks whether any network is there: reachable when an up default route exists.
// Any other address is reachable when the kernel has a route and a source address for it
// (a UDP connect, which is a route lookup and sends no packet); one of this machine's own
// addresses, or the loopback range, is also local.
std::optional<std::uint32_t> reachabilityFlags(const sockaddr_in& address);

// A replacement for tests; an empty function restores the emulation. Returns the previous one.
using ReachabilitySource = std::function<std::optional<std::uint32_t>(const sockaddr_in& address)>;
ReachabilitySource setReachabilitySource(ReachabilitySource source);

}  // namespace platform::device
