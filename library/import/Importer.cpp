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

std::string dupKey(std::string_view filename) { return canonicalKey(platform::toLowerCase(filename)); }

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

// Starts one file worker; the error instead when it cannot be started.
std::exception_ptr startWorker(const ImporterOptions& opt, std::vector<std::thread>& pool, std::function<void()> fn) {
    try {
        pool.push_back(opt.startThread(std::move(fn)));
        return nullptr;
    } catch (...) {
        return std::current_exception();
    }
}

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
    enum class Kind { record, duplicate, failed, refused } kind = Kind::failed;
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

Importer::Prepared Importer::prepare(const std::string& path, const std::string& id, const ImportRequest& request,
                                     const DuplicateIndex* duplicates) const {
    Prepared p;
    p.filename = lastComponent(path);
    const std::string ext = lowerExtension(path);
    const bool isRaw = isRawExtension(ext);

    if (duplicates && !request.force) {
        if (auto it = duplicates->find(dupKey(p.filename)); it != duplicates->end()) {
            p.kind = Prepared::Kind::duplicate;
            p.existingId = it->second;
            return p;
        }
    }
    // A record keeps its path as JSON text; a name that is not UTF-8 would be
    // stored altered and never found again.
    if (!json::isValidUtf8(path)) {
        p.kind = Prepared::Kind::refused;
        p.motivo = "el nombre del archivo o de su carpeta no es texto UTF-8 válido";
        return p;
    }

    auto source = decodeThumbSource(path);
    Clasificacion c;
    if (request.modo == "pos") c = {false, false};
    else if (request.modo == "auto") c = isRaw ? Clasificacion{true, false}
                                     : source ? clasificarImagen(source->linear)
                                              : Clasificacion{false, true};
    else c = {true, false};

    std::optional<std::string> thumb;
    if (source) thumb = generateThumbnailFrom(engine_, *source, path, id, "generic", c.esNeg);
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
    r["captureDate"] = captureDateOf(path);
    r["thumbV"] = 3;
    p.kind = Prepared::Kind::record;
    return p;
}

void Importer::importFiles(const ImportRequest& request, const ImportEvents& events) {
    const auto& paths = request.paths;
    const int total = int(paths.size());

    // 1. Nothing is imported unless every path can be read.
    std::vector<std::string> unreadable;
    for (const auto& p : paths)
        if (!readable(p)) unreadable.push_back(p);
    if (!unreadable.empty()) {
        if (events.reply) events.reply(accessRefusedReply(int(unreadable.size()), total, dondeDe(unreadable)));
        return;
    }

    // 2. The duplicate index, once, from the catalog as it is now.
    std::optional<DuplicateIndex> duplicates;
    if (!request.force && !request.porRuta) duplicates = buildDuplicateIndex(catalog_.store().snapshot());

    std::vector<std::string> ids(paths.size());
    for (auto& id : ids) id = platform::newUuid();
    Journal journal(ids);

    // 3. The files, in a bounded window: workers prepare any file of the
    // window, this thread commits them strictly in order.
    const std::size_t n = paths.size();
    const std::size_t workers = std::min(opt_.threads, n);
    const std::size_t window = std::max<std::size_t>(2 * workers, 1);
    std::vector<std::optional<Prepared>> slots(n);
    std::mutex m;
    std::condition_variable ready, space;
    std::size_t next = 0, committed = 0;
    bool abandon = false;  // the commit loop stopped early: take no further file
    std::vector<std::thread> pool;
    pool.reserve(workers);
    auto stopWorkers = [&] {
        {
            std::lock_guard lk(m);
            abandon = true;
        }
        space.notify_all();
        for (auto& t : pool) t.join();
    };
    std::exception_ptr noThread;  // the system had no thread to give
    for (std::size_t w = 0; w < workers && !noThread; ++w) {
        noThread = startWorker(opt_, pool, [&] {
            for (;;) {
                std::size_t i;
                {
                    std::unique_lock lk(m);
                    space.wait(lk, [&] { return abandon || next >= n || next < committed + window; });
                    if (abandon || next >= n) return;
                    i = next++;
                }
                Prepared p;
                try {
                    p = prepare(paths[i], ids[i], request, duplicates ? &*duplicates : nullptr);
                } catch (...) {  // a worker thread must never let one escape
                    p = Prepared{};
                    p.filename = lastComponent(paths[i]);
                }
                {
                    std::lock_guard lk(m);
                    slots[i] = std::move(p);
                }
                ready.notify_all();
            }
        });
    }
    if (noThread) {
        stopWorkers();
        journal.discard(catalog_.store());
        std::rethrow_exception(noThread);
    }

    std::vector<PhotoRecord> fresh;
    bj::array duplicateEntries, failed, refused;
    std::size_t sinceSave = 0;
    bool stopped = false;
    for (std::size_t i = 0; i < n; ++i) {
        if ((stopped = platform::stopRequested(events.stop))) break;
        Prepared p;
        {
            std::unique_lock lk(m);
            ready.wait(lk, [&] { return slots[i].has_value(); });
            p = std::move(*slots[i]);
            slots[i].reset();
            committed = i + 1;
        }
        space.notify_all();
        switch (p.kind) {
            case Prepared::Kind::duplicate:
                duplicateEntries.push_back(
                    bj::object{{"path", paths[i]}, {"filename", p.filename}, {"existingId", p.existingId}});
                break;
            case Prepared::Kind::failed:
                failed.emplace_back(p.filename);
                log("IMPORT: no se pudo importar " + p.filename + " (miniatura fallida)");
                break;
            case Prepared::Kind::refused:
                refused.push_back(bj::object{{"path", paths[i]}, {"motivo", p.motivo}});
                log("IMPORT: no se importa " + paths[i] + ": " + p.motivo);
                break;
            case Prepared::Kind::record:
                catalog_.store().append(p.record);
                fresh.push_back(std::move(p.record));
                if (++sinceSave >= opt_.saveEvery) {
                    catalog_.flushCatalogSave();
                    sinceSave = 0;
                }
                break;
        }
        if (events.progress) events.progress(int(i) + 1, total);
    }
    stopWorkers();
    if (stopped) {
        // Quitting: the catalog is written whole by the quit; the journal
        // stays for the next start.
        log("IMPORT: interrumpida al salir tras " + std::to_string(fresh.size()) + " de " + std::to_string(n) +
            " archivos");
        return;
    }

    // 4. The roll rule of the automatic mode.
    if (request.modo == "auto") {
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

    // 5–7. Counts, the caller's completion, the ids of the last import.
    int positivos = 0, dudosas = 0;
    std::vector<std::string> newIds;
    std::set<std::string> rolls;
    std::vector<std::string> newPaths;
    bj::array files;
    for (const auto& r : fresh) {
        if (json::readOptBool(r, "isNegative") == std::optional<bool>(false)) ++positivos;
        if (json::readOptBool(r, "dudosa") == std::optional<bool>(true)) ++dudosas;
        newIds.emplace_back(*textOf(r, "id"));
        rolls.emplace(textOf(r, "roll").value_or(""));
        newPaths.emplace_back(*textOf(r, "path"));
        files.push_back(r);
    }
    if (request.alTerminar) request.alTerminar(fresh);
    {
        std::lock_guard lk(idsMu_);
        if (request.force && !request.porRuta) lastImportIds_.insert(lastImportIds_.end(), newIds.begin(), newIds.end());
        else lastImportIds_ = newIds;
        catalog_.setLastImportIds(lastImportIds_);
    }

    // 8. Once the catalog on disk holds every new record the journal can go;
    // a failed write keeps it, so the next start removes what never arrived.
    if (catalog_.flushCatalogSave()) journal.close();

    // 9. The answer.
    bj::object reply{{"files", std::move(files)},
                     {"duplicates", std::move(duplicateEntries)},
                     {"failed", std::move(failed)},
                     {"positivos", positivos},
                     {"dudosas", dudosas}};
    if (!refused.empty()) reply["rechazados"] = std::move(refused);
    if (!request.aviso.empty()) reply["aviso"] = request.aviso;
    if (events.reply) events.reply(json::write(reply).value_or("{\"files\":[]}"));

    // 10–11. What follows an import.
    if (!rolls.empty() && opt_.rollColors) {
        platform::GlobalQueue::shared().submit(
            platform::QoS::utility,
            platform::Job{.name = "colorDeCarretes",
                          .run = [recalc = opt_.rollColors, rolls, done = events.rollColorsReady] {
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

std::string accessRefusedReply(int faltan, int total, const std::string& donde) {
    bj::object o{{"error", "sin_acceso"}, {"faltan", faltan}, {"total", total}, {"donde", donde}};
    return json::write(o).value_or("{\"error\":\"sin_acceso\"}");
}

}  // namespace orv::library
