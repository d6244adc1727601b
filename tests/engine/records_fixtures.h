#pragma once
// Small engine records made by tests.
#include "engine/records.h"

namespace orv::engine::fixtures {

// A whole analysis (three bases, identity curves) told apart by its black point.
inline DensityAnalysis identityAnalysis(float bp) {
    DensityAnalysis a;
    a.base = {0.8f, 0.5f, 0.3f};
    a.ctrlX = a.ctrlY = {{0}, {0}, {0}};
    a.bp = bp;
    a.wp = 1.5f;
    return a;
}

}  // namespace orv::engine::fixtures
