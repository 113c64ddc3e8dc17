/*
 * Puts the picker on a simulated screen and lets a test work it by touch. SetUp opens the shared
 * database and defines the storyboard that show() instantiates from, so saveConnection() and
 * show() depend on it having run. A test saves connections, shows the location list, opens a row
 * and reads what came out through the recorder and the fake registry. TearDown detaches the
 * controllers before it closes the database.
 */
#pragma once
// A window showing the location list over a private container, with fake wrappers for the SMB,
// WebDAV and FTP types and a delegate that records what was picked.
#include <gtest/gtest.h>
#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include "core/DBManager.hpp"
#include "core/ServerInfoService.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/kit/Storyboard.hpp"
#include "platform/kit/User.hpp"
#include "platform/kit/Window.hpp"
#include "tests/core/FakeWrapper.hpp"
#include "ui/FilePickerViewController.hpp"
#include "ui/LocationViewController.hpp"

namespace bhtest {

// Calls are appended in order of arrival, so a test can check their number as well as their
// arguments. The pointers in closes own nothing and serve for comparison; the location list's own
// Cancel reports null there.
struct PickRecorder : bh::FilePickerViewControllerDelegate {
    void didPickFile(const bh::BHMetadataPtr& f, bh::FilePickerViewController*) override { files.push_back(f); }
    void didPickFolder(const bh::BHMetadataPtr& f, bh::FilePickerViewController*) override { folders.push_back(f); }
    void closeFilePickerViewController(bh::FilePickerViewController* p) override { closes.push_back(p); }
    std::vector<bh::BHMetadataPtr> files;
    std::vector<bh::BHMetadataPtr> folders;
    std::vector<bh::FilePickerViewController*> closes;
};

class PickerFixture : public ::testing::Test {
protected:
    // The tz member is built before SetUp runs, and tzset() makes the C library read TZ again, so
    // formatted times don't follow the machine's zone.
    void SetUp() override {
        ::tzset();
        ASSERT_TRUE(bh::DBManager::sharedDBManager().openDB());
        bh::defineFilePickerStoryboard();
    }
    void TearDown() override {
        window.setRootViewController(nullptr);
        // Runs whatever the departing controllers queued while the database is still open.
        platform::dispatch::drainMain();
        bh::DBManager::sharedDBManager().closeDB();
    }

    std::shared_ptr<bh::ServerInfo> saveConnection(std::int32_t type, const std::string& id, const std::string& name,
                                                   bh::ServerInfo::Props props = {}) {
        auto info = makeServerInfo(type, id);
        info->setDisplayName(name);
        info->setProps(std::move(props));
        EXPECT_TRUE(bh::ServerInfoService::sharedServerInfoService().saveOrUpdateServerInfo(info));
        return info;
    }

    void show(std::uint64_t mode) {
        location = std::static_pointer_cast<bh::LocationViewController>(
            kit::Storyboard::named("FilePicker")->instantiate(bh::LocationViewController::kStoryboardId));
        // Delegate and mode are set before the window takes the controller, so both are in place
        // when the list appears.
        location->setFilePickerDelegate(recorder);
        location->setDocumentPickerMode(mode);
        nav = kit::NavigationController::withRoot(location);
        window.setRootViewController(nav);
    }

    // Touches the n-th connection row of the location list and returns the picker pushed.
    std::shared_ptr<bh::FilePickerViewController> openConnection(int row) {
        // Section 0 holds the Local row and section 1 the connections, so row 0 is the first
        // connection listed.
        EXPECT_TRUE(kit::User::touchRow(*location->tableView(), {1, row})) << kit::User::lastRefusal();
        return top();
    }
    std::shared_ptr<bh::FilePickerViewController> top() const {
        // Null while something other than a picker is on top, such as the location list.
        return std::dynamic_pointer_cast<bh::FilePickerViewController>(nav->topViewController());
    }
    // Rows as "name|detail".
    static std::vector<std::string> rows(kit::TableView& table) {
        std::vector<std::string> out;
        for (auto ip : table.visibleIndexPaths()) {
            auto cell = table.cellForRow(ip);
            std::string s = cell->textLabel()->text.value_or("");
            if (cell->detailTextLabel()) s += "|" + cell->detailTextLabel()->text.value_or("");
            out.push_back(s);
        }
        return out;
    }
    // The time is in milliseconds since the epoch.
    static bh::BHMetadataPtr file(const std::string& name, std::int64_t size = 10, std::int64_t time = 0) {
        auto m = makeRecord("smb://127.0.0.1/pub/" + name, name);
        m->fileSizeInBytes = size;
        m->timestamp = time;
        return m;
    }
    static bh::BHMetadataPtr folder(const std::string& name) {
        return makeRecord("smb://127.0.0.1/pub/" + name + "/", name, true);
    }

    // Members are destroyed in reverse order, so the folders and the fakes outlive the window and
    // the controllers.
    FolderLayout layout;
    EnvGuard tz{"TZ", "UTC"};
    FakeRegistry fakes{{3, 6, 7}};
    kit::Window window;
    std::shared_ptr<PickRecorder> recorder = std::make_shared<PickRecorder>();
    std::shared_ptr<kit::NavigationController> nav;
    std::shared_ptr<bh::LocationViewController> location;
};

}  // namespace bhtest
