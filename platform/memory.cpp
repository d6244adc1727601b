/*
 * Reports the machine's physical memory and keeps a byte budget. admit takes a numbered turn under
 * mu_ and waits on cv_ until that turn is served and its bytes fit. The returned Ticket hands its
 * bytes back through giveBack when released or destroyed, which wakes the waiters. Turns are
 * served strictly in order, so a large request at the head also holds back smaller ones queued
 * behind it.
 */
#include "platform/memory.h"

#include <unistd.h>

namespace orv::platform {

std::uint64_t physicalMemoryBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return std::uint64_t(pages) * std::uint64_t(pageSize);
}

ByteBudget::Ticket& ByteBudget::Ticket::operator=(Ticket&& o) noexcept {
    if (this != &o) {
        release();
        budget_ = o.budget_;
        bytes_ = o.bytes_;
        o.budget_ = nullptr;
    }
    return *this;
}

// Nulling budget_ makes a second release, or the destructor after one, give nothing back.
void ByteBudget::Ticket::release() {
    if (budget_) budget_->giveBack(bytes_);
    budget_ = nullptr;
}

ByteBudget::Ticket ByteBudget::admit(std::uint64_t bytes) {
    std::unique_lock lk(mu_);
    const std::uint64_t turn = nextTurn_++;
    // With capacity 100 and 60 held, a request for 50 waits until held drops to 50, or until no
    // ticket is alive.
    cv_.wait(lk, [&] { return serving_ == turn && (admittedCount_ == 0 || held_ + bytes <= capacity_); });
    held_ += bytes;
    ++admittedCount_;
    // Passes the turn on only after this request is counted.
    ++serving_;
    lk.unlock();
    // The next in line may fit too.
    cv_.notify_all();
    return Ticket(this, bytes);
}

void ByteBudget::giveBack(std::uint64_t bytes) {
    {
        std::lock_guard lk(mu_);
        held_ -= bytes;
        --admittedCount_;
    }
    cv_.notify_all();
}

std::uint64_t ByteBudget::held() const {
    std::lock_guard lk(mu_);
    return held_;
}

std::size_t ByteBudget::waiting() const {
    std::lock_guard lk(mu_);
    return std::size_t(nextTurn_ - serving_);
}

}  // namespace orv::platform
