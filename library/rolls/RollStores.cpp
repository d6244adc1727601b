// The three files of the roll room: loading entry by entry, setting a damaged
// file aside, and the one serial queue that writes them.
#include <syslog.h>

#include <cmath>

#include "engine/ImageProcessor.h"
#include "library/DamagedFile.h"
#include "library/rolls/Rolls.h"
#include "platform/json.h"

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
    std::string text;  // the last text encoded (save queue only); its capacity is reused
};

Rolls::Rolls(std::shared_ptr<Catalog> catalog, engine::ImageProcessor& engine, RollsOptions options)
    : catalogOwner_(std::move(catalog)), catalog_(*catalogOwner_), engine_(engine), opt_(std::move(options)) {
    if (!opt_.writeFile) opt_.writeFile = platform::writeFileAtomic;
    if (!opt_.setAside) opt_.setAside = platform::setAside;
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

bool Rolls::writesRefused(std::string_view store) const {
    for (const StoreFile* s : {refs_.get(), colors_.get(), profiles_.get()})
        if (s->name == store) return s->refused.load();
    return false;
}

// ---- loading ----------------------------------------------------------------

// `take` keeps what decodes and gives how many entries it had to leave out;
// a file that is not JSON of the right kind leaves out everything.
void Rolls::load(StoreFile& store, const std::function<std::size_t(const bj::value&)>& take) {
    const fs::path file = catalog_.foldersFilePath(store.fileName);
    std::error_code ec;
    const bool exists = fs::exists(fs::symlink_status(file, ec));
    if (exists) {
        std::size_t dropped = 1;  // unreadable or not JSON: the whole file
        if (auto text = platform::readFile(file)) {
            if (auto v = json::parse(*text)) dropped = take(*v);
        }
        if (dropped) {
            log(store.tag + ": " + std::to_string(dropped) + " entradas no se pudieron leer en " + store.fileName);
            if (auto aside = setAsideDamaged(file, opt_.setAside)) {
                log(store.tag + ": el archivo dañado quedó como " + aside->filename().string());
            } else {
                store.refused.store(true);
                log(store.tag + ": el archivo dañado no se pudo apartar ni copiar; no se guardará");
            }
        }
    }
    store.loaded.store(true);
}

namespace {

// The members of a store object that decode as `Record`; gives how many did not.
template <class Record>
std::size_t takeMembers(const bj::value& v, std::unordered_map<std::string, Record>& out) {
    if (!v.is_object()) return v.is_array() ? std::max<std::size_t>(v.get_array().size(), 1) : 1;
    std::size_t bad = 0;
    for (const auto& member : v.get_object()) {
        auto record = Record::fromJson(member.value());
        if (record) out.emplace(std::string(member.key()), std::move(*record));
        else ++bad;
    }
    return bad;
}

}  // namespace

void Rolls::loadRollRefs() {
    load(*refs_, [this](const bj::value& v) {
        engine::RollRefMap good;
        const std::size_t bad = takeMembers(v, good);
        if (v.is_object()) engine_.setRollRefs(std::move(good));
        return bad;
    });
}

void Rolls::loadRollColors() {
    load(*colors_, [this](const bj::value& v) {
        engine::RollColorMap good;
        const std::size_t bad = takeMembers(v, good);
        if (v.is_object()) engine_.setRollColors(std::move(good));
        return bad;
    });
}

void Rolls::loadEmulsionProfiles() {
    load(*profiles_, [this](const bj::value& v) -> std::size_t {
        if (!v.is_array()) return v.is_object() ? std::max<std::size_t>(v.get_object().size(), 1) : 1;
        std::vector<engine::EmulsionProfile> good;
        std::size_t bad = 0;
        for (const auto& entry : v.get_array()) {
            auto profile = engine::EmulsionProfile::fromJson(entry);
            if (profile) good.push_back(std::move(*profile));
            else ++bad;
        }
        std::lock_guard g(profilesMu_);
        profileList_ = std::move(good);  // file order, not sorted
        return bad;
    });
}

// ---- writing ------------------------------------------------------------------

namespace {

bool written(std::optional<std::string> json, std::string& text) {
    if (!json) return false;
    text = std::move(*json);
    return true;
}

}  // namespace

// Each roll's member text is kept from the last write and reused while the
// engine's stamp of its reference is unchanged: a reference holds hundreds of
// numbers, and a save after one roll changed would otherwise format (or even
// compare) every roll again. The text is built in the store's own buffer,
// which keeps its capacity from one save to the next. Only the save queue
// calls this.
bool Rolls::encodeRollRefs(std::string& text) {
    const std::uint64_t save = ++refSaves_;
    // Under the engine's lock only look up stamps and copy what changed.
    std::vector<std::tuple<std::string, std::uint64_t, engine::RollReference>> changed;
    std::uint64_t lastStamp = 0;
    engine_.visitRollRefs(
        [&](const std::string& roll, std::uint64_t stamp) {
            auto it = refTexts_.find(roll);
            if (it != refTexts_.end() && it->second.stamp == stamp) {
                it->second.seen = save;
                return false;
            }
            lastStamp = stamp;
            return true;
        },
        [&](const std::string& roll, const engine::RollReference& ref) { changed.emplace_back(roll, lastStamp, ref); });
    bool ok = true;
    for (auto& [roll, stamp, ref] : changed) {
        auto key = json::write(bj::string(roll));
        auto value = json::write(ref.toJson());
        if (!key || !value) {
            ok = false;  // the cache keeps only what was written
            continue;
        }
        refTexts_.insert_or_assign(std::move(roll), EncodedRef{stamp, save, *key + ":" + *value});
    }
    // Rolls no longer referenced, and any that could not be written, are forgotten.
    std::erase_if(refTexts_, [&](const auto& entry) { return entry.second.seen != save; });
    if (!ok) return false;
    text.clear();
    text += '{';
    for (const auto& [roll, encoded] : refTexts_) {
        if (text.size() > 1) text += ',';
        text += encoded.text;
    }
    text += '}';
    return true;
}

bool Rolls::encodeRollColors(std::string& text) const {
    return written(json::write(engine::rollColorsToJson(engine_.allRollColors())), text);
}

bool Rolls::encodeEmulsionProfiles(std::string& text) const {
    std::vector<engine::EmulsionProfile> copy = emulsionProfiles();
    return written(json::write(engine::emulsionProfilesToJson(copy)), text);
}

void Rolls::writeNow(StoreFile& store, const Encoder& encode) {
    auto fail = [&](const std::string& why) {
        log(store.tag + ": ERROR guardando: " + why);
        catalog_.avisarGuardadoFallido(store.name, why);
    };
    if (!store.loaded.load()) {
        // Writing before the file was read would replace a store never seen.
        log(store.tag + ": guardado omitido (el archivo aún no se ha cargado)");
        return;
    }
    if (store.refused.load()) {
        fail("el archivo dañado no se pudo apartar; no se sobrescribe");
        return;
    }
    if (catalog_.writesRefused()) {
        fail("otra instancia usa la carpeta de datos");
        return;
    }
    if (!encode(store.text)) {
        fail("un número no válido impide escribir el archivo");
        return;
    }
    platform::WriteResult r = opt_.writeFile(catalog_.foldersFilePath(store.fileName), store.text);
    if (!r.ok) fail(r.error);
    else catalog_.avisarGuardadoOK();
}

void Rolls::save(StoreFile& store, Encoder encode, bool wait) {
    if (!store.pending.exchange(true)) {
        saveQueue_.async([this, &store, encode] {
            store.pending.store(false);  // cleared before reading: a later change asks for a new write
            writeNow(store, encode);
        });
    }
    if (wait) saveQueue_.sync([] {});
}

void Rolls::saveRollRefs() { save(*refs_, [this](std::string& text) { return encodeRollRefs(text); }); }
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

bool isFiniteAnalysis(const engine::DensityAnalysis& a) {
    auto finite = [](const std::vector<float>& row) {
        for (float x : row)
            if (!std::isfinite(x)) return false;
        return true;
    };
    auto rowsFinite = [&](const engine::FloatRows& rows) {
        for (const auto& row : rows)
            if (!finite(row)) return false;
        return true;
    };
    return finite(a.base) && rowsFinite(a.ctrlX) && rowsFinite(a.ctrlY) && std::isfinite(a.bp) &&
           std::isfinite(a.wp) && (!a.labPcts || rowsFinite(*a.labPcts)) && (!a.medChroma || std::isfinite(*a.medChroma));
}

}  // namespace orv::library
