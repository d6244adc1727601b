#include "library/import/Importer.h"

#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "imaging/Image.h"
#include "imaging/codec/Metadata.h"
#include "library/CanonicalText.h"
#include "library/classify/Classifier.h"
#include "library/import/FileFacts.h"
#include "library/import/ImageFiles.h"
#include "library/thumbnails/FirstThumbnail.h"
#include "library/thumbnails/ThumbnailFiles.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/jsonread.h"
#include "platform/queues.h"
#include "platform/unicode.h"

namespace orv::library {

namespace fs = std::filesystem;
namespace bj = boost::json;

namespace {

constexpr const char* kJournalPrefix = "import-";
constexpr const char* kJournalSuffix = ".pendiente.json";

using DuplicateIndex = std::unordered_map<std::string, std::string>;

std::string dupKey(std::string_view filename) { return CatalogStore::nameKey(filename); }

DuplicateIndex buildDuplicateIndex(const CatalogSnapshot& snapshot) {
    DuplicateIndex index;
    for (const auto& rec : snapshot) {
        auto name = textOf(*rec, "filename");
        auto id = textOf(*rec, "id");
        if (!name || !id) continue;
        index[dupKey(*name)] = std::string(*id);
    }
    return index;
}

bool readable(const std::string& path) { return !path.empty() && ::access(path.c_str(), R_OK) == 0; }

enum class Access : unsigned char { readable, unreadable, unanswered };

// Whether each path can be read, asked through the probe: a path on a
// volume that does not answer within the probe's bound is `unanswered`, not
// unreadable, and its question holds nobody beyond that bound.
struct PathAccess {
    std::vector<Access> access;
    std::vector<ProbeVolume> volumes;  // where each readable path lies, as the probe found it
};
PathAccess accessWithinBound(const OriginalsProbe& probe, const std::vector<std::string>& paths) {
    PathAccess result{std::vector<Access>(paths.size(), Access::unreadable), std::vector<ProbeVolume>(paths.size())};
    std::vector<Access>& out = result.access;
    std::vector<std::size_t> asked;
    std::vector<std::string_view> views;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (paths[i].empty()) continue;
        if (paths[i].front() != '/') {  // not a page's path: as it stands, here
            if (readable(paths[i])) out[i] = Access::readable;
            continue;
        }
        asked.push_back(i);
        views.push_back(paths[i]);
    }
    if (views.empty()) return result;
    const ProbeAnswer found = probe.check(views);
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> byVolume;
    for (std::size_t k = 0; k < asked.size(); ++k) {
        const OriginalState& st = found.states[k];
        if (st.answer == OriginalState::Answer::unanswered) out[asked[k]] = Access::unanswered;
        else if (st.answer == OriginalState::Answer::present) byVolume[st.volume].push_back(asked[k]);
    }
    for (const auto& [volume, which] : byVolume) {
        auto names = std::make_shared<std::vector<std::string>>();
        for (std::size_t i : which) names->push_back(paths[i]);
        auto can = std::make_shared<std::vector<char>>(which.size(), 0);
        const bool answered = probe.runWhileAnswering((*names)[0], found.volumes[volume], [names, can] {
            for (std::size_t k = 0; k < names->size(); ++k) (*can)[k] = readable((*names)[k]) ? 1 : 0;
        });
        for (std::size_t k = 0; k < which.size(); ++k) {
            out[which[k]] = !answered ? Access::unanswered : (*can)[k] ? Access::readable : Access::unreadable;
            result.volumes[which[k]] = found.volumes[volume];
        }
    }
    return result;
}

// Removes the thumbnail of every id that has no record in `store`.
void removeOrphanThumbnails(const CatalogStore& store, const std::vector<std::string>& ids) {
    for (const auto& id : ids) {
        if (store.find(id)) continue;
        if (auto thumb = thumbnailPathFor(id)) {
            std::error_code ec;
            fs::remove(*thumb, ec);
        }
    }
}

// Items made on worker threads in a bounded window and taken strictly in
// order: a worker makes any item of the window (at most twice as many as
// there are workers ahead of the last one taken), the taker waits for each
// in turn.
template <class Item>
class OrderedWindow {
public:
    OrderedWindow(std::size_t n, std::size_t workers)
        : n_(n), workers_(workers), window_(std::max<std::size_t>(2 * workers, 1)), slots_(n) {
        pool_.reserve(workers);
    }
    ~OrderedWindow() { stop(); }
    OrderedWindow(const OrderedWindow&) = delete;
    OrderedWindow& operator=(const OrderedWindow&) = delete;

    // Starts the workers; the error instead when the system had no thread to
    // give (the caller stops the ones started).
    std::exception_ptr start(const std::function<std::thread(std::function<void()>)>& startThread,
                             std::function<Item(std::size_t)> make) {
        make_ = std::move(make);
        for (std::size_t w = 0; w < workers_; ++w) {
            try {
                pool_.push_back(startThread([this] { work(); }));
            } catch (...) {
                return std::current_exception();
            }
        }
        return nullptr;
    }

    // Item i, once made; the window moves on past it.
    Item take(std::size_t i) {
        Item item;
        {
            std::unique_lock lk(m_);
            ready_.wait(lk, [&] { return slots_[i].has_value(); });
            item = std::move(*slots_[i]);
            slots_[i].reset();
            taken_ = i + 1;
        }
        space_.notify_all();
        return item;
    }

    // No further item is started; the workers are joined.
    void stop() {
        {
            std::lock_guard lk(m_);
            abandon_ = true;
        }
        space_.notify_all();
        for (auto& t : pool_) t.join();
        pool_.clear();
    }

private:
    void work() {
        for (;;) {
            std::size_t i;
            {
                std::unique_lock lk(m_);
                space_.wait(lk, [&] { return abandon_ || next_ >= n_ || next_ < taken_ + window_; });
                if (abandon_ || next_ >= n_) return;
                i = next_++;
            }
            Item item = make_(i);
            {
                std::lock_guard lk(m_);
                slots_[i] = std::move(item);
            }
            ready_.notify_all();
        }
    }

    const std::size_t n_, workers_, window_;
    std::function<Item(std::size_t)> make_;
    std::vector<std::optional<Item>> slots_;
    std::mutex m_;
    std::condition_variable ready_, space_;
    std::size_t next_ = 0, taken_ = 0;
    bool abandon_ = false;  // the taker stopped: make no further item
    std::vector<std::thread> pool_;
};

// The ids an import is about to give its thumbnails, written before the first
// thumbnail so a crash can be cleaned up after. Removed once the catalog
// holding them is on disk.
class Journal {
public:
    explicit Journal(const std::vector<std::string>& ids) : ids_(ids) {
        if (ids.empty()) return;
        bj::array a;
        a.reserve(ids.size());
        for (const auto& id : ids) a.emplace_back(id);
        file_ = thumbnailDir() / (std::string(kJournalPrefix) + platform::newUuid() + kJournalSuffix);
        if (auto text = json::write(a); !text || !platform::writeFileAtomic(file_, *text)) file_.clear();
    }
    void close() {
        std::error_code ec;
        if (!file_.empty()) fs::remove(file_, ec);
        file_.clear();
    }
    // The import ends here: what it made for records not in `store` goes.
    void discard(const CatalogStore& store) {
        removeOrphanThumbnails(store, ids_);
        close();
    }

private:
    std::vector<std::string> ids_;
    fs::path file_;
};

}  // namespace

struct Importer::Prepared {
    // unanswered: the file's disk stopped answering while it was read.
    enum class Kind { record, duplicate, failed, refused, unanswered } kind = Kind::failed;
    PhotoRecord record;
    std::string filename;
    std::string existingId;
    std::string motivo;
};

Importer::Importer(Catalog& catalog, engine::ImageProcessor& engine, ImporterOptions options)
    : catalog_(catalog), engine_(engine), opt_(std::move(options)) {
    if (opt_.threads == 0) opt_.threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    if (opt_.saveEvery == 0) opt_.saveEvery = kGuardarCada;
    if (!opt_.startThread) opt_.startThread = [](std::function<void()> fn) { return std::thread(std::move(fn)); };
}

void Importer::log(const std::string& line) const {
    if (opt_.systemLog) opt_.systemLog(line);
    else ::syslog(LOG_NOTICE, "%s", line.c_str());
}

std::vector<std::string> Importer::lastImportIds() const {
    std::lock_guard lk(idsMu_);
    return lastImportIds_;
}

Importer::Prepared Importer::prepare(const std::string& path, const std::string& id, const ProbeVolume& volume,
                                     const ImportRequest& request, const DuplicateIndex* duplicates) const {
    if (duplicates && !request.force) {
        if (auto it = duplicates->find(dupKey(lastComponent(path))); it != duplicates->end()) {
            Prepared p;
            p.filename = lastComponent(path);
            p.kind = Prepared::Kind::duplicate;
            p.existingId = it->second;
            return p;
        }
    }
    if (!volume.mayStall) return prepareFile(engine_, path, id, request.modo);

    // On a volume that may stall the file is read while the probe still
    // finds it. A read given up ends when the disk answers, on a thread of
    // its own: whichever of the two comes second settles it, so the file is
    // either this import's (it ended in time after all) or leaves nothing.
    struct Late {
        std::mutex m;
        std::optional<Prepared> made;
        bool givenUp = false;
    };
    auto late = std::make_shared<Late>();
    (void)catalog_.originalsProbe().runWhileAnswering(
        path, volume, [late, engine = &engine_, path, id, modo = request.modo] {
            Prepared p;
            try {
                p = prepareFile(*engine, path, id, modo);
            } catch (...) {  // on a thread of its own: nothing may escape
                p = Prepared{};
                p.filename = lastComponent(path);
            }
            std::lock_guard lk(late->m);
            if (!late->givenUp) {
                late->made = std::move(p);
                return;
            }
            if (p.kind == Prepared::Kind::record)
                if (auto thumb = textOf(p.record, "thumbnail")) deleteOwnedThumbnail(*thumb);
        });
    std::lock_guard lk(late->m);
    if (late->made) return std::move(*late->made);
    late->givenUp = true;
    Prepared p;
    p.filename = lastComponent(path);
    p.kind = Prepared::Kind::unanswered;
    return p;
}

Importer::Prepared Importer::prepareFile(engine::ImageProcessor& engine, const std::string& path,
                                         const std::string& id, const std::string& modo) {
    Prepared p;
    p.filename = lastComponent(path);
    const std::string ext = lowerExtension(path);
    const bool isRaw = isRawExtension(ext);

    // A record keeps its path as JSON text; a name that is not UTF-8 would be
    // stored altered and never found again.
    if (!json::isValidUtf8(path)) {
        p.kind = Prepared::Kind::refused;
        p.motivo = "el nombre del archivo o de su carpeta no es texto UTF-8 válido";
        return p;
    }

    auto source = decodeThumbSource(path);
    Clasificacion c;
    if (modo == "pos") c = {false, false};
    else if (modo == "auto") c = isRaw ? Clasificacion{true, false}
                                     : source ? clasificarImagen(source->linear)
                                              : Clasificacion{false, true};
    else c = {true, false};

    // Read before a thumbnail is written: a file whose metadata the disk
    // cannot give is not imported, as one whose pixels it cannot give.
    std::optional<std::string> captureDate;
    if (source && !(captureDate = captureDateOf(path))) {
        p.kind = Prepared::Kind::failed;
        p.motivo = "no se pudo leer";
        return p;
    }
    // A picture larger than the program opens is said so, not as unreadable.
    if (!source) {
        if (auto size = imaging::nativeSize(path);
            size && std::int64_t(size->width) * size->height > imaging::kMaxPixels) {
            p.kind = Prepared::Kind::refused;
            p.motivo = "la imagen es demasiado grande: " + std::to_string(size->width) + " × " +
                       std::to_string(size->height) + " píxeles, más de los " +
                       std::to_string(imaging::kMaxPixels / 1'000'000) + " millones que se abren";
            return p;
        }
    }
    std::optional<std::string> thumb;
    if (source) thumb = generateThumbnailFrom(engine, *source, path, id, "generic", c.esNeg);
    if (!thumb) {
        p.kind = Prepared::Kind::failed;
        return p;
    }

    PhotoRecord& r = p.record;
    r["id"] = id;
    r["path"] = path;
    r["thumbnail"] = *thumb;
    r["filename"] = p.filename;
    r["extension"] = ext;
    r["isRaw"] = isRaw;
    r["width"] = source->width;
    r["height"] = source->height;
    r["tags"] = bj::array();
    r["filmStock"] = "generic";
    r["isNegative"] = c.esNeg;
    r["dudosa"] = c.dudosa;
    r["rating"] = 0;
    r["notes"] = "";
    r["roll"] = parentFolderName(path);
    r["dateAdded"] = platform::isoTimestampUTC(std::time(nullptr));
    r["captureDate"] = *captureDate;
    r["thumbV"] = 3;
    p.kind = Prepared::Kind::record;
    return p;
}

// One import from its first step to its reply.
struct Importer::Run {
    const ImportRequest& request;
    const ImportEvents& events;
    std::optional<DuplicateIndex> duplicates;
    std::vector<std::string> ids;  // one per path, given before any file is read
    std::vector<ProbeVolume> volumes;  // one per path: where the access check found it
    std::optional<Journal> journal;
    std::vector<PhotoRecord> fresh;  // committed, in path order
    bj::array duplicateEntries, failed, refused, unanswered;
    // Records that do not make a file a duplicate when it is committed: the
    // import's own, and for an import that skips the name rule those of its
    // paths that were there when it began.
    std::unordered_set<std::string> notClashing;
};

void Importer::importFiles(const ImportRequest& request, const ImportEvents& events) {
    Run run{request, events};
    if (!gather(run)) return;
    if (!admitAndCommitInOrder(run)) return;
    if (request.modo == "auto") applyRollRuleToImport(run);
    reply(run);
}

// Nothing is imported unless every path can be read; then the duplicate
// index, once, from the catalog as it is now, and the journal of the ids.
bool Importer::gather(Run& run) const {
    const auto& paths = run.request.paths;
    PathAccess asked = accessWithinBound(catalog_.originalsProbe(), paths);
    const std::vector<Access>& access = asked.access;
    std::vector<std::string> unreadable, silent = run.request.unanswered;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (access[i] == Access::unanswered) silent.push_back(paths[i]);
        else if (access[i] == Access::unreadable) unreadable.push_back(paths[i]);
    }
    if (!silent.empty()) {
        const int total = int(paths.size() + run.request.unanswered.size());
        log("IMPORT: el disco de " + std::to_string(silent.size()) + " de " + std::to_string(total) +
            " rutas no responde; no se importa nada");
        if (run.request.sinRespuesta) run.request.sinRespuesta();
        if (run.events.reply) run.events.reply(unansweredReply(int(silent.size()), total, dondeDe(silent)));
        return false;
    }
    if (!unreadable.empty()) {
        if (run.events.reply)
            run.events.reply(accessRefusedReply(int(unreadable.size()), int(paths.size()), dondeDe(unreadable)));
        return false;
    }
    const bool byName = !run.request.force && !run.request.porRuta;
    const CatalogSnapshot atStart = catalog_.store().snapshot();
    if (byName) {
        run.duplicates = buildDuplicateIndex(atStart);
    } else {
        std::unordered_set<std::string> mine;
        for (const auto& p : paths) mine.insert(canonicalKey(p));
        for (const auto& rec : atStart) {
            auto path = textOf(*rec, "path");
            auto id = textOf(*rec, "id");
            if (path && id && mine.count(canonicalKey(*path))) run.notClashing.emplace(*id);
        }
    }
    run.volumes = std::move(asked.volumes);
    run.ids.resize(paths.size());
    for (auto& id : run.ids) id = platform::newUuid();
    run.notClashing.insert(run.ids.begin(), run.ids.end());
    run.journal.emplace(run.ids);
    return true;
}

// The files in a bounded window: workers admit and prepare any file of the
// window, the calling thread commits them strictly in path order and reports
// progress. False when the import stopped because the program quits.
bool Importer::admitAndCommitInOrder(Run& run) {
    const auto& paths = run.request.paths;
    const std::size_t n = paths.size();
    OrderedWindow<Prepared> window(n, std::min(opt_.threads, n));
    if (std::exception_ptr noThread = window.start(opt_.startThread, [&](std::size_t i) {
            try {
                return prepare(paths[i], run.ids[i], run.volumes[i], run.request,
                               run.duplicates ? &*run.duplicates : nullptr);
            } catch (...) {  // a worker thread must never let one escape
                Prepared p;
                p.filename = lastComponent(paths[i]);
                return p;
            }
        })) {
        window.stop();
        run.journal->discard(catalog_.store());
        std::rethrow_exception(noThread);
    }

    CatalogStore::Clash clash;
    clash.by = run.request.force || run.request.porRuta ? CatalogStore::Clash::By::path : CatalogStore::Clash::By::name;
    clash.ignored = [&notClashing = run.notClashing](std::string_view id) { return notClashing.count(std::string(id)) > 0; };
    std::size_t sinceSave = 0;
    bool stopped = false;
    for (std::size_t i = 0; i < n; ++i) {
        if ((stopped = platform::stopRequested(run.events.stop))) break;
        Prepared p = window.take(i);
        switch (p.kind) {
            case Prepared::Kind::duplicate:
                run.duplicateEntries.push_back(
                    bj::object{{"path", paths[i]}, {"filename", p.filename}, {"existingId", p.existingId}});
                break;
            case Prepared::Kind::failed:
                run.failed.emplace_back(p.filename);
                log("IMPORT: no se pudo importar " + p.filename + " (" +
                    (p.motivo.empty() ? std::string("miniatura fallida") : p.motivo) + ")");
                break;
            case Prepared::Kind::refused:
                run.refused.push_back(bj::object{{"path", paths[i]}, {"motivo", p.motivo}});
                log("IMPORT: no se importa " + paths[i] + ": " + p.motivo);
                break;
            case Prepared::Kind::unanswered:
                run.unanswered.emplace_back(paths[i]);
                log("IMPORT: no se pudo importar " + p.filename + " (su disco dejó de responder)");
                break;
            case Prepared::Kind::record:
                // Another import (or the ingest) may have made this file's
                // photo since this one began: then it is a duplicate here.
                if (auto existing = catalog_.store().appendUnlessHeld(p.record, clash)) {
                    run.duplicateEntries.push_back(
                        bj::object{{"path", paths[i]}, {"filename", p.filename}, {"existingId", *existing}});
                    if (auto thumb = textOf(p.record, "thumbnail")) deleteOwnedThumbnail(*thumb);
                    break;
                }
                run.fresh.push_back(std::move(p.record));
                if (++sinceSave >= opt_.saveEvery) {
                    catalog_.flushCatalogSave();
                    sinceSave = 0;
                }
                break;
        }
        if (run.events.progress) run.events.progress(int(i) + 1, int(n));
    }
    window.stop();
    if (stopped) {
        // Quitting: the catalog is written whole by the quit; the journal
        // stays for the next start.
        log("IMPORT: interrumpida al salir tras " + std::to_string(run.fresh.size()) + " de " + std::to_string(n) +
            " archivos");
        return false;
    }
    return true;
}

// The roll rule of the automatic mode, carried into the catalog; a file it
// turns into a negative gets its thumbnail made again as one.
void Importer::applyRollRuleToImport(Run& run) {
    auto& fresh = run.fresh;
    std::vector<bool> wasPositive(fresh.size());
    for (std::size_t i = 0; i < fresh.size(); ++i) wasPositive[i] = !json::readBool(fresh[i], "isNegative", false);
    applyRollRule(fresh);
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        const auto& r = fresh[i];
        if (json::readBool(r, "isNegative", false) != true) continue;
        const bool dudosa = json::readBool(r, "dudosa", false);
        catalog_.store().write(*textOf(r, "id"), [dudosa](PhotoRecord& w) {
            w["isNegative"] = true;
            w["dudosa"] = dudosa;
        });
        // Its thumbnail was made as a positive; the grid must show what the
        // record now says. The old picture stays if the new one fails.
        if (wasPositive[i] &&
            !generateThumbnail(engine_, std::string(*textOf(r, "path")), *textOf(r, "id"), "generic", true,
                               ExistingThumb::replace))
            log("IMPORT: la miniatura de " + std::string(textOf(r, "filename").value_or("")) +
                " sigue como positivo");
    }
}

// Counts, the caller's completion, the ids of the last import, the journal
// closed once the catalog on disk holds every new record, the answer, and
// what follows an import.
void Importer::reply(Run& run) {
    const ImportRequest& request = run.request;
    int positivos = 0, dudosas = 0;
    std::vector<std::string> newIds;
    std::set<std::string> rolls;
    std::vector<std::string> newPaths;
    bj::array files;
    for (const auto& r : run.fresh) {
        if (json::readOptBool(r, "isNegative") == std::optional<bool>(false)) ++positivos;
        if (json::readOptBool(r, "dudosa") == std::optional<bool>(true)) ++dudosas;
        newIds.emplace_back(*textOf(r, "id"));
        rolls.emplace(textOf(r, "roll").value_or(""));
        newPaths.emplace_back(*textOf(r, "path"));
        files.push_back(r);
    }
    if (request.alTerminar) request.alTerminar(run.fresh);
    {
        std::lock_guard lk(idsMu_);
        if (request.force && !request.porRuta) lastImportIds_.insert(lastImportIds_.end(), newIds.begin(), newIds.end());
        else lastImportIds_ = newIds;
        catalog_.setLastImportIds(lastImportIds_);
    }

    // A failed write keeps the journal, so the next start removes what never arrived.
    if (catalog_.flushCatalogSave()) run.journal->close();

    bj::object body{{"files", std::move(files)},
                     {"duplicates", std::move(run.duplicateEntries)},
                     {"failed", std::move(run.failed)},
                     {"positivos", positivos},
                     {"dudosas", dudosas}};
    if (!run.refused.empty()) body["rechazados"] = std::move(run.refused);
    if (!run.unanswered.empty()) body["sinRespuesta"] = std::move(run.unanswered);
    if (!request.aviso.empty()) body["aviso"] = request.aviso;
    if (run.events.reply) run.events.reply(json::write(body).value_or("{\"files\":[]}"));

    if (!rolls.empty() && opt_.rollColors) {
        platform::GlobalQueue::shared().submit(
            platform::QoS::utility,
            platform::Job{.name = "colorDeCarretes",
                          .run = [recalc = opt_.rollColors, rolls, done = run.events.rollColorsReady] {
                              recalc->recalcularColorDeCarretes(rolls);
                              if (done) done();
                          },
                          .lane = platform::Lane::background});
    }
    if (!newPaths.empty() && opt_.tagger) opt_.tagger->tagPhotosSequentially(newPaths);
}

void Importer::recoverInterruptedImports() {
    if (!catalog_.holdsDataFolderLock()) return;
    if (!catalog_.catalogLoadedOK()) return;  // an unread catalog cannot say which records exist
    const fs::path dir = thumbnailDir();
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(kJournalPrefix, 0) != 0 || name.size() < std::string_view(kJournalSuffix).size() ||
            name.compare(name.size() - std::string_view(kJournalSuffix).size(), std::string::npos, kJournalSuffix) != 0)
            continue;
        if (auto text = platform::readFile(it->path())) {
            if (auto v = json::parse(*text); v && v->is_array()) {
                std::vector<std::string> ids;
                for (const auto& e : v->get_array())
                    if (e.is_string()) ids.emplace_back(e.get_string());
                removeOrphanThumbnails(catalog_.store(), ids);
            }
        }
        std::error_code rec;
        fs::remove(it->path(), rec);
    }
}

void applyRollRule(std::vector<PhotoRecord>& records) {
    std::unordered_map<std::string, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (json::readBool(records[i], "isRaw", false)) continue;
        auto roll = textOf(records[i], "roll");
        groups[canonicalKey(roll.value_or(""))].push_back(i);
    }
    for (const auto& [roll, members] : groups) {
        if (members.size() < 4) continue;
        std::size_t negatives = 0;
        for (std::size_t i : members)
            if (json::readBool(records[i], "isNegative", false)) ++negatives;
        if (double(negatives) / double(members.size()) < 0.6) continue;
        for (std::size_t i : members) {
            if (json::readBool(records[i], "isNegative", false)) continue;
            records[i]["isNegative"] = true;
            records[i]["dudosa"] = true;
        }
    }
}

std::string unansweredReply(int faltan, int total, const std::string& donde) {
    bj::object o{{"error", "sin_respuesta"}, {"unanswered", true}, {"faltan", faltan}, {"total", total}, {"donde", donde}};
    return json::write(o).value_or("{\"error\":\"sin_respuesta\",\"unanswered\":true}");
}

std::string accessRefusedReply(int faltan, int total, const std::string& donde) {
    bj::object o{{"error", "sin_acceso"}, {"faltan", faltan}, {"total", total}, {"donde", donde}};
    return json::write(o).value_or("{\"error\":\"sin_acceso\"}");
}

}  // namespace orv::library
