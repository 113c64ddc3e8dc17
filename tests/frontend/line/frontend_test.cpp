/*
 * Runs the line-based front end on scripted input over a navigation controller holding a 45-row
 * list, and checks the text it writes, the rows and buttons it triggers, and its exit code. Each
 * test goes through runScript, which sends output to a temporary file and returns its content
 * after the run. SetUp puts the screen in the window before any script starts. The screen lives as
 * long as the test, so the rows it records add up over several runs.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "frontend/line/FrontEnd.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/kit/RunLoop.hpp"
#include "platform/kit/Table.hpp"
#include "tests/support/TempDir.hpp"

namespace {

class ListScreen : public kit::TableViewController {
public:
    int numberOfRows(kit::TableView&, int) override { return 45; }
    kit::TableViewCellPtr cellForRow(kit::TableView&, kit::IndexPath ip) override {
        auto cell = std::make_shared<kit::TableViewCell>(kit::TableViewCell::Style::Default, "c");
        // Labels count from 1 but touched holds indexes from 0, so typing 23 picks item23 and
        // records 22.
        cell->textLabel()->text = "item" + std::to_string(ip.row + 1);
        return cell;
    }
    void didSelectRow(kit::TableView&, kit::IndexPath ip) override { touched.push_back(ip.row); }
    std::vector<int> touched;
};

// Runs a front end on a script over a screen; returns what it wrote.
class FrontEndTest : public ::testing::Test {
protected:
    // The before hook runs once the front end exists but before it starts, which is the place to
    // install callbacks or queue work for the run.
    std::string runScript(std::vector<std::string> script, const std::function<void(line::FrontEnd&)>& before = {}) {
        const std::string out = dir.sub("out.txt");
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        line::FrontEnd::Options o;
        o.outFd = fd;
        o.script = std::move(script);
        // A short limit keeps scripts with an :expect that cannot succeed from slowing the tests.
        o.expectTimeout = std::chrono::milliseconds(300);
        // One test may run two scripts, so each starts with the run loop reset.
        kit::RunLoop::reset();
        {
            // The inner scope destroys the front end before its descriptor is closed and the file
            // is read.
            line::FrontEnd front(window, o);
            if (before) before(front);
            exitCode = front.run();
        }
        ::close(fd);
        return bhtest::readFile(out);
    }

    bhtest::TempDir dir;
    kit::Window window;
    std::shared_ptr<ListScreen> screen = std::make_shared<ListScreen>();
    // This needs screen, so it must stay declared after it: members are initialised in the order
    // of declaration.
    std::shared_ptr<kit::NavigationController> nav = kit::NavigationController::withRoot(screen);
    int exitCode = -1;
    void SetUp() override {
        screen->setTitle("List");
        window.setRootViewController(nav);
    }
    void TearDown() override { window.setRootViewController(nullptr); }
};

TEST_F(FrontEndTest, RowsAreNumberedAndPaged) {
    const std::string out = runScript({"n", "23", "n", "p", "p", "x", ":expect nothing like this"});
    EXPECT_NE(out.find("  20  "), std::string::npos);
    EXPECT_NE(out.find("  41  "), std::string::npos);
    EXPECT_NE(out.find("n/p page"), std::string::npos);
    EXPECT_EQ(screen->touched, std::vector<int>{22});
    // An unknown command is reported but does not end the run, since the :expect after it is still
    // carried out.
    EXPECT_NE(out.find("(unknown command: x"), std::string::npos);
    EXPECT_NE(out.find("expected text not shown: nothing like this"), std::string::npos);
    EXPECT_EQ(exitCode, line::kExitExpectFailed);
}

TEST_F(FrontEndTest, ButtonsGetTheFirstFreeLetter) {
    std::vector<std::string> tapped;
    auto item = [&](const char* t) {
        return kit::BarButtonItem::withTitle(t, kit::BarButtonItem::Style::Plain, [&tapped, t] { tapped.push_back(t); });
    };
    screen->navigationItem().setRightBarButtonItem(item("Cancel"));
    // Cancel takes c, so Close moves on to l. Back up gets a, because b is not free for buttons,
    // and Save to here gets s. The flexible space gets no letter.
    screen->setToolbarItems({kit::BarButtonItem::flexibleSpace(), item("Close"), item("Back up"), item("Save to here")}, false);
    nav->setToolbarHidden(false, false);
    const std::string out = runScript({"c", "l", "a", "s"});
    EXPECT_NE(out.find("[c] Cancel   [l] Close   [a] Back up   [s] Save to here"), std::string::npos) << out;
    EXPECT_EQ(tapped, (std::vector<std::string>{"Cancel", "Close", "Back up", "Save to here"}));
    EXPECT_EQ(exitCode, line::kExitScriptEnded);
}

TEST_F(FrontEndTest, ProgressLineIsThrottled) {
    auto hud = kit::ProgressHUD::showHUDAddedTo(nav->view(), false);
    hud->setMode(kit::ProgressHUD::Mode::DeterminateHorizontalBar);
    hud->setDetailsLabelText("Downloading");
    int updates = 0;
    const auto start = std::chrono::steady_clock::now();
    // Each call queues the next one on the main queue until half a second has passed, then hides
    // the indicator. The queued copies refer to locals of this test, which stay alive because
    // runScript blocks here.
    std::function<void()> tick = [&] {
        hud->setProgress(static_cast<float>(++updates % 1000) / 1000.0f);
        if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(500))
            platform::dispatch::Queue::main().async(tick);
        else
            hud->hide(false);
    };
    const std::string out = runScript({"1"}, [&](line::FrontEnd&) { platform::dispatch::Queue::main().async(tick); });
    std::size_t lines = 0;
    // Stepping one past each match keeps find from returning the same one forever.
    for (std::size_t at = 0; (at = out.find(" Downloading  [", at)) != std::string::npos; ++at) ++lines;
    // Far more updates than printed lines are needed, or the upper limit below would prove nothing
    // about throttling.
    EXPECT_GT(updates, 100);
    EXPECT_GE(lines, 2u);
    EXPECT_LE(lines, 8u);  // at most 10 a second over half a second, plus the first screen
    // The script line waited until the indicator was gone.
    EXPECT_EQ(screen->touched, std::vector<int>{0});
}

TEST_F(FrontEndTest, WaitFinishedHoldsTheScriptUntilTheProgramSaysSo) {
    bool finished = false;
    const std::string out = runScript({":wait-finished", "2"}, [&](line::FrontEnd& front) {
        front.setFinished([&] { return finished; });
        platform::dispatch::after(std::chrono::milliseconds(100), platform::dispatch::Queue::main(), [&] {
            // At this moment the script must still be held at :wait-finished, so row 2 has not
            // been picked yet.
            EXPECT_TRUE(screen->touched.empty());
            finished = true;
        });
    });
    EXPECT_EQ(screen->touched, std::vector<int>{1});
    EXPECT_EQ(exitCode, line::kExitScriptEnded);
    // Never finished: the wait gives up with the expect code.
    runScript({":wait-finished", "3"}, [](line::FrontEnd& front) { front.setFinished([] { return false; }); });
    EXPECT_EQ(exitCode, line::kExitExpectFailed);
    // The list still holds only the pick from the first run, so the 3 after the failed wait was
    // never carried out.
    EXPECT_EQ(screen->touched, std::vector<int>{1});
}

}  // namespace
