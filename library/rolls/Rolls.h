#pragma once
// library/rolls — what makes a roll of film convert as one: the roll
// references (one frame's analysis, or an emulsion profile's, standing for
// every negative of the roll), the pooled roll colours (the balance of many
// frames steadying those whose own balance is unreliable) and the named
// emulsion profiles. The live reference and colour maps belong to the engine;
// this room keeps them on disk (roll-refs.json, roll-colors.json) and owns the
// profile list and emulsion-profiles.json.
//
// Files: loaded once with the catalog (Catalog::addStoreLoader); an entry that
// does not decode is logged and left out while the others load, the file is
// kept under a second name (<name>.corrupto-yyyyMMdd-HHmmss) and what loaded
// replaces it before the load returns, so the store's own name holds a whole
// file at every moment; a file that can be neither linked nor copied makes
// its store refuse writes. Every write goes through one serial queue and reads the store when
// it runs, so the file always ends as the newest state; flush() waits for it.
//
// Roll ids: recalculation and rollIds compare the stored `roll` text (by
// canonical equivalence); the reference and profile actions key the engine by
// the text trimmed of blanks and tabs.
//
// May call: the catalog, the engine, platform/. Never the bridge.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <boost/json.hpp>

#include "engine/records.h"
#include "library/Catalog.h"
#include "library/import/Importer.h"
#include "platform/queues.h"

namespace orv::engine { class ImageProcessor; }

namespace orv::library {

struct RollsOptions {
    SystemLog systemLog;  // empty: syslog(3)
    FileWriter writeFile; // empty: platform::writeFileAtomic
    std::function<std::optional<std::filesystem::path>(const std::filesystem::path&, const std::string&)> setAside;
    // Frames decoded and analysed at once by a recalculation; bounds the
    // decoded frames held in memory.
    int analysisThreads = 4;
};

class Rolls : public RollColorRecalc {
public:
    // Registers its three loaders with the catalog. Holds the catalog: a
    // recalculation that follows an import may outlive the bridge at exit.
    Rolls(std::shared_ptr<Catalog> catalog, engine::ImageProcessor& engine, RollsOptions options = {});
    ~Rolls() override;  // runs the writes already queued
    Rolls(const Rolls&) = delete;
    Rolls& operator=(const Rolls&) = delete;

    // ---- files -------------------------------------------------------------
    // A file with entries that do not decode is set aside and what is kept
    // is written back at once, so the next launch finds it. A reference or
    // a profile that does not decode is kept as a damaged one (said and
    // listed as such, never applied); a pooled colour is left out, as the
    // next recalculation makes it again.
    void loadRollRefs();
    void loadRollColors();
    void loadEmulsionProfiles();
    // Queue a write of the whole store as it is when the write runs.
    void saveRollRefs();
    void saveRollColors();
    void saveEmulsionProfiles();
    // Waits until every write queued so far has run.
    void flush();
    // Writes the stores whose changes were kept while the catalog refused
    // writes (once the catalog is ours again).
    void writeOwed();
    std::filesystem::path rollRefsFilePath() const;
    std::filesystem::path rollColorsFilePath() const;
    std::filesystem::path emulsionProfilesFilePath() const;

    // ---- pooled roll colours ----------------------------------------------
    // The ids of the records whose stored roll is `roll`, in catalog order.
    std::vector<std::string> rollIds(std::string_view roll) const;
    // What one roll's recalculation found: its frames that count toward its
    // colour (negatives of the density engine, by record) and how many of
    // their analyses were pooled.
    struct RollColorTally {
        std::size_t frames = 0;
        std::size_t pooled = 0;
    };
    RollColorTally recalcularColorDeCarrete(const std::string& roll);
    // Every non-empty roll, then roll-colors.json (waited for), then the
    // engine's preview cache.
    void recalcularColorDeCarretes(const std::set<std::string>& rolls) override;
    // The page's recalculation of one roll: the `n` of its colour after it, 0 when none.
    std::int64_t recalcRollColor(const std::string& roll);
    // The same as the page's reply: `fotogramas`, and when that is 0 the
    // reason in `motivo` ("sin_carrete", "pocos_fotogramas": fewer
    // `negativos` than `minimo`, "pocos_legibles": only `legibles` of them
    // could be pooled).
    boost::json::object recalcRollColorReply(const std::string& roll);

    // ---- roll references -----------------------------------------------------
    boost::json::object setRollReference(std::string_view photoId, bool syncExposure);
    boost::json::object clearRollReference(std::string_view photoId);
    // `active`, `roll` and, when the roll has one, the reference's `refName`,
    // `refPhotoId` and `syncExposure`; a damaged stored reference (not used
    // by any conversion) is not active, is `damaged` and says so in `message`.
    // A roll without a reference while the references file could not be read
    // whole at launch (any roll's may have been lost with it) is
    // `unreadableFile`, names the file its bytes are kept under in `file` and
    // says so in `message`.
    boost::json::object rollReferenceInfo(std::string_view photoId) const;

    // ---- emulsion profiles ---------------------------------------------------
    // Saving in two steps: the checks and the analysis (a worker), then the
    // list change and its write (the main thread).
    std::variant<engine::EmulsionProfile, boost::json::object> prepareEmulsionProfile(std::string_view photoId,
                                                                                     std::string_view name,
                                                                                     bool syncExposure);
    boost::json::object storeEmulsionProfile(engine::EmulsionProfile profile);
    boost::json::object saveEmulsionProfile(std::string_view photoId, std::string_view name, bool syncExposure);
    boost::json::object listEmulsionProfiles() const;
    // Every profile of the name; with `damaged`, only the damaged ones
    // (true) or only the whole ones (false), as the page lists them apart.
    boost::json::object deleteEmulsionProfile(std::string_view name, std::optional<bool> damaged = std::nullopt);
    boost::json::object applyEmulsionProfile(std::string_view name, std::string_view photoId,
                                             std::optional<bool> syncExposure);
    std::vector<engine::EmulsionProfile> emulsionProfiles() const;

    // Whether a store refuses writes (its damaged file could not be set aside).
    bool writesRefused(std::string_view store) const;
    // When roll-refs.json could not be read at all at launch: the name its
    // bytes are kept under, so the roll panel can say where they went.
    std::optional<std::string> rollRefsLeftOutIn() const;

private:
    struct StoreFile;
    void log(const std::string& line) const;
    // `take` keeps what the file's value holds and gives how many of its
    // entries did not decode; none when the value is not of the store's kind.
    // True when the file was set aside and what was kept is to be written.
    using Taker = std::function<std::optional<std::size_t>(const boost::json::value&)>;
    bool load(StoreFile& store, const Taker& take);
    // `encode` gives the file's bytes, made in the store's `text` or kept by
    // the encoder itself; none when a number cannot be written.
    using Encoder = std::function<std::optional<std::string_view>(std::string& text)>;
    void save(StoreFile& store, Encoder encode, bool wait = false);
    void writeNow(StoreFile& store, const Encoder& encode);
    // After recomputing: roll-colors.json (waited for), then the engine's preview cache.
    void colorsRecomputed();
    std::variant<engine::DensityAnalysis, boost::json::object> negativeAnalysis(const PhotoRecord& rec,
                                                                               std::string_view path);
    std::vector<std::optional<engine::DensityAnalysis>> analyseAll(const std::vector<std::string>& paths);
    std::optional<std::string_view> encodeRollRefs();
    std::optional<std::string_view> encodeRollColors(std::string& text) const;
    std::optional<std::string_view> encodeEmulsionProfiles(std::string& text) const;

    std::shared_ptr<Catalog> catalogOwner_;
    Catalog& catalog_;
    engine::ImageProcessor& engine_;
    RollsOptions opt_;
    std::unique_ptr<StoreFile> refs_, colors_, profiles_;

    // roll-refs.json as last written (and the text the next layout is made
    // in), each roll's member in it (where it lies and the engine's stamp of
    // the reference it was made from, in file order), and where each roll
    // stands in that list (save queue only).
    struct EncodedRef {
        std::string roll;
        std::uint64_t stamp = 0;
        std::size_t at = 0, size = 0;  // "<roll>":{…} is refFile_[at, at + size)
    };
    std::string refFile_, refSpare_;
    std::vector<EncodedRef> refTexts_;
    std::unordered_map<std::string, std::size_t> refPlace_;
    // Every roll the engine stamped at or before this is in refFile_ as it is
    // now (the newest stamp of the last complete save).
    std::uint64_t refTextsUpTo_ = 0;

    mutable std::mutex profilesMu_;
    std::vector<engine::EmulsionProfile> profileList_;

    // Last member: destroyed first, running its queued writes while
    // everything they use still exists.
    platform::SerialQueue saveQueue_{"orv.rolls.save"};
};

// Roll id helpers shared by the roll actions.
std::string trimBlanksAndTabs(std::string_view text);
// Film stock "generic", "bw" or beginning with "densidad" (missing: "generic").
bool isDensityPhoto(const PhotoRecord& r);
// Unless `isNegative` is the Boolean false.
bool isNegativePhoto(const PhotoRecord& r);
// What a damaged roll reference means for the photographer and how to mend
// it (a Spanish text of the native string table).
inline constexpr const char* kDamagedReferenceText =
    "La referencia guardada de este carrete está dañada y no se usa: sus fotos se convierten como un carrete sin "
    "referencia. Vuelve a fijarla, o quítala, en el panel Carrete.";
// The same when the whole references file could not be read; "{file}" is
// replaced after the lookup.
inline constexpr const char* kUnreadableReferencesText =
    "Las referencias de carrete guardadas no se pudieron leer (el archivo queda como {file}): si este carrete "
    "tenía una, ya no se usa. Vuelve a fijarla con una de sus fotos.";

}  // namespace orv::library
