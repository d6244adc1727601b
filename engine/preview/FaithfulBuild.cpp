#include "engine/preview/FaithfulBuild.h"

#include <utility>

namespace orv::engine {

FaithfulBuild::FaithfulBuild(CacheTicket ticket) : ticket_(std::move(ticket)) {}

bool FaithfulBuild::sameGeneration(const CacheTicket& t) const {
    return t.global == ticket_.global && t.path == ticket_.path && t.pathKey == ticket_.pathKey;
}

void FaithfulBuild::finish(std::optional<imaging::Image> result) {
    std::lock_guard lock(state_->mu);
    if (state_->done) return;
    state_->done = true;
    state_->result = std::move(result);
    state_->cv.notify_all();
}

bool FaithfulBuild::waitDone(std::chrono::milliseconds bound, platform::DelayClock& clock) const {
    auto expired = std::make_shared<bool>(false);  // guarded by state_->mu
    // Held weakly: a timer that fires long after the build is gone must not
    // keep its full-size image alive until then.
    clock.schedule(bound, [weak = std::weak_ptr<State>(state_), expired] {
        const auto state = weak.lock();
        if (!state) return;
        std::lock_guard lock(state->mu);
        *expired = true;
        state->cv.notify_all();
    });
    std::unique_lock lock(state_->mu);
    state_->cv.wait(lock, [&] { return state_->done || *expired; });
    return state_->done;
}

std::optional<imaging::Image> FaithfulBuild::result() const {
    std::lock_guard lock(state_->mu);
    return state_->result;
}

}  // namespace orv::engine
