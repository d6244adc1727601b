/*
 * Keeps a journal on disk of shots whose files are still owed by a camera, stored as a JSON array
 * of ShotDebt. Each operation holds mu_, reads the whole file, changes the list and writes it back
 * atomically; an empty list deletes the file. Ids join this run's uuid to a counter and stay in
 * held_ until release, so waiting and clearCutDownloads leave shots that a session of this run
 * still works on alone. clearCutDownloads tidies downloads that were cut off and turns them into
 * refetches. owedOnCard then matches the remaining debts against a camera's card listing.
 */
#include "tether/ShotJournal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <system_error>

#include <boost/json.hpp>

#include "platform/files.h"
#include "platform/json.h"
#include "platform/jsonread.h"
#include "platform/paths.h"
#include "platform/unicode.h"

namespace bj = boost::json;
namespace fs = std::filesystem;

namespace orv::tether {

namespace {

bj::array strings(const std::vector<std::string>& v) {
    bj::array a;
    for (const auto& s : v) a.emplace_back(bj::string(s));
    return a;
}

bj::object toJson(const ShotDebt& d) {
    bj::array downloads;
    for (const auto& dl : d.downloads)
        downloads.emplace_back(bj::object{{"file", dl.file}, {"path", dl.path}, {"made", dl.made}});
    return {{"id", d.id},
            {"model", d.model},
            {"known", strings(d.known)},
            {"accepted", d.accepted},
            {"downloads", std::move(downloads)},
            {"refetch", strings(d.refetch)}};
}

ShotDebt fromJson(const bj::object& o) {
    ShotDebt d;
    d.id = json::readString(o, "id");
    d.model = json::readString(o, "model");
    d.known = json::readStrings(o, "known");
    // A missing or negative count gives 0; the count is capped at 2^20.
    d.accepted = int(std::clamp<std::int64_t>(json::readInteger(o, "accepted", 0), 0, 1 << 20));
    // Entries that are not objects are skipped, and a missing "made" reads as false.
    if (auto* v = json::member(o, "downloads"); v && v->is_array())
        for (const auto& e : v->as_array())
            if (e.is_object())
                d.downloads.push_back({json::readString(e.as_object(), "file"), json::readString(e.as_object(), "path"),
                                       json::readBool(e.as_object(), "made", false)});
    d.refetch = json::readStrings(o, "refetch");
    return d;
}

// The hidden temporaries a copy onto `target` writes first ("." + name +
// "." + six characters, as mkostemp makes them), in the target's folder.
std::vector<fs::path> copyTemporaries(const fs::path& target) {
    std::vector<fs::path> out;
    // For a target "DSC1.ARW" this matches ".DSC1.ARW." followed by exactly six characters.
    const std::string prefix = "." + target.filename().string() + ".";
    std::error_code ec;
    // A folder that cannot be read ends the loop at once and gives no temporaries.
    for (const auto& e : fs::directory_iterator(target.parent_path(), ec)) {
        const std::string name = e.path().filename().string();
        // Never through a link: only the folder's own files are ours to remove.
        if (name.size() == prefix.size() + 6 && name.starts_with(prefix) &&
            e.symlink_status(ec).type() == fs::file_type::regular)
            out.push_back(e.path());
    }
    return out;
}

}  // namespace

// A fresh uuid per journal keeps this run's ids apart from those of journals written by earlier
// runs.
ShotJournal::ShotJournal(fs::path file) : file_(std::move(file)), run_(platform::newUuid()) {}

ShotJournal& ShotJournal::shared() {
    static ShotJournal* journal = new ShotJournal;  // camera threads may use it while statics go at exit
    return *journal;
}

fs::path ShotJournal::file() const {
    // An empty path means the default file in the data folder.
    return file_.empty() ? platform::dataDir() / "disparos-pendientes.json" : file_;
}

std::string ShotJournal::newId() {
    std::lock_guard lk(mu_);
    // Ids run "<run>/1", "<run>/2", and so on; each counts as held until release.
    std::string id = run_ + "/" + std::to_string(++next_);
    held_.insert(id);
    return id;
}

void ShotJournal::release(const std::string& id) {
    std::lock_guard lk(mu_);
    held_.erase(id);
}

std::vector<ShotDebt> ShotJournal::readLocked() const {
    std::vector<ShotDebt> out;
    auto text = platform::readFile(file());
    // A missing file, text that does not parse, or a non-array gives no debts; entries that are
    // not objects are skipped.
    if (!text) return out;
    auto doc = json::parse(*text);
    if (!doc || !doc->is_array()) return out;
    for (const auto& v : doc->as_array())
        if (v.is_object()) out.push_back(fromJson(v.as_object()));
    return out;
}

void ShotJournal::writeLocked(const std::vector<ShotDebt>& debts) const {
    // An empty journal is no file at all, not an empty array.
    if (debts.empty()) {
        std::error_code ec;
        fs::remove(file(), ec);
        return;
    }
    bj::array a;
    for (const auto& d : debts) a.emplace_back(toJson(d));
    // Camera file names are kept byte for byte, valid UTF-8 or not.
    if (auto text = json::write(a, json::Bytes::keep)) {
        std::error_code ec;
        fs::create_directories(file().parent_path(), ec);
        (void)platform::writeFileAtomic(file(), *text);
    }
}

void ShotJournal::put(const ShotDebt& debt) {
    std::lock_guard lk(mu_);
    auto debts = readLocked();
    auto it = std::find_if(debts.begin(), debts.end(), [&](const ShotDebt& d) { return d.id == debt.id; });
    // A debt that owes nothing removes its entry; when it had no entry, the file is not rewritten.
    if (debt.owesNothing()) {
        if (it == debts.end()) return;
        debts.erase(it);
    } else if (it == debts.end()) {
        debts.push_back(debt);
    } else {
        *it = debt;
    }
    writeLocked(debts);
}

void ShotJournal::drop(const std::string& id) {
    std::lock_guard lk(mu_);
    auto debts = readLocked();
    const auto end = std::remove_if(debts.begin(), debts.end(), [&](const ShotDebt& d) { return d.id == id; });
    // With no match the file is left untouched.
    if (end == debts.end()) return;
    debts.erase(end, debts.end());
    writeLocked(debts);
}

std::vector<ShotDebt> ShotJournal::waiting() const {
    std::lock_guard lk(mu_);
    auto debts = readLocked();
    // Held ids belong to shots a session of this run still handles; only the others wait.
    std::erase_if(debts, [&](const ShotDebt& d) { return heldLocked(d.id); });
    return debts;
}

int ShotJournal::owed() const {
    std::lock_guard lk(mu_);
    int owed = 0;
    // Held debts count here too.
    for (const auto& d : readLocked()) owed += d.owed();
    return owed;
}

int ShotJournal::clearCutDownloads(const std::function<void(const std::string& path)>& complete) {
    std::lock_guard lk(mu_);
    auto debts = readLocked();
    bool changed = false;
    int cleared = 0;
    for (auto& d : debts) {
        // Held debts and those with no downloads are left as they are.
        if (heldLocked(d.id) || d.downloads.empty()) continue;
        for (const auto& dl : d.downloads) {
            const fs::path target = dl.path;
            // The reservation is an empty file of ours until the copy is
            // renamed onto it; a file with content is that finished copy,
            // handed on before the journal lets it go.
            struct stat st {};
            // lstat does not follow a link, so a link or a missing file counts as not present.
            bool present = !dl.path.empty() && ::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
            // A made copy with content is handed to `complete` and dropped from the list without a
            // refetch or a count. A file with content that was never made is left on disk but
            // still refetched.
            if (present && st.st_size > 0) {
                if (dl.made && complete) complete(dl.path);
                if (dl.made) continue;
                present = false;  // another file under the name tried: not ours to touch
            }
            // Only an empty reservation is removed.
            if (present) ::unlink(target.c_str());
            if (!dl.path.empty())
                for (const auto& tmp : copyTemporaries(target)) ::unlink(tmp.c_str());
            // A file is queued for refetch once, even if it is cleared again.
            if (std::find(d.refetch.begin(), d.refetch.end(), dl.file) == d.refetch.end()) d.refetch.push_back(dl.file);
            ++cleared;
        }
        // Every download goes, the handed-on copies included.
        d.downloads.clear();
        changed = true;
    }
    if (changed) {
        // Debts that owe nothing after the clearing leave the journal.
        std::erase_if(debts, [](const ShotDebt& d) { return d.owesNothing(); });
        writeLocked(debts);
    }
    // Counts only downloads turned into refetches.
    return cleared;
}

namespace {

// The shot a card file belongs to: its key without the extension.
std::string shotOf(const std::string& key) {
    // "A/DSC1.ARW" gives "A/DSC1". A dot counts only after the last line break, so in "x.y\nDSC1"
    // nothing is cut.
    const auto dot = key.rfind('.');
    const auto nl = key.rfind('\n');
    return dot != std::string::npos && (nl == std::string::npos || dot > nl) ? key.substr(0, dot) : key;
}

}  // namespace

OwedOnCard owedOnCard(const std::vector<ShotDebt>& waiting, const std::string& model,
                      const std::vector<CardFile>& card) {
    OwedOnCard out;
    // Sorted by key; a repeated key keeps its first file.
    std::map<std::string, const CardFile*> byKey;
    for (const auto& f : card) byKey.emplace(f.key, &f);
    for (const auto& debt : waiting) {
        // Debts of another model, or with downloads still listed, add nothing.
        if (debt.model != model || !debt.downloads.empty()) continue;  // a cut copy is cleared first
        out.debts.push_back(debt.id);
        // Each refetch either finds its file on the card or counts as missing.
        for (const auto& key : debt.refetch) {
            if (byKey.contains(key)) out.keys.insert(key);
            else ++out.missing;
        }
        // With nothing accepted, no new shots are sought.
        if (debt.accepted <= 0) continue;
        const std::set<std::string> known(debt.known.begin(), debt.known.end());
        struct Shot {
            std::optional<std::chrono::system_clock::time_point> date;  // its earliest file's
            std::vector<std::string> keys;
        };
        std::map<std::string, Shot> shots;
        for (const auto& [key, f] : byKey) {
            // Files the camera already had, and those already claimed, are not candidates.
            if (known.contains(key) || out.keys.contains(key)) continue;
            // Files with the same name apart from the extension form one shot.
            Shot& shot = shots[shotOf(key)];
            shot.keys.push_back(key);
            if (f->date && (!shot.date || *f->date < *shot.date)) shot.date = f->date;
        }
        std::vector<std::pair<std::string, Shot>> order(shots.begin(), shots.end());
        // By the body's clock (shots without a date last), then by name.
        auto when = [](const Shot& shot) { return shot.date.value_or(std::chrono::system_clock::time_point::max()); };
        std::sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
            return std::pair(when(a.second), a.first) < std::pair(when(b.second), b.first);
        });
        // The earliest `accepted` shots are claimed; with 3 accepted and 2 candidates, both are
        // taken and 1 is missing.
        const std::size_t found = std::min<std::size_t>(order.size(), std::size_t(debt.accepted));
        for (std::size_t i = 0; i < found; ++i) out.keys.insert(order[i].second.keys.begin(), order[i].second.keys.end());
        out.missing += std::size_t(debt.accepted) - found;
    }
    return out;
}

}  // namespace orv::tether
