// The folder picker's name order on a 10,000-entry folder: sorting with keys folded once per name,
// beside folding inside every comparison, plus opening such a folder in the picker (listing
// handed over at once, sort, rows of the first page made). Medians of several runs; prints
// figures, never fails.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "core/BHMetadata.hpp"
#include "core/BaseWrapper.hpp"
#include "core/ServerInfo.hpp"
#include "core/WrapperFactory.hpp"
#include "frontend/line/FrontEnd.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/kit/RunLoop.hpp"
#include "platform/kit/Window.hpp"
#include "ui/FilePickerViewController.hpp"
#include "ui/SortKey.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> makeNames(std::size_t n) {
    std::mt19937 rng(42);
    const char* stems[] = {"Report", "report", "IMG_", "Invoice ", "\xEF\xBC\xA1\xEF\xBC\xA2", "notes", "Scan", "data-"};
    const char* exts[] = {".pdf", ".jpg", ".txt", ".docx", ""};
    std::vector<std::string> names;
    names.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        names.push_back(std::string(stems[rng() % 8]) + std::to_string(rng() % 100000) + " v" +
                        std::to_string(rng() % 20) + exts[rng() % 5]);
    return names;
}

bh::MetadataList makeRecords(const std::vector<std::string>& names) {
    bh::MetadataList list;
    std::size_t i = 0;
    for (const auto& n : names) {
        auto m = std::make_shared<bh::BHMetadata>();
        m->name = n;
        m->path = "smb://127.0.0.1/pub/" + n;
        m->isDir = (i++ % 10) == 0;
        m->fileSizeInBytes = 1000;
        list.push_back(m);
    }
    return list;
}

// Answers a listing at once, from the caller's thread, with the prepared records.
class InstantWrapper : public bh::BaseWrapper {
public:
    InstantWrapper(std::shared_ptr<bh::ServerInfo> info, const bh::MetadataList& records)
        : BaseWrapper(std::move(info)), records_(records) {}
    void contentsOfDirectoryAtPath(const bh::BHMetadataPtr&) override {
        notifyDelegate(bh::WrapperCallback::DidListDirectory,
                       [&](bh::WrapperPorxyDelegate& d) { d.didListDirectory(records_, std::nullopt); });
    }
    void cancelDownload() override {}
    void cancelUpload() override {}
    void cancelListContents() override {}
    void cancelSearch() override {}

private:
    const bh::MetadataList& records_;
};

template <class F>
double medianMs(int runs, F&& f) {
    std::vector<double> t;
    for (int r = 0; r < runs; ++r) {
        const auto a = Clock::now();
        f();
        t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

}  // namespace

int main() {
    constexpr std::size_t kCount = 10000;
    const auto names = makeNames(kCount);

    const bh::MetadataList records = makeRecords(names);
    const double keyed = medianMs(9, [&] {
        auto list = records;
        bh::FilePickerViewController::sortContents(list);
    });
    const double perCompare = medianMs(3, [&] {
        auto list = records;
        std::stable_sort(list.begin(), list.end(), [](const bh::BHMetadataPtr& a, const bh::BHMetadataPtr& b) {
            if (a->isDir != b->isDir) return a->isDir;
            return bh::SortKey::compare(bh::SortKey(a->name), bh::SortKey(b->name)) < 0;
        });
    });
    // The picker side of opening such a folder: listing handed over, sort, first page rendered.
    bh::WrapperFactory::registerWrapper(7, [&](const std::shared_ptr<bh::ServerInfo>& info) {
        return std::make_shared<InstantWrapper>(info, records);
    });
    const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const double open = medianMs(9, [&] {
        kit::Window window;
        line::FrontEnd::Options fo;
        fo.outFd = devnull;
        fo.script = std::vector<std::string>{};
        line::FrontEnd front(window, fo);
        auto info = std::make_shared<bh::ServerInfo>();
        info->setServerID("bench");
        info->setProtocolType(7);
        auto picker = std::make_shared<bh::FilePickerViewController>();
        auto folder = std::make_shared<bh::BHMetadata>();
        folder->isDir = true;
        folder->name = "pub";
        folder->path = "ftp://127.0.0.1/pub/";
        picker->setFolderMeta(folder);
        picker->setServerInfo(info);
        window.setRootViewController(kit::NavigationController::withRoot(picker));
        // An empty script: the front end renders the first screen, then ends.
        kit::RunLoop::reset();
        front.run();
        if (front.screenText().find("   1  [dir]") == std::string::npos) std::printf("(first screen not rendered)\n");
        window.setRootViewController(nullptr);
    });
    ::close(devnull);

    std::printf("sort %zu names, keys folded once:        %8.2f ms (median of 9)\n", kCount, keyed);
    std::printf("sort %zu names, folding in each compare: %8.2f ms (median of 3)\n", kCount, perCompare);
    std::printf("speed-up of the precomputed keys: %.1fx\n", perCompare / keyed);
    std::printf("open a %zu-entry folder in the picker (listing handed over, sort, rows): %.2f ms (median of 9)\n",
                kCount, open);
    std::printf("(the comparison with smbclient -m NT1 'ls' needs the SMB wrapper: not measured here)\n");
    std::printf("goal sort-10k: %.3f (sort %zu names < 100 ms) %s\n", keyed / 100.0, kCount,
                keyed < 100.0 ? "met" : "NOT met");
    return 0;
}
