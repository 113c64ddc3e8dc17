/*
 * Tests the extension layer: type identifiers, file URLs, item providers, request contexts, the
 * document picker and file coordination. The provider test loads items asynchronously and pumps
 * the main queue until both callbacks have reported. The picker test drives a real window and view
 * controllers, and the file test works in a temporary directory where each step builds on the
 * files and error state left by the one before. Completing a request or dismissing the picker
 * takes effect once, and repeated calls are ignored.
 */
#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/ext/Ext.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "platform/kit/Window.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using ext::FileURL;

TEST(ExtTypesTest, TypeTree) {
    struct Case {
        const char* ext;
        // The expected type identifier, for movies and plain data as well as for images.
        const char* image;
        bool isImage, isMovie;
    } cases[] = {{"JPG", "public.jpeg", true, false}, {"heic", "public.heic", true, false},
                 {"webp", "org.webmproject.webp", true, false}, {"mov", "com.apple.quicktime-movie", false, true},
                 {"mkv", "org.matroska.mkv", false, true}, {"txt", "public.data", false, false}};
    for (const auto& c : cases) {
        // The upper-case JPG row shows that the lookup ignores case, and the txt row that it falls
        // back to public.data.
        const std::string t = ext::UTType::forPathExtension(c.ext);
        EXPECT_EQ(t, c.image);
        EXPECT_EQ(ext::UTType::conformsTo(t, ext::UTType::Image), c.isImage) << c.ext;
        EXPECT_EQ(ext::UTType::conformsTo(t, ext::UTType::Movie), c.isMovie) << c.ext;
        EXPECT_TRUE(ext::UTType::conformsTo(t, ext::UTType::Data));
    }
    // Conformance goes one way, from the special type to the general one: a file URL is a URL, but
    // not the reverse.
    EXPECT_TRUE(ext::UTType::conformsTo(ext::UTType::FileURL, ext::UTType::URL));
    EXPECT_FALSE(ext::UTType::conformsTo(ext::UTType::URL, ext::UTType::FileURL));
}

TEST(ExtUrlTest, PathsAndComponents) {
    auto u = FileURL::fileURLWithPath("/a/b/");
    EXPECT_TRUE(u.isFileURL());
    EXPECT_EQ(u.lastPathComponent(), "b");
    // The trailing and the leading slash are merged into one, so the path does not contain a
    // double slash.
    EXPECT_EQ(u.appending("/c.txt").path(), "/a/b/c.txt");
    EXPECT_FALSE(FileURL::withString("https://127.0.0.1/x").isFileURL());
}

TEST(ExtProviderTest, LoadsLateOnAWorkerAndFailsForOtherTypes) {
    auto p = std::make_shared<ext::ItemProvider>(std::vector<std::string>{"public.jpeg"},
                                                 ext::LoadedItem{std::vector<std::uint8_t>{1, 2, 3}},
                                                 std::chrono::milliseconds(50));
    // Matches through the type tree: the provider registered public.jpeg, which conforms to the
    // image type without being equal to it.
    EXPECT_TRUE(p->hasItemConformingTo(ext::UTType::Image));
    EXPECT_FALSE(p->hasItemConformingTo(ext::UTType::FileURL));
    std::atomic<int> done{0};
    // Atomics, because the callbacks write them on a worker while the test thread reads done.
    std::atomic<bool> offMain{false}, gotBytes{false}, refused{false};
    const auto start = std::chrono::steady_clock::now();
    std::atomic<long> waitedMs{0};
    p->loadItem(ext::UTType::Image, [&](const ext::LoadedItem& item, const std::optional<ext::Error>& e) {
        offMain = !platform::dispatch::isMainThread();
        gotBytes = !e && std::holds_alternative<std::vector<std::uint8_t>>(item);
        waitedMs = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - start)
                                         .count());
        // Raised last, so when the test sees a count of 2, the results of both callbacks have been
        // stored.
        ++done;
    });
    p->loadItem(ext::UTType::FileURL, [&](const ext::LoadedItem& item, const std::optional<ext::Error>& e) {
        // A refused load hands over an error together with an empty item, not one without the
        // other.
        refused = e.has_value() && std::holds_alternative<std::monostate>(item);
        ++done;
    });
    EXPECT_EQ(done.load(), 0);  // never inline
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return done.load() == 2; }, std::chrono::seconds(5)));
    EXPECT_TRUE(offMain);
    EXPECT_TRUE(gotBytes);
    EXPECT_TRUE(refused);
    // The provider was given a delay of 50 ms; the bound sits slightly below it.
    EXPECT_GE(waitedMs.load(), 45);
}

TEST(ExtContextTest, CompletesOnceAndDocumentPickerGrantsOnce) {
    int calls = 0;
    ext::ExtensionContext ctx({std::make_shared<ext::ExtensionItem>(std::vector<ext::ItemProviderPtr>{})},
                              [&](const std::vector<ext::ExtensionItemPtr>& items) { calls += static_cast<int>(items.size()) + 1; });
    ctx.completeRequestReturningItems(ctx.inputItems(), nullptr);
    ctx.completeRequestReturningItems(ctx.inputItems(), nullptr);
    EXPECT_EQ(calls, 2);

    kit::Window window;
    auto picker = std::make_shared<ext::DocumentPickerExtensionViewController>();
    std::vector<std::optional<FileURL>> granted;
    picker->setUp({FileURL::fileURLWithPath("/storage"), std::nullopt, "provider",
                   [&](const std::optional<FileURL>& u) { granted.push_back(u); }});
    // The picker has to be the window's root before it presents, so that the presented controller
    // counts as visible in this window.
    window.setRootViewController(picker);
    auto shown = std::make_shared<kit::ViewController>();
    picker->presentViewController(shown, false, nullptr);
    EXPECT_TRUE(window.isVisible(shown.get()));
    // Does two things: reports the URL to the callback and takes down the presented controller.
    // The second call must not report again.
    picker->dismissGrantingAccessToURL(FileURL::fileURLWithPath("/storage/a.pdf"));
    picker->dismissGrantingAccessToURL(std::nullopt);
    EXPECT_FALSE(window.isVisible(shown.get()));
    ASSERT_EQ(granted.size(), 1u);
    EXPECT_EQ(granted[0]->path(), "/storage/a.pdf");
    // Detaches the picker while granted, which its callback refers to, still exists.
    window.setRootViewController(nullptr);
}

TEST(ExtFilesTest, PlaceholderCoordinationAndScope) {
    bhtest::TempDir dir;
    const auto doc = FileURL::fileURLWithPath(dir.sub("report.pdf"));
    const auto ph = ext::FileProviderExtension::placeholderURLForURL(doc);
    // The placeholder sits next to the document, with a leading dot and an added suffix.
    EXPECT_EQ(ph.path(), dir.sub(".report.pdf.placeholder"));
    std::optional<ext::Error> error;
    ASSERT_TRUE(ext::FileProviderExtension::writePlaceholder(ph, 0, error));
    // Reads the file back as a property list, to check what was written and not just that the call
    // succeeded.
    auto v = platform::foundation::plist::readFile(ph.path());
    ASSERT_TRUE(v && v->get<platform::foundation::plist::Dictionary>());
    EXPECT_EQ(*v->get<platform::foundation::plist::Dictionary>()->at("fileSize").get<std::int64_t>(), 0);

    ext::FileCoordinator c;
    bool ran = false;
    c.coordinateReading(doc, ext::FileCoordinator::ReadingOptions::ForUploading, error, [&](const FileURL&) { ran = true; });
    EXPECT_FALSE(ran);  // missing
    EXPECT_TRUE(error);
    // The same error variable serves the whole test, so it is cleared to keep an earlier failure
    // from satisfying the next check.
    error.reset();
    c.coordinateReading(FileURL::fileURLWithPath(dir.path()), ext::FileCoordinator::ReadingOptions::ForUploading, error,
                        [&](const FileURL&) { ran = true; });
    EXPECT_FALSE(ran);  // a folder for uploading
    EXPECT_TRUE(error);
    error.reset();
    // Creates the document, which did not exist when the first read was refused.
    bhtest::writeFile(doc.path(), "pdf");
    c.coordinateWriting(doc, ext::FileCoordinator::WritingOptions::None, error, [&](const FileURL& u) {
        // While the writer holds the item, nobody else gets even a shared lock.
        const int fd = ::open((dir.sub(".report.pdf.coord")).c_str(), O_RDONLY);
        // LOCK_NB makes flock fail at once instead of waiting for the writer. Locks from separate
        // opens conflict even within one process, so a failure here shows that the writer holds an
        // exclusive lock. If the lock file were missing, fd would be negative and ran would stay
        // false.
        ran = fd >= 0 && ::flock(fd, LOCK_SH | LOCK_NB) != 0 && u == doc;
        if (fd >= 0) ::close(fd);
    });
    EXPECT_FALSE(error);
    EXPECT_TRUE(ran);

    EXPECT_TRUE(ext::SecurityScope::startAccessing(doc));
    // Accesses are counted per URL: one start gives 1, and the matching stop brings it back to 0.
    EXPECT_EQ(ext::SecurityScope::activeCount(doc), 1);
    ext::SecurityScope::stopAccessing(doc);
    EXPECT_EQ(ext::SecurityScope::activeCount(doc), 0);
    ext::SecurityScope::setRefuseAll(true);
    EXPECT_FALSE(ext::SecurityScope::startAccessing(doc));
    // Switched off before the last check, so that the refusal there comes from the absent file and
    // not from this setting.
    ext::SecurityScope::setRefuseAll(false);
    EXPECT_FALSE(ext::SecurityScope::startAccessing(FileURL::fileURLWithPath(dir.sub("absent"))));
}

}  // namespace
