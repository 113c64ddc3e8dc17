#include "smb/dfs/DfsReferral.hpp"

#include <algorithm>

namespace rivorido {

DfsReferral::DfsReferral() : ring_(std::make_shared<Ring>()), record_(std::make_shared<Record>()) {
    ring_->members.push_back(record_);
}

DfsReferral::DfsReferral(std::shared_ptr<Ring> ring, std::shared_ptr<Record> record)
    : ring_(std::move(ring)), record_(std::move(record)) {}

std::size_t DfsReferral::indexInRing() const {
    const auto& m = ring_->members;
    return static_cast<std::size_t>(std::find(m.begin(), m.end(), record_) - m.begin());
}

DfsReferral DfsReferral::next() const {
    const auto& m = ring_->members;
    const std::size_t i = indexInRing();
    if (i >= m.size()) return *this;  // not in a ring any more: alone
    return DfsReferral(ring_, m[(i + 1) % m.size()]);
}

void DfsReferral::append(DfsReferral& r) {
    if (r.sameAs(*this)) return;
    auto& old = r.ring_->members;
    old.erase(std::remove(old.begin(), old.end(), r.record_), old.end());
    auto& m = ring_->members;
    m.insert(m.begin() + static_cast<std::ptrdiff_t>(std::min(indexInRing() + 1, m.size())), r.record_);
    r.ring_ = ring_;
}

std::string DfsReferral::toString() const {
    const Record& r = *record_;
    return "DfsReferral[pathConsumed=" + std::to_string(r.pathConsumed) + ",server=" + r.server +
           ",share=" + r.share + ",link=" + r.link + ",path=" + r.path + ",ttl=" + std::to_string(r.ttl) +
           ",expiration=" + std::to_string(r.expiration) + ",resolveHashes=" + (r.resolveHashes ? "true" : "false") +
           "]";
}

}  // namespace rivorido
