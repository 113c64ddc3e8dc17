#pragma once
// Shared by the dispatch sources only.
#include <string_view>

#include "platform/dispatch/Dispatch.hpp"

namespace platform::dispatch::detail {

// now + d without overflow; far-future deadlines are capped at about a century.
Clock::time_point deadlineAfter(Duration d);

// Runs a task, reporting an escaping exception to the system log instead of letting it end the thread.
void runGuarded(std::string_view label, const Task& task) noexcept;

}  // namespace platform::dispatch::detail
