#pragma once
// The shots a camera accepted that are not yet whole in the save folder,
// kept in "disparos-pendientes.json" in the program's data folder. A shot is
// written here before the page hears that the body took it, and stays until
// its file is copied and handed to the captures' own journal
// (CaptureJournal), so a kill, a power cut or a quit that could not wait
// leaves it here: the next connect of that body copies what it still owes,
// or names how many it could not find. A copy a kill cut short leaves an
// empty reserved name and a hidden temporary in the save folder: the next
// start or connect removes both and the picture is copied again.
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orv::tether {

struct ShotDownload {
    std::string file;  // on the camera, "folder\nname"
    std::string path;  // the name tried or reserved for it in the save folder
    bool made = false;  // the name is ours: created empty for this copy
};

// What one connection of one body owes.
struct ShotDebt {
    std::string id;     // one connection of one run
    std::string model;  // the body, as it is listed
    // The body's files when the debt began and those reported since
    // ("folder\nname"): none of them is a shot still owed.
    std::vector<std::string> known;
    int accepted = 0;                     // shots accepted and not yet reported
    std::vector<ShotDownload> downloads;  // pictures being copied
    std::vector<std::string> refetch;     // pictures to copy again ("folder\nname")
    bool owesNothing() const { return accepted <= 0 && downloads.empty() && refetch.empty(); }
    int owed() const { return accepted + int(downloads.size() + refetch.size()); }
};

// One file on a body's card, as the journal names it.
struct CardFile {
    std::string key;  // "folder\nname"
    std::optional<std::chrono::system_clock::time_point> date;  // the body's clock
};

// What the waiting debts of body `model` ask of its card at a connect: each
// picture whose copy was cut short, and for each accepted shot never
// reported the next shot among the card's files that debt did not know (a
// RAW and its JPEG are one shot: same name, another extension), oldest first.
struct OwedOnCard {
    std::set<std::string> keys;      // the card's files to copy
    std::size_t missing = 0;         // pictures and shots the card lacks
    std::vector<std::string> debts;  // the journal entries this settles
};
OwedOnCard owedOnCard(const std::vector<ShotDebt>& waiting, const std::string& model,
                      const std::vector<CardFile>& card);

class ShotJournal {
public:
    // `file` empty: "disparos-pendientes.json" in the data folder, looked up
    // at each use.
    explicit ShotJournal(std::filesystem::path file = {});
    static ShotJournal& shared();

    // A new debt id, held by this run's connection until release(): a debt
    // held is under way here, never a leftover.
    std::string newId();
    void release(const std::string& id);
    // Writes `debt` in place of the one with its id; one that owes nothing
    // is removed.
    void put(const ShotDebt& debt);
    void drop(const std::string& id);
    // Debts no connection holds: left by an earlier run (a kill, a quit that
    // could not wait) or by a body let go before it gave them.
    std::vector<ShotDebt> waiting() const;
    // What every debt in the journal owes.
    int owed() const;

    // Copies that no connection holds any more left unfinished: each one's
    // empty name (reserved, or tried when the kill came) and hidden
    // temporary are removed and the picture is to be copied again; a
    // reserved name with content is a copy renamed into place before the
    // kill, handed to `complete` instead (under the journal's lock: it must
    // not call back into the journal). A name only tried that holds content
    // is another file and is left alone. Returns how many were cleared.
    int clearCutDownloads(const std::function<void(const std::string& path)>& complete);

private:
    std::filesystem::path file() const;
    std::vector<ShotDebt> readLocked() const;
    void writeLocked(const std::vector<ShotDebt>& debts) const;
    bool heldLocked(const std::string& id) const { return held_.contains(id); }
    std::filesystem::path file_;
    mutable std::mutex mu_;
    std::string run_;
    std::set<std::string> held_;
    unsigned long long next_ = 0;
};

}  // namespace orv::tether
