/*
 * Links controllers into child trees, presentations and navigation stacks. Links downward own
 * their targets and links upward are weak, so every change has to touch both ends. Changes of
 * structure go to Window::structureChanged, while titles and bar items only report changed
 * content. Views are loaded on first use, and layoutTop places the top controller's view inside
 * the navigation controller's own.
 */
#include "platform/kit/ViewController.hpp"

#include <algorithm>

#include "platform/kit/RunLoop.hpp"
#include "platform/kit/Window.hpp"

namespace kit {

BarButtonItemPtr BarButtonItem::withTitle(std::string title, Style style, Action action) {
    auto item = std::make_shared<BarButtonItem>();
    item->title = std::move(title);
    item->style = style;
    item->action = std::move(action);
    return item;
}

BarButtonItemPtr BarButtonItem::flexibleSpace() {
    auto item = std::make_shared<BarButtonItem>();
    item->isFlexibleSpace = true;
    // A spacer starts disabled, as it is no button to tap.
    item->enabled = false;
    return item;
}

void NavigationItem::setRightBarButtonItem(BarButtonItemPtr item) {
    right_ = std::move(item);
    changed(Change::Content);
}

void NavigationItem::setHidesBackButton(bool hides) {
    hidesBack_ = hides;
    changed(Change::Content);
}

std::shared_ptr<View> ViewController::view() {
    assertMainThread("ViewController::view");
    if (!view_) {
        // Stored before viewDidLoad runs, so a call to view() from there returns this view and
        // does not load again.
        view_ = loadView();
        viewDidLoad();
    }
    return view_;
}

std::shared_ptr<View> ViewController::loadView() { return std::make_shared<View>(); }

void ViewController::setTitle(std::string title) {
    title_ = std::move(title);
    changed(Change::Content);
}

void ViewController::setToolbarItems(std::vector<BarButtonItemPtr> items, bool) {
    toolbarItems_ = std::move(items);
    changed(Change::Content);
}

std::shared_ptr<NavigationController> ViewController::navigationController() const {
    // A controller's own stack wins over that of an ancestor.
    if (auto nav = navigation_.lock()) return nav;
    // A controller inside a child of a navigation stack belongs to that stack too.
    for (auto p = parent_.lock(); p; p = p->parent_.lock())
        if (auto nav = p->navigation_.lock()) return nav;
    return nullptr;
}

void ViewController::addChildViewController(const ViewControllerPtr& child) {
    assertMainThread("ViewController::addChildViewController");
    if (!child || child.get() == this) return;
    // Leaves the earlier parent first, so a child is in one children list at a time.
    child->removeFromParentViewController();
    child->parent_ = weak_from_this();
    children_.push_back(child);
    Window::structureChanged();
}

void ViewController::removeFromParentViewController() {
    auto parent = parent_.lock();
    parent_.reset();
    if (!parent) return;
    auto& list = parent->children_;
    list.erase(std::remove_if(list.begin(), list.end(), [this](const auto& c) { return c.get() == this; }), list.end());
    Window::structureChanged();
}

// With a null controller, or when something is already presented, this returns without calling
// completion, so callers cannot rely on completion always running.
void ViewController::presentViewController(const ViewControllerPtr& vc, bool, std::function<void()> completion) {
    assertMainThread("ViewController::presentViewController");
    if (!vc) return;
    // UIKit refuses a second presentation from the same controller; so do we.
    if (presented_) return;
    presented_ = vc;
    vc->presenting_ = weak_from_this();
    Window::structureChanged();
    changed(Change::Content);
    if (completion) completion();
}

void ViewController::dismissViewController(bool, std::function<void()> completion) {
    assertMainThread("ViewController::dismissViewController");
    // A controller that presents something dismisses that; otherwise it goes through its presenter
    // and dismisses itself. If A presents B and B presents C, a call on B removes C and leaves B
    // up, and a second call removes B.
    ViewController* presenter = this;
    if (!presented_) {
        auto p = presenting_.lock();
        if (!p) {
            // Completion runs even when there was nothing to dismiss, so follow-up steps still
            // happen.
            if (completion) completion();
            return;
        }
        presenter = p.get();
    }
    // Holds the dismissed controller until this method ends, as the presenter may have had the
    // last pointer to it.
    auto gone = std::move(presenter->presented_);
    presenter->presented_.reset();
    if (gone) gone->presenting_.reset();
    Window::structureChanged();
    changed(Change::Content);
    // Last, when the presenter's slot is empty again, so completion may present something new from
    // it.
    if (completion) completion();
}

std::shared_ptr<NavigationController> NavigationController::withRoot(const ViewControllerPtr& root) {
    auto nav = std::make_shared<NavigationController>();
    if (root) {
        root->navigation_ = nav;
        // No notice to the window here: the stack is new, so no window can be showing it.
        nav->stack_.push_back(root);
    }
    return nav;
}

void NavigationController::pushViewController(const ViewControllerPtr& vc, bool) {
    assertMainThread("NavigationController::pushViewController");
    if (!vc) return;
    // Needs the navigation controller to be owned by a shared_ptr, as withRoot makes it.
    vc->navigation_ = std::static_pointer_cast<NavigationController>(shared_from_this());
    stack_.push_back(vc);
    Window::structureChanged();
}

ViewControllerPtr NavigationController::popViewController(bool) {
    assertMainThread("NavigationController::popViewController");
    // The root stays: a stack of two pops to one, and a stack of one returns null unchanged.
    if (stack_.size() < 2) return nullptr;
    ViewControllerPtr top = stack_.back();
    stack_.pop_back();
    Window::structureChanged();
    // Cut only after structureChanged, so during that call the popped controller can still find
    // its navigation controller.
    top->navigation_.reset();
    return top;
}

ViewControllerPtr NavigationController::topViewController() const { return stack_.empty() ? nullptr : stack_.back(); }

void NavigationController::setToolbarHidden(bool hidden, bool) {
    toolbarHidden_ = hidden;
    changed(Change::Content);
}

void NavigationController::layoutTop() {
    auto top = topViewController();
    auto own = view();
    std::shared_ptr<View> want = top ? top->view() : nullptr;
    auto shown = shownView_.lock();
    // The superview test catches a view that is still the right one but was taken out or moved
    // elsewhere, and so has to be added again.
    if (shown == want && (!want || want->superview() == own)) return;
    // A view that has since moved to another parent is left there.
    if (shown && shown->superview() == own) shown->removeFromSuperview();
    if (want) own->addSubview(want);
    shownView_ = want;
}

}  // namespace kit
