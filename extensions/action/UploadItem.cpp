#include "extensions/action/UploadItem.hpp"

#include <algorithm>

namespace bh {
namespace {
constexpr auto kPoll = std::chrono::milliseconds(500);
}

double UploadItem::progress() const {
    std::lock_guard lock(mutex_);
    return progress_;
}

void UploadItem::setProgress(double progress) {
    std::lock_guard lock(mutex_);
    progress_ = std::clamp(progress, 0.0, 1.0);
}

std::optional<bool> UploadItem::uploadResult() const {
    std::lock_guard lock(mutex_);
    return result_;
}

std::optional<Error> UploadItem::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void UploadItem::setResult(bool ok, std::optional<Error> error) {
    {
        std::lock_guard lock(mutex_);
        result_ = ok;
        error_ = std::move(error);
    }
    changed_.notify_all();
}

bool UploadItem::waitForResult(std::chrono::milliseconds bound) const {
    std::unique_lock lock(mutex_);
    const unsigned wakes = wakes_;
    changed_.wait_for(lock, bound, [&] { return result_.has_value() || wakes_ != wakes; });
    return result_.has_value();
}

void UploadItem::wake() const {
    {
        std::lock_guard lock(mutex_);
        ++wakes_;
    }
    changed_.notify_all();
}

std::size_t UploadItemList::beginLoad() {
    std::lock_guard lock(mutex_);
    ++pendingLoads_;
    return nextSlot_++;
}

bool UploadItemList::endLoad(std::size_t slot, UploadItemPtr item) {
    bool added = false;
    std::function<void()> onAppend;
    {
        std::lock_guard lock(mutex_);
        --pendingLoads_;
        if (item && !closed_) {
            auto at = std::upper_bound(items_.begin(), items_.end(), slot,
                                       [](std::size_t s, const auto& entry) { return s < entry.first; });
            items_.insert(at, {slot, std::move(item)});
            added = true;
            onAppend = onAppend_;
        }
    }
    changed_.notify_all();
    if (added && onAppend) onAppend();
    return added;
}

void UploadItemList::append(UploadItemPtr item) {
    {
        std::lock_guard lock(mutex_);
        items_.emplace_back(nextSlot_++, std::move(item));
    }
    changed_.notify_all();
}

std::vector<UploadItemPtr> UploadItemList::snapshot() const {
    std::lock_guard lock(mutex_);
    std::vector<UploadItemPtr> out;
    out.reserve(items_.size());
    for (const auto& entry : items_) out.push_back(entry.second);
    return out;
}

std::size_t UploadItemList::size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

UploadItemPtr UploadItemList::at(std::size_t index) const {
    std::lock_guard lock(mutex_);
    return index < items_.size() ? items_[index].second : nullptr;
}

int UploadItemList::indexOf(const UploadItemPtr& item) const {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(items_.begin(), items_.end(), [&](const auto& entry) { return entry.second == item; });
    return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

int UploadItemList::pendingLoads() const {
    std::lock_guard lock(mutex_);
    return pendingLoads_;
}

bool UploadItemList::waitForMore(std::size_t known, std::chrono::steady_clock::time_point deadline,
                                 const std::function<bool()>& stop) const {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (items_.size() > known) return true;
        if (pendingLoads_ == 0 || (stop && stop())) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        changed_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(kPoll, deadline - now));
    }
}

void UploadItemList::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

bool UploadItemList::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

bool UploadItemList::allFinished() const {
    std::lock_guard lock(mutex_);
    if (pendingLoads_ > 0 && !closed_) return false;
    return std::all_of(items_.begin(), items_.end(), [](const auto& entry) { return entry.second->uploadResult().has_value(); });
}

void UploadItemList::setOnAppend(std::function<void()> onAppend) {
    std::lock_guard lock(mutex_);
    onAppend_ = std::move(onAppend);
}

}  // namespace bh
