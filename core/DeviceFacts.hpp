#pragma once
#include <string>

#include "core/Geometry.hpp"

namespace bh {

// What the programs would ask the device: interface idiom, screen, orientation, system versions,
// biometrics and the hardware model. There is no such device here, so the facts are fixed
// values that a program or a test may replace.
struct DeviceFacts {
    enum class Idiom { Phone, Pad };

    Idiom idiom = Idiom::Phone;
    int orientation = 1;  // 1 portrait, 2 upside down, 3 and 4 landscape; other values may come
    Rect screenBounds{{0, 0}, {375, 667}};
    double screenScale = 2;
    double foundationVersion = 1600;  // a current system
    std::string systemVersion = "14.0";
    bool biometricsAvailable = false;
    std::string model;  // hardware model identifier; the machine name ("x86_64") by default

    static DeviceFacts current();
    // Replaces the facts for the whole process.
    static void setCurrent(DeviceFacts facts);
    // Back to the defaults.
    static void reset();
};

}  // namespace bh
