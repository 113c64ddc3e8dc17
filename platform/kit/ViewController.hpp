#pragma once
// Controllers and navigation. Lifecycle calls are made by the window when a controller enters or
// leaves the visible chain (see Window.hpp), synchronously inside push, pop, present, dismiss and
// child changes; `animated` flags are recorded and have no effect.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/kit/View.hpp"

namespace kit {

class NavigationController;
class Storyboard;

class BarButtonItem {
public:
    enum class Style { Plain, Bordered, Done };
    using Action = std::function<void()>;

    static std::shared_ptr<BarButtonItem> withTitle(std::string title, Style style, Action action);
    static std::shared_ptr<BarButtonItem> flexibleSpace();

    std::string title;
    Style style = Style::Plain;
    Action action;
    bool enabled = true;
    bool isFlexibleSpace = false;
};
using BarButtonItemPtr = std::shared_ptr<BarButtonItem>;

class NavigationItem {
public:
    const BarButtonItemPtr& rightBarButtonItem() const { return right_; }
    void setRightBarButtonItem(BarButtonItemPtr item);
    bool hidesBackButton() const { return hidesBack_; }
    void setHidesBackButton(bool hides);

private:
    BarButtonItemPtr right_;
    bool hidesBack_ = false;
};

class ViewController : public std::enable_shared_from_this<ViewController> {
public:
    ViewController() = default;
    virtual ~ViewController() = default;
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    // Loads the view on first use, then calls viewDidLoad.
    std::shared_ptr<View> view();
    bool isViewLoaded() const { return view_ != nullptr; }

    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    NavigationItem& navigationItem() { return navigationItem_; }
    const std::vector<BarButtonItemPtr>& toolbarItems() const { return toolbarItems_; }
    void setToolbarItems(std::vector<BarButtonItemPtr> items, bool animated);
    std::shared_ptr<NavigationController> navigationController() const;
    std::shared_ptr<Storyboard> storyboard() const { return storyboard_.lock(); }
    void setStoryboard(const std::shared_ptr<Storyboard>& storyboard) { storyboard_ = storyboard; }

    // Containment: children are shown with their parent (all of them; a navigation controller
    // shows only its top).
    void addChildViewController(const std::shared_ptr<ViewController>& child);
    void removeFromParentViewController();
    virtual void didMoveToParentViewController(const std::shared_ptr<ViewController>& /*parent*/) {}
    const std::vector<std::shared_ptr<ViewController>>& childViewControllers() const { return children_; }
    std::shared_ptr<ViewController> parentViewController() const { return parent_.lock(); }

    // A presented controller other than an alert covers the screen; an alert leaves the presenter
    // visible. The completion runs after the lifecycle calls.
    void presentViewController(const std::shared_ptr<ViewController>& vc, bool animated,
                               std::function<void()> completion);
    // Dismisses what this controller presented, or, with nothing presented, this controller.
    void dismissViewController(bool animated, std::function<void()> completion);
    std::shared_ptr<ViewController> presentedViewController() const { return presented_; }
    std::shared_ptr<ViewController> presentingViewController() const { return presenting_.lock(); }

    Size preferredContentSize;

    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool /*animated*/) {}
    virtual void viewDidAppear(bool /*animated*/) {}
    virtual void viewWillDisappear(bool /*animated*/) {}
    virtual void viewDidDisappear(bool /*animated*/) {}

    virtual bool isAlert() const { return false; }

protected:
    virtual std::shared_ptr<View> loadView();

private:
    friend class NavigationController;
    std::shared_ptr<View> view_;
    std::string title_;
    NavigationItem navigationItem_;
    std::vector<BarButtonItemPtr> toolbarItems_;
    std::weak_ptr<NavigationController> navigation_;
    std::weak_ptr<Storyboard> storyboard_;
    std::vector<std::shared_ptr<ViewController>> children_;
    std::weak_ptr<ViewController> parent_;
    std::shared_ptr<ViewController> presented_;
    std::weak_ptr<ViewController> presenting_;
};
using ViewControllerPtr = std::shared_ptr<ViewController>;

class NavigationController : public ViewController {
public:
    static std::shared_ptr<NavigationController> withRoot(const ViewControllerPtr& root);

    void pushViewController(const ViewControllerPtr& vc, bool animated);
    // None when only the root is left.
    ViewControllerPtr popViewController(bool animated);
    ViewControllerPtr topViewController() const;
    const std::vector<ViewControllerPtr>& viewControllers() const { return stack_; }
    bool toolbarHidden() const { return toolbarHidden_; }
    void setToolbarHidden(bool hidden, bool animated);
    // The top's view, shown inside this controller's view.
    void layoutTop();

private:
    std::vector<ViewControllerPtr> stack_;
    std::weak_ptr<View> shownView_;
    bool toolbarHidden_ = true;
};

}  // namespace kit
