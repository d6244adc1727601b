#pragma once
// The ingest of one tethered capture: wait until the file has stopped
// growing, take the session's film stock (and, for camera captures, its
// conversion settings, edits, crop, quarter turns and roll), analyse density
// stocks inside the film rectangle, write a converted thumbnail, build the
// new record and hand it to the main thread (append, save, tagging, then the
// page's _tetherNewPhoto). Every capture of every source goes through one
// FIFO worker, so a burst of raw files is decoded one at a time and records
// land in the order the files arrived.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include <boost/json.hpp>

#include "imaging/Image.h"
#include "imaging/codec/Metadata.h"
#include "platform/queues.h"
#include "tether/CameraSeams.h"
#include "tether/SessionSettings.h"

namespace orv::engine { class ImageProcessor; }

namespace orv::tether {

using PhotoRecord = boost::json::object;

inline constexpr int kExistTries = 20;
inline constexpr int kStableTriesLimit = 40;  // the try counter ends the wait here
inline constexpr int kStableStep = 3;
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
    // Append the record to the catalog, request a save, start tagging.
    std::function<void(const PhotoRecord& record)> deliver;
    std::function<void(const std::string& function, const boost::json::array& args)> callPage;
    std::function<void(const std::string& line)> systemLog;  // empty: syslog(3)
    std::shared_ptr<LiveCalibration> live;              // null: nothing learns from captures
    IngestTiming timing;
};

enum class IngestOutcome {
    added,    // a record was built and handed to the main thread
    failed,   // no thumbnail could be made: no record
    refused,  // a name that is not valid UTF-8: no record, reported at once
    absent,   // the file never appeared: nothing reported
    taken,    // this run took the same file already (the camera session and a watch of its folder): no second record
};

struct IngestResult {
    IngestOutcome outcome = IngestOutcome::absent;
    PhotoRecord record;  // when added
};

// Steps of one ingest on the calling thread, without the main-thread
// hand-off or any report: the record, or why there is none.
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
    // folder reports it itself once the file has stayed as it is).
    void submit(std::string path, bool session, std::function<void(IngestOutcome)> done = {},
                bool reportFailure = true);
    // The failure log line and _tetherIngestFailed for one file name.
    void reportFailure(const std::string& filename) const;
    // Blocks until every queued capture is done (tests, benchmarks).
    void waitIdle();
    // Quitting: waits up to `limit` for the captures already handed over
    // (their records then wait on the main context); after that no capture
    // starts any more. True when all of them were done in time.
    bool finish(std::chrono::milliseconds limit);
    // Captures submitted and not yet done.
    int pending();

private:
    IngestServices services_;
    std::mutex mu_;
    std::condition_variable idle_;
    int pending_ = 0;  // submitted and not yet returned
    // The files this run made records of (real path and modification time),
    // touched by the worker only: a file two sources offer becomes one photo.
    std::set<std::string> taken_;
    std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
    platform::SerialQueue queue_{"orv.tether.ingest"};  // last: joined first
};

}  // namespace orv::tether
