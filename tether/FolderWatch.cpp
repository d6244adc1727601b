#include "tether/FolderWatch.h"

#include <algorithm>
#include <vector>

#include "platform/unicode.h"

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

FolderWatch::FolderWatch(Offer offer, Report report, WatchTiming timing)
    : offer_(std::move(offer)), report_(std::move(report)), timing_(timing) {}

FolderWatch::~FolderWatch() { stop(); }

void FolderWatch::start(const std::string& folder) {
    stop();
    // Listening before the listing: a file written between the two is heard.
    auto closes = folder.empty() ? nullptr : std::make_unique<WriterCloses>(folder);
    auto present = folder.empty() ? std::nullopt : captureNames(folder);
    std::lock_guard lk(mu_);
    folder_ = folder;
    seen_.clear();
    inFlight_.clear();
    failed_.clear();
    taken_.clear();
    closes_ = std::move(closes);
    if (present) seen_.insert(present->begin(), present->end());
    running_ = true;
    thread_ = std::thread([this, g = generation_] { loop(g); });
}

void FolderWatch::stop() {
    std::thread t;
    {
        std::lock_guard lk(mu_);
        ++generation_;
        running_ = false;
        inFlight_.clear();
        closes_.reset();
        t = std::move(thread_);
    }
    cv_.notify_all();
    if (t.joinable()) t.join();
}

bool FolderWatch::running() const {
    std::lock_guard lk(mu_);
    return running_;
}

std::string FolderWatch::folder() const {
    std::lock_guard lk(mu_);
    return folder_;
}

bool FolderWatch::seen(const std::string& name) const {
    std::lock_guard lk(mu_);
    return seen_.contains(name);
}

bool FolderWatch::pause(std::chrono::milliseconds d, std::uint64_t generation) {
    std::unique_lock lk(mu_);
    return !cv_.wait_for(lk, d, [&] { return generation_ != generation; });
}

std::chrono::steady_clock::time_point FolderWatch::now() const {
    return timing_.now ? timing_.now() : std::chrono::steady_clock::now();
}

bool FolderWatch::isFinal(const std::string& name, const Failed& f) const {
    return (f.unchanged >= 2 && closes_ && closes_->closed(name)) || now() - f.since >= timing_.rest;
}

void FolderWatch::loop(std::uint64_t generation) {
    while (pause(timing_.interval, generation)) scanOnce();
}

void FolderWatch::scanOnce() {
    std::string folder;
    std::uint64_t generation;
    {
        std::lock_guard lk(mu_);
        folder = folder_;
        generation = generation_;
    }
    if (folder.empty()) return;
    auto names = captureNames(folder);
    if (!names) return;

    std::vector<std::string> candidates, toReport;
    {
        std::lock_guard lk(mu_);
        if (closes_) closes_->update();
        for (const auto& name : *names) {
            if (inFlight_.contains(name)) continue;
            if (seen_.contains(name)) {
                auto t = taken_.find(name);
                if (t == taken_.end()) continue;
                const fs::path p = fs::path(folder) / name;
                if (tetherFileSize(p.string()) == t->second.size && modified(p) == t->second.mtime) continue;
                // Taken in, and changed since: the photo is read again.
                taken_.erase(t);
                seen_.erase(name);
            }
            auto f = failed_.find(name);
            if (f != failed_.end()) {
                const fs::path p = fs::path(folder) / name;
                if (tetherFileSize(p.string()) != f->second.size || modified(p) != f->second.mtime) {
                    failed_.erase(f);  // it changed: offer it again
                } else {
                    // Still open, or not yet rested: a writer's pause, not a failure.
                    ++f->second.unchanged;
                    if (!f->second.reported && isFinal(name, f->second)) {
                        f->second.reported = true;
                        toReport.push_back(name);
                    }
                    continue;
                }
            }
            candidates.push_back(name);
        }
    }
    for (const auto& name : toReport)
        if (report_) report_(name);

    for (const auto& name : candidates) {
        const std::string path = (fs::path(folder) / name).string();
        const auto first = tetherFileSize(path);
        if (first == 0) continue;
        if (!pause(timing_.settle, generation)) return;
        if (tetherFileSize(path) != first) continue;
        const auto mtime = modified(path);
        {
            std::lock_guard lk(mu_);
            if (generation_ != generation) return;
            inFlight_.insert(name);
        }
        offer_(path, [this, generation, name, first, mtime](IngestOutcome outcome) {
            finished(generation, name, outcome, first, mtime);
        });
    }
}

void FolderWatch::finished(std::uint64_t generation, const std::string& name, IngestOutcome outcome,
                           std::uintmax_t size, fs::file_time_type mtime) {
    std::lock_guard lk(mu_);
    if (generation_ != generation) {
        // Stopped meanwhile: a file the ingest dealt with is still handled.
        if (outcome == IngestOutcome::added || outcome == IngestOutcome::refused || outcome == IngestOutcome::taken)
            seen_.insert(name);
        return;
    }
    inFlight_.erase(name);
    switch (outcome) {
        case IngestOutcome::added:
        case IngestOutcome::taken:
            taken_[name] = Taken{size, mtime};
            [[fallthrough]];
        case IngestOutcome::refused:
            seen_.insert(name);
            if (closes_) closes_->forget(name);
            break;
        case IngestOutcome::failed: failed_[name] = Failed{size, mtime, now(), 0, false}; break;
        case IngestOutcome::absent: break;  // gone: offered again should it come back
    }
}

}  // namespace orv::tether
