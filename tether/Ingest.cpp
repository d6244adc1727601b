#include "tether/Ingest.h"

#include <syslog.h>

#include <array>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <thread>

#include <tbb/parallel_invoke.h>

#include "adjust/Pipeline.h"
#include "develop/DevelopKeys.h"
#include "develop/Reanalysis.h"
#include "engine/ImageProcessor.h"
#include "engine/density/Analysis.h"
#include "engine/density/Constants.h"
#include "engine/density/Convert.h"
#include "engine/density/PixelConverter.h"
#include "imaging/Log.h"
#include "imaging/codec/LinearNegative.h"
#include "imaging/codec/Metadata.h"
#include "imaging/geometry/Geometry.h"
#include "library/FileURL.h"
#include "library/PhotoRecord.h"
#include "library/thumbnails/DevelopedThumbnail.h"
#include "library/thumbnails/FirstThumbnail.h"
#include "library/thumbnails/ThumbnailFiles.h"
#include "library/thumbnails/ThumbnailLook.h"
#include "platform/clock.h"
#include "platform/json.h"
#include "platform/jsonread.h"
#include "platform/sanitize.h"
#include "platform/unicode.h"
#include "tether/SaveFolder.h"

namespace bj = boost::json;
namespace fs = std::filesystem;

namespace orv::tether {

namespace {

// A film rectangle this many pixels or fewer on a side is not rendered,
// so not measured either.
constexpr int kSmallestFilmSide = 16;

// A capture is one picture the photographer waits for: a JPEG is shared
// among decoders on every core.
int captureDecoders() { return int(std::max(2u, std::thread::hardware_concurrency())); }

constexpr std::array<std::string_view, 7> kRawExtensions{"cr2", "cr3", "nef", "arw", "raf", "dng", "orf"};

bool fileExists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// Step 1: up to 20 looks 150 ms apart; the number of sleeps made, or none
// when the file never appeared.
std::optional<int> waitForFile(const std::string& path, const IngestTiming& t) {
    int sleeps = 0;
    while (!fileExists(path)) {
        if (sleeps == kExistTries) return std::nullopt;
        std::this_thread::sleep_for(t.existPoll);
        ++sleeps;
    }
    return sleeps;
}

// Step 2: two sizes `settle` apart that agree end the wait; the counter
// (started at the sleeps of step 1) bounds the tries. A file still changing
// then is taken as it is.
void waitForStableSize(const std::string& path, int counter, const IngestTiming& t) {
    for (;;) {
        const auto first = tetherFileSize(path);
        if (first > 0) {
            std::this_thread::sleep_for(t.settle);
            if (tetherFileSize(path) == first) return;
        }
        if (counter >= kStableTriesLimit) return;
        counter += kStableStep;
    }
}

// A file read again this many times because it changed while it was read is
// given up as failed (the watched folder takes it again once it changes).
constexpr int kReadsOfAChangingFile = 4;

std::optional<std::string> jsonText(const bj::value& v) { return json::write(v); }

// The photo's own analysis when no film rectangle is found: the engine's,
// measured on the decode at 4096 px that every later use of the photo
// (previews, exports, an imported copy of the same file) measures, so the
// analysis the record keeps is the one the photo would have had anyway. A
// grainy negative measured at 1200 px instead lands visibly elsewhere (its
// white point moved by 0.06 density). A JPEG is decoded on every core: the
// same pixels, sooner.
std::optional<engine::DensityAnalysis> ownAnalysis(engine::ImageProcessor& engine, const std::string& path,
                                                   const engine::CacheTicket& ticket) {
    if (auto cached = engine.cachedDensityAnalysis(path, std::nullopt)) return cached;
    const auto decode = imaging::decodeLinearNegative(path, engine::densityAnalysisMaxDim, captureDecoders());
    if (!decode) return std::nullopt;
    return engine.densityAnalysis(path, std::nullopt, engine::analysis_source::Decode{*decode, ticket});
}

// Step 5: the analysis of a density stock measured inside the film
// rectangle on the 1200-px decode and frozen for the path. None when no
// rectangle is found (`filled` then: the photo's own analysis follows) or
// the film is too small or unconvertible.
std::optional<engine::DensityAnalysis> analyseFilm(engine::ImageProcessor& engine, const std::string& path,
                                                   const std::string& stock, const engine::DensityConvParams& conv,
                                                   const imaging::Image& negative, bool& froze, bool& filled) {
    auto rect = develop::liveFilmRect(negative);
    if (!rect) {
        filled = true;
        return std::nullopt;
    }
    const std::array<double, 4> r{rect->x, rect->y, rect->w, rect->h};
    // The analysis a conversion of the film would measure, kept only when
    // such a conversion could use it; the film itself is not converted. The
    // analysis reads the crop where it lies in the decode: packing it into
    // a buffer of its own first (as a conversion would) changes no value.
    const imaging::Image film = imaging::cropNormalized(negative, r);
    if (film.width() <= kSmallestFilmSide || film.height() <= kSmallestFilmSide) return std::nullopt;
    auto analysis = engine::densityAnalyze(film, std::nullopt, engine::analysisBaseFija(conv));
    if (!analysis || !engine::DensityPixelConverter::make(*analysis, conv, stock == "bw")) return std::nullopt;
    engine.storeFrozenDensityAnalysis(*analysis, path);
    froze = true;
    return analysis;
}

}  // namespace

struct ThumbSettings {
    engine::DensityConvParams conv;
    adjust::EditParams edits;
    std::optional<std::vector<double>> crop;
    int rotate = 0;
};

struct PendingAnalysis {
    std::string id, path, stock, thumbnail;
    bool session = false;
    ThumbSettings look;
    // The first thumbnail was converted here (not the library's fallback):
    // it is made again with the analysis, from the same negative, so the two
    // differ by the analysis alone.
    bool thumbnailFollows = false;
    imaging::Image thumbNegative;
    // The state of the file read, which the record takes once the analysis
    // (and the thumbnail made again with it) is in: until then the record
    // keeps a state no file has, so a quit or kill before it leaves a record
    // that the next watch of the folder reads again.
    std::string fileState;
    // The look of the record the thumbnail was made for (library::thumbnailLook).
    std::string lookKey;
    // The photo's other records (virtual copies) of a file read again: each
    // its thumbnail, made for its own look, and the analysis follows into
    // each record.
    struct Copy {
        std::string id, thumbnail, lookKey, stock;
        ThumbSettings look;
        bool thumbnailFollows = false;
    };
    std::vector<Copy> copies;
};

namespace {

// Step 6.2–6.7: the converted thumbnail of a density stock at 1000 px;
// false when any step fails (the caller falls back to the library's).
// `negative` is the capture already reduced to the thumbnail's size.
bool writeDensityThumbnail(const std::string& path, const std::string& stock, const ThumbSettings& s,
                           const std::optional<engine::DensityAnalysis>& analysis, const imaging::Image& negative,
                           const fs::path& target) {
    imaging::Image img = negative;
    if (s.rotate != 0) img = imaging::rotate90Steps(img, s.rotate);
    // Straightening by a fifth number comes before the crop.
    if (s.crop && s.crop->size() >= 4) img = imaging::rotateAndCrop(img, *s.crop);
    if (s.edits.empty() && analysis) {
        // Converted band by band inside the encoder's strips, each on its
        // own core, the pixels the whole conversion gives: the positive is
        // never made whole and read again.
        const auto px = imaging::renderLinearPixels(img);
        const auto converter = px ? engine::DensityPixelConverter::make(*analysis, s.conv, stock == "bw") : std::nullopt;
        if (!converter) return false;
        return library::writeThumbnailJpegFromRows(
            px->width(), px->height(),
            [&](int y0, int y1, imaging::Image& band) {
                converter->convert(px->view({0, y0, px->width(), y1 - y0}), band);
            },
            target, kThumbQuality);
    }
    auto positive = engine::convertDensityLinear(img, std::nullopt, analysis, stock == "bw", std::nullopt, s.conv);
    if (!positive) return false;
    imaging::Image picture = std::move(positive->image);
    if (!s.edits.empty())
        picture = adjust::applyAdjustments(picture, s.edits, false, &s.conv, nullptr,
                                           develop::pielClave(path, s.rotate, s.crop));
    // Page-facing thumbnails are sRGB JPEGs, converted as they are written.
    return library::writeThumbnailJpeg(picture, imaging::Encoding::Encoded, target, kThumbQuality);
}

double finiteOr0(const std::optional<double>& v) { return v && std::isfinite(*v) ? *v : 0.0; }

}  // namespace

imaging::Image thumbnailNegativeFrom(const imaging::Image& analysisDecode, const std::string& path) {
    // The size follows the file's own pixels, as a decode at 1000 px would;
    // the header is read, not the picture.
    return thumbnailNegativeFrom(analysisDecode, imaging::nativeSize(path));
}

imaging::Image thumbnailNegativeFrom(const imaging::Image& analysisDecode,
                                     const std::optional<imaging::PixelSize>& native) {
    const int w = native ? native->width : analysisDecode.width();
    const int h = native ? native->height : analysisDecode.height();
    const imaging::Size target = imaging::fitWithin(w, h, kThumbSide);
    if (target.width == analysisDecode.width() && target.height == analysisDecode.height()) return analysisDecode;
    return imaging::lanczos(analysisDecode, target.width, target.height);
}

namespace {

void putThumbnailFor(const IngestServices& services, const std::string& id, const std::string& look,
                     const std::string& made, const std::string& target) {
    if (services.putThumbnail) {
        services.putThumbnail(id, look, made, target);
        return;
    }
    std::error_code ec;
    fs::rename(made, target, ec);
    if (ec) fs::remove(made, ec);
}

}  // namespace

std::uintmax_t tetherFileSize(const std::string& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

std::string ingestFailureLine(const std::string& filename) {
    return "TETHER: fallo de ingest de " + filename + " — el original sigue en la carpeta de capturas";
}

CaptureState captureStateOf(const library::FileIdentity& file) { return {std::int64_t(file.size), file.mtimeNs}; }

std::optional<CaptureState> captureStateOf(const PhotoRecord& record) {
    const auto text = library::textOf(record, "fileState");
    const auto v = text ? json::parse(*text) : std::nullopt;
    if (!v || !v->is_object()) return std::nullopt;
    const bj::value* size = v->as_object().if_contains("size");
    const bj::value* modified = v->as_object().if_contains("modifiedNs");
    if (!size || !size->is_int64() || !modified || !modified->is_int64()) return std::nullopt;
    return CaptureState{size->as_int64(), modified->as_int64()};
}

std::string captureStateText(const CaptureState& state) {
    return json::write(bj::object{{"size", state.size}, {"modifiedNs", std::int64_t(state.modifiedNs)}}).value_or("");
}

namespace {

// What the engine held for the path before a read changed it, so a read
// that gives no record (undone, failed or thrown) leaves the engine as it
// was.
struct EngineBefore {
    engine::DensityConvParams conv;
    bool froze = false;
    void restore(engine::ImageProcessor& engine, const std::string& path) const {
        if (engine.convParams(path) != conv) engine.setConvParams(path, conv);
        if (froze) engine.dropFrozenDensityAnalysis(path);
    }
};

// How the photo a file already is shows it, from its record: a capture read
// again into it is converted and developed so, its thumbnail made as the
// photo's is.
struct PhotoLook {
    std::string stock;
    bool negative = true;
    adjust::EditParams edits;
    std::optional<std::vector<double>> crop;
    int rotate = 0;
};

PhotoLook lookOf(const PhotoRecord& record) {
    PhotoLook look;
    look.stock = std::string(library::textOf(record, "filmStock").value_or("generic"));
    look.negative = json::readBool(record, "isNegative", true);
    const platform::NumberMap edits = platform::editsParams(record);
    look.edits = adjust::EditParams(edits.begin(), edits.end());
    const auto cropText = library::textOf(record, "crop");
    look.crop = platform::parseCropString(cropText ? std::optional<std::string>(*cropText) : std::nullopt);
    look.rotate = int(json::readInteger(record, "rotate90", 0)) & 3;
    return look;
}

// Whether the photo shows anything but the file as it came.
bool developed(const PhotoLook& look) { return !look.edits.empty() || look.crop || look.rotate != 0; }

// Steps 3 to 7 on the file as it is now: the record, or why there is none;
// nothing when the file changed while it was read (`before` is its state
// when the reading began). Then the engine holds what it held before, no
// thumbnail is left and nothing was told to the live view.
std::optional<IngestResult> readCapture(const IngestServices& services, const std::string& path, bool session,
                                        const std::optional<library::FileIdentity>& before, EngineBefore& engineBefore,
                                        const PhotoRecord* photo, const std::vector<PhotoRecord>& copies) {
    engine::ImageProcessor& engine = services.engine ? *services.engine : engine::ImageProcessor::shared();
    const std::string filename = fs::path(path).filename().string();
    const auto settings = services.settings ? services.settings() : std::make_shared<const TetherSettings>();
    const TetherSettings& s = *settings;
    // A file read again into its photo is shown as the photo is.
    const std::optional<PhotoLook> look = photo ? std::optional<PhotoLook>(lookOf(*photo)) : std::nullopt;
    const std::string stock = look ? look->stock : s.stock;
    const std::string id = platform::newUuid();
    std::string ext = fs::path(path).extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    ext = platform::toLowerCase(ext);
    const bool isRaw = std::find(kRawExtensions.begin(), kRawExtensions.end(), ext) != kRawExtensions.end();

    // Step 4: the settings the engine keeps for the path.
    const engine::DensityConvParams& convBefore = engineBefore.conv;
    std::optional<engine::DensityConvParams> folderConv;
    if (session) {
        if (!s.conv.isNeutral()) engine.setConvParams(path, s.conv);
    } else if (!look && convBefore.isNeutral()) {
        // (A photo's own settings are the engine's already, neutral ones too.)
        engine::DensityConvParams p;
        p.profile = kFolderProfile;
        engine.setConvParams(path, p);
        folderConv = p;
    }

    ThumbSettings ts;
    if (session) ts = {s.conv, s.editParams, s.crop, s.rotate};
    else if (look) ts = {engine.convParams(path), look->edits, look->crop, look->rotate};
    else ts.conv = engine.convParams(path);

    const bool negativeFile = !look || look->negative;
    const bool density = develop::isDensityStock(stock) && negativeFile;
    std::optional<engine::DensityAnalysis> analysis;
    // One decode serves the analysis and the thumbnail.
    std::optional<imaging::Image> negative;
    if (density) negative = imaging::decodeLinearNegative(path, kAnalysisSide, captureDecoders());
    bool& froze = engineBefore.froze;
    bool filled = false;
    // The analysis the first thumbnail of a photo filling the frame is
    // converted with, until its own follows; nothing keeps it.
    std::optional<engine::DensityAnalysis> firstLook;
    // The file's size from its header, read once for the thumbnail and the record.
    const auto size = imaging::nativeSize(path);
    // The thumbnail's reduction and the metadata read do not wait for the
    // analysis: none of them needs another, and the analysis leaves cores
    // idle in its serial parts.
    std::optional<imaging::Image> thumbNegative;
    std::optional<imaging::FileMetadata> md;
    std::string mdUnreadable;
    bool mdRead = false;
    if (density && negative)
        tbb::parallel_invoke(
            [&] {
                analysis = analyseFilm(engine, path, stock, ts.conv, *negative, froze, filled);
                if (filled) firstLook = engine::densityAnalyze(*negative, std::nullopt, engine::analysisBaseFija(ts.conv));
            },
            [&] { thumbNegative = thumbnailNegativeFrom(*negative, size); },
            [&] {
                md = imaging::readMetadata(path, &mdUnreadable);
                mdRead = true;
            });
    negative.reset();

    std::optional<std::string> thumbnail;
    if (auto target = library::thumbnailPathFor(platform::idSeguro(id));
        density && target && thumbNegative &&
        writeDensityThumbnail(path, stock, ts, filled ? firstLook : analysis, *thumbNegative, *target))
        thumbnail = target->string();
    const bool ownThumbnail = thumbnail.has_value();
    // A developed photo shown otherwise than as a density negative (marked
    // positive, or a classic stock) has the library's developed thumbnail,
    // with its crop, quarter turns and edits: the new state gets the same.
    // Made under the new id, as the read's other thumbnails are: it takes the
    // photo's name only once the record follows.
    if (!thumbnail && look && developed(*look)) {
        PhotoRecord asRead = *photo;
        asRead["id"] = id;
        thumbnail = library::renderThumbFile(engine, asRead);
    }
    if (!thumbnail) thumbnail = library::generateThumbnail(engine, path, id, stock, negativeFile);
    // The photo's virtual copies each show the file as they develop it: a
    // thumbnail of each one's own look, made as the photo's is (under a new
    // name until the records follow).
    std::vector<PendingAnalysis::Copy> copyThumbs;
    for (const auto& copy : thumbnail && !thumbnail->empty() ? copies : std::vector<PhotoRecord>{}) {
        const PhotoLook cl = lookOf(copy);
        const std::string madeId = platform::newUuid();
        ThumbSettings cts{engine.convParams(path), cl.edits, cl.crop, cl.rotate};
        std::optional<std::string> made;
        bool own = false;
        if (auto target = library::thumbnailPathFor(madeId);
            develop::isDensityStock(cl.stock) && cl.negative && target && thumbNegative &&
            writeDensityThumbnail(path, cl.stock, cts, filled ? firstLook : analysis, *thumbNegative, *target)) {
            made = target->string();
            own = true;
        }
        if (!made && developed(cl)) {
            PhotoRecord asRead = copy;
            asRead["id"] = madeId;
            made = library::renderThumbFile(engine, asRead);
        }
        if (!made) made = library::generateThumbnail(engine, path, madeId, cl.stock, cl.negative);
        if (!made || made->empty()) continue;  // that copy keeps the thumbnail it had
        copyThumbs.push_back({std::string(library::textOf(copy, "id").value_or("")), *made,
                              library::thumbnailLook(copy), cl.stock, std::move(cts), filled && own});
    }
    const auto dropCopyThumbs = [&] {
        std::error_code ec;
        for (const auto& c : copyThumbs) fs::remove(c.thumbnail, ec);
    };
    if (!mdRead) md = imaging::readMetadata(path, &mdUnreadable);

    // No record holds the path: the engine goes back to what it held, so a
    // file taken again (once complete, or read again after it changed) is
    // ingested exactly as a first time, and the engine never keeps settings
    // that no record carries.
    auto undo = [&] { engineBefore.restore(engine, path); };
    if (library::identityOf(path) != before) {
        undo();
        dropCopyThumbs();
        std::error_code ec;
        if (thumbnail && !thumbnail->empty()) fs::remove(*thumbnail, ec);
        return std::nullopt;
    }
    if (session && services.live) services.live->adoptAnalysisFromCapture(path);
    // A file whose metadata the disk cannot give is refused as one whose
    // pixels it cannot give.
    if (!thumbnail || thumbnail->empty() || !mdUnreadable.empty()) {
        undo();
        dropCopyThumbs();
        std::error_code ec;
        if (thumbnail && !thumbnail->empty()) fs::remove(*thumbnail, ec);
        IngestResult failed{IngestOutcome::failed, {}, nullptr, before};
        failed.reason = mdUnreadable;
        return failed;
    }
    const bool thumbnailFollows = filled && ownThumbnail;
    // Every camera capture with a thumbnail trims the live view now, so one
    // whose own analysis fails or never runs (a quit) is not left out; a
    // thumbnail made again with that analysis trims it again, so the live
    // view matches the thumbnail the photo keeps.
    if (session && services.live) services.live->calibrateLiveTrim(path, *thumbnail);

    const imaging::FileMetadata facts = md.value_or(imaging::FileMetadata{});
    const std::string roll =
        session && !platform::trimWhitespace(s.roll).empty() ? s.roll : std::string(kDefaultRoll);

    PhotoRecord r;
    r["id"] = id;
    r["path"] = path;
    r["thumbnail"] = *thumbnail;
    r["filename"] = filename;
    r["extension"] = ext;
    r["isRaw"] = isRaw;
    r["width"] = size ? size->width : 0;
    r["height"] = size ? size->height : 0;
    r["tags"] = bj::array{};
    r["filmStock"] = s.stock;
    r["isNegative"] = true;
    r["rating"] = 0;
    r["notes"] = "";
    r["roll"] = roll;
    r["dateAdded"] = platform::isoTimestampUTC(std::time(nullptr));
    r["captureDate"] = "";
    r["thumbV"] = kThumbVersion;
    r["exifShutter"] = finiteOr0(facts.exposureTime);
    r["exifAperture"] = finiteOr0(facts.fNumber);
    r["exifISO"] = std::int64_t(facts.iso.value_or(0));
    r["exifFocal"] = finiteOr0(facts.focalLength);
    r["exifLens"] = facts.lensModel.value_or("");
    const std::optional<CaptureState> read = before ? std::optional(captureStateOf(*before)) : std::nullopt;
    // Whole once its own analysis is in (see PendingAnalysis::fileState).
    if (read) r["fileState"] = captureStateText(filled ? CaptureState{-1, read->modifiedNs} : *read);

    if (session) {
        if (!s.conv.isNeutral())
            if (auto t = jsonText(s.conv.toJson())) r["convParams"] = *t;
        if (!s.edits.empty()) r["edits"] = s.edits;
        if (s.crop)
            if (auto t = jsonText(bj::value_from(*s.crop))) r["crop"] = *t;
        if (s.rotate != 0) r["rotate90"] = s.rotate;
    } else if (folderConv) {
        if (auto t = jsonText(folderConv->toJson())) r["convParams"] = *t;
    }
    if (analysis)
        if (auto t = jsonText(analysis->toJson())) r["densityAnalysis"] = *t;
    r["thumbnailURL"] = library::fileURL(*thumbnail);
    r["fileURL"] = library::fileURL(path);
    const std::string lookKey = library::thumbnailLook(photo ? *photo : r);
    IngestResult result{IngestOutcome::added, std::move(r), nullptr, before};
    result.look = lookKey;
    for (const auto& c : copyThumbs) result.copies.push_back({c.id, c.thumbnail, c.lookKey});
    if (filled) {
        auto p = std::make_shared<PendingAnalysis>();
        *p = {id, path, stock, *thumbnail, session, std::move(ts), thumbnailFollows, {}, {}};
        const bool anyFollows = thumbnailFollows || std::any_of(copyThumbs.begin(), copyThumbs.end(),
                                                                [](const auto& c) { return c.thumbnailFollows; });
        if (anyFollows) p->thumbNegative = std::move(*thumbNegative);
        if (read) p->fileState = captureStateText(*read);
        p->lookKey = lookKey;
        p->copies = std::move(copyThumbs);
        result.pending = std::move(p);
    }
    return result;
}

}  // namespace

IngestResult prepareCaptureRecord(const IngestServices& services, const std::string& path, bool session,
                                  const PhotoRecord* photo, const std::vector<PhotoRecord>& copies) {
    // Records, thumbnails and the page all carry the name as text: a name
    // that is not UTF-8 could not be written back the same (as import).
    if (!json::isValidUtf8(path)) return {IngestOutcome::refused, {}};

    auto sleeps = waitForFile(path, services.timing);
    if (!sleeps) return {IngestOutcome::absent, {}};
    waitForStableSize(path, *sleeps, services.timing);
    // Every part of a record (analysis, thumbnail, size, metadata) comes
    // from one state of the file. A capture program that pauses longer than
    // the size checks and writes on while the file is read would otherwise
    // give a record of two files: the analysis decode of the part written so
    // far fails, and the library's thumbnail, read a moment later, is of the
    // whole file, so a photo with no analysis is kept for good. How far the
    // writer got between the reads is a matter of load. A read during which
    // the file changed is undone and made again once the file rests.
    for (int reads = 1;; ++reads) {
        engine::ImageProcessor& engine = services.engine ? *services.engine : engine::ImageProcessor::shared();
        EngineBefore engineBefore{engine.convParams(path)};
        // The decoder's first complaint about this read is what the
        // photographer is told of a failure.
        const imaging::FirstReason said;
        auto failed = [&] {
            IngestResult r{IngestOutcome::failed, {}};
            r.reason = said.why(path);
            return r;
        };
        // A file no decoder survives (one whose size asks for more memory
        // than there is, a library that throws) is a capture that gives no
        // record, like any other unreadable one.
        try {
            if (auto result = readCapture(services, path, session, library::identityOf(path), engineBefore, photo, copies)) {
                // The first reason heard here, else the metadata reader's,
                // which may have run on another thread.
                if (result->outcome == IngestOutcome::failed && !said.text().empty()) result->reason = said.why(path);
                return std::move(*result);
            }
        } catch (...) {
            engineBefore.restore(engine, path);
            return failed();
        }
        if (reads == kReadsOfAChangingFile) return failed();
        waitForStableSize(path, 0, services.timing);
    }
}

std::optional<std::string> completeCaptureAnalysis(const IngestServices& services, const PendingAnalysis& p) {
    engine::ImageProcessor& engine = services.engine ? *services.engine : engine::ImageProcessor::shared();
    // The ticket before the decode: a clear of the engine's caches meanwhile
    // keeps this analysis out of its store.
    const auto analysis = ownAnalysis(engine, p.path, engine.cacheTicket(p.path));
    if (!analysis) return std::nullopt;
    auto text = jsonText(analysis->toJson());
    if (!text) return std::nullopt;
    // Written under a name of its own, then put in place as the record's
    // look allows (a crop made meanwhile has its own thumbnail). A thumbnail
    // that cannot be written again keeps the first one.
    const auto rewrite = [&](const std::string& id, const std::string& stock, const ThumbSettings& look,
                             const std::string& lookKey, const std::string& target) {
        const auto made = library::thumbnailPathFor(platform::newUuid());
        if (!made || !writeDensityThumbnail(p.path, stock, look, analysis, p.thumbNegative, *made)) return;
        putThumbnailFor(services, id, lookKey, made->string(), target);
    };
    if (p.thumbnailFollows) {
        rewrite(p.id, p.stock, p.look, p.lookKey, p.thumbnail);
        if (p.session && services.live) services.live->calibrateLiveTrim(p.path, p.thumbnail);
    }
    for (const auto& c : p.copies)
        if (c.thumbnailFollows) rewrite(c.id, c.stock, c.look, c.lookKey, c.thumbnail);
    return text;
}

IngestResult buildCaptureRecord(const IngestServices& services, const std::string& path, bool session) {
    IngestResult result = prepareCaptureRecord(services, path, session);
    if (!result.pending) return result;
    const auto text = completeCaptureAnalysis(services, *result.pending);
    result.pending.reset();
    if (!text) return result;
    // In the record's own order: the analysis before the two URLs.
    PhotoRecord& r = result.record;
    bj::value thumbnailURL = r["thumbnailURL"], fileURL = r["fileURL"];
    r.erase("thumbnailURL");
    r.erase("fileURL");
    r["densityAnalysis"] = *text;
    r["thumbnailURL"] = std::move(thumbnailURL);
    r["fileURL"] = std::move(fileURL);
    return result;
}

namespace {

// Links and dots resolved, so every spelling of a path names one file.
std::string realPathOf(const std::string& path) {
    std::error_code ec;
    fs::path real = fs::weakly_canonical(path, ec);
    if (ec) real = fs::path(path).lexically_normal();
    return real.string();
}

// What the engine measured of a file's earlier state: forgotten before the
// file is read again, so nothing of that state answers for the new one
// (previews, the analysis the photo follows with), and put back should the
// new state give no photo.
struct EarlierState {
    std::optional<engine::DensityAnalysis> analysis;
    static EarlierState forget(engine::ImageProcessor& engine, const std::string& path) {
        EarlierState e{engine.cachedDensityAnalysis(path, std::nullopt)};
        engine.dropFrozenDensityAnalysis(path);
        engine.clearPreviewCache();
        return e;
    }
    // The record keeps the earlier analysis, and a record's analysis is the
    // photo's frozen one.
    void restore(engine::ImageProcessor& engine, const std::string& path) const {
        if (analysis) engine.storeFrozenDensityAnalysis(*analysis, path);
    }
};

std::string recordText(const PhotoRecord& r, std::string_view key) {
    return std::string(library::textOf(r, key).value_or(""));
}

// The members of a record read from the file itself: what a later state of
// the file changes in its photo (null: the key goes, as an analysis the new
// state did not give).
bj::object fileFacts(const PhotoRecord& r) {
    bj::object facts;
    for (const char* key : {"width", "height", "exifShutter", "exifAperture", "exifISO", "exifFocal", "exifLens",
                            "fileState", "densityAnalysis"}) {
        const bj::value* v = r.if_contains(key);
        facts[key] = v ? *v : bj::value(nullptr);
    }
    return facts;
}

// One file as the ingest knows it: its real path and the state it was last
// written in, so another spelling of the path is the same file and a new
// capture saved under an old name is not. The moment alone does not tell two
// states apart: a file's times move in clock ticks of several milliseconds,
// so a half capture and the whole one moved over it can share one.
std::string takenKey(const std::string& path, const std::optional<library::FileIdentity>& state) {
    if (!state) return realPathOf(path) + "|";
    return realPathOf(path) + "|" + std::to_string(state->mtimeNs) + "|" + std::to_string(state->size) + "|" +
           std::to_string(state->ino);
}

}  // namespace

CaptureIngest::CaptureIngest(IngestServices services) : services_(std::move(services)) {}

CaptureIngest::~CaptureIngest() { stopping_->store(true); }

CaptureIngest::QueuedJob::QueuedJob(CaptureIngest& ingest, Kind kind) : self(&ingest), kind(kind) {
    std::lock_guard lk(self->mu_);
    ++self->pending_;
    if (kind == Kind::sessionCapture) ++self->unread_.camera;
    if (kind == Kind::folderCapture) ++self->unread_.folder;
}

CaptureIngest::QueuedJob::~QueuedJob() {
    std::lock_guard lk(self->mu_);
    if (kind == Kind::sessionCapture) --self->unread_.camera;
    if (kind == Kind::folderCapture) --self->unread_.folder;
    if (--self->pending_ == 0) self->idle_.notify_all();
}

void CaptureIngest::reportFailure(const std::string& filename, bool photoKept) const {
    const std::string line = ingestFailureLine(filename);
    if (services_.systemLog) services_.systemLog(line);
    else ::syslog(LOG_NOTICE, "%s", line.c_str());
    if (!services_.callPage) return;
    bj::object failure{{"filename", filename}};
    // Said only when the decoder gave words: the page has its own for the rest.
    if (auto why = reasons_.find(filename); why != reasons_.end() && !why->second.empty())
        failure["reason"] = json::sanitizeUtf8(why->second);
    // The page says the file's new state could not be read and its photo stays.
    if (photoKept) failure["photoKept"] = true;
    platform::mainqueue::post([call = services_.callPage, failure = std::move(failure)] {
        call("_tetherIngestFailed", bj::array{failure});
    });
}

std::optional<library::ProbeVolume> CaptureIngest::shareOf(const std::string& path) {
    library::ProbeVolume volume = captureFolderProbe().volumeOf(path);
    if (!volume.mayStall) return std::nullopt;
    return volume;
}

bool CaptureIngest::readHeld(const std::string& path) {
    auto it = heldReads_.find(path);
    if (it == heldReads_.end()) return false;
    if (!it->second->load()) return true;
    heldReads_.erase(it);  // its disk answered since: read afresh
    return false;
}

bool CaptureIngest::withinBound(const std::string& path, const std::optional<library::ProbeVolume>& share,
                                std::function<void(std::string&, std::string&)> look, std::string& a,
                                std::string& b) {
    if (!share) {
        look(a, b);
        return true;
    }
    struct Look {
        std::mutex m;
        bool ended = false;
        std::string a, b;
    };
    auto found = std::make_shared<Look>();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    const bool inTime = captureFolderProbe().runWhileAnswering(path, *share, [found, ended, look = std::move(look)] {
        std::string x, y;
        look(x, y);
        std::lock_guard lk(found->m);
        found->ended = true;
        ended->store(true);
        found->a = std::move(x), found->b = std::move(y);
    });
    std::lock_guard lk(found->m);
    if (!inTime && !found->ended) {
        heldReads_[path] = ended;
        return false;
    }
    a = std::move(found->a), b = std::move(found->b);
    return true;
}

IngestResult CaptureIngest::prepareWithinBound(const std::string& path, const library::ProbeVolume& share,
                                               const std::optional<PhotoRecord>& record,
                                               const std::vector<PhotoRecord>& copies) {
    // Shared with the read's thread, which outlives this call when its disk
    // stops: it owns all it uses, and what it makes once given up goes.
    struct Read {
        std::mutex m;
        bool ended = false, givenUp = false;
        IngestResult result{IngestOutcome::failed, {}, nullptr};
    };
    auto read = std::make_shared<Read>();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    const bool inTime = captureFolderProbe().runWhileAnswering(
        path, share, [read, ended, services = services_, path, record, copies] {
            IngestResult made{IngestOutcome::failed, {}, nullptr};
            try {
                made = prepareCaptureRecord(services, path, false, record ? &*record : nullptr, copies);
            } catch (...) {
                made = {IngestOutcome::failed, {}, nullptr};
            }
            std::lock_guard lk(read->m);
            read->ended = true;
            ended->store(true);
            if (!read->givenUp) {
                read->result = std::move(made);
                return;
            }
            // Nobody takes this late result: its thumbnails are no photo's.
            std::error_code ec;
            if (made.outcome == IngestOutcome::added) fs::remove(recordText(made.record, "thumbnail"), ec);
            for (const auto& c : made.copies) fs::remove(c.thumbnail, ec);
        });
    std::lock_guard lk(read->m);
    if (!inTime && !read->ended) {
        read->givenUp = true;
        heldReads_[path] = ended;
        return {IngestOutcome::unanswered, {}, nullptr};
    }
    return std::move(read->result);
}

void CaptureIngest::submit(std::string path, bool session, std::function<void(IngestOutcome)> done,
                           bool reportFailure) {
    const Kind kind = session ? Kind::sessionCapture : Kind::folderCapture;
    queue_.async([this, job = std::make_shared<QueuedJob>(*this, kind), stopping = stopping_, path = std::move(path), session, done = std::move(done), reportFailure] {
        if (stopping->load()) return;
        const std::string filename = fs::path(path).filename().string();
        // A watched file on a disk that may stop answering is read within
        // the probe's bound: one that stops as it is read is given up, still
        // owed, and the captures behind it go on.
        const std::optional<library::ProbeVolume> share = session ? std::nullopt : shareOf(path);
        if (share && readHeld(path)) {
            if (done) done(IngestOutcome::unanswered);
            return;
        }
        // The file as it is now: an outcome of this state (from the other
        // source) is this file's outcome.
        std::string key, real;
        if (!withinBound(path, share, [path](std::string& k, std::string& r) {
                k = takenKey(path, library::identityOf(path));
                r = realPathOf(path);
            }, key, real)) {
            if (done) done(IngestOutcome::unanswered);
            return;
        }
        if (auto h = handled_.find(key); h != handled_.end()) {
            // A failure the other source left unreported is said now, once.
            if (!h->second.added && !h->second.reported && reportFailure) {
                h->second.reported = true;
                sayFailure(path);
            }
            // The watched folder asking about a state whose failure it has
            // not heard of: the ingest read the file again after it changed,
            // past the state the watch had noted. It hears the failure, notes
            // this state and waits for the next change (or reports it).
            if (!h->second.added && !h->second.reported && !reportFailure) {
                if (done) done(IngestOutcome::failed);
                return;
            }
            if (done) done(IngestOutcome::taken);
            return;
        }
        // A watched file that already is a photo (taken in earlier in this
        // run, or a capture of an earlier run that changed meanwhile) is
        // read again into that photo.
        std::optional<PhotoRecord> record;
        std::vector<PhotoRecord> copies;
        const std::optional<Photo> photo = session ? std::nullopt : photoOfFile(real, path, record, copies);
        engine::ImageProcessor& engine = services_.engine ? *services_.engine : engine::ImageProcessor::shared();
        std::optional<EarlierState> earlier;
        if (photo) {
            // What an earlier state still owes its photo (its own analysis,
            // its thumbnail made again) lands first; this read replaces it.
            analysisQueue_.sync([] {});
            earlier = EarlierState::forget(engine, path);
        }
        // Every capture ends with an outcome: whatever throws on the way is
        // a capture that gave no record.
        IngestResult result{IngestOutcome::failed, {}, nullptr};
        if (!share) {
            try {
                result = prepareCaptureRecord(services_, path, session, record ? &*record : nullptr, copies);
            } catch (...) {
                result = {IngestOutcome::failed, {}, nullptr};
            }
        } else {
            result = prepareWithinBound(path, *share, record, copies);
        }
        if (earlier && result.outcome != IngestOutcome::added) earlier->restore(engine, path);
        // A render of the photo made while its new state was read (the
        // refresh of a turn made meanwhile) measured the file itself, not
        // with the analysis this read keeps: the previews it left go, and
        // so does its thumbnail (its gate sees the clear).
        if (earlier && result.outcome == IngestOutcome::added) engine.clearPreviewCache();
        if (result.outcome == IngestOutcome::failed || result.outcome == IngestOutcome::refused)
            reasons_[filename] = result.reason;
        // Kept for the state the outcome was read from: a capture still
        // being written may have changed since the look above, and that
        // earlier state is no file any more.
        const std::string readKey = result.read ? takenKey(path, result.read) : key;
        switch (result.outcome) {
            case IngestOutcome::added: {
                handled_[readKey] = {true, false};
                // A failure said of this file before it was whole is untrue
                // now: the page takes its line back as the photo arrives.
                const bool withdraw = failureSaid_.erase(real) > 0;
                if (photo) {
                    readAgainInto(*photo, std::move(result), withdraw, filename);
                    break;
                }
                photos_[real] = {recordText(result.record, "id"), recordText(result.record, "thumbnail")};
                platform::mainqueue::post([svc = services_, record = std::move(result.record), withdraw, filename] {
                    // A photo of this file made meanwhile (an import) stays
                    // the file's one photo: this record and its thumbnail go.
                    if (svc.deliver && !svc.deliver(record)) {
                        std::error_code ec;
                        fs::remove(recordText(record, "thumbnail"), ec);
                        return;
                    }
                    if (!svc.callPage) return;
                    svc.callPage("_tetherNewPhoto", bj::array{record});
                    if (withdraw) svc.callPage("_tetherIngestFailedWithdrawn", bj::array{bj::object{{"filename", filename}}});
                });
                // Queued before this capture counts as returned, so waiting
                // for idle waits for its analysis too.
                if (result.pending) followUp(std::move(result.pending));
                break;
            }
            case IngestOutcome::refused: this->reportFailure(filename); break;
            case IngestOutcome::failed:
                // Keyed by the file as it was read: once it changes (a capture
                // still being written) it is a new file and is tried again.
                handled_[readKey] = {false, reportFailure};
                if (reportFailure) sayFailure(path);
                break;
            case IngestOutcome::absent:
            case IngestOutcome::taken:
            case IngestOutcome::unanswered: break;
        }
        if (done) done(result.outcome);
    });
}

void CaptureIngest::readAgainInto(const Photo& photo, IngestResult result, bool withdraw,
                                  const std::string& filename) {
    // The thumbnails of the new state take the place of the photo's and its
    // copies', under their names (the page shows them by those names). They
    // go first and the records follow: each record keeps the state of the
    // file it was read from, so a quit or a kill between the two leaves a
    // record that differs from its file, which the next watch of the folder
    // reads again, and never a record that says it is of a state its
    // thumbnail is not. Each is put in place only while its record still
    // looks as it was read (a crop made meanwhile has its own thumbnail).
    std::function<void()> hold;
    {
        std::lock_guard lk(mu_);
        hold = beforeReadAgainPlaced_;
    }
    if (hold) hold();
    struct Placed {
        std::string id, thumbnail;
    };
    std::vector<Placed> placed{{photo.id, photo.thumbnail}};
    putThumbnailFor(services_, photo.id, result.look, recordText(result.record, "thumbnail"), photo.thumbnail);
    for (const auto& c : result.copies) {
        const auto target = library::thumbnailPathFor(c.id);
        if (!target) {
            std::error_code ec;
            fs::remove(c.thumbnail, ec);
            continue;
        }
        putThumbnailFor(services_, c.id, c.look, c.thumbnail, target->string());
        placed.push_back({c.id, target->string()});
    }
    if (result.pending) {
        result.pending->id = photo.id;
        result.pending->thumbnail = photo.thumbnail;
        for (auto& c : result.pending->copies)
            if (auto target = library::thumbnailPathFor(c.id)) c.thumbnail = target->string();
    }
    const bj::object facts = fileFacts(result.record);
    platform::mainqueue::post([svc = services_, placed = std::move(placed), facts, withdraw, filename] {
        bool any = false;
        for (const auto& p : placed) {
            bj::object mine = facts;
            mine["thumbnail"] = p.thumbnail;
            if (svc.updateRecord && !svc.updateRecord(p.id, mine)) {
                // Deleted meanwhile: the thumbnail written again belongs to no photo.
                std::error_code ec;
                fs::remove(p.thumbnail, ec);
                continue;
            }
            any = true;
            if (svc.callPage) svc.callPage("_orvThumbRegenerated", bj::array{bj::string(p.id)});
        }
        if (any && withdraw && svc.callPage)
            svc.callPage("_tetherIngestFailedWithdrawn", bj::array{bj::object{{"filename", filename}}});
    });
    if (result.pending) followUp(std::move(result.pending));
}

std::optional<CaptureIngest::Photo> CaptureIngest::photoOfFile(const std::string& real, const std::string& path,
                                                               std::optional<PhotoRecord>& record,
                                                               std::vector<PhotoRecord>& copies) {
    std::vector<PhotoRecord> all;
    if (services_.photosOf) all = services_.photosOf(path);
    else if (auto one = services_.photoOf ? services_.photoOf(path) : std::nullopt) all.push_back(std::move(*one));
    // Only a capture's record says which state of the file it was read
    // from; a photo imported from the folder is no capture to read again.
    std::vector<PhotoRecord> captures;
    for (auto& r : all)
        if (captureStateOf(r)) captures.push_back(std::move(r));
    const auto takeRest = [&](const std::string& id) {
        for (auto& r : captures)
            if (recordText(r, "id") == id) record = std::move(r);
            else copies.push_back(std::move(r));
    };
    if (auto known = photos_.find(real); known != photos_.end()) {
        const bool inCatalog = std::any_of(captures.begin(), captures.end(),
                                           [&](const PhotoRecord& r) { return recordText(r, "id") == known->second.id; });
        // Not yet in the catalog (its hand-off still on its way): the
        // ingest's own look, which is all the photo has yet.
        if (inCatalog || captures.empty()) {
            if (inCatalog) takeRest(known->second.id);
            return known->second;
        }
        photos_.erase(known);  // deleted since: its copies are the file's photos now
    }
    if (captures.empty()) return std::nullopt;
    const std::string recordId = recordText(captures.front(), "id");
    const auto thumbnail = library::thumbnailPathFor(recordId);
    if (!thumbnail) return std::nullopt;
    takeRest(recordId);
    return photos_[real] = Photo{recordId, thumbnail->string()};
}

void CaptureIngest::followUp(std::shared_ptr<PendingAnalysis> pending) {
    analysisQueue_.async([this, job = std::make_shared<QueuedJob>(*this), stopping = stopping_, pending = std::move(pending)] {
        if (stopping->load()) return;
        if (services_.beforeOwnAnalysis) services_.beforeOwnAnalysis();
        std::optional<std::string> text;
        try {
            text = completeCaptureAnalysis(services_, *pending);
        } catch (...) {
            // The photo keeps its first thumbnail; the engine measures its
            // analysis when it is next shown.
        }
        if (!text) return;
        // After the record's own hand-off on the same main context, so the
        // record is there to keep it.
        struct Follows {
            std::string id, thumbnail;
            bool rewritten;
        };
        std::vector<Follows> records{{pending->id, pending->thumbnail, pending->thumbnailFollows}};
        for (const auto& c : pending->copies) records.push_back({c.id, c.thumbnail, c.thumbnailFollows});
        platform::mainqueue::post([svc = services_, records = std::move(records), text = *text,
                                   state = pending->fileState] {
            bj::object facts{{"densityAnalysis", text}};
            if (!state.empty()) facts["fileState"] = state;
            for (const auto& r : records) {
                if (svc.updateRecord && !svc.updateRecord(r.id, facts)) {
                    // Deleted meanwhile: the thumbnail written again belongs to no photo.
                    std::error_code ec;
                    if (r.rewritten) fs::remove(r.thumbnail, ec);
                    continue;
                }
                if (r.rewritten && svc.callPage) svc.callPage("_orvThumbRegenerated", bj::array{bj::string(r.id)});
            }
        });
    });
}

void CaptureIngest::reportFailedFile(const std::string& path) {
    queue_.async([this, job = std::make_shared<QueuedJob>(*this), path] {
        auto& h = handled_[takenKey(path, library::identityOf(path))];
        if (h.added || h.reported) return;
        h.reported = true;
        sayFailure(path);
    });
}

void CaptureIngest::sayFailure(const std::string& path) {
    const std::string real = realPathOf(path);
    failureSaid_.insert(real);
    reportFailure(fs::path(path).filename().string(), photos_.contains(real));
}

void CaptureIngest::setBeforeReadAgainPlaced(std::function<void()> hold) {
    std::lock_guard lk(mu_);
    beforeReadAgainPlaced_ = std::move(hold);
}

void CaptureIngest::waitIdle() {
    std::unique_lock lk(mu_);
    idle_.wait(lk, [&] { return pending_ == 0; });
}

int CaptureIngest::pending() {
    std::lock_guard lk(mu_);
    return pending_;
}

CaptureIngest::Unread CaptureIngest::unread() {
    std::lock_guard lk(mu_);
    return unread_;
}

bool CaptureIngest::finish(std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    const bool idle = idle_.wait_for(lk, limit, [&] { return pending_ == 0; });
    stopping_->store(true);
    return idle;
}

}  // namespace orv::tether
