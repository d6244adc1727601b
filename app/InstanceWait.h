#pragma once
// A launch that finds an earlier copy still holding the instance lock: the
// earlier copy is usually just finishing its quit (writing the catalog), so
// instead of leaving silently we say so and keep trying for a while.
#include <chrono>
#include <functional>

namespace orv::app {

inline constexpr std::chrono::milliseconds kInstanceWaitLimit{10000};
inline constexpr std::chrono::milliseconds kInstanceRetryEvery{200};

// Calls `tryLock` every kInstanceRetryEvery while a dialog "Orvane se está
// cerrando…" is shown, for at most kInstanceWaitLimit. True once `tryLock`
// succeeds. When the limit passes the dialog says that another copy is open
// and waits for the user to close it; without a display the wait happens
// with a line on standard error instead.
bool waitForInstanceLock(const std::function<bool()>& tryLock);

}  // namespace orv::app
