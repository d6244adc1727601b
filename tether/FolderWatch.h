#pragma once
// The watched folder: another program saves captures into a folder and each
// new image file in it is offered to the ingest. Files present when the
// watch starts are never offered. Passes run 1.5 s apart on the watch's own
// thread; a candidate is offered once two sizes read 0.4 s apart agree.
//
// A file whose ingest fails (most often one still being written, paused for
// longer than the size check) is not forgotten: it is noted with its size
// and modification time, skipped while both stay the same and offered again,
// silently, when either changes. Its failure is reported, once, only when
// the file is final as it is: its writer closed it (or moved it in), nothing
// wrote it since and it stayed the same for two more passes (a program that
// closes between parts reopens it at once), or it stayed the same for
// `rest`, well past any pause of a capture program that keeps the file
// open. A writer that pauses for seconds mid-file gives one photo and no
// failure.
//
// A file taken in is watched on while the watch runs: should it change
// after all (a writer that set its length first and filled it in after, a
// capture saved again under its name), it is offered again and the ingest
// reads it again into the same photo.
//
// The folder, the seen names and the failures are shared between the main
// thread (start, stop) and the watch's passes and ingest results: all under
// one lock.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "tether/Ingest.h"
#include "tether/WriterCloses.h"

namespace orv::tether {

// The 14 lower-case extensions of capture files.
const std::set<std::string>& tetherExtensions();

struct WatchTiming {
    std::chrono::milliseconds interval{1500};
    std::chrono::milliseconds settle{400};
    // How long a failed file whose writer's close was never heard (a
    // writer that keeps it open, a share that reports nothing) stays the
    // same before it counts as final.
    std::chrono::milliseconds rest{30000};
    // The clock `rest` is measured on; empty: the steady clock.
    std::function<std::chrono::steady_clock::time_point()> now;
};

class FolderWatch {
public:
    // Offers one file to the ingest; `done` gets the outcome (any thread).
    using Offer = std::function<void(const std::string& path, std::function<void(IngestOutcome)> done)>;
    // Reports a failed file by its name, once it is final.
    using Report = std::function<void(const std::string& filename)>;

    FolderWatch(Offer offer, Report report, WatchTiming timing = {});
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Stops a running watch, takes the folder, marks its present capture
    // files as seen (an unreadable folder: none) and starts the passes. An
    // empty folder runs passes that do nothing.
    void start(const std::string& folder);
    // Ends the passes; the folder and the seen names stay until the next start.
    void stop();
    bool running() const;
    // One pass now, on the calling thread (the watch's thread runs these).
    void scanOnce();

    std::string folder() const;
    bool seen(const std::string& name) const;

private:
    struct Failed {
        std::uintmax_t size = 0;
        std::filesystem::file_time_type mtime;
        std::chrono::steady_clock::time_point since;  // noted then, unchanged from then on
        int unchanged = 0;                            // passes that found it so
        bool reported = false;
    };
    std::chrono::steady_clock::time_point now() const;
    // The file, unchanged since its failure was noted, will not change any
    // more (under the lock).
    bool isFinal(const std::string& name, const Failed& f) const;
    void loop(std::uint64_t generation);
    // Sleeps `d` unless the watch is stopped meanwhile; false when stopped.
    bool pause(std::chrono::milliseconds d, std::uint64_t generation);
    void finished(std::uint64_t generation, const std::string& name, IngestOutcome outcome, std::uintmax_t size,
                  std::filesystem::file_time_type mtime);

    Offer offer_;
    Report report_;
    WatchTiming timing_;

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::string folder_;
    std::set<std::string> seen_, inFlight_;
    std::map<std::string, Failed> failed_;
    // Files taken in by this watch, as they were when offered.
    struct Taken {
        std::uintmax_t size = 0;
        std::filesystem::file_time_type mtime;
    };
    std::map<std::string, Taken> taken_;
    std::unique_ptr<WriterCloses> closes_;  // while a watch runs on a folder
    std::uint64_t generation_ = 0;  // a new start or stop retires older passes and results
    bool running_ = false;
    std::thread thread_;
};

}  // namespace orv::tether
