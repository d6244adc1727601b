#pragma once
// The application's version text and the comparison of version texts.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orv::platform {

// The version of this build (set by the build), or "dev" when none was set.
const std::string& appVersion();

// A version text as numbers: blanks and tabs trimmed, a leading "v"/"V"
// dropped, split at ".", empty pieces dropped, each piece's leading decimal
// digits read as a number (0 when there are none or they overflow).
std::vector<std::uint64_t> versionTrozos(std::string_view text);

// Whether version text `a` is greater than `b` (missing pieces read as 0).
bool versionEsMayor(std::string_view a, std::string_view b);

}  // namespace orv::platform
