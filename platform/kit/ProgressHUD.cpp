/*
 * Keeps the state of a progress indicator and tells the key window's observers about changes, with
 * progress values reported as their own kind. An indicator starts hidden, is added to a view and
 * then shown; HUDForView can find it again later, so callers need not keep the pointer.
 */
#include "platform/kit/ProgressHUD.hpp"

#include "platform/kit/RunLoop.hpp"

namespace kit {

ProgressHUDPtr ProgressHUD::initWithView(const std::shared_ptr<View>& view) {
    auto hud = std::make_shared<ProgressHUD>();
    if (view) {
        // Copied once: later changes to the view's bounds do not reach the indicator. A 320 by 480
        // view gives the center 160, 240.
        hud->bounds = view->bounds;
        hud->center = {view->bounds.size.width / 2, view->bounds.size.height / 2};
    }
    return hud;
}

ProgressHUDPtr ProgressHUD::showHUDAddedTo(const std::shared_ptr<View>& view, bool animated) {
    auto hud = initWithView(view);
    if (view) view->addSubview(hud);
    hud->show(animated);
    return hud;
}

ProgressHUDPtr ProgressHUD::HUDForView(const std::shared_ptr<View>& view) {
    if (!view) return nullptr;
    const auto& subs = view->subviews();
    // New subviews go to the end of the list, so the search starts there; hidden indicators count
    // too.
    for (auto it = subs.rbegin(); it != subs.rend(); ++it)
        if (auto hud = std::dynamic_pointer_cast<ProgressHUD>(*it)) return hud;
    return nullptr;
}

void ProgressHUD::setMode(Mode mode) {
    mode_ = mode;
    changed(Change::Content);
}

void ProgressHUD::setLabelText(std::string text) {
    labelText_ = std::move(text);
    changed(Change::Content);
}

void ProgressHUD::setDetailsLabelText(std::string text) {
    detailsLabelText_ = std::move(text);
    changed(Change::Content);
}

void ProgressHUD::setProgress(float progress) {
    assertMainThread("ProgressHUD::setProgress");
    progress_ = progress;
    changed(Change::Progress);
}

void ProgressHUD::setButton(std::optional<Button> button) {
    button_ = std::move(button);
    changed(Change::Content);
}

void ProgressHUD::show(bool) {
    assertMainThread("ProgressHUD::show");
    shown_ = true;
    changed(Change::Structure);
}

void ProgressHUD::hide(bool) {
    assertMainThread("ProgressHUD::hide");
    shown_ = false;
    // Without this flag the hidden indicator stays a subview, and show can bring it back.
    if (removeFromSuperViewOnHide) removeFromSuperview();
    changed(Change::Structure);
}

}  // namespace kit
