#pragma once
// The ingest of one tethered capture: wait until the file has stopped
// growing (every part of the record is read from one state of the file: a
// file that changes while it is read is read again once it rests), take the
// session's film stock (and, for camera captures, its
// conversion settings, edits, crop, quarter turns and roll), analyse density
// stocks inside the film rectangle, write a converted thumbnail, build the
// new record and hand it to the main thread (append, save, tagging, then the
// page's _tetherNewPhoto). Every capture of every source goes through one
// FIFO worker, so a burst of raw files is decoded one at a time and records
// land in the order the files arrived.
//
// A capture that fills the frame keeps the photo's own analysis, measured on
// the decode at 4096 px that every later use of the photo measures. That
// decode costs several times the rest of the ingest, so the photo is shown
// first (its thumbnail converted with an analysis of the 1200-px decode,
// which nothing keeps) and its analysis follows on a lane of its own, one
// photo at a time: then the record keeps it, the thumbnail is made again
// with it and the page is told (_orvThumbRegenerated).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "imaging/Image.h"
#include "imaging/codec/Metadata.h"
#include "library/CatalogFile.h"
#include "library/OriginalsProbe.h"
#include "platform/queues.h"
#include "tether/CameraSeams.h"
#include "tether/SessionSettings.h"

namespace orv::engine { class ImageProcessor; }

namespace orv::tether {

using PhotoRecord = boost::json::object;

inline constexpr int kExistTries = 20;
inline constexpr int kStableTriesLimit = 40;  // the try counter ends the wait here
inline constexpr int kStableStep = 3;
// The decode that finds the film rectangle and measures inside it.
inline constexpr double kAnalysisSide = 1200;
inline constexpr double kThumbSide = 1000;
inline constexpr double kThumbQuality = 0.86;
inline constexpr std::int64_t kThumbVersion = 2;
inline constexpr std::int64_t kFolderProfile = 5;

struct IngestTiming {
    std::chrono::milliseconds existPoll{150};
    std::chrono::milliseconds settle{400};
};

// Where an ingest's results go. `deliver` and `callPage` run on the main
// thread; `systemLog` on the ingest worker.
struct IngestServices {
    engine::ImageProcessor* engine = nullptr;          // null: the shared engine
    std::function<std::shared_ptr<const TetherSettings>()> settings;
    // Append the record to the catalog, request a save, start tagging; false
    // when the catalog already held a photo of that file (an import took it
    // in first), and then the capture is no new photo.
    std::function<bool(const PhotoRecord&)> deliver;
    std::function<void(const std::string& function, const boost::json::array& args)> callPage;
    std::function<void(const std::string& line)> systemLog;  // empty: syslog(3)
    std::shared_ptr<LiveCalibration> live;              // null: nothing learns from captures
    // Main thread: write these members into the record of `id` (a null
    // removes the key) and save; false when no record has that id any more.
    // The photo's own analysis when it follows, and what a capture read
    // again after it changed gives its photo.
    std::function<bool(const std::string& id, const boost::json::object& fields)> updateRecord;
    // Worker: the catalog's record of the file at `path` (the same path, or
    // the same file by device and inode), or none when it is no photo. A
    // watched file that already is a photo is read again into it, developed
    // as its record says.
    std::function<std::optional<PhotoRecord>(const std::string& path)> photoOf;
    // Worker: every record of the file at `path` in catalog order (its photo
    // and the photo's virtual copies, each with its own crop, turns and
    // edits); empty: `photoOf`'s record alone. All of them follow a file
    // read again.
    std::function<std::vector<PhotoRecord>(const std::string& path)> photosOf;
    // Worker: puts `made`, a thumbnail made for the photo `id` as its record
    // looked then (`look`, library::thumbnailLook), in place as `target`,
    // unless the photo's look changed meanwhile (a crop, a turn, an edit):
    // then `made` goes and the photo's thumbnail is made again for the look
    // it has, so a thumbnail of an earlier look never lands over one of a
    // later look. Empty: `made` is put in place as it is.
    std::function<void(const std::string& id, const std::string& look, const std::string& made,
                       const std::string& target)>
        putThumbnail;
    // Tests: runs on the analysis lane before each photo's own analysis, so
    // a test can hold the lane at that moment.
    std::function<void()> beforeOwnAnalysis;
    IngestTiming timing;
};

// What a photo announced before its own analysis still needs: the analysis
// and the thumbnail made again with it.
struct PendingAnalysis;

enum class IngestOutcome {
    added,    // a record was built and handed to the main thread
    failed,   // no thumbnail could be made: no record
    refused,  // a name that is not valid UTF-8: no record, reported at once
    absent,   // the file never appeared: nothing reported
    taken,    // this run ingested the same file already (the camera session and a watch of its folder): no second
              // record, no second report
    unanswered,  // a watched file on a disk that stopped answering as it was read: given up after the probe's
                 // bound, nothing built, still owed (its read ends whenever the disk answers, and is dropped)
};

struct IngestResult {
    IngestOutcome outcome = IngestOutcome::absent;
    PhotoRecord record;  // when added
    // Added, without a film rectangle: the record has no densityAnalysis yet.
    std::shared_ptr<PendingAnalysis> pending;
    // Added or failed: the state of the file every part of the outcome was
    // read from (the file did not change while it was read): another inode
    // under the name, another size or modification time is another state.
    std::optional<library::FileIdentity> read;
    // The look of the record the thumbnail was made for (library::thumbnailLook).
    std::string look;
    // A file read again: the thumbnails of the photo's other records (its
    // virtual copies), each made for its own look, not yet in place.
    struct CopyThumbnail {
        std::string id, thumbnail, look;
    };
    std::vector<CopyThumbnail> copies;
    // Failed or refused: why, in the decoder's own words ("Premature end of
    // JPEG file"); empty when nothing said more than that the file would
    // not read.
    std::string reason;
};

// The state of a file a capture's record was read from, kept in the record
// (`fileState`, a JSON text, as exact as the file system gives it): a
// watched file whose state differs from its photo's record changed while
// nobody read it again (the program was quit or killed between its thumbnail
// and its record), and a watch start reads it again.
struct CaptureState {
    std::int64_t size = -1;
    long long modifiedNs = 0;
    bool operator==(const CaptureState&) const = default;
};
CaptureState captureStateOf(const library::FileIdentity& file);
// None when the record keeps no state (a photo imported, or taken in before
// records kept it).
std::optional<CaptureState> captureStateOf(const PhotoRecord& record);
std::string captureStateText(const CaptureState& state);

// Steps of one ingest on the calling thread up to the record the page is
// shown, without the main-thread hand-off or any report: the record, or why
// there is none. A capture that fills the frame comes back `pending`. With
// `photo` (the record of the photo the file already is), the file is read
// again into that photo: its thumbnail is made as the photo's is, with the
// record's film stock, conversion settings, edits, crop and quarter turns,
// and the engine's settings for the path are the photo's.
// `copies`, the photo's other records, each get a thumbnail of their own look.
IngestResult prepareCaptureRecord(const IngestServices& services, const std::string& path, bool session,
                                  const PhotoRecord* photo = nullptr, const std::vector<PhotoRecord>& copies = {});
// The photo's own analysis of a pending capture (from the engine's store, or
// measured on the 4096-px decode and stored there) and its thumbnail written
// again with it: the analysis's JSON text, or none when the file gives no
// analysis (the first thumbnail stays).
std::optional<std::string> completeCaptureAnalysis(const IngestServices& services, const PendingAnalysis& pending);
// Both on the calling thread: the record as it ends up, its analysis in place.
IngestResult buildCaptureRecord(const IngestServices& services, const std::string& path, bool session);

// The thumbnail's negative (1000 px on the longer side) made from the
// analysis decode (1200 px) of the same file, so a capture is decoded once:
// the size a decode at 1000 px gives, reduced with the decoders' own filter.
imaging::Image thumbnailNegativeFrom(const imaging::Image& analysisDecode, const std::string& path);
// The same from the file's pixel size read already (none: the decode's).
imaging::Image thumbnailNegativeFrom(const imaging::Image& analysisDecode,
                                     const std::optional<imaging::PixelSize>& native);

// The size of a file in bytes; 0 when it cannot be read.
std::uintmax_t tetherFileSize(const std::string& path);

// The system log line of a failed ingest.
std::string ingestFailureLine(const std::string& filename);

class CaptureIngest {
public:
    explicit CaptureIngest(IngestServices services);
    ~CaptureIngest();  // finishes the capture under way; later ones are dropped

    // Queues one capture. `done` runs on the worker with the outcome. With
    // `reportFailure` false a failed ingest is only returned (the watched
    // folder reports it itself once the file has stayed as it is). A state
    // of the file this run handled already answers `taken`, except one whose
    // failure is still unreported, which a watch asking again hears as
    // `failed` (it noted an earlier state than the one read).
    void submit(std::string path, bool session, std::function<void(IngestOutcome)> done = {},
                bool reportFailure = true);
    // The failure log line and _tetherIngestFailed for one file name; with
    // `photoKept`, the file already is a photo, which stays as it was (the
    // new state of the file could not be read).
    void reportFailure(const std::string& filename, bool photoKept = false) const;
    // The same for a file whose ingest failed unreported (the watched
    // folder's, once the file is final), unless its failure was reported
    // already: a file both sources offered is reported once. Should a photo
    // of the file come after all (it was written on), the page hears
    // _tetherIngestFailedWithdrawn with the same name after _tetherNewPhoto.
    void reportFailedFile(const std::string& path);
    // Tests: `hold` runs on the ingest worker before a capture read again
    // puts its thumbnails in place, so a test can change the photo at that
    // moment (empty: nothing runs).
    void setBeforeReadAgainPlaced(std::function<void()> hold);
    // Blocks until every queued capture and its analysis are done (tests,
    // benchmarks).
    void waitIdle();
    // Quitting: waits up to `limit` for the captures already handed over
    // and their analyses (their records and analyses then wait on the main
    // context); after that no capture or analysis starts any more: a record
    // left without its analysis is one an import of the file would give, and
    // the engine measures the same analysis when the photo is next shown.
    // True when all of them were done in time.
    bool finish(std::chrono::milliseconds limit);
    // Captures submitted and not yet done.
    int pending();
    // Of these, the captures not yet read, by where they came from: a
    // camera session's, and the watched folder's files.
    struct Unread {
        int camera = 0, folder = 0;
    };
    Unread unread();

private:
    void followUp(std::shared_ptr<PendingAnalysis> pending);
    // A job queued on one of the ingest's lanes, held by the job itself:
    // counted from the moment it is queued until it returns, however it
    // returns.
    enum class Kind { other, sessionCapture, folderCapture };
    struct QueuedJob {
        explicit QueuedJob(CaptureIngest& ingest, Kind kind = Kind::other);
        QueuedJob(const QueuedJob&) = delete;
        QueuedJob& operator=(const QueuedJob&) = delete;
        ~QueuedJob();
        CaptureIngest* self;
        Kind kind;
    };

    IngestServices services_;
    std::mutex mu_;
    std::function<void()> beforeReadAgainPlaced_;  // under mu_
    std::condition_variable idle_;
    int pending_ = 0;  // captures and analyses queued and not yet returned
    Unread unread_;    // of which captures, by where they came from
    // Why the last read of a file of this name gave no record, for the page
    // (worker only).
    std::map<std::string, std::string> reasons_;
    // The files this run ingested (real path and modification time) and
    // whether a failure was reported, touched by the worker only: a file two
    // sources offer (a camera saving into the watched folder) has one
    // outcome, one photo or one failure, and is decoded once.
    struct Handled {
        bool added = false;
        bool reported = false;
    };
    std::map<std::string, Handled> handled_;
    // The photo each file this run took in became, by real path (worker
    // only): the watched folder offering a file it took in that has changed
    // since (a writer that set the length first and filled it in after, a
    // capture saved again) has it read again into that photo, never into a
    // second one. A camera never writes into a file it handed over: what it
    // saves under a name taken before (the old file removed) is a new shot.
    struct Photo {
        std::string id, thumbnail;
    };
    std::map<std::string, Photo> photos_;
    // The photo the file at `path` (real path `real`) already is, noted in
    // photos_, and the catalog's record of it when there is one yet; none
    // for a file that is no photo.
    // `copies` gets the photo's other records in the catalog (virtual copies).
    std::optional<Photo> photoOfFile(const std::string& real, const std::string& path,
                                     std::optional<PhotoRecord>& record, std::vector<PhotoRecord>& copies);
    // A capture read again into its photo: the record's file facts, the
    // thumbnail and the analysis that follows are the photo's from now on.
    void readAgainInto(const Photo& photo, IngestResult result, bool withdraw, const std::string& filename);
    // The real paths of files whose failure the page was told and of which
    // no photo came since (worker only): a photo that follows withdraws it.
    std::set<std::string> failureSaid_;
    // reportFailure for a file of this run, noted as said.
    void sayFailure(const std::string& path);
    // A watched file's disk, when it is one that may stop answering.
    static std::optional<library::ProbeVolume> shareOf(const std::string& path);
    // Reads given up because their disk did not answer, by path, each with
    // whether it has ended since (worker only): while one is held, the file
    // is answered `unanswered` at once instead of holding one more thread.
    std::map<std::string, std::shared_ptr<std::atomic<bool>>> heldReads_;
    bool readHeld(const std::string& path);
    // Runs `look` (two answers) within the probe's bound on `share`; here
    // when there is no share. False when given up (the look is held).
    bool withinBound(const std::string& path, const std::optional<library::ProbeVolume>& share,
                     std::function<void(std::string&, std::string&)> look, std::string& a, std::string& b);
    // prepareCaptureRecord of a watched file within the probe's bound:
    // `unanswered` when given up.
    IngestResult prepareWithinBound(const std::string& path, const library::ProbeVolume& share,
                                    const std::optional<PhotoRecord>& record, const std::vector<PhotoRecord>& copies);
    std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
    // One 4096-px decode at a time, whatever the burst: memory stays that of
    // one analysis beside the ingest's own decode.
    platform::SerialQueue analysisQueue_{"orv.tether.analysis"};
    platform::SerialQueue queue_{"orv.tether.ingest"};  // last: joined first (it feeds the analysis lane)
};

}  // namespace orv::tether
