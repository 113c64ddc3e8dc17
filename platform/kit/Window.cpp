#include "platform/kit/Window.hpp"

#include <algorithm>

#include "platform/kit/RunLoop.hpp"

namespace kit {
namespace {
Window* g_key = nullptr;

bool contains(const std::vector<ViewControllerPtr>& list, const ViewController* vc) {
    return std::any_of(list.begin(), list.end(), [&](const auto& p) { return p.get() == vc; });
}

void appendChain(const ViewControllerPtr& vc, std::vector<ViewControllerPtr>& out) {
    if (!vc || contains(out, vc.get())) return;
    out.push_back(vc);
    if (auto* nav = dynamic_cast<NavigationController*>(vc.get())) {
        appendChain(nav->topViewController(), out);
    } else {
        for (const auto& child : vc->childViewControllers()) appendChain(child, out);
    }
    if (auto presented = vc->presentedViewController(); presented && !presented->isAlert()) appendChain(presented, out);
}
}  // namespace

void changed(Change what) {
    if (g_key) g_key->notify(what);
}

Window::Window() : previousKey_(g_key) { g_key = this; }

Window::~Window() {
    if (g_key == this) g_key = previousKey_;
}

Window* Window::key() { return g_key; }

void Window::structureChanged() {
    if (g_key) g_key->update();
}

void Window::setRootViewController(const ViewControllerPtr& root) {
    assertMainThread("Window::setRootViewController");
    if (root_ && root_->isViewLoaded()) root_->view()->removeFromSuperview();
    root_ = root;
    update();
}

bool Window::isVisible(const ViewController* vc) const { return contains(chain_, vc); }

ViewControllerPtr Window::topScreen() const { return chain_.empty() ? nullptr : chain_.back(); }

AlertControllerPtr Window::visibleAlert() const {
    for (auto it = chain_.rbegin(); it != chain_.rend(); ++it)
        if (auto p = (*it)->presentedViewController(); p && p->isAlert())
            return std::static_pointer_cast<AlertController>(p);
    return nullptr;
}

void Window::addObserver(WindowObserver* observer) {
    if (observer && std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
        observers_.push_back(observer);
}

void Window::removeObserver(WindowObserver* observer) {
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

void Window::notify(Change what) {
    for (auto* o : std::vector<WindowObserver*>(observers_)) o->windowChanged(what);
}

std::vector<ViewControllerPtr> Window::computeChain() const {
    std::vector<ViewControllerPtr> out;
    appendChain(root_, out);
    return out;
}

void Window::update() {
    if (updating_) {
        again_ = true;
        return;
    }
    updating_ = true;
    do {
        again_ = false;
        std::vector<ViewControllerPtr> now = computeChain();
        std::vector<ViewControllerPtr> old = chain_;
        chain_ = now;
        std::vector<ViewControllerPtr> left;
        for (auto it = old.rbegin(); it != old.rend(); ++it)
            if (!contains(now, it->get())) left.push_back(*it);
        std::vector<ViewControllerPtr> entered;
        for (const auto& vc : now)
            if (!contains(old, vc.get())) entered.push_back(vc);

        for (const auto& vc : left) vc->viewWillDisappear(false);
        if (root_ && root_->view()->superview() != view_) view_->addSubview(root_->view());
        for (const auto& vc : now)
            if (auto* nav = dynamic_cast<NavigationController*>(vc.get())) nav->layoutTop();
        for (const auto& vc : entered) {
            vc->view();  // viewDidLoad on first use
            vc->viewWillAppear(false);
        }
        for (const auto& vc : left) vc->viewDidDisappear(false);
        for (const auto& vc : entered) vc->viewDidAppear(false);
    } while (again_);
    updating_ = false;
    notify(Change::Structure);
}

}  // namespace kit
