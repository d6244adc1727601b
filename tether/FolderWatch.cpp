#include "tether/FolderWatch.h"

#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

#include "platform/queues.h"
#include "platform/unicode.h"
#include "tether/SaveFolder.h"

namespace fs = std::filesystem;

namespace orv::tether {

namespace {

std::string lowerExtension(const fs::path& p) {
    std::string ext = p.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    return platform::toLowerCase(ext);
}

bool isCaptureName(const fs::path& p) { return tetherExtensions().contains(lowerExtension(p)); }

fs::file_time_type modified(const fs::path& p) {
    std::error_code ec;
    auto t = fs::last_write_time(p, ec);
    return ec ? fs::file_time_type{} : t;
}

// The names of the folder's capture files; none when it cannot be listed.
std::optional<std::vector<std::string>> captureNames(const std::string& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    std::vector<std::string> names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        if (isCaptureName(it->path())) names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());  // byte order is code point order in UTF-8
    return names;
}

}  // namespace

const std::set<std::string>& tetherExtensions() {
    static const std::set<std::string> exts{"jpg", "jpeg", "png", "tiff", "tif", "arw", "cr2",
                                            "cr3", "nef", "raf", "dng", "orf", "heic", "heif"};
    return exts;
}

namespace {

// A file's size and modification time, as one look at the folder found them.
struct Mark {
    std::uintmax_t size = 0;
    fs::file_time_type mtime;
};

std::map<std::string, Mark> marksOf(const std::string& folder, const std::vector<std::string>& names) {
    std::map<std::string, Mark> marks;
    for (const auto& name : names) {
        const fs::path p = fs::path(folder) / name;
        marks[name] = Mark{tetherFileSize(p.string()), modified(p)};
    }
    return marks;
}

}  // namespace

struct FolderWatch::State {
    struct Failed {
        std::uintmax_t size = 0;
        fs::file_time_type mtime;
        std::chrono::steady_clock::time_point since;  // noted then, unchanged from then on
        int unchanged = 0;                            // passes that found it so
        bool reported = false;
    };

    Offer offer;
    Report report;
    Answering answering;
    Recorded recorded;
    Owed owed;
    Noted noted;
    WatchTiming timing;

    mutable std::mutex mu;
    std::condition_variable cv;
    std::string folder;
    std::set<std::string> seen, inFlight;
    std::map<std::string, Failed> failed;
    std::map<std::string, Mark> taken;  // files taken in by this watch, as they were when offered
    // Files seen and owed that the ingest does not have now, with the size
    // last seen: noted at sight, until offered; back when a read of one
    // was given up because its disk did not answer.
    std::map<std::string, std::uintmax_t> owing;
    std::unique_ptr<WriterCloses> closes;  // while a watch runs on a folder
    std::uint64_t generation = 0;          // a new start or stop retires older passes and results
    bool running = false;
    bool answers = true;  // the folder's disk answered the last look
    bool open = true;     // false once the watch is gone: no callback any more

    // Held while a callback runs, so that stop, once it returns, knows none
    // is under way; a callback never waits on a disk.
    std::mutex calls;

    std::chrono::steady_clock::time_point now() const {
        return timing.now ? timing.now() : std::chrono::steady_clock::now();
    }

    // The file, unchanged since its failure was noted, will not change any
    // more (under the lock).
    bool isFinal(const std::string& name, const Failed& f) const {
        return (f.unchanged >= 2 && closes && closes->closed(name)) || now() - f.since >= timing.rest;
    }

    // Sleeps `d` unless the watch is stopped meanwhile; false when stopped.
    bool pause(std::chrono::milliseconds d, std::uint64_t g) {
        std::unique_lock lk(mu);
        return !cv.wait_for(lk, d, [&] { return generation != g; });
    }

    bool current(std::uint64_t g) const {
        std::lock_guard lk(mu);
        return generation == g;
    }

    // Runs `call` only while the watch is still the one of `g`.
    template <class Call>
    void ifCurrent(std::uint64_t g, Call&& call) {
        std::lock_guard held(calls);
        {
            std::lock_guard lk(mu);
            if (!open || generation != g) return;
        }
        call();
    }

    // Retires the passes; returns once no callback is under way.
    void retire(bool gone) {
        {
            std::lock_guard lk(mu);
            ++generation;
            running = false;
            inFlight.clear();
            closes.reset();
        }
        cv.notify_all();
        std::lock_guard held(calls);
        if (gone) open = false;
    }

    // Whether the folder's disk answered the look of the watch `g`, told on a change.
    void heard(std::uint64_t g, bool answered) {
        {
            std::lock_guard lk(mu);
            if (generation != g || answers == answered) return;
            answers = answered;
        }
        ifCurrent(g, [&] {
            if (answering) answering(answered);
        });
    }

    void finished(std::uint64_t g, const std::string& name, IngestOutcome outcome, std::uintmax_t size,
                  fs::file_time_type mtime) {
        std::lock_guard lk(mu);
        if (generation != g) {
            // Stopped meanwhile: a file the ingest dealt with is still handled.
            if (outcome == IngestOutcome::added || outcome == IngestOutcome::refused || outcome == IngestOutcome::taken)
                seen.insert(name);
            return;
        }
        inFlight.erase(name);
        owing.erase(name);
        switch (outcome) {
            case IngestOutcome::added:
            case IngestOutcome::taken:
                taken[name] = Mark{size, mtime};
                [[fallthrough]];
            case IngestOutcome::refused:
                seen.insert(name);
                if (closes) closes->forget(name);
                break;
            case IngestOutcome::failed: failed[name] = Failed{size, mtime, now(), 0, false}; break;
            case IngestOutcome::absent: break;  // gone: offered again should it come back
            // Still owed, offered again at the next pass (the ingest answers
            // at once while the read it gave up is still held).
            case IngestOutcome::unanswered: owing[name] = size; break;
        }
    }

    static void pass(const std::shared_ptr<State>& self);
    static void loop(const std::shared_ptr<State>& self, std::uint64_t g) {
        // A pass is work the quit knows of; the pause between passes is not.
        static const auto* passes = new platform::WorkTally("vigilancia de carpeta");
        while (self->pause(self->timing.interval, g)) {
            const platform::WorkTally::Piece passing(*passes);
            pass(self);
        }
    }
};

FolderWatch::FolderWatch(Offer offer, Report report, WatchTiming timing, Answering answering, Recorded recorded,
                         Owed owed, Noted noted)
    : state_(std::make_shared<State>()) {
    state_->owed = std::move(owed);
    state_->noted = std::move(noted);
    state_->offer = std::move(offer);
    state_->report = std::move(report);
    state_->answering = std::move(answering);
    state_->recorded = std::move(recorded);
    state_->timing = std::move(timing);
}

FolderWatch::~FolderWatch() { state_->retire(true); }

bool FolderWatch::start(const std::string& folder) {
    // Filled by a question that may outlive this call when the disk stops.
    struct Opening {
        std::unique_ptr<WriterCloses> closes;
        std::optional<std::vector<std::string>> present;
        // Present files that are photos: as they are now when their record
        // was read from this state, else among the changed ones.
        std::map<std::string, Mark> photos;
        std::set<std::string> changed;
    };
    auto opening = std::make_shared<Opening>();
    if (!folder.empty()) {
        const library::Asked asked = askCaptureFolder(
            folder,
            [opening, folder, recorded = state_->recorded, owed = state_->owed] {
                // Listening before the listing: a file written between the two is heard.
                opening->closes = std::make_unique<WriterCloses>(folder);
                opening->present = captureNames(folder);
                if (!opening->present) return;
                const auto photos = recorded ? recorded(folder) : std::map<std::string, CaptureState>{};
                // Offered once and never settled: taken now, though present.
                if (owed)
                    for (const auto& name : owed(folder))
                        if (!photos.contains(name)) opening->changed.insert(name);
                for (const auto& name : *opening->present) {
                    const auto was = photos.find(name);
                    if (was == photos.end()) continue;
                    const fs::path p = fs::path(folder) / name;
                    const auto now = library::identityOf(p);
                    if (now && captureStateOf(*now) == was->second)
                        opening->photos[name] = Mark{std::uintmax_t(now->size), modified(p)};
                    else
                        opening->changed.insert(name);
                }
            },
            false);
        if (asked == library::Asked::unanswered) return false;
    }
    std::uint64_t g;
    {
        std::lock_guard lk(state_->mu);
        g = ++state_->generation;
        state_->folder = folder;
        state_->seen.clear();
        state_->inFlight.clear();
        state_->failed.clear();
        state_->owing.clear();
        state_->closes = std::move(opening->closes);
        if (opening->present)
            for (const auto& name : *opening->present)
                if (!opening->changed.contains(name)) state_->seen.insert(name);
        state_->taken = std::move(opening->photos);
        state_->running = true;
        state_->answers = true;
    }
    state_->cv.notify_all();
    { std::lock_guard held(state_->calls); }  // an older pass's callback under way has ended
    // Never joined: it ends at its next step once retired, and owns the state
    // it uses, so a pass waiting on a silent share holds nobody.
    std::thread([self = state_, g] { State::loop(self, g); }).detach();
    return true;
}

void FolderWatch::stop() { state_->retire(false); }

bool FolderWatch::running() const {
    std::lock_guard lk(state_->mu);
    return state_->running;
}

bool FolderWatch::answering() const {
    std::lock_guard lk(state_->mu);
    return state_->answers;
}

std::string FolderWatch::folder() const {
    std::lock_guard lk(state_->mu);
    return state_->folder;
}

bool FolderWatch::seen(const std::string& name) const {
    std::lock_guard lk(state_->mu);
    return state_->seen.contains(name);
}

int FolderWatch::owedHere() const {
    std::lock_guard lk(state_->mu);
    if (!state_->running) return 0;
    // An empty file is no capture yet: a quit does not wait for it.
    return int(std::count_if(state_->owing.begin(), state_->owing.end(), [](const auto& o) { return o.second > 0; }));
}

void FolderWatch::scanOnce() { State::pass(state_); }

void FolderWatch::State::pass(const std::shared_ptr<State>& self) {
    std::string folder;
    std::uint64_t g;
    std::set<std::string> known;  // seen (but not taken in) or in flight: no need to look at them
    {
        std::lock_guard lk(self->mu);
        folder = self->folder;
        g = self->generation;
        for (const auto& name : self->seen)
            if (!self->taken.contains(name)) known.insert(name);
        known.insert(self->inFlight.begin(), self->inFlight.end());
    }
    if (folder.empty()) return;

    // One look at the folder: its capture files, and the size and time of
    // each not yet dealt with. Filled by a question that may outlive this
    // pass when the disk stops.
    struct Look {
        std::optional<std::vector<std::string>> names;
        std::map<std::string, Mark> marks;
    };
    auto look = std::make_shared<Look>();
    const library::Asked asked = askCaptureFolder(
        folder,
        [look, folder, known = std::move(known)] {
            look->names = captureNames(folder);
            if (!look->names) return;
            std::vector<std::string> fresh;
            for (const auto& name : *look->names)
                if (!known.contains(name)) fresh.push_back(name);
            look->marks = marksOf(folder, fresh);
        },
        false);
    self->heard(g, asked != library::Asked::unanswered);
    if (asked != library::Asked::answered || !look->names) return;

    std::vector<std::string> candidates, toReport, toNote;
    std::map<std::string, Mark> first;
    {
        std::lock_guard lk(self->mu);
        if (self->generation != g) return;
        if (self->closes) self->closes->update();
        // Owed files gone from the folder owe nothing any more.
        std::erase_if(self->owing, [&](const auto& o) {
            return !std::binary_search(look->names->begin(), look->names->end(), o.first);
        });
        for (const auto& name : *look->names) {
            if (self->inFlight.contains(name)) continue;
            auto m = look->marks.find(name);
            if (self->seen.contains(name)) {
                auto t = self->taken.find(name);
                if (t == self->taken.end() || m == look->marks.end()) continue;
                if (m->second.size == t->second.size && m->second.mtime == t->second.mtime) continue;
                // Taken in, and changed since: the photo is read again.
                self->taken.erase(t);
                self->seen.erase(name);
            }
            if (m == look->marks.end()) continue;  // dealt with while the folder was looked at
            auto f = self->failed.find(name);
            // Owed from the moment it is seen, before its size settles: a
            // quit or a kill during the settle leaves it to the next start.
            if (f == self->failed.end()) {
                if (!self->owing.contains(name)) toNote.push_back((fs::path(folder) / name).string());
                self->owing[name] = m->second.size;
            }
            if (f != self->failed.end()) {
                if (m->second.size != f->second.size || m->second.mtime != f->second.mtime) {
                    self->failed.erase(f);  // it changed: offer it again
                } else {
                    // Still open, or not yet rested: a writer's pause, not a failure.
                    ++f->second.unchanged;
                    if (!f->second.reported && self->isFinal(name, f->second)) {
                        f->second.reported = true;
                        toReport.push_back(name);
                    }
                    continue;
                }
            }
            if (m->second.size == 0) continue;
            candidates.push_back(name);
            first[name] = m->second;
        }
    }
    if (!toNote.empty())
        self->ifCurrent(g, [&] {
            if (self->noted) self->noted(toNote);
        });
    for (const auto& name : toReport)
        self->ifCurrent(g, [&] {
            if (self->report) self->report(name);
        });
    if (candidates.empty() || !self->pause(self->timing.settle, g)) return;

    // A candidate is offered once its size read again agrees.
    auto again = std::make_shared<std::map<std::string, Mark>>();
    const library::Asked settled = askCaptureFolder(
        folder, [again, folder, candidates] { *again = marksOf(folder, candidates); }, false);
    self->heard(g, settled != library::Asked::unanswered);
    if (settled != library::Asked::answered) return;
    for (const auto& name : candidates) {
        const Mark& now = (*again)[name];
        if (now.size != first[name].size) continue;
        {
            std::lock_guard lk(self->mu);
            if (self->generation != g) return;
            self->inFlight.insert(name);
            self->owing.erase(name);
        }
        const std::string path = (fs::path(folder) / name).string();
        self->ifCurrent(g, [&] {
            self->offer(path, [self, g, name, size = now.size, mtime = now.mtime](IngestOutcome outcome) {
                self->finished(g, name, outcome, size, mtime);
            });
        });
    }
}

}  // namespace orv::tether
