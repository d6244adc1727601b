// The three files of the roll room: loading entry by entry, setting a damaged
// file aside, and the one serial queue that writes them.
#include <syslog.h>

#include <cmath>
#include <numeric>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "engine/ImageProcessor.h"
#include "library/DamagedFile.h"
#include "library/rolls/Rolls.h"
#include "platform/json.h"
#include "platform/unicode.h"

namespace bj = boost::json;
namespace fs = std::filesystem;

namespace orv::library {

// One file of the room. `pending` folds the requests that arrive while a
// write is queued into that write: it reads the store when it runs, so it
// already holds their changes.
struct Rolls::StoreFile {
    std::string fileName;  // "roll-refs.json"
    std::string name;      // "roll-refs", as the page is told
    std::string tag;       // "ROLL-REFS", as the system log says
    std::atomic<bool> loaded{false};
    std::atomic<bool> pending{false};
    std::atomic<bool> refused{false};
    // A change kept while the catalog refused writes: written once it is ours.
    std::atomic<bool> owed{false};
    std::string text;  // the last text encoded (save queue only); its capacity is reused
    // Set by a load that could read no entry of the file: the name its bytes
    // now have (its set-aside name, or its own when it could not be moved).
    // Written before `loaded`, never after.
    std::string leftOutIn;
};

Rolls::Rolls(std::shared_ptr<Catalog> catalog, engine::ImageProcessor& engine, RollsOptions options)
    : catalogOwner_(std::move(catalog)), catalog_(*catalogOwner_), engine_(engine), opt_(std::move(options)) {
    if (!opt_.writeFile) opt_.writeFile = platform::writeFileAtomic;
    // A second name for a damaged file, never a move: the store's own name
    // holds a whole file at every moment until the kept entries replace it.
    if (!opt_.setAside) opt_.setAside = platform::keepAside;
    if (opt_.analysisThreads < 1) opt_.analysisThreads = 1;
    auto make = [](const char* file, const char* name, const char* tag) {
        auto s = std::make_unique<StoreFile>();
        s->fileName = file;
        s->name = name;
        s->tag = tag;
        return s;
    };
    refs_ = make("roll-refs.json", "roll-refs", "ROLL-REFS");
    colors_ = make("roll-colors.json", "roll-colors", "ROLL-COLORS");
    profiles_ = make("emulsion-profiles.json", "emulsion-profiles", "EMULSION-PROFILES");
    catalog_.addStoreLoader([this] {
        loadRollRefs();
        loadRollColors();
        loadEmulsionProfiles();
    });
}

Rolls::~Rolls() { flush(); }

void Rolls::log(const std::string& line) const {
    if (opt_.systemLog) {
        opt_.systemLog(line);
        return;
    }
    ::syslog(LOG_NOTICE, "%s", line.c_str());
}

fs::path Rolls::rollRefsFilePath() const { return catalog_.foldersFilePath(refs_->fileName); }
fs::path Rolls::rollColorsFilePath() const { return catalog_.foldersFilePath(colors_->fileName); }
fs::path Rolls::emulsionProfilesFilePath() const { return catalog_.foldersFilePath(profiles_->fileName); }

std::optional<std::string> Rolls::rollRefsLeftOutIn() const {
    if (!refs_->loaded.load() || refs_->leftOutIn.empty()) return std::nullopt;
    return refs_->leftOutIn;
}

bool Rolls::writesRefused(std::string_view store) const {
    for (const StoreFile* s : {refs_.get(), colors_.get(), profiles_.get()})
        if (s->name == store) return s->refused.load();
    return false;
}

// ---- loading ----------------------------------------------------------------

bool Rolls::load(StoreFile& store, const Taker& take) {
    const fs::path file = catalog_.foldersFilePath(store.fileName);
    std::error_code ec;
    const bool exists = fs::exists(fs::symlink_status(file, ec));
    bool writeBack = false;
    if (exists) {
        std::size_t dropped = 1;  // unreadable, not JSON or a key named twice: the whole file
        bool wholeLost = true;
        if (auto text = platform::readFile(file)) {
            if (auto v = json::parseUniqueKeys(*text)) {
                if (auto bad = take(*v)) {
                    dropped = *bad;
                    wholeLost = false;
                }
            }
        }
        if (dropped) {
            log(store.tag + ": " + std::to_string(dropped) + " entradas no se pudieron leer en " + store.fileName);
            if (auto aside = setAsideDamaged(file, opt_.setAside)) {
                log(store.tag + ": el archivo dañado quedó como " + aside->filename().string());
                if (wholeLost) store.leftOutIn = aside->filename().string();
                // What was kept replaces the damaged file before the load
                // returns: until then its own name still holds it whole, and
                // a start killed in between finds it and its kept copy again.
                writeBack = true;
            } else {
                if (wholeLost) store.leftOutIn = file.filename().string();
                store.refused.store(true);
                log(store.tag + ": el archivo dañado no se pudo apartar ni copiar; no se guardará");
            }
        }
    }
    store.loaded.store(true);
    return writeBack;
}

namespace {

// The members of a store object that decode as `Record`; gives how many did
// not. One that does not is handed to `keepDamaged`, which may keep a
// stand-in for it under its key.
template <class Record, class KeepDamaged>
std::optional<std::size_t> takeMembers(const bj::value& v, std::unordered_map<std::string, Record>& out,
                                       KeepDamaged keepDamaged) {
    if (!v.is_object()) return std::nullopt;
    std::size_t bad = 0;
    for (const auto& member : v.get_object()) {
        auto record = Record::fromJson(member.value());
        if (record) out.emplace(std::string(member.key()), std::move(*record));
        else {
            ++bad;
            keepDamaged(std::string(member.key()), member.value(), out);
        }
    }
    return bad;
}

const bj::value* memberOf(const bj::value& v, std::string_view key) {
    const bj::object* o = v.if_object();
    return o ? o->if_contains(key) : nullptr;
}

std::string textMember(const bj::value& v, std::string_view key) {
    const bj::value* m = memberOf(v, key);
    return m && m->is_string() ? std::string(m->get_string()) : std::string();
}

bool boolMember(const bj::value& v, std::string_view key) {
    const bj::value* m = memberOf(v, key);
    return m && m->is_bool() && m->get_bool();
}

// A stored reference that does not decode stays its roll's reference as a
// damaged one: its analysis is empty (no conversion can use it), so the roll
// converts without it and the roll panel says it is damaged, as for any
// other damage, until the photographer sets another or removes it.
engine::RollReference damagedReference(const bj::value& entry) {
    engine::RollReference ref;
    ref.syncExposure = boolMember(entry, "syncExposure");
    ref.refPhotoId = textMember(entry, "refPhotoId");
    ref.refName = textMember(entry, "refName");
    return ref;
}

// The same for a profile: listed as damaged so it can be seen and deleted.
// One without a readable name is named after its place in the file.
engine::EmulsionProfile damagedProfile(const bj::value& entry, std::size_t place) {
    engine::EmulsionProfile profile;
    profile.name = textMember(entry, "name");
    if (platform::trimWhitespace(profile.name).empty()) profile.name = "#" + std::to_string(place + 1);
    profile.syncExposure = boolMember(entry, "syncExposure");
    return profile;
}

}  // namespace

void Rolls::loadRollRefs() {
    const bool writeBack = load(*refs_, [this](const bj::value& v) {
        engine::RollRefMap kept;
        const auto bad = takeMembers(v, kept, [](std::string roll, const bj::value& entry, engine::RollRefMap& out) {
            out.emplace(std::move(roll), damagedReference(entry));
        });
        if (bad) engine_.setRollRefs(std::move(kept));
        return bad;
    });
    if (writeBack) {
        saveRollRefs();
        flush();
    }
}

void Rolls::loadRollColors() {
    const bool writeBack = load(*colors_, [this](const bj::value& v) {
        engine::RollColorMap good;
        const auto bad = takeMembers(v, good, [](std::string, const bj::value&, engine::RollColorMap&) {});
        if (bad) engine_.setRollColors(std::move(good));
        return bad;
    });
    if (writeBack) {
        saveRollColors();
        flush();
    }
}

void Rolls::loadEmulsionProfiles() {
    const bool writeBack = load(*profiles_, [this](const bj::value& v) -> std::optional<std::size_t> {
        if (!v.is_array()) return std::nullopt;
        std::vector<engine::EmulsionProfile> kept;
        std::size_t bad = 0;
        const bj::array& entries = v.get_array();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            auto profile = engine::EmulsionProfile::fromJson(entries[i]);
            if (profile) kept.push_back(std::move(*profile));
            else {
                ++bad;
                kept.push_back(damagedProfile(entries[i], i));
            }
        }
        std::lock_guard g(profilesMu_);
        profileList_ = std::move(kept);  // file order, not sorted
        return bad;
    });
    if (writeBack) {
        saveEmulsionProfiles();
        flush();
    }
}

// ---- writing ------------------------------------------------------------------

namespace {

std::optional<std::string_view> written(std::optional<std::string> json, std::string& text) {
    if (!json) return std::nullopt;
    text = std::move(*json);
    return text;
}

}  // namespace

// The file is kept from one save to the next with each roll's member where
// it lies in it, and a member is made again only when the engine's stamp of
// its reference changed: a reference holds hundreds of numbers, and a save
// after one roll changed would otherwise format (or even compare) every roll
// again, then copy every member into a new text. A roll stamped no later
// than the last complete save is known unchanged without looking it up. One
// changed member is replaced in place; otherwise the file is laid out again
// in one pass into the spare text, whose capacity, like the file's, is kept
// from save to save. Only the save queue calls this.
std::optional<std::string_view> Rolls::encodeRollRefs() {
    const std::uint64_t upTo = refTextsUpTo_;
    // Under the engine's lock only look at stamps and copy what changed.
    std::vector<std::tuple<std::string, std::uint64_t, engine::RollReference>> changed;
    std::uint64_t lastStamp = 0, newest = upTo;
    std::size_t rolls = 0;
    engine_.visitRollRefs(
        [&](const std::string& roll, std::uint64_t stamp) {
            ++rolls;
            newest = std::max(newest, stamp);
            if (stamp <= upTo) return false;
            auto it = refPlace_.find(roll);
            if (it != refPlace_.end() && refTexts_[it->second].stamp == stamp) return false;
            lastStamp = stamp;
            return true;
        },
        [&](const std::string& roll, const engine::RollReference& ref) { changed.emplace_back(roll, lastStamp, ref); });

    // The members are made on every core when there are many (the first save
    // after a launch, or after the whole map was replaced, makes one for
    // every roll); the one or few an action changed, right here.
    std::vector<std::string> members(changed.size());
    std::vector<char> made(changed.size());
    auto makeMembers = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i != to; ++i) {
            const auto& [roll, stamp, ref] = changed[i];
            std::string& member = members[i];
            if (!json::appendTo(member, bj::value(bj::string(roll)), json::Bytes::keep)) continue;
            member += ':';
            made[i] = ref.appendJson(member);
        }
    };
    constexpr std::size_t kMembersPerTask = 8;
    if (changed.size() <= kMembersPerTask) makeMembers(0, changed.size());
    else
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, changed.size(), kMembersPerTask),
                          [&](const tbb::blocked_range<std::size_t>& r) { makeMembers(r.begin(), r.end()); });

    // Which member now stands for each entry; none: the entry keeps its text.
    constexpr std::size_t none = std::size_t(-1);
    std::vector<std::size_t> memberOf(refTexts_.size(), none);
    bool ok = true;
    std::size_t replaced = 0, lastReplaced = none;
    const std::size_t before = refTexts_.size();
    for (std::size_t i = 0; i < changed.size(); ++i) {
        auto& [roll, stamp, ref] = changed[i];
        if (!made[i]) {
            ok = false;  // the file keeps only what was written
            continue;
        }
        if (auto it = refPlace_.find(roll); it != refPlace_.end()) {
            refTexts_[it->second].stamp = stamp;
            memberOf[it->second] = i;
            lastReplaced = it->second;
            ++replaced;
        } else {
            refPlace_.emplace(roll, refTexts_.size());
            refTexts_.push_back({std::move(roll), stamp, 0, 0});
            memberOf.push_back(i);
        }
    }

    // Every roll the engine holds is now in the file, so more members than
    // rolls means some rolls lost their reference: one more pass finds which.
    const bool someGone = refTexts_.size() != rolls;
    std::vector<char> held(refTexts_.size(), 1);
    if (someGone) {
        held.assign(refTexts_.size(), 0);
        engine_.visitRollRefs(
            [&](const std::string& roll, std::uint64_t) {
                if (auto it = refPlace_.find(roll); it != refPlace_.end()) held[it->second] = 1;
                return false;
            },
            [](const std::string&, const engine::RollReference&) {});
    }

    if (refFile_.empty()) refFile_ = "{}";
    if (!someGone && refTexts_.size() == before && replaced <= 1) {
        if (replaced == 1) {
            EncodedRef& e = refTexts_[lastReplaced];
            const std::string& member = members[memberOf[lastReplaced]];
            refFile_.replace(e.at, e.size, member);
            const auto grown = std::ptrdiff_t(member.size()) - std::ptrdiff_t(e.size);
            e.size = member.size();
            for (std::size_t k = lastReplaced + 1; k < refTexts_.size(); ++k) refTexts_[k].at += grown;
        }
    } else {
        std::string& out = refSpare_;
        out.clear();
        out.reserve(refFile_.size() + std::accumulate(members.begin(), members.end(), std::size_t(0),
                                                      [](std::size_t n, const std::string& m) { return n + m.size() + 1; }));
        out += '{';
        std::size_t keptCount = 0;
        for (std::size_t k = 0; k < refTexts_.size(); ++k) {
            if (!held[k]) continue;
            EncodedRef& e = refTexts_[k];
            if (keptCount) out += ',';
            const std::size_t at = out.size();
            if (memberOf[k] == none) out.append(refFile_, e.at, e.size);
            else out += members[memberOf[k]];
            e.at = at;
            e.size = out.size() - at;
            if (keptCount != k) refTexts_[keptCount] = std::move(e);
            ++keptCount;
        }
        out += '}';
        std::swap(refFile_, refSpare_);
        if (someGone) {
            refTexts_.resize(keptCount);
            refPlace_.clear();
            for (std::size_t k = 0; k < refTexts_.size(); ++k) refPlace_.emplace(refTexts_[k].roll, k);
        }
    }
    if (!ok) return std::nullopt;
    refTextsUpTo_ = newest;
    return refFile_;
}

std::optional<std::string_view> Rolls::encodeRollColors(std::string& text) const {
    return written(json::write(engine::rollColorsToJson(engine_.allRollColors()), json::Bytes::keep), text);
}

std::optional<std::string_view> Rolls::encodeEmulsionProfiles(std::string& text) const {
    std::vector<engine::EmulsionProfile> copy = emulsionProfiles();
    return written(json::write(engine::emulsionProfilesToJson(copy), json::Bytes::keep), text);
}

void Rolls::writeNow(StoreFile& store, const Encoder& encode) {
    auto fail = [&](const std::string& why, const std::string& english = {}) {
        log(store.tag + ": ERROR guardando: " + why);
        catalog_.avisarGuardadoFallido(store.name, why, english);
    };
    if (!store.loaded.load()) {
        // Writing before the file was read would replace a store never seen.
        log(store.tag + ": guardado omitido (el archivo aún no se ha cargado)");
        return;
    }
    if (store.refused.load()) {
        fail("el archivo dañado no se pudo apartar; no se sobrescribe", "the damaged file could not be set aside; it is not overwritten");
        return;
    }
    if (catalog_.writesRefused()) {
        store.owed.store(true);
        fail("otra instancia usa la carpeta de datos", "another copy is using the data folder");
        return;
    }
    store.owed.store(false);
    const std::optional<std::string_view> bytes = encode(store.text);
    if (!bytes) {
        fail("un número no válido impide escribir el archivo", "a number that is not valid keeps the file from being written");
        return;
    }
    const platform::WriteResult r = opt_.writeFile(catalog_.foldersFilePath(store.fileName), *bytes);
    if (!r.ok) fail(r.error);
    else catalog_.avisarGuardadoOK();
}

void Rolls::writeOwed() {
    if (refs_->owed.load()) saveRollRefs();
    if (colors_->owed.load()) saveRollColors();
    if (profiles_->owed.load()) saveEmulsionProfiles();
}

void Rolls::save(StoreFile& store, Encoder encode, bool wait) {
    // Said at once to the reply of the change, before the queued write runs.
    if (catalog_.writesRefused()) catalog_.noteKeptUnwritten();
    if (!store.pending.exchange(true)) {
        saveQueue_.async([this, &store, encode] {
            store.pending.store(false);  // cleared before reading: a later change asks for a new write
            writeNow(store, encode);
        });
    }
    if (wait) saveQueue_.sync([] {});
}

void Rolls::saveRollRefs() { save(*refs_, [this](std::string&) { return encodeRollRefs(); }); }
void Rolls::saveRollColors() { save(*colors_, [this](std::string& text) { return encodeRollColors(text); }); }
void Rolls::saveEmulsionProfiles() {
    save(*profiles_, [this](std::string& text) { return encodeEmulsionProfiles(text); });
}

void Rolls::flush() { saveQueue_.sync([] {}); }

// ---- shared helpers -------------------------------------------------------------

std::string trimBlanksAndTabs(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

bool isNegativePhoto(const PhotoRecord& r) {
    const bj::value* v = r.if_contains("isNegative");
    return !(v && v->is_bool() && !v->get_bool());
}

}  // namespace orv::library
