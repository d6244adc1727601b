#pragma once
// Densities of film samples: D = log10(max(max(base, eps) / T, 1)), with a
// transmission T at most eps (or not a number) counting as eps. One form for
// a single value and one for rows of RGBA samples, which on processors with
// AVX2 takes the logarithms four at a time.
#include <array>

namespace orv::engine {

float densityOf(float transmission, float base);

// d[c][i] = densityOf(rgba[4 * i + c], base[c]) for the n samples of a row.
void densitiesOfRow(const float* rgba, int n, const std::array<float, 3>& base, const std::array<float*, 3>& d);

}  // namespace orv::engine
