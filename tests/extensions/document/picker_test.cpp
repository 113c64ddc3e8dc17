// The document picker: what a pick places in the storage folder, what "meta.plist" then says,
// and that a refused, failed or cancelled pick writes nothing.
#include <sys/stat.h>
#include <unistd.h>

#include "extensions/picker/DocumentPickerViewController.hpp"
#include "platform/kit/Storyboard.hpp"
#include "platform/kit/User.hpp"
#include "platform/kit/Window.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "tests/extensions/document/ExtFixture.hpp"
#include "ui/FilePickerViewController.hpp"
#include "ui/LocationViewController.hpp"

namespace bhtest {
namespace {

namespace plist = platform::foundation::plist;

class PickerTest : public ExtFixture {
protected:
    void SetUp() override {
        ExtFixture::SetUp();
        bh::defineFilePickerStoryboard();
        writeFile(served + "/pub/docs/report.bin", serverBytes);
    }
    void TearDown() override {
        window.setRootViewController(nullptr);
        ext::SecurityScope::setRefuseAll(false);
        ExtFixture::TearDown();
    }

    void present(std::uint64_t mode, std::optional<std::string> document = std::nullopt) {
        picker = std::make_shared<bh::DocumentPickerViewController>();
        ext::DocumentPickerExtensionViewController::Setup setup;
        setup.documentStorageURL = ext::FileURL::fileURLWithPath(storage);
        if (document) setup.originalURL = ext::FileURL::fileURLWithPath(*document);
        setup.host = [this](const std::optional<ext::FileURL>& url) {
            granted = url;
            grants++;
        };
        picker->setUp(std::move(setup));
        window.setRootViewController(picker);
        picker->prepareForPresentation(mode);
    }
    std::shared_ptr<kit::NavigationController> nav() const {
        return std::dynamic_pointer_cast<kit::NavigationController>(picker->presentedViewController());
    }
    // Touches a row of the top screen once it shows rows (listings arrive later).
    void touch(int section, int row) {
        auto top = nav()->topViewController();
        auto table = std::dynamic_pointer_cast<kit::TableViewController>(top)->tableView();
        auto shown = [&] {
            for (auto ip : table->allIndexPaths())
                if (ip.section == section && ip.row == row) return !kit::User::isCovered(*top->view());
            return false;
        };
        ASSERT_TRUE(platform::dispatch::runUntil(shown, std::chrono::seconds(20)));
        ASSERT_TRUE(kit::User::touchRow(*table, {section, row})) << kit::User::lastRefusal();
    }
    std::shared_ptr<bh::FilePickerViewController> filePicker() const {
        return std::dynamic_pointer_cast<bh::FilePickerViewController>(nav()->topViewController());
    }
    void tapToolbar(const std::string& title) {
        for (auto& item : filePicker()->toolbarItems())
            if (item->title == title) {
                ASSERT_TRUE(kit::User::tap(item)) << kit::User::lastRefusal();
                return;
            }
        FAIL() << "no toolbar button " << title;
    }
    plist::Dictionary meta() const {
        auto v = plist::readFile(storage + "/meta.plist");
        return v && v->get<plist::Dictionary>() ? *v->get<plist::Dictionary>() : plist::Dictionary{};
    }
    static std::vector<std::string> keys(const plist::Dictionary& d) {
        std::vector<std::string> out;
        for (auto& [k, v] : d) out.push_back(k);
        return out;
    }
    static std::string textOf(const plist::Dictionary& d, const std::string& key) {
        auto it = d.find(key);
        return it != d.end() && it->second.get<std::string>() ? *it->second.get<std::string>() : "(none)";
    }
    static std::int64_t modeOf(const plist::Dictionary& d) {
        auto it = d.find("DocumentPickerMode");
        return it != d.end() && it->second.get<std::int64_t>() ? *it->second.get<std::int64_t>() : -1;
    }

    kit::Window window;
    std::shared_ptr<bh::DocumentPickerViewController> picker;
    std::optional<ext::FileURL> granted;
    int grants = 0;
    const std::string serverBytes = randomBytes(150 * 1024, 9);
};

TEST_F(PickerTest, ImportFromAConnectionMovesTheDownloadIntoStorage) {
    present(0);
    touch(1, 0);  // Office NAS
    touch(0, 0);  // pub
    touch(0, 0);  // docs
    touch(0, 0);  // report.bin
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return grants > 0; }, std::chrono::seconds(20)));
    ASSERT_TRUE(granted);
    EXPECT_EQ(granted->path(), storage + "/report.bin");
    EXPECT_EQ(sha256Of(storage + "/report.bin"), sha256(serverBytes));
    EXPECT_FALSE(std::filesystem::exists(backup + "/report.bin"));
    const auto m = meta();
    EXPECT_EQ(keys(m), (std::vector<std::string>{"DocumentPickerMode", "ParentFolderName", "ParentFolderPath", "ServerID"}));
    EXPECT_EQ(textOf(m, "ParentFolderName"), "docs");
    EXPECT_EQ(textOf(m, "ParentFolderPath"), "smb://127.0.0.1/pub/docs/");
    EXPECT_EQ(textOf(m, "ServerID"), "nas");
    EXPECT_EQ(modeOf(m), 0);
    EXPECT_FALSE(bh::DBManager::sharedDBManager().isOpened());
    EXPECT_FALSE(picker->presentedViewController());
}

TEST_F(PickerTest, ImportAfterTwoFailedSendsKeepsBothUnsentCopies) {
    const std::string v1 = randomBytes(9000, 1), v2 = randomBytes(8000, 2);
    std::error_code ec;
    bh::UnsentJournal journal(backup);
    bh::UnsentJournal::Entry e;
    e.fileName = "report.bin";
    e.serverID = "nas";
    writeFile(layout.dir.sub("v1"), v1);
    writeFile(layout.dir.sub("v2"), v2);
    ASSERT_TRUE(journal.stage(layout.dir.sub("v1"), e, ec));
    ASSERT_TRUE(journal.stage(layout.dir.sub("v2"), e, ec));
    present(1);
    touch(1, 0);
    touch(0, 0);
    touch(0, 0);
    touch(0, 0);
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return grants > 0; }, std::chrono::seconds(20)));
    EXPECT_EQ(sha256Of(storage + "/report.bin"), sha256(serverBytes));
    EXPECT_EQ(sha256Of(backup + "/report.bin"), sha256(v1));
    EXPECT_EQ(sha256Of(backup + "/report-1.bin"), sha256(v2));
    EXPECT_EQ(visibleNames(backup), (std::vector<std::string>{"report-1.bin", "report.bin"}));
}

TEST_F(PickerTest, ImportFromLocalCopiesAndRecordsNoConnection) {
    writeFile(documents + "/notes.txt", "local notes");
    present(0);
    touch(0, 0);  // Local
    touch(0, 1);  // notes.txt, after the folder ~Backup
    ASSERT_EQ(grants, 1);
    EXPECT_EQ(readFile(storage + "/notes.txt"), "local notes");
    EXPECT_EQ(readFile(documents + "/notes.txt"), "local notes");
    const auto m = meta();
    EXPECT_EQ(keys(m), (std::vector<std::string>{"DocumentPickerMode", "ParentFolderName", "ParentFolderPath"}));
    EXPECT_EQ(textOf(m, "ParentFolderPath"), documents);
}

TEST_F(PickerTest, ExportCopiesTheDocumentOverTheStoredOneAndRecordsTheFolder) {
    writeFile(storage + "/doc.txt", "older stored copy");
    const std::string doc = layout.dir.sub("doc.txt");
    writeFile(doc, "the host's document");
    present(2, doc);
    touch(1, 0);
    touch(0, 0);  // pub
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return filePicker()->contents().size() == 1; }, std::chrono::seconds(20)));
    tapToolbar("Save to here");
    ASSERT_EQ(grants, 1);
    EXPECT_EQ(granted->path(), storage + "/doc.txt");
    EXPECT_EQ(readFile(storage + "/doc.txt"), "the host's document");
    EXPECT_EQ(readFile(doc), "the host's document");
    const auto m = meta();
    EXPECT_EQ(textOf(m, "ParentFolderPath"), "smb://127.0.0.1/pub/");
    EXPECT_EQ(textOf(m, "ServerID"), "nas");
    EXPECT_EQ(modeOf(m), 2);
    EXPECT_EQ(ext::SecurityScope::activeCount(ext::FileURL::fileURLWithPath(doc)), 0);
    EXPECT_FALSE(std::filesystem::exists(backup + "/doc.txt"));  // nothing sent yet
}

TEST_F(PickerTest, AFolderWithAnIdentifierIsRecordedWithIt) {
    EnvGuard ids("BH_TEST_FOLDER_IDS", "1");
    const std::string doc = layout.dir.sub("doc.txt");
    writeFile(doc, "the host's document");
    present(3, doc);
    touch(1, 0);
    touch(0, 0);  // pub
    touch(0, 0);  // docs
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return filePicker()->contents().size() == 1; }, std::chrono::seconds(20)));
    tapToolbar("Move to here");
    ASSERT_EQ(grants, 1);
    const auto m = meta();
    EXPECT_EQ(textOf(m, "ParentFolderID"), "id:docs");
    EXPECT_EQ(textOf(m, "ParentFolderName"), "docs");
    EXPECT_EQ(modeOf(m), 3);
}

TEST_F(PickerTest, RefusedOrUnreadableDocumentWritesNothingAndKeepsThePicker) {
    writeMeta("nas", "smb://127.0.0.1/earlier/", 1, "earlier");
    const std::string before = readFile(storage + "/meta.plist");
    const std::string doc = layout.dir.sub("doc.txt");
    writeFile(doc, "the host's document");
    struct Case {
        std::string document;
        bool refuse;
    } cases[] = {{doc, true}, {layout.dir.sub("missing.txt"), false}, {layout.dir.sub("folder"), false}};
    std::filesystem::create_directories(layout.dir.sub("folder"));
    for (const Case& c : cases) {
        ext::SecurityScope::setRefuseAll(c.refuse);
        present(3, c.document);
        touch(0, 0);  // Local
        tapToolbar("Move to here");
        EXPECT_EQ(grants, 0) << c.document;
        EXPECT_TRUE(filePicker()) << c.document;
        EXPECT_EQ(ext::SecurityScope::activeCount(ext::FileURL::fileURLWithPath(c.document)), 0) << c.document;
        window.setRootViewController(nullptr);
    }
    EXPECT_EQ(readFile(storage + "/meta.plist"), before);
    EXPECT_EQ(visibleNames(storage), std::vector<std::string>{"meta.plist"});
}

TEST_F(PickerTest, AFailedCopyIsNotRecordedAndLeavesNoPartialFile) {
    writeMeta("nas", "smb://127.0.0.1/earlier/", 1, "earlier");
    const std::string before = readFile(storage + "/meta.plist");
    const std::string fifo = layout.dir.sub("pipe.txt");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A pipe is no document; reading this process's memory from 0 fails in the middle of the copy.
    const std::string unreadable = layout.dir.sub("memory.txt");
    std::filesystem::create_symlink("/proc/self/mem", unreadable);
    for (const std::string& doc : {fifo, unreadable}) {
        grants = 0;
        present(2, doc);
        touch(0, 0);
        tapToolbar("Save to here");
        ASSERT_EQ(grants, 1) << doc;  // the host is granted the target, as always
        const std::string name = doc.substr(doc.rfind('/') + 1);
        EXPECT_FALSE(std::filesystem::exists(storage + "/" + name)) << doc;
        EXPECT_EQ(readFile(storage + "/meta.plist"), before) << doc;
        for (auto& e : std::filesystem::directory_iterator(storage))
            EXPECT_EQ(e.path().filename().string().find("." + name + "."), std::string::npos) << e.path();
        EXPECT_EQ(ext::SecurityScope::activeCount(ext::FileURL::fileURLWithPath(doc)), 0);
        window.setRootViewController(nullptr);
    }
}

TEST_F(PickerTest, CancelDismissesWithoutAFileAndClosesTheStore) {
    for (bool inFolder : {false, true}) {
        grants = 0;
        present(0);
        if (inFolder) touch(0, 0);
        EXPECT_TRUE(bh::DBManager::sharedDBManager().isOpened());
        auto top = nav()->topViewController();
        ASSERT_TRUE(kit::User::tap(top->navigationItem().rightBarButtonItem())) << kit::User::lastRefusal();
        EXPECT_EQ(grants, 1);
        EXPECT_FALSE(granted);
        EXPECT_FALSE(bh::DBManager::sharedDBManager().isOpened());
        EXPECT_FALSE(std::filesystem::exists(storage + "/meta.plist"));
        window.setRootViewController(nullptr);
    }
}

}  // namespace
}  // namespace bhtest
