#pragma once
// The action extension in a window over a private container, with fake wrappers for the SMB,
// WebDAV and FTP types and a host that records the completed request.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/AppPreference.hpp"
#include "core/CommonUtils.hpp"
#include "core/DBManager.hpp"
#include "core/ServerInfoService.hpp"
#include "extensions/action/ActionViewController.hpp"
#include "extensions/action/FileUpload.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/kit/RunLoop.hpp"
#include "platform/kit/User.hpp"
#include "platform/kit/Window.hpp"
#include "tests/core/FakeWrapper.hpp"
#include "ui/FilePickerViewController.hpp"
#include "ui/LocationViewController.hpp"

namespace bhtest {

class ActionFixture : public ::testing::Test {
protected:
    void SetUp() override {
        bh::AppPreference::sharedAppPreference().setValue(platform::foundation::plist::Value(false),
                                                           bh::kPrefEnableNetworkDiscovery);
        bh::FileUpload::setLateLoadBound(std::chrono::seconds(30));
        bh::ActionViewController::setClock([] { return std::int64_t{1734800000}; });
        docs = bh::CommonUtils::getDocFolderPath();
    }
    void TearDown() override {
        bh::FileUpload::sharedInstance().cancelUpload();
        window.setRootViewController(nullptr);
        // Let a cancelled run notice and end before the next test starts one.
        pump([] { return false; }, std::chrono::milliseconds(600));
        bh::DBManager::sharedDBManager().closeDB();
        bh::ActionViewController::setClock(nullptr);
    }

    using Providers = std::vector<ext::ItemProviderPtr>;
    static ext::ItemProviderPtr fileProvider(const std::string& path, std::chrono::milliseconds delay = {}) {
        return std::make_shared<ext::ItemProvider>(std::vector<std::string>{ext::UTType::FileURL},
                                                   ext::FileURL::fileURLWithPath(path), delay);
    }

    void start(std::vector<Providers> inputs) {
        for (auto& p : inputs) input.push_back(std::make_shared<ext::ExtensionItem>(std::move(p)));
        action = std::make_shared<bh::ActionViewController>();
        action->setExtensionContext(std::make_shared<ext::ExtensionContext>(
            input, [this](const std::vector<ext::ExtensionItemPtr>& items) { returned.push_back(items); }));
        window.setRootViewController(action);
    }
    std::shared_ptr<bh::LocationViewController> location() const {
        return std::dynamic_pointer_cast<bh::LocationViewController>(action->pickerNavigation()->viewControllers().front());
    }
    kit::ViewControllerPtr top() const { return action->pickerNavigation()->topViewController(); }
    std::shared_ptr<bh::FileUploadViewController> list() const {
        return std::dynamic_pointer_cast<bh::FileUploadViewController>(top());
    }

    static bool pump(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return kit::RunLoop::runUntil(done, timeout);
    }
    bool loaded(std::size_t n) {
        return pump([&] { return action->uploadItems()->size() >= n && action->uploadItems()->pendingLoads() == 0; });
    }

    // Touches the row, then "Save to here" on the folder shown.
    void saveTo(kit::IndexPath row) {
        ASSERT_TRUE(kit::User::touchRow(*location()->tableView(), row)) << kit::User::lastRefusal();
        auto picker = std::dynamic_pointer_cast<bh::FilePickerViewController>(top());
        ASSERT_TRUE(picker);
        // A remote listing has to arrive before the toolbar is there.
        if (picker->serverInfo()) {
            ASSERT_TRUE(pump([&] { return !fakes.journal->entries().empty(); }));
            fakes.last()->reportList(FakeWrapper::Via::OtherThread, bh::MetadataList{}, std::nullopt);
            ASSERT_TRUE(pump([&] { return !picker->listingIndicator() || !picker->listingIndicator()->isShown(); }));
        }
        kit::BarButtonItemPtr pick;
        for (const auto& item : picker->toolbarItems())
            if (item->title == "Save to here") pick = item;
        ASSERT_TRUE(pick);
        ASSERT_TRUE(kit::User::tap(pick)) << kit::User::lastRefusal();
        ASSERT_TRUE(list());
    }

    // "name|what the row shows" for every visible row.
    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        auto& table = *list()->tableView();
        for (auto ip : table.visibleIndexPaths()) {
            auto cell = std::dynamic_pointer_cast<bh::FileUploadCell>(table.cellForRow(ip));
            std::string s = cell->fileNameLabel.lock()->text.value_or("") + "|";
            auto bar = cell->progressView.lock();
            auto status = cell->stautsLabel.lock();
            if (!bar->hidden) s += "bar " + std::to_string(static_cast<int>(bar->progress * 100 + 0.5f));
            if (!status->hidden) s += status->text.value_or("");
            out.push_back(s);
        }
        return out;
    }

    std::shared_ptr<bh::ServerInfo> saveConnection(std::int32_t type, const std::string& id, const std::string& name) {
        auto info = makeServerInfo(type, id);
        info->setDisplayName(name);
        info->setProps({{"SMB_SERVER_ADDR_KEY", "smb://127.0.0.1/"}});
        EXPECT_TRUE(bh::ServerInfoService::sharedServerInfoService().saveOrUpdateServerInfo(info));
        return info;
    }

    FolderLayout layout;
    TempDir src;
    std::string docs;
    FakeRegistry fakes{{3, 6, 7}};
    kit::Window window;
    std::vector<ext::ExtensionItemPtr> input;
    std::vector<std::vector<ext::ExtensionItemPtr>> returned;
    std::shared_ptr<bh::ActionViewController> action;
};

}  // namespace bhtest
