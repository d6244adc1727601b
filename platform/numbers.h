#pragma once
// Numbers as text, the same in every locale: cache keys are compared as
// text, so a decimal comma on one machine must never make a second key.
#include <span>
#include <string>

namespace orv::platform {

// printf-style "%.<decimals>f" of one double ("-0" kept for a rounded negative).
std::string formatFixed(double v, int decimals);

// formatFixed of each value, joined by commas ("0.1000,0.2000"): a crop or a
// frame in a key.
std::string fixedList(std::span<const double> values, int decimals);

// The shortest exact decimal with at least one digit after the point; zero
// (either sign) is "0.0".
std::string pointDecimal(double v);

}  // namespace orv::platform
