/*
 * Checks how a device's model identifier is read, turned into a display name and used to decide on
 * speed and mirroring. The model lives in process-wide device facts, so the tests overwrite it
 * through the fixture and then ask a fresh UIDeviceHardware. The fixture resets the facts after
 * each test.
 */
#include "core/UIDeviceHardware.hpp"

#include <sys/utsname.h>

#include <gtest/gtest.h>

#include <string>

#include "core/DeviceFacts.hpp"

namespace {

class UIDeviceHardwareTest : public ::testing::Test {
protected:
    void TearDown() override { bh::DeviceFacts::reset(); }
    // Starts from the current facts and changes the model alone, so the other values stay as they
    // were.
    static void setModel(const std::string& model) {
        bh::DeviceFacts facts = bh::DeviceFacts::current();
        facts.model = model;
        bh::DeviceFacts::setCurrent(facts);
    }
};

TEST_F(UIDeviceHardwareTest, PlatformIsTheMachineNameByDefault) {
    struct utsname u {};
    ASSERT_EQ(::uname(&u), 0);
    EXPECT_EQ(bh::UIDeviceHardware().platform(), u.machine);
    setModel("iPad2,5");
    EXPECT_EQ(bh::UIDeviceHardware().platform(), "iPad2,5");
}

TEST_F(UIDeviceHardwareTest, DisplayNames) {
    const struct {
        const char* id;
        const char* name;
    } cases[] = {
        {"iPhone3,3", "Verizon iPhone 4"},
        {"iPhone3,1", "iPhone 4"},
        {"iPhone1,2", "iPhone 3G"},
        {"iPad4,5", "iPad Mini Retina (Cellular)"},
        {"iPad3,6", "iPad 4 (Global)"},
        {"iPad2,4", "iPad 2 (Mid 2012)"},
        {"iPad1,1", "iPad"},
        {"iPod4,1", "iPod Touch 4G"},
        {"i386", "Simulator"},
        {"x86_64", "Simulator"},
        // Unknown identifiers, and near misses of known ones, come back unchanged.
        {"iPhone9,1", "iPhone9,1"},
        {"aarch64", "aarch64"},
        {"iPad1,1 ", "iPad1,1 "},
        {"ipad1,1", "ipad1,1"},
        {"", ""},
    };
    // The name is looked up through the overridden model and through the static call, and both
    // must agree.
    for (const auto& c : cases) {
        setModel(c.id);
        EXPECT_EQ(bh::UIDeviceHardware().platformString(), c.name) << c.id;
        EXPECT_EQ(bh::UIDeviceHardware::displayName(c.id), c.name) << c.id;
    }
}

// A device is slow when "iPhone3" appears anywhere in its identifier, in that exact case:
// "xiPhone3" counts, "iphone3,1" does not. Mirroring is the plain opposite.
TEST_F(UIDeviceHardwareTest, SlowDeviceAndMirror) {
    const struct {
        const char* id;
        bool slow;
    } cases[] = {
        {"iPhone3,1", true}, {"iPhone3,3", true},  {"xiPhone3", true}, {"iPhone4,1", false},
        {"iPhone2,1", false}, {"iphone3,1", false}, {"x86_64", false}, {"", false},
    };
    for (const auto& c : cases) {
        setModel(c.id);
        bh::UIDeviceHardware device;
        EXPECT_EQ(device.isSlowDevice(), c.slow) << c.id;
        EXPECT_EQ(device.isMirrorAvailable(), !c.slow) << c.id;
    }
}

}  // namespace
