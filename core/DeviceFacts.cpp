#include "core/DeviceFacts.hpp"

#include <sys/utsname.h>

#include <mutex>
#include <optional>

namespace bh {
namespace {

std::mutex g_mutex;
std::optional<DeviceFacts> g_facts;

DeviceFacts defaults() {
    DeviceFacts facts;
    struct utsname u {};
    if (::uname(&u) == 0) facts.model = u.machine;
    return facts;
}

}  // namespace

DeviceFacts DeviceFacts::current() {
    std::lock_guard lock(g_mutex);
    if (!g_facts) g_facts = defaults();
    return *g_facts;
}

void DeviceFacts::setCurrent(DeviceFacts facts) {
    std::lock_guard lock(g_mutex);
    g_facts = std::move(facts);
}

void DeviceFacts::reset() {
    std::lock_guard lock(g_mutex);
    g_facts.reset();
}

}  // namespace bh
