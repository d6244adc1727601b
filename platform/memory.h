#pragma once
// Memory as a shared resource: the machine's physical memory, and a budget
// of bytes that work must be admitted against before it takes its memory, so
// that many jobs side by side are bounded by what they hold, not by how many
// there are.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace orv::platform {

// Physical memory of the machine in bytes (sysconf); 0 when unknown.
std::uint64_t physicalMemoryBytes();

// Admission by bytes, first come first served: a request waits until every
// earlier one was admitted and its bytes fit beside those held. A request
// larger than the whole budget is admitted alone, so any single job can
// always run.
class ByteBudget {
public:
    explicit ByteBudget(std::uint64_t capacity) : capacity_(capacity) {}
    ByteBudget(const ByteBudget&) = delete;
    ByteBudget& operator=(const ByteBudget&) = delete;

    // Holds its bytes until destroyed (or moved from).
    class Ticket {
    public:
        Ticket() = default;
        Ticket(Ticket&& o) noexcept : budget_(o.budget_), bytes_(o.bytes_) { o.budget_ = nullptr; }
        Ticket& operator=(Ticket&& o) noexcept;
        ~Ticket() { release(); }
        void release();

    private:
        friend class ByteBudget;
        Ticket(ByteBudget* b, std::uint64_t bytes) : budget_(b), bytes_(bytes) {}
        ByteBudget* budget_ = nullptr;
        std::uint64_t bytes_ = 0;
    };

    // Blocks until admitted.
    Ticket admit(std::uint64_t bytes);

    std::uint64_t capacity() const { return capacity_; }
    std::uint64_t held() const;
    // Requests waiting to be admitted.
    std::size_t waiting() const;

private:
    void giveBack(std::uint64_t bytes);

    const std::uint64_t capacity_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::uint64_t held_ = 0;
    std::size_t admittedCount_ = 0;  // tickets alive
    std::uint64_t nextTurn_ = 0, serving_ = 0;
};

}  // namespace orv::platform
