#pragma once
// Numbers as the pipeline's cache keys write them, the same in every locale.
#include "engine/records.h"

#include <string>

namespace orv::adjust {

// printf-style "%.<decimals>f".
inline std::string fixedText(int decimals, double v) { return engine::formatFixed(v, decimals); }
// The shortest exact decimal with at least one digit after the point; zero
// (either sign) is "0.0".
std::string pointDecimal(double v);

}  // namespace orv::adjust
