#pragma once
// The suite runs pixel loops on the calling thread; this lifts that for one
// scope, so the loops run on oneTBB's arena over every core as in the program
// (not under ThreadSanitizer: see serial_pixel_loops.cpp).

namespace orv::test {

class AllCores {
public:
    AllCores();
    ~AllCores();
    AllCores(const AllCores&) = delete;
    AllCores& operator=(const AllCores&) = delete;
};

}  // namespace orv::test
