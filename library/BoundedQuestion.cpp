/*
 * Asks a question about one path only after the originals probe has found it. The probe checks the
 * path, and an absent or unanswered state ends the call before the question runs; otherwise the
 * question runs on the path's volume through runWhileProgressing. The form without arguments wraps
 * its question in one that ignores the Answered handle, and isFolderWithinBound is built on that
 * form.
 */
#include "library/BoundedQuestion.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/sanitize.h"

namespace orv::library {

Asked askWithinBound(const OriginalsProbe& probe, const std::string& path,
                     std::function<void(const OriginalsProbe::Answered& answered)> question) {
    const std::vector<std::string_view> one{path};
    const ProbeAnswer found = probe.check(one);
    const OriginalState& state = found.states[0];
    if (state.answer == OriginalState::Answer::absent) return Asked::absent;
    if (state.answer == OriginalState::Answer::unanswered) return Asked::unanswered;
    // One path was checked, so states holds a single entry, and its volume index picks the volume
    // the question runs on.
    return probe.runWhileProgressing(found.volumes[state.volume], std::move(question)) ? Asked::answered
                                                                                      : Asked::unanswered;
}

Asked askWithinBound(const OriginalsProbe& probe, const std::string& path, std::function<void()> question) {
    return askWithinBound(probe, path, [question = std::move(question)](const OriginalsProbe::Answered&) { question(); });
}

bool isFolderWithinBound(const OriginalsProbe& probe, const std::string& path, Asked* asked) {
    Asked answer = Asked::absent;
    // Written by a question that may outlive this call when given up.
    auto folder = std::make_shared<std::atomic<bool>>(false);
    if (platform::isFullPath(path))
        answer = askWithinBound(probe, path, [folder, path] {
            std::error_code ec;
            folder->store(std::filesystem::is_directory(path, ec));
        });
    if (asked) *asked = answer;
    return answer == Asked::answered && folder->load();
}

}  // namespace orv::library
