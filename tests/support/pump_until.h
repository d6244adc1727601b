#pragma once
// Runs the main context until `done` holds, for tests whose results reach the
// main context from other threads; false after a bound far above any real
// wait, so a regression fails instead of hanging.
#include <chrono>
#include <functional>
#include <thread>

#include "platform/queues.h"

namespace orv::test {

inline bool pumpUntil(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        platform::mainqueue::runPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace orv::test
