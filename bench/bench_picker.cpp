// The folder picker on a 10,000-entry folder: the name sort with keys folded once per name beside
// folding inside every comparison; opening such a folder in the picker with the listing handed
// over at once (the picker's own share); and opening a 10,000-entry folder of Samba on loopback
// through the SMB wrapper (logon, listing, sort, first screen rendered by the line front end, a
// fresh connection each time) against `smbclient -m NT1 -D DIR -c ls` of the same folder in the
// same run, the two by turns. Medians; prints figures and goal lines, never fails.
//
//   bench_picker [ENV_FILE] [RUNS]
//
// Without an env file a Samba is started with tests/peers/samba/start.sh (needs root) and stopped
// with tests/peers/stop.sh afterwards; the 10,000 files are made in its share.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchSupport.hpp"
#include "core/BHMetadata.hpp"
#include "core/BaseWrapper.hpp"
#include "core/DBManager.hpp"
#include "core/ServerInfo.hpp"
#include "core/WrapperFactory.hpp"
#include "frontend/line/FrontEnd.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/kit/RunLoop.hpp"
#include "platform/kit/Window.hpp"
#include "ui/FilePickerViewController.hpp"
#include "ui/SortKey.hpp"
#include "wrappers/smb/CifsWrapper.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Env = std::map<std::string, std::string>;
constexpr std::size_t kCount = 10000;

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

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double median(std::vector<double> t) {
    if (t.empty()) return -1;
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

template <class F>
double medianMs(int runs, F&& f) {
    std::vector<double> t;
    for (int r = 0; r < runs; ++r) {
        const auto a = Clock::now();
        f();
        t.push_back(msSince(a));
    }
    return median(t);
}

// Opens the folder in a folder picker as bhpick does and runs the line front end until its first
// screen shows every one of the texts (a script of one ":expect"); the milliseconds that took, or
// -1 when the screen did not show them.
double openInPicker(const std::shared_ptr<bh::ServerInfo>& info, const bh::BHMetadataPtr& folder,
                    const std::vector<std::string>& shown) {
    static const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const auto t0 = Clock::now();
    kit::Window window;
    line::FrontEnd::Options fo;
    fo.outFd = devnull;
    fo.script = std::vector<std::string>{":expect " + shown.front()};
    line::FrontEnd front(window, fo);
    auto picker = std::make_shared<bh::FilePickerViewController>();
    picker->setFolderMeta(folder);
    picker->setServerInfo(info);
    window.setRootViewController(kit::NavigationController::withRoot(picker));
    kit::RunLoop::reset();
    const int code = front.run();
    const double ms = msSince(t0);
    bool all = code == line::kExitScriptEnded;
    for (const auto& s : shown) all = all && front.screenText().find(s) != std::string::npos;
    window.setRootViewController(nullptr);
    platform::dispatch::drainMain();
    return all ? ms : -1;
}

// A 10,000-entry folder of the Samba of ENV opened in the picker against smbclient's "ls" of it,
// by turns; prints both and the goal line.
void measureSamba(const Env& env, int runs) {
    const std::string dir = env.at("SHARE_DIR") + "/tenk";
    std::filesystem::create_directories(dir);
    for (std::size_t i = 0; i < kCount; ++i) std::ofstream(dir + "/file-" + std::to_string(i) + ".txt") << i;
    bench::run({"chown", "-R", env.at("USER"), dir}, true);

    bh::CifsWrapper::registerWrapper();
    (void)bh::DBManager::sharedDBManager().openDB();  // the picker saves the connection after a listing
    const std::string base = "smb://" + env.at("HOST") + ":" + env.at("PORT") + "/" + env.at("SHARE") + "/";
    const std::vector<std::string> smbclient = {"smbclient", "//" + env.at("HOST") + "/" + env.at("SHARE"), "-p",
                                                env.at("PORT"), "-A", env.at("AUTH_FILE"), "-m", "NT1",
                                                "--option=clientminprotocol=NT1", "-D", "tenk", "-c", "ls"};
    std::vector<double> ours, theirs;
    int failedOurs = 0, failedTheirs = 0;
    for (int i = -1; i < runs; ++i) {  // one warm-up round each
        const auto pickerOpen = [&] {
            auto info = std::make_shared<bh::ServerInfo>();
            info->setServerID("bench-open-" + std::to_string(i + 1));  // a fresh connection each time
            info->setProtocolType(3);
            info->setValue(env.at("HOST") + ":" + env.at("PORT"), "SMB_SERVER_ADDR_KEY");
            info->setValue(env.at("USER"), "SMB_USER_NAME_KEY");
            info->setValue(env.at("PASSWORD"), "SMB_PASSWORD_KEY_2");
            auto folder = bh::BHMetadata::initWithPath(base + "tenk/");
            folder->isDir = true;
            folder->protocolType = 3;
            folder->name = "tenk";
            // Numeric order puts file-0 .. file-19 on the first page.
            const double ms = openInPicker(info, folder, {"file-0.txt", "file-19.txt"});
            bh::CifsWrapper::clearConnectionWithServerID(info->serverID() + "_listdir");
            if (ms < 0) ++failedOurs;
            else if (i >= 0) ours.push_back(ms);
        };
        const auto lsProcess = [&] {
            const auto t0 = Clock::now();
            const int rc = bench::run(smbclient, true);
            const double ms = msSince(t0);
            if (rc != 0) ++failedTheirs;
            else if (i >= 0) theirs.push_back(ms);
        };
        if (i % 2 == 0) pickerOpen(), lsProcess();
        else lsProcess(), pickerOpen();
    }
    bh::DBManager::sharedDBManager().closeDB();
    std::filesystem::remove_all(dir);

    const double o = median(ours), t = median(theirs);
    std::printf("open a %zu-entry Samba folder (Samba on %s:%s, median of %d):\n", kCount, env.at("HOST").c_str(),
                env.at("PORT").c_str(), runs);
    std::printf("  picker: logon, listing, sort, first screen   %8.1f ms%s\n", o,
                failedOurs ? " (some runs failed)" : "");
    std::printf("  smbclient -m NT1 -c ls (whole process)      %8.1f ms%s\n", t,
                failedTheirs ? " (some runs failed)" : "");
    if (o > 0 && t > 0)
        std::printf("goal picker_open: %.2f (<= 1.0) %s\n", o / t, o <= t ? "met" : "NOT met");
    else
        std::printf("goal picker_open: n/a (<= 1.0) NOT met\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string envFile = argc > 1 ? argv[1] : "";
    const int runs = argc > 2 ? std::max(3, std::atoi(argv[2])) : 7;
    const std::string src = BH_SOURCE_DIR;
    const std::string scratch = bench::scratchFolder("bench-picker");
    if (scratch.empty()) {
        std::printf("PICKER: no scratch folder; skipped\n");
        return 0;
    }
    bench::useContainerIn(scratch);  // the store the picker saves to and its caches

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
    // The picker side alone: listing handed over, sort, first page rendered.
    bh::WrapperFactory::registerWrapper(7, [&](const std::shared_ptr<bh::ServerInfo>& info) {
        return std::make_shared<InstantWrapper>(info, records);
    });
    std::vector<double> instant;
    for (int r = 0; r < 9; ++r) {
        auto info = std::make_shared<bh::ServerInfo>();
        info->setServerID("bench");
        info->setProtocolType(7);
        auto folder = std::make_shared<bh::BHMetadata>();
        folder->isDir = true;
        folder->name = "pub";
        folder->path = "ftp://127.0.0.1/pub/";
        const double ms = openInPicker(info, folder, {"   1  [dir]"});
        if (ms >= 0) instant.push_back(ms);
    }

    std::printf("sort %zu names, keys folded once:        %8.2f ms (median of 9)\n", kCount, keyed);
    std::printf("sort %zu names, folding in each compare: %8.2f ms (median of 3)\n", kCount, perCompare);
    std::printf("speed-up of the precomputed keys: %.1fx\n", perCompare / keyed);
    std::printf("open a %zu-entry folder in the picker (listing handed over, sort, rows): %.2f ms (median of %zu)\n",
                kCount, median(instant), instant.size());
    std::printf("goal sort-10k: %.3f (sort %zu names < 100 ms) %s\n", keyed / 100.0, kCount,
                keyed < 100.0 ? "met" : "NOT met");

    bool started = false;
    if (envFile.empty()) {
        envFile = scratch + "/samba.env";
        std::printf("starting Samba (tests/peers/samba/start.sh)...\n");
        started = bench::run({"bash", src + "/tests/peers/samba/start.sh", "--env", envFile}, true) == 0;
        if (!started) {
            std::printf("PICKER: Samba did not start (root and the samba packages are needed); picker_open skipped\n");
            bench::run({"bash", src + "/tests/peers/stop.sh", envFile}, true);
        }
    }
    Env env = bench::readEnv(envFile);
    if (env["READY"] == "1" && env["MODE"] == "loopback" && !env["SHARE_DIR"].empty())
        measureSamba(env, runs);
    else if (started || argc > 1)
        std::printf("PICKER: %s names no ready loopback Samba; picker_open skipped\n", envFile.c_str());
    if (started) bench::run({"bash", src + "/tests/peers/stop.sh", envFile}, true);
    std::filesystem::remove_all(scratch);
    return 0;
}
