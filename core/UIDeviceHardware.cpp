/*
 * Translates device identifiers into display names and derives two feature flags from them. The
 * identifier is fetched from DeviceFacts on each call and nothing is cached here. Both flags rest
 * on the same substring test, so for one identifier they are opposites.
 */
#include "core/UIDeviceHardware.hpp"

#include <string_view>
#include <utility>

#include "core/DeviceFacts.hpp"

namespace bh {
namespace {

// Matched by exact identifier, so an entry's position does not matter as long as identifiers stay
// unique.
constexpr std::pair<std::string_view, std::string_view> kNames[] = {
    {"iPad4,5", "iPad Mini Retina (Cellular)"},
    {"iPad4,4", "iPad Mini Retina (WiFi)"},
    {"iPad4,2", "iPad Air (Cellular)"},
    {"iPad4,1", "iPad Air (WiFi)"},
    {"iPad3,6", "iPad 4 (Global)"},
    {"iPad3,5", "iPad 4 (GSM)"},
    {"iPad3,4", "iPad 4 (WiFi)"},
    {"iPad3,3", "iPad 3 (GSM)"},
    {"iPad3,2", "iPad 3 (CDMA)"},
    {"iPad3,1", "iPad 3 (WiFi)"},
    {"iPhone1,1", "iPhone 1G"},
    {"iPhone1,2", "iPhone 3G"},
    {"iPhone2,1", "iPhone 3GS"},
    {"iPhone3,1", "iPhone 4"},
    {"iPhone3,3", "Verizon iPhone 4"},
    {"iPhone4,1", "iPhone 4S"},
    {"iPod1,1", "iPod Touch 1G"},
    {"iPod2,1", "iPod Touch 2G"},
    {"iPod3,1", "iPod Touch 3G"},
    {"iPod4,1", "iPod Touch 4G"},
    {"iPad1,1", "iPad"},
    {"iPad2,1", "iPad 2 (WiFi)"},
    {"iPad2,2", "iPad 2 (GSM)"},
    {"iPad2,3", "iPad 2 (CDMA)"},
    {"iPad2,4", "iPad 2 (Mid 2012)"},
    {"iPad2,5", "iPad Mini (WiFi)"},
    {"iPad2,6", "iPad Mini (GSM)"},
    {"iPad2,7", "iPad Mini (Global)"},
    {"i386", "Simulator"},
    {"x86_64", "Simulator"},
};

// Expects the identifier, not the display name: "iPhone3,1" and "iPhone3,3" match, but the iPhone
// 3GS is "iPhone2,1" and does not.
bool isIPhone3(const std::string& identifier) { return identifier.find("iPhone3") != std::string::npos; }

}  // namespace

std::string UIDeviceHardware::platform() const { return DeviceFacts::current().model; }

// "iPad4,1" gives "iPad Air (WiFi)"; an identifier outside the table comes back unchanged.
std::string UIDeviceHardware::displayName(const std::string& identifier) {
    for (const auto& [id, name] : kNames)
        if (identifier == id) return std::string(name);
    return identifier;
}

std::string UIDeviceHardware::platformString() const { return displayName(platform()); }

bool UIDeviceHardware::isSlowDevice() const { return isIPhone3(platform()); }

bool UIDeviceHardware::isMirrorAvailable() const { return !isIPhone3(platform()); }

}  // namespace bh
