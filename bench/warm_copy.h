#pragma once
// The baseline the pixel benchmarks report against: a copy of the same float
// buffer (on all cores unless asked otherwise) into a buffer that has already
// been written once. Its
// pages are faulted in before any copy is timed, so the figure is memory
// bandwidth alone and no change of the allocator (a pool, huge pages, a
// fresh mapping per image) moves the ratios measured against it.
#include "imaging/Image.h"
#include "imaging/Parallel.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace orv::bench {

// CPU seconds of every thread of this process (or of its finished children):
// on a machine busy with other work, ratios of these say more than ratios of
// wall times, which then measure the scheduler as much as the code.
inline double cpuSeconds(int who = RUSAGE_SELF) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

class WarmCopy {
public:
    // `oneThread`: a single memcpy on the calling thread, for benchmarks whose
    // ratios have always been to a one-thread copy.
    explicit WarmCopy(const imaging::Image& src, bool oneThread = false)
        : src_(src), dst_(src.width(), src.height()), oneThread_(oneThread) {
        copy();
    }

    // One copy into the warm buffer.
    void copy() {
        const std::size_t rowBytes = std::size_t(src_.width()) * imaging::Image::kChannels * sizeof(float);
        if (oneThread_) {
            std::memcpy(dst_.data(), src_.data(), rowBytes * std::size_t(src_.height()));
            benchmark::DoNotOptimize(dst_.data());
            return;
        }
        imaging::forEachRowBand(src_.height(), [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) std::memcpy(dst_.row(y), src_.row(y), rowBytes);
        });
        benchmark::DoNotOptimize(dst_.data());
    }

    // The median of `runs` timed copies, in seconds; `cpu`, when given,
    // receives the mean CPU time of one copy (all threads).
    double medianSeconds(int runs = 9, double* cpu = nullptr) {
        std::vector<double> t;
        const double c0 = cpuSeconds();
        for (int i = 0; i < runs; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            copy();
            t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
        if (cpu) *cpu = (cpuSeconds() - c0) / runs;
        std::nth_element(t.begin(), t.begin() + runs / 2, t.end());
        return t[std::size_t(runs / 2)];
    }

private:
    const imaging::Image& src_;
    imaging::Image dst_;
    bool oneThread_;
};

}  // namespace orv::bench
