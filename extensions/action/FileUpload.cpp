#include "extensions/action/FileUpload.hpp"

#include <filesystem>
#include <set>

#include "core/GCD.hpp"
#include "core/WrapperPorxy.hpp"
#include "extensions/action/FileUploadViewController.hpp"
#include "platform/fs/FileOps.hpp"
#include "platform/log/Log.hpp"

namespace bh {
namespace {

constexpr auto kPoll = std::chrono::milliseconds(500);
std::atomic<long long> g_lateLoadBoundMs{30000};

// Domain, code and description only: an error's other details may name servers or paths.
void logUploadError(const Error& e) {
    platform::log::system("upload error: Error Domain=" + e.domain + " Code=" + std::to_string(e.code) + " \"" +
                          e.localizedDescription() + "\"");
}

bool plainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

FileUpload& FileUpload::sharedInstance() {
    static FileUpload* instance = new FileUpload();  // never destroyed: a run may outlive main
    return *instance;
}

std::chrono::milliseconds FileUpload::lateLoadBound() { return std::chrono::milliseconds(g_lateLoadBoundMs.load()); }
void FileUpload::setLateLoadBound(std::chrono::milliseconds bound) { g_lateLoadBoundMs.store(bound.count()); }

void FileUpload::uploadItems(const UploadItemListPtr& items, const BHMetadataPtr& folder,
                             const std::shared_ptr<ServerInfo>& serverInfo) {
    cancel_.store(false);
    {
        std::lock_guard lock(mutex_);
        running_ = items;
    }
    // The items known now, in order; then any that late loads put in (each sent once).
    std::set<const UploadItem*> sent;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    for (;;) {
        for (const auto& item : items->snapshot()) {
            if (cancel_.load()) break;
            if (!sent.insert(item.get()).second) continue;
            {
                std::lock_guard lock(mutex_);
                current_ = item;
            }
            if (serverInfo) {
                uploadFile(item, folder, serverInfo);
                // Ends as soon as the result is in; looks at the cancel flag at least every 0.5 s.
                while (!cancel_.load() && !item->waitForResult(kPoll)) {
                }
            } else {
                copyFile(item, folder);
            }
        }
        if (cancel_.load()) break;
        if (!deadline) deadline = std::chrono::steady_clock::now() + lateLoadBound();
        if (!items->waitForMore(sent.size(), *deadline, [this] { return cancel_.load(); })) break;
    }
    items->close();
    std::lock_guard lock(mutex_);
    current_.reset();
    running_.reset();
}

void FileUpload::uploadFile(const UploadItemPtr& item, const BHMetadataPtr& folder,
                            const std::shared_ptr<ServerInfo>& serverInfo) {
    auto proxy = WrapperPorxy::initWithServerInfo(serverInfo);
    {
        std::lock_guard lock(mutex_);
        wrapperProxy_ = proxy;
    }
    proxy->startUploadLocalFile(
        item->filePath(), folder, 0,
        [this, item](const std::optional<std::string>&, const OptionalError& error) {
            GCD::doInForeground([this, item, error] {
                if (error) {
                    logUploadError(*error);
                    item->setResult(false, error);
                } else {
                    item->setResult(true);
                }
                report(item);
            });
        },
        [this, item](std::int64_t done, std::int64_t total) {
            item->setProgress(total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 0.0);
            // One report on its way at a time: the chunks come faster than a screen can show them.
            if (item->progressPosted.exchange(true)) return;
            GCD::doInForeground([this, item] {
                item->progressPosted.store(false);
                report(item);
            });
        });
}

void FileUpload::copyFile(const UploadItemPtr& item, const BHMetadataPtr& folder) {
    std::error_code ec;
    if (!plainName(item->fileName()))
        ec = std::make_error_code(std::errc::invalid_argument);
    else
        ec = platform::fs::copyNoReplace(item->filePath(), folder->path + "/" + item->fileName());
    item->setProgress(1);
    if (ec) {
        Error e{"NSPOSIXErrorDomain", ec.value(), ec.message(), {{"path", item->fileName()}}};
        item->setResult(false, e);
    } else {
        item->setResult(true);
    }
    GCD::doInForeground([this, item] { report(item); });
}

void FileUpload::report(const UploadItemPtr& item) {
    if (cancel_.load()) return;
    if (auto vc = uploadViewController()) vc->updateProgress(item);
}

void FileUpload::cancelUpload() {
    std::shared_ptr<WrapperPorxy> proxy;
    UploadItemPtr current;
    UploadItemListPtr running;
    {
        std::lock_guard lock(mutex_);
        proxy = wrapperProxy_;
        current = current_;
        running = running_;
    }
    if (proxy) proxy->cancel();
    cancel_.store(true);
    if (current) current->wake();
    if (running) running->wake();
}

std::shared_ptr<FileUploadViewController> FileUpload::uploadViewController() const {
    std::lock_guard lock(mutex_);
    return uploadViewController_.lock();
}

void FileUpload::setUploadViewController(std::weak_ptr<FileUploadViewController> controller) {
    std::lock_guard lock(mutex_);
    uploadViewController_ = std::move(controller);
}

void FileUpload::unregisterUploadViewController(const FileUploadViewController* controller) {
    std::lock_guard lock(mutex_);
    if (uploadViewController_.lock().get() == controller) uploadViewController_.reset();
}

}  // namespace bh
