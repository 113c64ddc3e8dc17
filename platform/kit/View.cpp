/*
 * Maintains the view tree, where a parent owns its subviews and a subview points back weakly, so
 * the two do not keep each other alive. Adding and removing update both sides.
 */
#include "platform/kit/View.hpp"

#include <algorithm>

#include "platform/kit/RunLoop.hpp"

namespace kit {

void View::addSubview(const std::shared_ptr<View>& view) {
    assertMainThread("View::addSubview");
    if (!view || view.get() == this) return;
    // Keeps the view in one list only; adding it again to the same parent moves it to the end.
    view->removeFromSuperview();
    view->superview_ = weak_from_this();
    subviews_.push_back(view);
    changed(Change::Structure);
}

void View::removeFromSuperview() {
    assertMainThread("View::removeFromSuperview");
    // Locked before the reset, since the parent is still needed to take this view off its list.
    auto parent = superview_.lock();
    superview_.reset();
    if (!parent) return;
    auto& list = parent->subviews_;
    list.erase(std::remove_if(list.begin(), list.end(), [this](const auto& v) { return v.get() == this; }), list.end());
    changed(Change::Structure);
}

bool View::isDescendantOf(const View& other) const {
    for (const View* v = this; v;) {
        if (v == &other) return true;
        auto parent = v->superview_.lock();
        v = parent.get();
    }
    return false;
}

}  // namespace kit
