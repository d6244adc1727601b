#pragma once
// The retouching keys of an edit read into points: heal points, red eyes,
// hair exclusion and inclusion points. Counts past their cap read as the cap.
#include "adjust/EditParams.h"
#include "adjust/retouch/Heal.h"

#include <optional>
#include <utility>
#include <vector>

namespace orv::adjust::retouch {

inline constexpr int kMaxHealPoints = 1500;
inline constexpr int kMaxRedEyes = 64;
inline constexpr int kMaxHairPoints = 500;

struct RedEye {
    double x, y, r;  // y measured upwards from the bottom edge
};

// The integer part of a count key, at most `cap`; 0 when absent, not finite or negative.
int cappedCount(const EditParams& p, std::string_view key, int cap);

std::vector<HealPt> healPointsOf(const EditParams& p);
std::vector<RedEye> redEyesOf(const EditParams& p);
// hairEx / hairIn points with both coordinates.
std::vector<std::pair<double, double>> hairPointsOf(const EditParams& p, std::string_view prefix,
                                                    std::string_view countKey);
// A key's value when present and usable, else none.
std::optional<double> optionalParam(const EditParams& p, std::string_view key);

}  // namespace orv::adjust::retouch
