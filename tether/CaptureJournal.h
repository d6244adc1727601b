#pragma once
// The captures a camera saved into the save folder that are not yet in a
// catalog written to disk. A path is noted when its file lands and let go
// once its record is on disk (or its ingest gave its one outcome), so a kill
// or a power cut between the two leaves the path here, and the next connect
// or start takes the file in. Only these paths are ever taken in again: a
// photo the photographer removed from the catalog never comes back.
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace orv::tether {

class CaptureJournal {
public:
    // `file` empty: "capturas-pendientes.json" in the program's data folder.
    explicit CaptureJournal(std::filesystem::path file = {});

    // Notes `path`; this run now holds it until remove().
    void add(const std::string& path);
    void remove(const std::string& path);
    // Notes these paths without holding them: owed, though nothing of this
    // run works on them now (a watched file seen, not yet handed over).
    void note(const std::vector<std::string>& paths);
    // This run no longer works on `path`, which stays noted (owed).
    void letGo(const std::string& path);
    // The noted paths, in the order they were noted.
    std::vector<std::string> entries() const;
    // Whether this run noted `path` and has not let it go: its capture is
    // under way here, so it is no leftover.
    bool held(const std::string& path) const;

private:
    std::vector<std::string> readLocked() const;
    void writeLocked(const std::vector<std::string>& paths) const;
    std::filesystem::path file_;
    mutable std::mutex mu_;
    std::set<std::string> held_;
};

}  // namespace orv::tether
