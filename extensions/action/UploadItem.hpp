#pragma once
// One shared item to send, and the list of them that the item providers fill, the uploader walks
// and the upload list shows. The providers append from their own threads while the uploader runs
// on a background queue and the list is read on the main thread, so every access is locked.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/ErrorUtils.hpp"

namespace bh {

class UploadItem {
public:
    UploadItem(std::string fileName, std::string filePath)
        : fileName_(std::move(fileName)), filePath_(std::move(filePath)) {}

    const std::string& fileName() const { return fileName_; }
    const std::string& filePath() const { return filePath_; }

    double progress() const;
    void setProgress(double progress);
    // None while pending; true after success, false after failure.
    std::optional<bool> uploadResult() const;
    std::optional<Error> error() const;
    // Finishes the item and wakes whoever waits for it.
    void setResult(bool ok, std::optional<Error> error = std::nullopt);
    // Waits at most `bound` for the result; true when there is one.
    bool waitForResult(std::chrono::milliseconds bound) const;
    // Ends a waitForResult early (the run was cancelled).
    void wake() const;

    // Set while a progress report is on its way to the main queue (reports are coalesced).
    std::atomic<bool> progressPosted{false};

private:
    const std::string fileName_;
    const std::string filePath_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    double progress_ = 0;
    std::optional<bool> result_;
    std::optional<Error> error_;
    mutable unsigned wakes_ = 0;
};
using UploadItemPtr = std::shared_ptr<UploadItem>;

class UploadItemList {
public:
    // A provider starts loading; every beginLoad is followed by one endLoad with the slot it gave.
    std::size_t beginLoad();
    // The load is over, with the item it gave (or none). Items stand in the order of their
    // slots, whatever order the loads end in. Once the list is closed a late item is not added
    // (false), so nothing is shown that no run will send.
    bool endLoad(std::size_t slot, UploadItemPtr item);
    // For items known at once (tests, the host).
    void append(UploadItemPtr item);

    std::vector<UploadItemPtr> snapshot() const;
    std::size_t size() const;
    UploadItemPtr at(std::size_t index) const;
    // -1 when the item is not in the list.
    int indexOf(const UploadItemPtr& item) const;
    int pendingLoads() const;

    // Waits until there are more than `known` items (true), or no load is outstanding, the
    // deadline passes or `stop` says so (false). `stop` is looked at every 0.5 s and on wake().
    bool waitForMore(std::size_t known, std::chrono::steady_clock::time_point deadline,
                     const std::function<bool()>& stop) const;
    void wake() const { changed_.notify_all(); }
    // No item is added any more.
    void close();
    bool closed() const;
    // Every item has a result and no load can add another.
    bool allFinished() const;

    // Runs (on the provider's thread) after an item was added.
    void setOnAppend(std::function<void()> onAppend);

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::pair<std::size_t, UploadItemPtr>> items_;  // (slot, item), by slot
    std::size_t nextSlot_ = 0;
    int pendingLoads_ = 0;
    bool closed_ = false;
    std::function<void()> onAppend_;
};
using UploadItemListPtr = std::shared_ptr<UploadItemList>;

}  // namespace bh
