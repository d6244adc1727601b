#pragma once
// The watched folder: another program saves captures into a folder and each
// new image file in it is offered to the ingest. Files present when the
// watch starts are not offered, unless a file already is a capture's photo
// whose record was read from another state of it (the program was quit or
// killed while it changed, or after its thumbnail and before its record):
// that one is offered at once, and read again into its photo. Passes run 1.5 s apart on the watch's own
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
// The folder may lie on a share that stops answering. Every look at it (the
// listing, a file's size) is asked within the originals probe's bound, so a
// pass never waits on a silent share longer than that; a share that stops
// is told (`Answering`) and, once it answers again, what arrived meanwhile
// is offered as any new file, once. Nothing waits for a pass: stop returns
// at once, and a pass under way hands nothing more to anyone after it.
//
// The folder, the seen names and the failures are shared between the
// callers (start, stop), the watch's passes and the ingest results, which
// may come after the watch is gone: all in one shared state, under one lock.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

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
    // The folder's disk stopped answering (false) or answers again (true).
    using Answering = std::function<void(bool answers)>;
    // The files of `folder` that already are captures' photos, by name, with
    // the state of each file its photo's record was read from. Asked once
    // per start, where the folder is asked.
    using Recorded = std::function<std::map<std::string, CaptureState>(const std::string& folder)>;
    // The files of `folder`, by name, that a watch saw (in this run or an
    // earlier one) and that never became photos nor were said to fail: a
    // quit that could not wait for them, a kill, a stop during their settle. Asked once per start, where
    // the folder is asked.
    using Owed = std::function<std::set<std::string>(const std::string& folder)>;
    // The watch has just seen these new files (full paths) and owes them
    // from now on: during their settle, while the ingest has them, and after
    // a read their disk never answered, until each has its outcome.
    using Noted = std::function<void(const std::vector<std::string>& paths)>;

    FolderWatch(Offer offer, Report report, WatchTiming timing = {}, Answering answering = {},
                Recorded recorded = {}, Owed owed = {}, Noted noted = {});
    // Ends the passes without waiting for one under way (it may be waiting
    // on a share): no callback is called once this returns.
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Stops a running watch, takes the folder, marks its present capture
    // files as seen (an unreadable folder: none), but for photos whose file
    // changed since their record was read and for files owed (see Owed),
    // which are offered at the first pass, and starts the passes. Present
    // files that are photos are watched on like those taken in. An
    // empty folder runs passes that do nothing. The folder is listed on the
    // calling thread within the bound: false, and nothing changed, when its
    // disk did not answer.
    bool start(const std::string& folder);
    // Ends the passes at once; the folder and the seen names stay until the
    // next start. No callback is called once this returns.
    void stop();
    bool running() const;
    // False from the moment the folder's disk did not answer until it does.
    bool answering() const;
    // One pass now, on the calling thread (the watch's thread runs these).
    void scanOnce();

    std::string folder() const;
    bool seen(const std::string& name) const;
    // Files of a running watch seen with content and owed, not with the
    // ingest now: settling, or given up while their disk did not answer.
    int owedHere() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace orv::tether
