/*
 * Plays the part of a person at the screen: an action looks up the key window, checks that its
 * target can be reached, and only then changes a field or calls a delegate, handler or navigation
 * method. refuse records the reason for a failed check. accept clears it before any handler runs,
 * so an action nested in a handler leaves its own result in lastRefusal.
 */
#include "platform/kit/User.hpp"

#include <algorithm>

#include "platform/kit/RunLoop.hpp"
#include "platform/kit/Window.hpp"

namespace kit {
namespace {
// Shared by all actions and overwritten by the next one, so copy the text if it is needed later.
std::string g_refusal;

bool refuse(std::string why) {
    g_refusal = std::move(why);
    return false;
}

bool accept() {
    g_refusal.clear();
    return true;
}

// Looks at direct subviews only; coveredExcept repeats it for every level. A null `except` leaves
// no indicator out.
bool hasShownHUD(const View& v, const View* except) {
    for (const auto& sub : v.subviews()) {
        auto* hud = dynamic_cast<const ProgressHUD*>(sub.get());
        if (hud && hud != except && hud->isShown()) return true;
    }
    return false;
}

// Climbs from the view to the root, so an indicator on a navigation controller's view blocks a
// table inside it, while one on a sibling view does not.
bool coveredExcept(const View& view, const View* except) {
    for (const View* v = &view; v;) {
        if (hasShownHUD(*v, except)) return true;
        auto parent = v->superview();
        v = parent.get();
    }
    return false;
}

// Where a bar button shows, when a visible controller has it.
ViewController* ownerOf(const Window& w, const BarButtonItemPtr& item) {
    // A right bar button counts on any controller of the visible chain, but a toolbar item only
    // when its controller is on top of a stack whose toolbar is shown.
    for (const auto& vc : w.visibleChain()) {
        if (vc->navigationItem().rightBarButtonItem() == item) return vc.get();
        auto nav = vc->navigationController();
        const auto& tb = vc->toolbarItems();
        if (nav && !nav->toolbarHidden() && nav->topViewController() == vc &&
            std::find(tb.begin(), tb.end(), item) != tb.end())
            return vc.get();
    }
    return nullptr;
}
}  // namespace

const std::string& User::lastRefusal() { return g_refusal; }

bool User::isCovered(const View& view) { return coveredExcept(view, nullptr); }

std::shared_ptr<View> User::barHost(ViewController& vc) {
    // view() loads the view on first use, so asking for the host can run viewDidLoad.
    if (auto nav = vc.navigationController()) return nav->view();
    return vc.view();
}

bool User::touchRow(TableView& table, IndexPath indexPath) {
    assertMainThread("User::touchRow");
    Window* w = Window::key();
    if (!w || !table.owner() || w->topScreen().get() != table.owner()) return refuse("the table is not on screen");
    if (w->visibleAlert()) return refuse("an alert is up");
    if (isCovered(table)) return refuse("the screen is busy");
    const auto visible = table.visibleIndexPaths();
    // With rows 0 to 9 shown, row 12 is refused until setVisibleRange brings it in.
    if (std::find(visible.begin(), visible.end(), indexPath) == visible.end()) return refuse("no such row on screen");
    accept();
    // The delegate may end the screen; keep it (and its table) until the call returns.
    auto keep = table.owner()->shared_from_this();
    if (auto* d = table.delegate()) d->didSelectRow(table, indexPath);
    // The touch counts as accepted even when the table has no delegate.
    return true;
}

bool User::tap(const BarButtonItemPtr& item) {
    assertMainThread("User::tap");
    Window* w = Window::key();
    if (!w || !item) return refuse("no such button");
    if (w->visibleAlert()) return refuse("an alert is up");
    ViewController* owner = ownerOf(*w, item);
    if (!owner) return refuse("the button is not on screen");
    if (item->isFlexibleSpace || !item->enabled) return refuse("the button is disabled");
    if (isCovered(*barHost(*owner))) return refuse("the screen is busy");
    accept();
    // The action may pop or dismiss the owner, which could otherwise be freed during the call.
    auto keep = owner->shared_from_this();
    // Runs from a copy, because the handler may replace the item's action and so destroy the
    // function being run.
    auto action = item->action;
    if (action) action();
    return true;
}

bool User::back(NavigationController& nav) {
    assertMainThread("User::back");
    Window* w = Window::key();
    if (!w || !w->isVisible(&nav)) return refuse("not on screen");
    if (w->visibleAlert()) return refuse("an alert is up");
    auto top = nav.topViewController();
    // The size test matches popViewController, which never removes the root controller.
    if (nav.viewControllers().size() < 2 || !top || top->navigationItem().hidesBackButton())
        return refuse("there is no back button");
    if (isCovered(*nav.view())) return refuse("the screen is busy");
    accept();
    auto keep = nav.shared_from_this();
    nav.popViewController(true);
    return true;
}

bool User::type(TextField& field, std::string text) {
    assertMainThread("User::type");
    Window* w = Window::key();
    auto alert = w ? w->visibleAlert() : nullptr;
    if (!alert) return refuse("no alert is up");
    const auto& fields = alert->textFields();
    // Fields are compared by address, so two fields with the same text stay distinct and a copy of
    // a field is refused.
    if (std::none_of(fields.begin(), fields.end(), [&](const auto& f) { return f.get() == &field; }))
        return refuse("the field is not on screen");
    accept();
    field.text = std::move(text);
    return true;
}

bool User::chooseAction(AlertController& alert, std::size_t index) {
    assertMainThread("User::chooseAction");
    Window* w = Window::key();
    // With no alert up the pointer is null and differs from &alert, so one test covers both cases.
    if (!w || w->visibleAlert().get() != &alert) return refuse("the alert is not on screen");
    if (index >= alert.actions().size()) return refuse("no such action");
    accept();
    // Keep the alert (and so the action) alive while its handler runs.
    auto keep = alert.shared_from_this();
    AlertAction action = alert.actions()[index];
    // Must come before the handler: presentViewController ignores a request while its controller
    // still presents something, so a handler that shows a second alert from the same screen would
    // get nothing.
    alert.dismissViewController(true, nullptr);
    if (action.handler) action.handler(action);
    return true;
}

bool User::chooseAction(AlertController& alert, const std::string& title) {
    const auto& actions = alert.actions();
    // The first match wins when titles repeat. The overload taking an index then checks that the
    // alert is on screen.
    auto it = std::find_if(actions.begin(), actions.end(), [&](const auto& a) { return a.title == title; });
    if (it == actions.end()) return refuse("no such action");
    return chooseAction(alert, static_cast<std::size_t>(it - actions.begin()));
}

bool User::tapHUDButton(ProgressHUD& hud) {
    assertMainThread("User::tapHUDButton");
    Window* w = Window::key();
    if (!w) return refuse("not on screen");
    if (w->visibleAlert()) return refuse("an alert is up");
    if (!hud.isShown() || !hud.superview() || !hud.button()) return refuse("no button on screen");
    // The indicator covers its own superview and would block its own button, so it is left out;
    // another shown one there or higher up still refuses.
    if (coveredExcept(*hud.superview(), &hud)) return refuse("the screen is busy");
    accept();
    // Copied because the action may call setButton, which would destroy the stored function while
    // it runs.
    auto action = hud.button()->action;
    if (action) action();
    return true;
}

}  // namespace kit
