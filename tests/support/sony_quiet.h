#pragma once
// A Sony session's dependencies for tests on the simulated body: the
// desktop's camera monitor is neither paused nor resumed and nothing is
// logged, so tests never touch the machine's own processes or logs.
#include "tether/SonyTether.h"

namespace orv::test {

inline tether::SonyTetherDeps quietSonyDeps() {
    tether::SonyTetherDeps deps;
    deps.freezePtp = [] {};
    deps.thawPtp = [] {};
    deps.diagLog = [](const std::string&) {};
    deps.systemLog = [](const std::string&) {};
    return deps;
}

}  // namespace orv::test
