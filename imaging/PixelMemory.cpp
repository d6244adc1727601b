#include "imaging/PixelMemory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>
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

// Working memory smaller than the pool's blocks (luma planes, blur lines,
// encoder buffers) comes from the C allocator, which by default hands large
// blocks straight back to the kernel: the next preview then faults them in
// again page by page, which here cost four times the blur work of a typical
// edit. Keep them instead: blocks up to 32 MiB come from the heap, and a
// heap gives memory back only once 128 MiB lie unused at its top.
[[maybe_unused]] const bool kHeapKept = [] {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
    return true;
}();

void* smallBlock(std::size_t bytes) {
    void* p = std::aligned_alloc(64, (std::max<std::size_t>(bytes, 64) + 63) / 64 * 64);
    if (!p) throw std::bad_alloc();
    return p;
}

#if ORV_PIXEL_POOL

// `capacity` bytes aligned to a huge page: map a little more, cut the ends.
// No huge-page advice: a fresh block is first written by the step that asked
// for it, and with the advice each first touch makes the kernel find (after
// a while of idle: compact) and zero a whole 2 MiB page, which cost a fresh
// process more time in the kernel than its whole export took warm. Small
// pages are faulted in once and then kept by the pool, which is where the
// time is saved.
void* mapBlock(std::size_t capacity) {
    const std::size_t span = capacity + kHugePage;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > start) munmap(raw, aligned - start);
    const std::uintptr_t end = aligned + capacity, rawEnd = start + span;
    if (rawEnd > end) munmap(reinterpret_cast<void*>(end), rawEnd - end);
    return reinterpret_cast<void*>(aligned);
}

class Pool {
public:
    static Pool& shared() {
        // Never destroyed: images may be freed by static destructors after it.
        static Pool* pool = new Pool;
        return *pool;
    }

    // Buffers kept past kPoolSeconds go back to the kernel even when no
    // image is made or freed any more (the application sits idle after an
    // export): a thread of the pool's own looks every few seconds.
    void startSweeper() noexcept try {
        std::thread([this] {
            for (;;) {
                std::vector<Kept> out;
                {
                    std::unique_lock lk(mu_);
                    idle_.wait_for(lk, std::chrono::duration<double>(kPoolSeconds / 2));
                    dropAged(Clock::now(), &out);
                }
                for (const Kept& k : out) munmap(k.ptr, k.capacity);
            }
        }).detach();
    } catch (...) {
        // No thread to be had: kept buffers then age out on the next take or give.
    }

    static std::size_t capacityFor(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

    std::shared_ptr<void> take(std::size_t bytes) {
        const std::size_t capacity = capacityFor(bytes);
        void* p = takeBlock(capacity);
        return std::shared_ptr<void>(p, [capacity](void* q) { shared().give(q, capacity); });
    }

    // `capacity` bytes, a whole number of huge pages: the smallest kept block
    // that holds them, cut to size when larger (its tail is handed out, the
    // rest stays kept), else fresh memory. Cutting lets a buffer freed by one
    // step of an export serve the smaller ones of the next, whose pages are
    // then faulted in once instead of twice; every block is handed out and
    // given back at exactly the size asked for.
    void* takeBlock(std::size_t capacity) {
        {
            std::lock_guard lk(mu_);
            dropAged(Clock::now());
            auto best = kept_.end();
            for (auto it = kept_.begin(); it != kept_.end(); ++it)
                if (it->capacity >= capacity && (best == kept_.end() || it->capacity < best->capacity)) best = it;
            if (best != kept_.end()) {
                ++reused_;
                keptBytes_ -= capacity;
                if (best->capacity == capacity) {
                    void* p = best->ptr;
                    kept_.erase(best);
                    return p;
                }
                best->capacity -= capacity;
                return static_cast<char*>(best->ptr) + best->capacity;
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
        return p;
    }

    // Kept blocks that touch are joined again, so pieces cut from one block
    // serve a request of the whole block once they are all back.
    void give(void* p, std::size_t capacity) noexcept {
        if (capacity > kPoolBytes) {
            munmap(p, capacity);
            return;
        }
        madvise(p, capacity, MADV_FREE);
        std::call_once(sweeperStarted_, [this] { startSweeper(); });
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
            Kept joined{p, capacity, now};
            keptBytes_ += capacity;
            for (auto it = kept_.begin(); it != kept_.end();) {
                const auto a = reinterpret_cast<std::uintptr_t>(it->ptr);
                const auto b = reinterpret_cast<std::uintptr_t>(joined.ptr);
                if (a + it->capacity != b && b + joined.capacity != a) {
                    ++it;
                    continue;
                }
                joined.ptr = reinterpret_cast<void*>(std::min(a, b));
                joined.capacity += it->capacity;
                it = kept_.erase(it);
            }
            try {
                kept_.push_back(joined);
            } catch (...) {
                keptBytes_ -= joined.capacity;
                munmap(joined.ptr, joined.capacity);  // no room to keep it: give it back
            }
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
    std::condition_variable idle_;  // never signalled: the sweeper only waits on it with a time-out
    std::once_flag sweeperStarted_;
    std::vector<Kept> kept_;  // oldest first
    std::size_t keptBytes_ = 0, reused_ = 0, mapped_ = 0;
};

#endif

}  // namespace

std::shared_ptr<void> allocatePixelMemory(std::size_t bytes) {
#if ORV_PIXEL_POOL
    if (bytes >= kLargePixelBlock) return Pool::shared().take(bytes);
#endif
    return std::shared_ptr<void>(smallBlock(bytes), [](void* q) { std::free(q); });
}

void* allocatePixelBlock(std::size_t bytes) {
#if ORV_PIXEL_POOL
    if (bytes >= kLargePixelBlock) {
        return Pool::shared().takeBlock(Pool::capacityFor(bytes));
    }
#endif
    return smallBlock(bytes);
}

void freePixelBlock(void* p, std::size_t bytes) noexcept {
    if (!p) return;
#if ORV_PIXEL_POOL
    if (bytes >= kLargePixelBlock) {
        Pool::shared().give(p, Pool::capacityFor(bytes));
        return;
    }
#endif
    std::free(p);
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
