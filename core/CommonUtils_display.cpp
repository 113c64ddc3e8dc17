// The loading indicator, view helpers and device and system facts.
#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/AppPreference.hpp"
#include "core/CommonUtils.hpp"
#include "core/DeviceFacts.hpp"
#include "core/LocalizedUtils.hpp"
#include "core/StringUtils.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/PropertyList.hpp"

namespace bh {
namespace {

// The tag is the only link between showing and removing the indicator; no pointer to the cover is
// kept, so both sides must use this value.
constexpr int kLoadingTag = -2001;

// On the main thread the task has finished when this returns. From any other thread it is only
// queued, so the caller must not expect the view to have changed yet.
void onMain(platform::dispatch::Task task) {
    if (platform::dispatch::isMainThread()) task();
    else platform::dispatch::Queue::main().async(std::move(task));
}

// Reads the property list anew on each call. A missing file, an unreadable list, an absent key and
// a value that is not a string all give none. The text is returned as a copy because the pointers
// reach into root, which ends with this call.
std::optional<std::string> infoValue(const char* key) {
    auto path = platform::foundation::bundle::resourcePath("Info.plist");
    if (!path) return std::nullopt;
    auto root = platform::foundation::plist::readFile(*path);
    if (!root) return std::nullopt;
    auto* dict = root->get<platform::foundation::plist::Dictionary>();
    if (!dict) return std::nullopt;
    auto it = dict->find(key);
    if (it == dict->end()) return std::nullopt;
    if (auto* text = it->second.get<std::string>()) return *text;
    return std::nullopt;
}

void walk(const std::shared_ptr<ViewNode>& view) {
    for (const auto& child : view->subviews()) walk(child);
}

}  // namespace

// ---- Loading indicator

void CommonUtils::showLoadingActivatorInView(const std::shared_ptr<ViewNode>& view,
                                             const std::optional<std::string>& title) {
    if (!view) return;
    // The captures are copies: the shared pointer keeps the view alive until a queued task runs,
    // and the title outlives the caller's string.
    onMain([view, title] {
        // A second call keeps the first cover and its title. The test sits inside the task so that
        // calls from several threads are checked one after another on the main thread.
        if (view->subviewWithTag(kLoadingTag)) return;
        auto cover = std::make_shared<ViewNode>("UIView", view->bounds());
        cover->setTag(kLoadingTag);
        auto indicator = std::make_shared<ProgressIndicatorView>(cover->bounds());
        indicator->center = view->bounds().center();
        if (title) indicator->labelText = *title;
        cover->addSubview(indicator);
        view->addSubview(cover);
        indicator->show(true);
    });
}

void CommonUtils::showLoadingActivatorInView(const std::shared_ptr<ViewNode>& view) {
    showLoadingActivatorInView(view, LocalizedUtils::localizedStringForKey("common.loading", "Loading..."));
}

// Shows are not counted, so a single removal ends the indicator however often it was requested.
// Without a cover nothing happens.
void CommonUtils::removeLoadingActivatorFromView(const std::shared_ptr<ViewNode>& view) {
    if (!view) return;
    onMain([view] {
        if (auto cover = view->subviewWithTag(kLoadingTag)) cover->removeFromSuperview();
    });
}

void CommonUtils::hideLoadingActivatorFromView(const std::shared_ptr<ViewNode>& view) {
    removeLoadingActivatorFromView(view);
}

// Compares the exact class name and finishes one child's whole branch before the next sibling, so
// a deep match under the first child wins over the second child itself.
std::shared_ptr<ViewNode> CommonUtils::findSubviewInView(const std::shared_ptr<ViewNode>& view,
                                                         std::string_view className) {
    if (!view) return nullptr;
    if (view->className() == className) return view;
    for (const auto& child : view->subviews())
        if (auto found = findSubviewInView(child, className)) return found;
    return nullptr;
}

void CommonUtils::printAllSubviews(const std::shared_ptr<ViewNode>& view) {
    if (view) walk(view);
}

void CommonUtils::showMessageBoxWithTitle(const std::string&, const std::string&) {}

std::shared_ptr<ViewNode> CommonUtils::keyWindow() { return nullptr; }

int CommonUtils::detectTextEncodingOfFilePath(const std::string&) { return 1; }

// ---- Device and system facts

bool CommonUtils::allowNetworkDiscovery() {
    return AppPreference::sharedAppPreference().boolForKey(kPrefEnableNetworkDiscovery, true);
}

bool CommonUtils::isIpAddress(std::optional<std::string_view> text) {
    // c_str() would end at an embedded NUL, and the part before it could then pass as an address
    // on its own.
    if (!text || text->find('\0') != std::string_view::npos) return false;
    in_addr addr{};
    return ::inet_pton(AF_INET, std::string(*text).c_str(), &addr) == 1;
}

bool CommonUtils::isIPhone() { return DeviceFacts::current().idiom == DeviceFacts::Idiom::Phone; }

bool CommonUtils::isIPad() { return DeviceFacts::current().idiom == DeviceFacts::Idiom::Pad; }

int CommonUtils::currentOrientation() {
    int o = DeviceFacts::current().orientation;
    return o >= 1 && o <= 4 ? o : 1;
}

Rect CommonUtils::screenBounds() {
    Rect bounds = DeviceFacts::current().screenBounds;
    int o = currentOrientation();
    // Orientations 3 and 4 swap the sides, so 320 by 480 becomes 480 by 320 at origin 0,0.
    if (!isIOS8orLater() && (o == 3 || o == 4)) {
        // Older systems report the portrait bounds whatever the orientation.
        bounds = {{0, 0}, {bounds.size.height, bounds.size.width}};
    }
    return bounds;
}

// The fraction is dropped before comparing, so 993.9 still fails and 994 is the first value to
// pass. The two tests below work the same way, passing from 1048 and from 1300.
bool CommonUtils::isIOS7orLater() { return std::floor(DeviceFacts::current().foundationVersion) > 993; }

bool CommonUtils::isIOS8orLater() { return std::floor(DeviceFacts::current().foundationVersion) > 1047.25; }

bool CommonUtils::isIOS10orLater() { return std::floor(DeviceFacts::current().foundationVersion) > 1299; }

bool CommonUtils::supportAC3() {
    std::string version = DeviceFacts::current().systemVersion;
    // strtod stops at the second dot: "9.3.5" reads as 9.3 and passes, "10.0.1" reads as 10, and
    // an empty version reads as 0 and fails.
    return std::strtod(version.c_str(), nullptr) >= 9.3;
}

bool CommonUtils::touchIdAvailable() { return DeviceFacts::current().biometricsAvailable; }

// Tests the older prefixes before the family's general limit: "iPhone5,1" gives 1536 and
// "iPhone9,1" gives 2048. A model of neither family, or an empty one, gets 1536.
int CommonUtils::maxImageSizeForDisplay() {
    const std::string model = DeviceFacts::current().model;
    auto starts = [&](std::string_view prefix) { return StringUtils::startsWith(model, prefix); };
    if (starts("iPhone")) {
        for (const char* old : {"iPhone3", "iPhone4", "iPhone5", "iPhone6"})
            if (starts(old)) return 1536;
        return 2048;
    }
    if (starts("iPad")) {
        if (starts("iPad1") || starts("iPad2")) return 1536;
        if (starts("iPad3") || starts("iPad4")) return 2600;
        return 3072;
    }
    return 1536;
}

std::optional<std::string> CommonUtils::currentAppVersion() { return infoValue("CFBundleShortVersionString"); }

std::optional<std::string> CommonUtils::currentBuildVersion() { return infoValue("CFBundleVersion"); }

Size CommonUtils::scaleToTargetSize(Size target, Size original) {
    if (target == original) return original;
    // Nothing to scale from an empty size.
    if (original.width <= 0 || original.height <= 0) return original;
    // The smaller ratio keeps the proportions and fits both sides: 400 by 200 into 100 by 100
    // takes 0.25 and gives 100 by 50. Smaller originals are enlarged in the same way.
    double ratio = std::min(target.width / original.width, target.height / original.height);
    return {original.width * ratio, original.height * ratio};
}

// The factor that fits b into a, so the order of arguments matters: a of 300 by 300 and b of 600
// by 400 give 0.5. An empty b gives 1, which also avoids dividing by zero.
double CommonUtils::getScaleFactor(Size a, Size b) {
    if (a == b) return 1;
    if (b.width <= 0 || b.height <= 0) return 1;
    return std::min(a.width / b.width, a.height / b.height);
}

}  // namespace bh
