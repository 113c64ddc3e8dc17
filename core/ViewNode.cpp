/*
 * Links views into a tree in which parents own their children and children point back weakly, so
 * the two links form no ownership cycle. Both links change together in `addSubview` and
 * `removeFromSuperview`.
 */
#include "core/ViewNode.hpp"

#include <algorithm>

namespace bh {

ViewNode::ViewNode(std::string className, Rect frame) : className_(std::move(className)), frame_(frame) {}

void ViewNode::addSubview(const std::shared_ptr<ViewNode>& view) {
    if (!view || view.get() == this) return;
    // Detaching first keeps a view in one list; adding a view again to its own parent moves it to
    // the end.
    view->removeFromSuperview();
    subviews_.push_back(view);
    view->superview_ = weak_from_this();
}

void ViewNode::removeFromSuperview() {
    auto self = weak_from_this().lock();  // the parent's list may hold the last reference
    auto parent = superview_.lock();
    superview_.reset();
    if (!parent) return;
    auto& list = parent->subviews_;
    list.erase(std::remove_if(list.begin(), list.end(), [this](const auto& v) { return v.get() == this; }),
               list.end());
}

// Checks a child before that child's descendants and does not test this view itself. Tag 0 matches
// views whose tag was never set.
std::shared_ptr<ViewNode> ViewNode::subviewWithTag(int tag) const {
    for (const auto& child : subviews_) {
        if (child->tag() == tag) return child;
        if (auto found = child->subviewWithTag(tag)) return found;
    }
    return nullptr;
}

}  // namespace bh
