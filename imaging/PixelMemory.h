#pragma once
// Pixel memory of images. Small buffers come from the C allocator; large ones
// straight from the kernel, aligned to 2 MiB (not advised for huge pages: see
// mapBlock), and are recycled: a freed large buffer is kept for a few seconds so
// the next image of about the same size (the next preview of a slider drag,
// the next band of a conversion) takes it without faulting its pages in
// again. A kept buffer larger than a request is cut to serve it, and pieces
// that touch are joined again when they come back. On a virtual machine a page fault costs one to two microseconds; a
// 1840-pixel preview buffer has nine thousand of them, more than the work
// done on its pixels.
//
// Kept buffers are given back to the kernel's care (MADV_FREE): under memory
// pressure it may reclaim them, and a reclaimed page simply faults in as a
// fresh zero page when reused. At most kPoolBytes are kept (a full-size
// export of a 24-megapixel photo with a typical edit works with about 0.6
// GB of them, a larger scan with more: keeping less made every export fault
// most of it in again), none much longer
// than kPoolSeconds after their last use: a thread of the pool sweeps them
// out while the program sits idle.
#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace orv::imaging {

// A block of at least `bytes` bytes, 64-byte aligned, freed when the last
// owner lets go. Throws std::bad_alloc when no memory can be had.
std::shared_ptr<void> allocatePixelMemory(std::size_t bytes);

// Raw blocks for containers of pixel data (planes of one float a pixel).
// Blocks of kLargePixelBlock and more are whole huge pages from the pool,
// handed out and taken back at exactly their size class, since a container
// frees by the size it asked for; smaller ones come from the C allocator.
// Aligned to 64.
void* allocatePixelBlock(std::size_t bytes);
void freePixelBlock(void* p, std::size_t bytes) noexcept;

// An allocator over those blocks whose elements start uninitialised: a plane
// is written whole before it is read, and zero-filling it first would cost a
// pass over memory for nothing.
template <class T>
struct PixelAllocator {
    using value_type = T;
    PixelAllocator() = default;
    template <class U>
    PixelAllocator(const PixelAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > std::size_t(-1) / sizeof(T) / 2) throw std::bad_array_new_length();
        return static_cast<T*>(allocatePixelBlock(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { freePixelBlock(p, n * sizeof(T)); }
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <class U>
    bool operator==(const PixelAllocator<U>&) const noexcept { return true; }
};

// Arrays of pixel data and per-sample statistics (a density analysis holds a
// dozen arrays of a few hundred thousand values), not zero-filled on creation.
template <class T>
using PixelVector = std::vector<T, PixelAllocator<T>>;
// One float a pixel (luma planes, guides).
using Plane = PixelVector<float>;

struct PixelPoolStats {
    std::size_t keptBytes = 0;   // idle buffers held for reuse
    std::size_t keptBlocks = 0;
    std::size_t reused = 0;      // large allocations served from the pool
    std::size_t mapped = 0;      // large allocations that mapped new memory
};
PixelPoolStats pixelPoolStats();

// False in sanitizer builds, where every buffer comes from the C allocator.
bool pixelPoolEnabled();

// Gives every kept buffer back to the kernel (tests, low-memory moments).
void releasePixelPool();

inline constexpr std::size_t kLargePixelBlock = std::size_t(1) << 20;  // 1 MiB and up are pooled
inline constexpr std::size_t kPoolBytes = std::size_t(3) << 29;  // 1.5 GiB
inline constexpr double kPoolSeconds = 10.0;

}  // namespace orv::imaging
