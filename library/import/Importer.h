#pragma once
// library/import — bringing image files into the catalog. One import checks
// that every path can be read (else nothing is imported and the answer says
// where the unreadable files live), skips files whose name is already in the
// catalog (unless forced), and for every other file decodes it once at
// thumbnail size, decides negative or positive, writes its first thumbnail,
// reads its size and capture date and appends its record. Files are worked on
// by several threads at once in a bounded window, while records are committed
// and progress is reported strictly in the order the paths were given. After
// the last file the roll rule of the automatic mode evens out each roll (a
// file it turns into a negative gets its thumbnail remade as a converted
// negative), and the roll colours and tagging of the new photos are started.
// Decodes are admitted against the thumbnail memory budget, so the files in
// flight are bounded by the memory they hold, not only by their number.
//
// One file is one photo whatever runs at once: each record is appended only
// if no photo of its name (forced and by-path imports: of its path, made
// since the import began) is there by then, in one step with the look, so
// of two imports of one file (or an import and the ingest) the later one
// lists it among its duplicates.
//
// A disk that does not answer: every path is first asked through the
// catalog's originals probe within its bound, and nothing is imported when
// some do not answer; a file whose disk stops while it is read is given up
// within the bound and listed under `sinRespuesta`, its late end leaving
// nothing behind.
//
// Crash safety: the catalog is written every kGuardarCada committed files, and
// the ids of an import's thumbnails are journalled before any is written, so
// the next start removes thumbnails whose records never reached the disk.
//
// May call: the catalog, classify/, thumbnails/, imaging/ (metadata).
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/json.hpp>

#include "library/Catalog.h"
#include "library/PhotoRecord.h"
#include "platform/queues.h"

namespace orv::engine { class ImageProcessor; }

namespace orv::library {

// Files committed between two catalog writes during an import.
inline constexpr std::size_t kGuardarCada = 50;

// What follows an import and lands later: the pooled roll colours and the
// image tagging. The defaults do nothing.
class RollColorRecalc {
public:
    virtual ~RollColorRecalc() = default;
    virtual void recalcularColorDeCarretes(const std::set<std::string>& rolls) { (void)rolls; }
};
class PhotoTagger {
public:
    virtual ~PhotoTagger() = default;
    virtual void tagPhotosSequentially(const std::vector<std::string>& paths) { (void)paths; }
};

struct ImportRequest {
    std::vector<std::string> paths;
    bool force = false;
    std::string modo = "auto";
    bool porRuta = false;
    // Called once with the new records after the last file, before the reply.
    std::function<void(const std::vector<PhotoRecord>&)> alTerminar;
    // A note for the reply (a folder walk that stopped at its cap).
    std::string aviso;
    // Called before the reply when nothing was imported because the disk of
    // some paths did not answer (the caller may keep what it would offer again).
    std::function<void()> sinRespuesta;
    // Given paths whose volume did not answer when they were to be walked:
    // the import is refused as from a disk that does not answer.
    std::vector<std::string> unanswered;
};

// Where an import reports, each from the import's thread.
struct ImportEvents {
    std::function<void(int position, int total)> progress;  // after each path, in order
    std::function<void(std::string replyJson)> reply;       // once
    // After the reply: the roll colours were recomputed (runs on a worker).
    std::function<void()> rollColorsReady;
    // Raised when the program quits: no further file is started, nothing is
    // answered, and the journal stays so the next start removes the
    // thumbnails whose records did not reach the disk.
    platform::StopFlag stop = nullptr;
};

struct ImporterOptions {
    std::size_t threads = 0;              // 0: one per core, at most 8
    std::size_t saveEvery = kGuardarCada;
    std::shared_ptr<RollColorRecalc> rollColors;  // null: nothing follows
    std::shared_ptr<PhotoTagger> tagger;
    SystemLog systemLog;                  // empty: syslog(3)
    // Starts one file worker; empty: std::thread. It may throw (the system
    // is out of threads): the import then stops its workers, removes the
    // thumbnails it made and raises, so no joinable thread is left behind.
    std::function<std::thread(std::function<void()>)> startThread;
};

class Importer {
public:
    Importer(Catalog& catalog, engine::ImageProcessor& engine, ImporterOptions options = {});

    // Runs one import on the calling thread and answers through `events`.
    void importFiles(const ImportRequest& request, const ImportEvents& events);

    std::vector<std::string> lastImportIds() const;

    // Removes the thumbnails of imports that ended before their records were
    // written (start-up, before any import runs). Only the process that holds
    // the data folder's lock may: another one's catalog is not what is on
    // disk, and its import may still be running.
    void recoverInterruptedImports();

private:
    struct Prepared;
    struct Run;
    // The steps of importFiles, in order. gather and admitAndCommitInOrder
    // give false when the import ends there (refused, or the program quits).
    bool gather(Run& run) const;
    bool admitAndCommitInOrder(Run& run);
    void applyRollRuleToImport(Run& run);
    void reply(Run& run);
    // `volume`: where the access check found the file.
    Prepared prepare(const std::string& path, const std::string& id, const ProbeVolume& volume,
                     const ImportRequest& request, const std::unordered_map<std::string, std::string>* duplicates) const;
    // The reads and the thumbnail of one file that is not a duplicate; it
    // owns all it uses, as it may end after the import gave it up.
    static Prepared prepareFile(engine::ImageProcessor& engine, const std::string& path, const std::string& id,
                                const std::string& modo);
    void log(const std::string& line) const;

    Catalog& catalog_;
    engine::ImageProcessor& engine_;
    ImporterOptions opt_;
    mutable std::mutex idsMu_;
    std::vector<std::string> lastImportIds_;
};

// The roll rule of the automatic mode on the new records: in each roll of at
// least 4 non-raw files where negatives make up at least 60 %, the positives
// become negatives marked uncertain.
void applyRollRule(std::vector<PhotoRecord>& records);

// The access-refused answer, members in this order: error, faltan, total, donde.
std::string accessRefusedReply(int faltan, int total, const std::string& donde);
// The answer when the disk of some paths does not answer: nothing is
// imported; `faltan` of the `total` paths lie where `donde` says, and
// `unanswered` is true so the page says it in its own words.
std::string unansweredReply(int faltan, int total, const std::string& donde);

}  // namespace orv::library
