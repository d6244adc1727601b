// Emulsion profiles: a negative's analysis saved under a name, applied later
// as the reference of any roll shot on the same film.
#include <algorithm>

#include "engine/ImageProcessor.h"
#include "library/CanonicalText.h"
#include "library/rolls/RollReplies.h"
#include "library/rolls/Rolls.h"
#include "platform/unicode.h"

namespace bj = boost::json;

namespace orv::library {

namespace {

// Names match without regard to case (root-locale lower-casing) and by
// canonical equivalence; the same text orders the list by code points.
std::string profileKey(std::string_view name) { return canonicalKey(platform::toLowerCase(name)); }

}  // namespace

std::variant<engine::EmulsionProfile, bj::object> Rolls::prepareEmulsionProfile(std::string_view photoId,
                                                                                std::string_view name,
                                                                                bool syncExposure) {
    SharedRecord rec = catalog_.store().find(photoId);
    auto path = rec ? textOf(*rec, "path") : std::nullopt;
    if (!path) return failure("not_found");
    std::string trimmed = platform::trimWhitespace(name);
    if (trimmed.empty()) return failure("no_name");
    auto checked = negativeAnalysis(*rec, *path);
    if (auto* error = std::get_if<bj::object>(&checked)) return *error;
    return engine::EmulsionProfile{std::move(trimmed), std::get<engine::DensityAnalysis>(std::move(checked)), syncExposure};
}

bj::object Rolls::storeEmulsionProfile(engine::EmulsionProfile profile) {
    std::string name = profile.name;
    std::size_t count;
    {
        std::lock_guard g(profilesMu_);
        const std::string key = profileKey(profile.name);
        std::erase_if(profileList_, [&](const engine::EmulsionProfile& p) { return profileKey(p.name) == key; });
        profileList_.push_back(std::move(profile));
        std::stable_sort(profileList_.begin(), profileList_.end(),
                         [](const engine::EmulsionProfile& a, const engine::EmulsionProfile& b) {
                             return profileKey(a.name) < profileKey(b.name);
                         });
        count = profileList_.size();
    }
    saveEmulsionProfiles();
    return bj::object{{"name", name}, {"count", count}};
}

bj::object Rolls::saveEmulsionProfile(std::string_view photoId, std::string_view name, bool syncExposure) {
    auto prepared = prepareEmulsionProfile(photoId, name, syncExposure);
    if (auto* error = std::get_if<bj::object>(&prepared)) return *error;
    return storeEmulsionProfile(std::get<engine::EmulsionProfile>(std::move(prepared)));
}

bj::object Rolls::listEmulsionProfiles() const {
    bj::array list;
    for (const auto& p : emulsionProfiles()) {
        bj::object entry{{"name", p.name}, {"syncExposure", p.syncExposure}};
        // Listed so it can be seen and deleted, never applied.
        if (!p.analysis.convertible()) entry["damaged"] = true;
        list.push_back(std::move(entry));
    }
    return bj::object{{"profiles", std::move(list)}};
}

bj::object Rolls::deleteEmulsionProfile(std::string_view name, std::optional<bool> damaged) {
    std::size_t count;
    {
        std::lock_guard g(profilesMu_);
        const std::string key = profileKey(name);
        std::erase_if(profileList_, [&](const engine::EmulsionProfile& p) {
            return profileKey(p.name) == key && (!damaged || *damaged != p.analysis.convertible());
        });
        count = profileList_.size();
    }
    saveEmulsionProfiles();
    return bj::object{{"deleted", true}, {"count", count}};
}

bj::object Rolls::applyEmulsionProfile(std::string_view name, std::string_view photoId, std::optional<bool> syncExposure) {
    SharedRecord rec = catalog_.store().find(photoId);
    if (!rec) return failure("not_found");
    const std::string roll = trimmedRoll(*rec);
    if (roll.empty()) return failure("no_roll");
    // The first whole profile of the name: a damaged one listed before it
    // (a file that lost an entry keeps it so it can be seen and deleted)
    // never hides it.
    std::optional<engine::EmulsionProfile> profile;
    bool damagedOne = false;
    {
        std::lock_guard g(profilesMu_);
        const std::string key = profileKey(name);
        for (const auto& p : profileList_) {
            if (profileKey(p.name) != key) continue;
            if (!p.analysis.convertible()) {
                damagedOne = true;
                continue;
            }
            profile = p;
            break;
        }
    }
    // The rule every roll reference meets: a base no conversion can use
    // would make the roll convert as one without a reference behind a
    // reply that says it was applied.
    if (!profile) return failure(damagedOne ? "profile_damaged" : "no_profile");
    const bool sync = syncExposure.value_or(profile->syncExposure);
    engine_.setRollReference(engine::RollReference{profile->analysis, sync, "profile:" + profile->name, profile->name},
                             roll);
    saveRollRefs();
    return bj::object{{"roll", roll}, {"profile", profile->name}, {"syncExposure", sync}, {"ids", idArray(rollIds(roll))}};
}

std::vector<engine::EmulsionProfile> Rolls::emulsionProfiles() const {
    std::lock_guard g(profilesMu_);
    return profileList_;
}

}  // namespace orv::library
