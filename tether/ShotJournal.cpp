#include "tether/ShotJournal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
    d.accepted = int(std::clamp<std::int64_t>(json::readInteger(o, "accepted", 0), 0, 1 << 20));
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
    const std::string prefix = "." + target.filename().string() + ".";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(target.parent_path(), ec)) {
        const std::string name = e.path().filename().string();
        if (name.size() == prefix.size() + 6 && name.starts_with(prefix) && e.is_regular_file(ec)) out.push_back(e.path());
    }
    return out;
}

}  // namespace

ShotJournal::ShotJournal(fs::path file) : file_(std::move(file)), run_(platform::newUuid()) {}

ShotJournal& ShotJournal::shared() {
    static ShotJournal* journal = new ShotJournal;  // camera threads may use it while statics go at exit
    return *journal;
}

fs::path ShotJournal::file() const {
    return file_.empty() ? platform::dataDir() / "disparos-pendientes.json" : file_;
}

std::string ShotJournal::newId() {
    std::lock_guard lk(mu_);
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
    if (!text) return out;
    auto doc = json::parse(*text);
    if (!doc || !doc->is_array()) return out;
    for (const auto& v : doc->as_array())
        if (v.is_object()) out.push_back(fromJson(v.as_object()));
    return out;
}

void ShotJournal::writeLocked(const std::vector<ShotDebt>& debts) const {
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
    if (end == debts.end()) return;
    debts.erase(end, debts.end());
    writeLocked(debts);
}

std::vector<ShotDebt> ShotJournal::waiting() const {
    std::lock_guard lk(mu_);
    auto debts = readLocked();
    std::erase_if(debts, [&](const ShotDebt& d) { return heldLocked(d.id); });
    return debts;
}

int ShotJournal::owed() const {
    std::lock_guard lk(mu_);
    int owed = 0;
    for (const auto& d : readLocked()) owed += d.owed();
    return owed;
}

int ShotJournal::clearCutDownloads(const std::function<void(const std::string& path)>& complete) {
    std::lock_guard lk(mu_);
    auto debts = readLocked();
    bool changed = false;
    int cleared = 0;
    for (auto& d : debts) {
        if (heldLocked(d.id) || d.downloads.empty()) continue;
        for (const auto& dl : d.downloads) {
            const fs::path target = dl.path;
            // The reservation is an empty file of ours until the copy is
            // renamed onto it; a file with content is that finished copy,
            // handed on before the journal lets it go.
            struct stat st {};
            bool present = !dl.path.empty() && ::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
            if (present && st.st_size > 0) {
                if (dl.made && complete) complete(dl.path);
                if (dl.made) continue;
                present = false;  // another file under the name tried: not ours to touch
            }
            if (present) ::unlink(target.c_str());
            if (!dl.path.empty())
                for (const auto& tmp : copyTemporaries(target)) ::unlink(tmp.c_str());
            if (std::find(d.refetch.begin(), d.refetch.end(), dl.file) == d.refetch.end()) d.refetch.push_back(dl.file);
            ++cleared;
        }
        d.downloads.clear();
        changed = true;
    }
    if (changed) {
        std::erase_if(debts, [](const ShotDebt& d) { return d.owesNothing(); });
        writeLocked(debts);
    }
    return cleared;
}

}  // namespace orv::tether
