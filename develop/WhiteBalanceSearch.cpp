/*
 * Neutralises a measured colour in two steps. First a grid search picks the temperature whose
 * imaging::wbGains red/blue ratio in log space best matches the colour's linear blue/red ratio.
 * Tint is then read from green at that temperature.
 */
#include "develop/WhiteBalanceSearch.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "imaging/color/white_balance.h"

namespace orv::develop {

namespace {
constexpr double kLn22 = 0.7884573603642703;
}

WbEstimate estimateWhiteBalance(double r, double g, double b) {
    const double R = std::pow(std::max(r, 0.004), 2.2);
    const double G = std::pow(std::max(g, 0.004), 2.2);
    const double B = std::pow(std::max(b, 0.004), 2.2);
    const double target = std::log(B / R);
    WbEstimate out;
    double bestErr = std::numeric_limits<double>::infinity();
    for (int i = 0; i <= 200; ++i) {
        const double T = 2000.0 + 50.0 * i;
        const auto gains = imaging::wbGains(T, 0);
        const double err = std::abs(std::log(gains.r / gains.b) - target);
        if (err < bestErr) {
            bestErr = err;
            out.temperature = T;
        }
    }
    const auto gains = imaging::wbGains(out.temperature, 0);
    // q compares the balanced mean of red and blue with balanced green. Worked values: q=1 gives
    // tint 0 and q=2.2 gives −100. The 0.0001 floor keeps a zero green from dividing by zero.
    const double q = ((R * gains.r + B * gains.b) * 0.5) / std::max(G * gains.g, 0.0001);
    out.rawTint = -100.0 * std::log(q) / kLn22;
    return out;
}

}  // namespace orv::develop
