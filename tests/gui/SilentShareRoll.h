#pragma once
// What the window tests of a share that stops answering have in common: the
// moments it stops (before the program asks, or at the very moment a file
// is first opened, which a share stacked on a stopped one has then taken),
// and a roll of synthetic negatives on the share, with the page and the
// system in English.
#include <cstdlib>
#include <initializer_list>
#include <ostream>
#include <string>

#include "tests/bridge/ShareSetUp.h"
#include "tests/bridge/StallingVolume.h"
#include "tests/gui/PageRun.h"

namespace orv::test::gui {

struct ShareMoment {
    ShareKind kind;
    bool asItReads;    // stopped as the file is first opened, not before it is asked for
    const char* name;  // the test's own, also in its screenshots
};

inline void PrintTo(const ShareMoment& m, std::ostream* out) { *out << m.name; }

inline const ShareMoment kShareMoments[] = {{ShareKind::plain, false, "before"},
                                            {ShareKind::plain, true, "as_it_reads"},
                                            {ShareKind::stacked, true, "stacked_as_it_reads"}};

inline std::string shareMomentTestName(const ::testing::TestParamInfo<ShareMoment>& info) { return info.param.name; }

// Stops `nas` (its files, not its root) at moment `m`: now, or at the first
// opening of `file`.
inline void stopAt(StallingVolume& nas, const ShareMoment& m, const char* file) {
    if (m.asItReads) nas.stallWhenOpened(file, StallingVolume::Stall::files);
    else nas.stall(StallingVolume::Stall::files);
}

// The negatives `names` (width × height) in the folder "rollo" of the share
// `nas`, answered as that folder is seen through the share; the page and the
// system speak English until the test sets another language.
inline fs::path englishRollOnShare(const StallingVolume& nas, std::initializer_list<const char*> names, int width,
                                   int height) {
    fs::create_directories(nas.backing() / "rollo");
    for (const char* name : names) writeTiff(nas.backing() / "rollo" / name, syntheticNegative(width, height));
    writeFile(fs::path(std::getenv("XDG_CONFIG_HOME")) / "Orvane" / "preferences.json",
              R"({"orvThumbEngineV":5,"orv_lang":"en"})");
    ::setenv("LANGUAGE", "en", 1);
    return nas.mountPoint() / "rollo";
}

}  // namespace orv::test::gui
