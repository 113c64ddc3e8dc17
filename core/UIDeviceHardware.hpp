#pragma once
#include <string>

namespace bh {

// The hardware model and what follows from it. The identifier is the device facts' model
// (the machine name here unless a program or test sets another).
class UIDeviceHardware {
public:
    std::string platform() const;
    // The marketing name of a known identifier; "Simulator" for "i386" and "x86_64"; else the
    // identifier itself.
    std::string platformString() const;
    bool isSlowDevice() const;       // an "iPhone3" model
    bool isMirrorAvailable() const;  // not an "iPhone3" model

    static std::string displayName(const std::string& identifier);
};

}  // namespace bh
