#pragma once
// The white-balance matrix the pipeline applies in linear light: nine
// numbers, row order, mapping linear (r, g, b) to linear (r, g, b).
#include <array>

namespace orv::adjust {

std::array<double, 9> whiteBalanceMatrix(double temperature, double tint);

}  // namespace orv::adjust
