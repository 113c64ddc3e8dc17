/*
 * Shared helpers of the cloud wrappers: saving a signed-in connection, small file and path
 * operations, and the polling interval. The saver and the interval are process-wide settings, one
 * guarded by a mutex and the other atomic, so they can be changed from any thread.
 */
#include "wrappers/cloud/CloudWrapperSupport.hpp"

#include <sys/stat.h>
#include <sys/time.h>

#include <atomic>

#include "core/GCD.hpp"
#include "core/ServerInfo.hpp"
#include "core/ServerInfoService.hpp"
#include "platform/foundation/NotificationCenter.hpp"

namespace bh::cloud {
namespace {

std::mutex g_saverMutex;
ConnectionSaver g_saver;
std::atomic<long long> g_pollMs{500};

}  // namespace

ConnectionSaver setConnectionSaver(ConnectionSaver saver) {
    std::lock_guard lock(g_saverMutex);
    // After the swap the parameter holds the previous saver, which the caller can put back later.
    std::swap(g_saver, saver);
    return saver;
}

void saveSignedInConnection(const std::shared_ptr<ServerInfo>& info) {
    GCD::doInForeground([info] {
        ConnectionSaver saver;
        {
            // Copied under the lock and called outside it, so a saver may itself call
            // setConnectionSaver() without a deadlock.
            std::lock_guard lock(g_saverMutex);
            saver = g_saver;
        }
        if (saver)
            saver(info);
        else
            ServerInfoService::sharedServerInfoService().saveOrUpdateServerInfo(info);
        platform::foundation::NotificationCenter::defaultCenter().post(kSignedInNotification);
    });
}

bool setModificationTime(const std::string& path, std::int64_t millis) {
    timeval times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(millis / 1000);
    // 1500 ms becomes 1 s and 500000 µs.
    times[0].tv_usec = times[1].tv_usec = static_cast<suseconds_t>((millis % 1000) * 1000);
    return ::utimes(path.c_str(), times) == 0;
}

std::optional<std::int64_t> fileSize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::int64_t>(st.st_size);
}

std::string joinPath(const std::string& folder, const std::string& name) {
    // "/a//" and "/b" give "/a/b"; an empty folder or "/" gives "/b".
    std::string f = folder;
    while (!f.empty() && f.back() == '/') f.pop_back();
    std::size_t start = 0;
    while (start < name.size() && name[start] == '/') ++start;
    return f + "/" + name.substr(start);
}

void runOnMainQueue(std::function<void()> task) { GCD::doInForeground(std::move(task)); }

// ResultSlot::wait() reads this anew before each sleep, so a change also reaches waits already
// under way.
void setSyncPollInterval(std::chrono::milliseconds interval) { g_pollMs.store(interval.count()); }
std::chrono::milliseconds syncPollInterval() { return std::chrono::milliseconds(g_pollMs.load()); }

}  // namespace bh::cloud
