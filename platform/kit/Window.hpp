#pragma once
// The window: the root controller and the visible chain.
//
// The chain runs from the root down: a navigation controller shows its top, any other controller
// its children, and a presented controller that is not an alert follows its presenter (an alert
// leaves the chain as it is). After every structural change the window compares the old and new
// chains: controllers that left get viewWillDisappear/viewDidDisappear (deepest first), those
// that entered get their view loaded (viewDidLoad once) and viewWillAppear/viewDidAppear.
// Clearing the root takes every controller out of the chain.
#include <memory>
#include <vector>

#include "platform/kit/Alert.hpp"
#include "platform/kit/ViewController.hpp"

namespace kit {

class WindowObserver {
public:
    virtual ~WindowObserver() = default;
    virtual void windowChanged(Change what) = 0;
};

class Window {
public:
    // The new window becomes the key window (the one kit's changes go to).
    Window();
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    static Window* key();
    // Recomputes the key window's chain; nothing without a key window.
    static void structureChanged();

    void setRootViewController(const ViewControllerPtr& root);
    const ViewControllerPtr& rootViewController() const { return root_; }
    const std::vector<ViewControllerPtr>& visibleChain() const { return chain_; }
    bool isVisible(const ViewController* vc) const;
    // The last screen of the chain (what a person looks at under any alert).
    ViewControllerPtr topScreen() const;
    // The alert presented by a visible controller, or none.
    AlertControllerPtr visibleAlert() const;
    // The window's own view; the root's view lives in it.
    const std::shared_ptr<View>& view() const { return view_; }

    // Observers are not owned; remove before they go.
    void addObserver(WindowObserver* observer);
    void removeObserver(WindowObserver* observer);
    void notify(Change what);

private:
    void update();
    std::vector<ViewControllerPtr> computeChain() const;

    ViewControllerPtr root_;
    std::vector<ViewControllerPtr> chain_;
    std::shared_ptr<View> view_ = std::make_shared<View>();
    std::vector<WindowObserver*> observers_;
    bool updating_ = false;
    bool again_ = false;
    Window* previousKey_ = nullptr;
};

}  // namespace kit
