/*
 * Keeps each job's given-up and claimed flags under one mutex, so of giveUp and claim only the
 * first to run succeeds. It tracks the current thread's fate through a thread-local pointer that
 * JobFateScope sets and restores, which lets scopes nest.
 */
#include "platform/jobfate.h"

namespace orv::platform {

namespace {
thread_local JobFate* current = nullptr;
}

bool JobFate::giveUp() {
    std::lock_guard g(m_);
    if (claimed_) return false;
    givenUp_ = true;
    return true;
}

bool JobFate::claim() {
    std::lock_guard g(m_);
    if (givenUp_) return false;
    claimed_ = true;
    return true;
}

bool JobFate::givenUp() const {
    std::lock_guard g(m_);
    return givenUp_;
}

bool JobFate::claimed() const {
    std::lock_guard g(m_);
    return claimed_;
}

void JobFate::notePlaced(const std::filesystem::path& file) {
    std::lock_guard g(m_);
    placed_.push_back(file);
}

std::vector<std::filesystem::path> JobFate::placedIfGivenUp() const {
    std::lock_guard g(m_);
    if (!givenUp_) return {};
    return placed_;
}

JobFate* currentJobFate() { return current; }

bool currentJobGivenUp() { return current && current->givenUp(); }

bool claimCurrentJob() { return !current || current->claim(); }

// The shared_ptr keeps the fate alive while the thread-local pointer refers to it. Saving the
// earlier pointer lets the destructor bring back an outer scope's fate.
JobFateScope::JobFateScope(std::shared_ptr<JobFate> fate) : fate_(std::move(fate)), earlier_(current) {
    current = fate_.get();
}

JobFateScope::~JobFateScope() { current = earlier_; }

}  // namespace orv::platform
