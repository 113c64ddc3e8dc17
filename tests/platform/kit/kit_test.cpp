/*
 * Drives screens through kit::User, which acts as a person's touches would, and checks what the
 * window, navigation stack, table and overlays let through. The Screen objects write their
 * lifecycle calls and row selections to one shared log, so its order shows how events of several
 * screens interleave; the fixture empties it before each test. A touch that cannot reach its
 * target returns false. The date formatter test stands apart and uses none of this.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kit/Alert.hpp"
#include "platform/kit/DateFormatter.hpp"
#include "platform/kit/ProgressHUD.hpp"
#include "platform/kit/Storyboard.hpp"
#include "platform/kit/User.hpp"
#include "platform/kit/Window.hpp"

namespace {

std::vector<std::string> g_log;

// The name is put in front of each log entry and cell text, so that several screens can share the
// log and a cell can be traced to its row.
class Screen : public kit::TableViewController {
public:
    explicit Screen(std::string name, int rows = 3) : name_(std::move(name)), rows_(rows) {
        // Registered in the constructor, so the identifier is known before the table asks
        // cellForRow for its first cell.
        tableView()->registerPrototype("C", [](const std::string& id) {
            return std::make_shared<kit::TableViewCell>(kit::TableViewCell::Style::Default, id);
        });
    }
    void viewDidLoad() override { g_log.push_back(name_ + ".load"); }
    void viewWillAppear(bool) override { g_log.push_back(name_ + ".appear"); }
    void viewWillDisappear(bool) override { g_log.push_back(name_ + ".disappear"); }
    int numberOfRows(kit::TableView&, int) override { return rows_; }
    kit::TableViewCellPtr cellForRow(kit::TableView& t, kit::IndexPath ip) override {
        auto cell = t.dequeueReusableCell("C", ip);
        // A reused cell still carries the text of its earlier row, so the text is set on each
        // call.
        cell->textLabel()->text = name_ + std::to_string(ip.row);
        return cell;
    }
    void didSelectRow(kit::TableView&, kit::IndexPath ip) override { g_log.push_back(name_ + ".row" + std::to_string(ip.row)); }

private:
    std::string name_;
    int rows_;
};

class KitTest : public ::testing::Test {
protected:
    void SetUp() override { g_log.clear(); }
    kit::Window window;
};

TEST_F(KitTest, LifecycleFollowsTheVisibleChain) {
    auto a = std::make_shared<Screen>("a");
    auto nav = kit::NavigationController::withRoot(a);
    window.setRootViewController(nav);
    EXPECT_EQ(g_log, (std::vector<std::string>{"a.load", "a.appear"}));
    auto b = std::make_shared<Screen>("b");
    nav->pushViewController(b, true);
    EXPECT_EQ(b->navigationController(), nav);
    // An alert leaves its presenter on screen.
    auto alert = kit::AlertController::make("t", "m", kit::AlertController::Style::Alert);
    alert->addAction(kit::AlertAction("OK", kit::AlertAction::Style::Default,
                                      [](const kit::AlertAction&) { g_log.push_back("ok"); }));
    b->presentViewController(alert, true, nullptr);
    EXPECT_EQ(window.visibleAlert(), alert);
    // The alert blocks the table below it, and the refused touch must not reach didSelectRow: no
    // row entry appears in the log at the end.
    EXPECT_FALSE(kit::User::touchRow(*b->tableView(), {0, 0}));
    EXPECT_EQ(kit::User::lastRefusal(), "an alert is up");
    // Choosing the action runs its handler and also takes the alert down, with no separate
    // dismissal.
    ASSERT_TRUE(kit::User::chooseAction(*alert, "OK"));
    EXPECT_EQ(window.visibleAlert(), nullptr);
    ASSERT_TRUE(kit::User::back(*nav));
    window.setRootViewController(nullptr);
    // The first screen disappears before the second is loaded. Nothing disappears between
    // "b.appear" and "ok", as the alert hides no screen, and going back logs "a.appear" without a
    // second load because the view was kept.
    EXPECT_EQ(g_log, (std::vector<std::string>{"a.load", "a.appear", "a.disappear", "b.load", "b.appear", "ok",
                                               "b.disappear", "a.appear", "a.disappear"}));
    EXPECT_TRUE(window.visibleChain().empty());
}

TEST_F(KitTest, OnlyVisibleRowsHaveCellsAndCellsAreReused) {
    auto s = std::make_shared<Screen>("s", 100);
    window.setRootViewController(kit::NavigationController::withRoot(s));
    auto& t = *s->tableView();
    t.setVisibleRange(0, 20);
    for (auto ip : t.visibleIndexPaths()) ASSERT_TRUE(t.cellForRow(ip));
    // The range is a start and a count, so (0, 20) covers rows 0 to 19. Row 20 exists among the
    // 100 but has no cell and cannot be touched.
    EXPECT_EQ(t.cellForRow({0, 20}), nullptr);
    EXPECT_FALSE(kit::User::touchRow(t, {0, 20}));
    for (int page = 1; page < 5; ++page) {
        t.setVisibleRange(page * 20, 20);
        for (auto ip : t.visibleIndexPaths()) ASSERT_EQ(t.cellForRow(ip)->textLabel()->text, "s" + std::to_string(ip.row));
    }
    // Five pages of 20 rows show 100 rows with 20 cells, so the cells of one page must be free for
    // reuse before the next page asks for its own.
    EXPECT_EQ(t.cellsMade(), 20);
    // The last page covers rows 80 to 99, which puts row 85 within reach.
    ASSERT_TRUE(kit::User::touchRow(t, {0, 85}));
    EXPECT_EQ(g_log.back(), "s.row85");
}

TEST_F(KitTest, AHudCoversItsViewOnly) {
    auto s = std::make_shared<Screen>("s");
    auto nav = kit::NavigationController::withRoot(s);
    window.setRootViewController(nav);
    // The bar button adds 1 and the HUD's button adds 10, so the final 11 means that each ran once
    // and the refused tap added nothing.
    int taps = 0;
    auto cancel = kit::BarButtonItem::withTitle("Cancel", kit::BarButtonItem::Style::Plain, [&] { ++taps; });
    s->navigationItem().setRightBarButtonItem(cancel);
    // This one lies over the screen's own view, so the table is blocked but the bar button still
    // works. The later one covers the navigation controller's view, and the bar with it.
    auto spinner = kit::ProgressHUD::showHUDAddedTo(s->view(), true);
    EXPECT_FALSE(kit::User::touchRow(*s->tableView(), {0, 0}));
    EXPECT_TRUE(kit::User::tap(cancel));
    spinner->removeFromSuperview();
    auto hud = kit::ProgressHUD::showHUDAddedTo(nav->view(), true);
    hud->setButton(kit::ProgressHUD::Button{"Cancel", kit::Font::boldSystem(14), [&] { taps += 10; }});
    EXPECT_FALSE(kit::User::tap(cancel));
    EXPECT_FALSE(kit::User::touchRow(*s->tableView(), {0, 0}));
    EXPECT_TRUE(kit::User::tapHUDButton(*hud));
    // With this set, hiding also detaches the HUD from its view, and the table can be touched
    // again.
    hud->removeFromSuperViewOnHide = true;
    hud->hide(true);
    EXPECT_EQ(hud->superview(), nullptr);
    EXPECT_FALSE(kit::User::tapHUDButton(*hud));
    EXPECT_TRUE(kit::User::touchRow(*s->tableView(), {0, 0}));
    EXPECT_EQ(taps, 11);
}

TEST_F(KitTest, HiddenBackButtonAndTypingOutsideAnAlertAreRefused) {
    auto a = std::make_shared<Screen>("a");
    auto b = std::make_shared<Screen>("b");
    auto nav = kit::NavigationController::withRoot(a);
    window.setRootViewController(nav);
    // The root has no screen below it to go back to.
    EXPECT_FALSE(kit::User::back(*nav));
    nav->pushViewController(b, false);
    b->navigationItem().setHidesBackButton(true);
    EXPECT_FALSE(kit::User::back(*nav));
    kit::TextField stray;
    EXPECT_FALSE(kit::User::type(stray, "x"));
    EXPECT_FALSE(kit::User::touchRow(*a->tableView(), {0, 0}));  // under b
}

TEST(DateFormatterTest, MediumDateShortTime) {
    // Fixes the zone so the expected texts hold on any machine; tzset makes the C library read the
    // variable again. The setting stays in force for the rest of the process.
    setenv("TZ", "UTC", 1);
    tzset();
    kit::DateFormatter f;
    f.setDateStyle(kit::DateFormatter::Style::Medium);
    f.setTimeStyle(kit::DateFormatter::Style::Short);
    // 1734739200000 ms is midnight UTC, and this value lies 66000 s later, at 18:20. Midnight
    // itself must read 12:00 AM, not 0:00.
    EXPECT_EQ(f.string(1734805200000), "Dec 21, 2024, 6:20 PM");
    EXPECT_EQ(f.string(1734739200000), "Dec 21, 2024, 12:00 AM");
}

}  // namespace
