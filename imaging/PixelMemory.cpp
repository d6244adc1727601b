#include "imaging/PixelMemory.h"

#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

// Sanitizer builds take every buffer from the C allocator, so a read of freed
// pixels is still caught.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORV_PIXEL_POOL 0
#else
#define ORV_PIXEL_POOL 1
#endif

namespace orv::imaging {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kHugePage = std::size_t(2) << 20;

std::shared_ptr<void> smallBlock(std::size_t bytes) {
    bytes = (std::max<std::size_t>(bytes, 64) + 63) / 64 * 64;
    void* p = std::aligned_alloc(64, bytes);
    if (!p) throw std::bad_alloc();
    return std::shared_ptr<void>(p, [](void* q) { std::free(q); });
}

#if ORV_PIXEL_POOL

// `capacity` bytes aligned to a huge page: map a little more, cut the ends.
void* mapBlock(std::size_t capacity) {
    const std::size_t span = capacity + kHugePage;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > start) munmap(raw, aligned - start);
    const std::uintptr_t end = aligned + capacity, rawEnd = start + span;
    if (rawEnd > end) munmap(reinterpret_cast<void*>(end), rawEnd - end);
    void* p = reinterpret_cast<void*>(aligned);
    madvise(p, capacity, MADV_HUGEPAGE);  // advice only: fine when refused
    return p;
}

class Pool {
public:
    static Pool& shared() {
        // Never destroyed: images may be freed by static destructors after it.
        static Pool* pool = new Pool;
        return *pool;
    }

    std::shared_ptr<void> take(std::size_t bytes) {
        const Block b = takeBlock(bytes);
        return own(b.ptr, b.capacity);
    }

    struct Block {
        void* ptr;
        std::size_t capacity;
    };

    Block takeBlock(std::size_t bytes) {
        const std::size_t capacity = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        {
            std::lock_guard lk(mu_);
            dropAged(Clock::now());
            // The smallest kept block that fits without wasting much.
            const std::size_t most = capacity + capacity / 2 + kHugePage;
            auto best = kept_.end();
            for (auto it = kept_.begin(); it != kept_.end(); ++it)
                if (it->capacity >= capacity && it->capacity <= most &&
                    (best == kept_.end() || it->capacity < best->capacity))
                    best = it;
            if (best != kept_.end()) {
                const Block b{best->ptr, best->capacity};
                keptBytes_ -= b.capacity;
                kept_.erase(best);
                ++reused_;
                return b;
            }
            ++mapped_;
        }
        void* p = mapBlock(capacity);
        if (!p) {
            // Memory held idle here is the first to give back.
            releaseAll();
            p = mapBlock(capacity);
            if (!p) throw std::bad_alloc();
        }
        return {p, capacity};
    }

    void give(void* p, std::size_t capacity) {
        if (capacity > kPoolBytes) {
            munmap(p, capacity);
            return;
        }
        madvise(p, capacity, MADV_FREE);
        std::vector<Kept> out;
        {
            std::lock_guard lk(mu_);
            const auto now = Clock::now();
            dropAged(now, &out);
            while (keptBytes_ + capacity > kPoolBytes && !kept_.empty()) {
                // The oldest goes first: the newest is likeliest to fit the next request.
                out.push_back(kept_.front());
                keptBytes_ -= kept_.front().capacity;
                kept_.erase(kept_.begin());
            }
            kept_.push_back({p, capacity, now});
            keptBytes_ += capacity;
        }
        for (const Kept& k : out) munmap(k.ptr, k.capacity);
    }

    void releaseAll() {
        std::vector<Kept> out;
        {
            std::lock_guard lk(mu_);
            out.swap(kept_);
            keptBytes_ = 0;
        }
        for (const Kept& k : out) munmap(k.ptr, k.capacity);
    }

    PixelPoolStats stats() {
        std::lock_guard lk(mu_);
        return {keptBytes_, kept_.size(), reused_, mapped_};
    }

private:
    struct Kept {
        void* ptr;
        std::size_t capacity;
        Clock::time_point since;
    };

    std::shared_ptr<void> own(void* p, std::size_t capacity) {
        return std::shared_ptr<void>(p, [capacity](void* q) { shared().give(q, capacity); });
    }

    // Unmaps outside the lock when `out` is given, at once otherwise.
    void dropAged(Clock::time_point now, std::vector<Kept>* out = nullptr) {
        const auto limit = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kPoolSeconds));
        auto it = kept_.begin();
        while (it != kept_.end() && now - it->since > limit) {
            if (out) out->push_back(*it);
            else munmap(it->ptr, it->capacity);
            keptBytes_ -= it->capacity;
            ++it;
        }
        kept_.erase(kept_.begin(), it);
    }

    std::mutex mu_;
    std::vector<Kept> kept_;  // oldest first
    std::size_t keptBytes_ = 0, reused_ = 0, mapped_ = 0;
};

#endif

}  // namespace

std::shared_ptr<void> allocatePixelMemory(std::size_t bytes) {
#if ORV_PIXEL_POOL
    if (bytes >= kLargePixelBlock) return Pool::shared().take(bytes);
#endif
    return smallBlock(bytes);
}

// A block for a container starts with a header of one alignment unit that
// records the capacity of the pool block it lies in (0: the C allocator's).
namespace {
constexpr std::size_t kBlockHeader = 64;
}

void* takePixelBlock(std::size_t bytes) {
    const std::size_t total = bytes + kBlockHeader;
    std::size_t capacity = 0;
    void* base = nullptr;
#if ORV_PIXEL_POOL
    if (total >= kLargePixelBlock) {
        const auto b = Pool::shared().takeBlock(total);
        base = b.ptr;
        capacity = b.capacity;
    }
#endif
    if (!base) {
        base = std::aligned_alloc(64, (total + 63) / 64 * 64);
        if (!base) throw std::bad_alloc();
    }
    *static_cast<std::size_t*>(base) = capacity;
    return static_cast<char*>(base) + kBlockHeader;
}

void releasePixelBlock(void* block) noexcept {
    if (!block) return;
    void* base = static_cast<char*>(block) - kBlockHeader;
    const std::size_t capacity = *static_cast<std::size_t*>(base);
#if ORV_PIXEL_POOL
    if (capacity > 0) {
        Pool::shared().give(base, capacity);
        return;
    }
#endif
    std::free(base);
}

bool pixelPoolEnabled() { return ORV_PIXEL_POOL != 0; }

PixelPoolStats pixelPoolStats() {
#if ORV_PIXEL_POOL
    return Pool::shared().stats();
#else
    return {};
#endif
}

void releasePixelPool() {
#if ORV_PIXEL_POOL
    Pool::shared().releaseAll();
#endif
}

}  // namespace orv::imaging
