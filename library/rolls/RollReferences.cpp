// Roll references: one photo's analysis made the analysis of its whole roll.
#include "engine/ImageProcessor.h"
#include "library/rolls/RollReplies.h"
#include "library/rolls/Rolls.h"
#include "platform/lang.h"

namespace bj = boost::json;
namespace fs = std::filesystem;

namespace orv::library {

// The checks a photo passes before its analysis may stand for a roll or be
// saved as a profile, then the analysis itself.
std::variant<engine::DensityAnalysis, bj::object> Rolls::negativeAnalysis(const PhotoRecord& rec, std::string_view path) {
    if (!isDensityPhoto(rec)) return failure("not_density");
    if (!isNegativePhoto(rec)) return failure("es_positivo");
    const std::string file(path);
    std::error_code ec;
    if (!fs::exists(fs::path(file), ec)) return failure("original_missing");
    auto analysis = engine_.densityAnalysis(file, engine_.convFrame(file));
    // Only what a conversion can use stands for a roll: a reference the
    // engine would leave out at once (a non-finite number could not even be
    // written, and the profile file would lose every profile).
    if (!analysis || !analysis->convertible()) return failure("analysis_failed");
    return std::move(*analysis);
}

bj::object Rolls::setRollReference(std::string_view photoId, bool syncExposure) {
    SharedRecord rec = catalog_.store().find(photoId);
    auto path = rec ? textOf(*rec, "path") : std::nullopt;
    if (!path) return failure("not_found");
    const std::string roll = trimmedRoll(*rec);
    if (roll.empty()) return failure("no_roll");
    auto checked = negativeAnalysis(*rec, *path);
    if (auto* error = std::get_if<bj::object>(&checked)) return *error;
    const std::string file(*path);

    std::string refName;
    if (auto name = textOf(*rec, "filename")) refName = std::string(*name);
    else refName = fs::path(file).filename().string();

    engine_.setRollReference(engine::RollReference{std::get<engine::DensityAnalysis>(std::move(checked)), syncExposure, std::string(photoId), refName},
                             roll);
    saveRollRefs();
    return bj::object{{"roll", roll}, {"refName", refName}, {"syncExposure", syncExposure}, {"ids", idArray(rollIds(roll))}};
}

bj::object Rolls::clearRollReference(std::string_view photoId) {
    SharedRecord rec = catalog_.store().find(photoId);
    if (!rec) return failure("not_found");
    const std::string roll = trimmedRoll(*rec);
    if (roll.empty() || !engine_.rollReferenceForRoll(roll)) return failure("no_reference");
    engine_.setRollReference(std::nullopt, roll);
    saveRollRefs();
    return bj::object{{"roll", roll}, {"cleared", true}, {"ids", idArray(rollIds(roll))}};
}

bj::object Rolls::rollReferenceInfo(std::string_view photoId) const {
    SharedRecord rec = catalog_.store().find(photoId);
    if (!rec) return failure("not_found");
    const std::string roll = trimmedRoll(*rec);
    if (!roll.empty()) {
        if (auto ref = engine_.rollReferenceForRoll(roll)) {
            bj::object info{{"active", true},
                            {"roll", roll},
                            {"refName", ref->refName},
                            {"refPhotoId", ref->refPhotoId},
                            {"syncExposure", ref->syncExposure}};
            // The conversions leave a damaged reference out; the file keeps
            // it as it is until the photographer sets another or removes it.
            if (!ref->analysis.convertible()) {
                info["active"] = false;
                info["damaged"] = true;
                info["message"] = platform::orvNL(kDamagedReferenceText);
            }
            return info;
        }
    }
    bj::object none{{"active", false}, {"roll", roll}};
    if (auto file = rollRefsLeftOutIn(); file && !roll.empty()) {
        none["unreadableFile"] = true;
        none["file"] = *file;
        std::string text = platform::orvNL(kUnreadableReferencesText);
        if (auto at = text.find("{file}"); at != std::string::npos) text.replace(at, 6, *file);
        none["message"] = std::move(text);
    }
    return none;
}

}  // namespace orv::library
