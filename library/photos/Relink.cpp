#include "library/photos/Relink.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <tbb/parallel_for.h>
#include <unordered_set>

#include "engine/ImageProcessor.h"
#include "imaging/codec/Metadata.h"
#include "library/Catalog.h"
#include "library/import/FileFacts.h"
#include "platform/files.h"
#include "platform/unicode.h"

namespace orv::library {

namespace bj = boost::json;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxSites = 8;

std::vector<std::string_view> componentsOf(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > start) out.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}

struct Missing {
    SharedRecord record;
    std::string_view path;
};

// The records whose `path` is a text naming no file, in catalog order. An
// original whose volume did not answer is not known to be missing: it is
// never offered, or a slow share would have present originals relinked.
std::vector<Missing> missingOriginals(const Catalog& catalog, const CatalogSnapshot& snapshot) {
    std::vector<std::string_view> paths;
    std::vector<const SharedRecord*> owners;
    for (const auto& r : snapshot) {
        if (auto p = textOf(*r, "path")) {
            paths.push_back(*p);
            owners.push_back(&r);
        }
    }
    const ProbeAnswer found = catalog.originalsProbe().check(paths);
    std::vector<Missing> out;
    for (std::size_t i = 0; i < paths.size(); ++i)
        if (found.states[i].answer == OriginalState::Answer::absent) out.push_back({*owners[i], paths[i]});
    return out;
}

// A dimension as the record holds it: any number, truncated; 0 otherwise.
std::int64_t dimensionOf(const PhotoRecord& r, std::string_view key) {
    auto it = r.find(key);
    if (it == r.end()) return 0;
    const bj::value& v = it->value();
    if (v.is_int64()) return v.get_int64();
    if (v.is_uint64()) return v.get_uint64() > std::uint64_t(INT64_MAX) ? INT64_MAX : std::int64_t(v.get_uint64());
    if (v.is_double()) {
        const double d = v.get_double();
        if (!(d > -9.2e18 && d < 9.2e18)) return 0;  // NaN and out of range
        return std::int64_t(d);
    }
    return 0;
}

bool fitsEitherWay(std::int64_t w, std::int64_t h, const imaging::PixelSize& found) {
    return (sizeFits(w, found.width) && sizeFits(h, found.height)) ||
           (sizeFits(w, found.height) && sizeFits(h, found.width));
}

// One folder's regular files (lower-cased name, path) and its subfolders,
// both by name so "found first" is the same on every filesystem.
struct Listing {
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<Listing> subfolders;
};

void list(const std::string& dir, Listing& out) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    std::vector<std::pair<std::string, unsigned char>> entries;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;  // hidden, and "." and ".."
        entries.emplace_back(e->d_name, e->d_type);
    }
    ::closedir(d);
    std::sort(entries.begin(), entries.end());
    std::vector<std::string> subfolders;
    for (auto& [name, listedType] : entries) {
        unsigned char type = listedType;
        std::string full = dir + "/" + name;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::lstat(full.c_str(), &st) != 0) continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
        }
        // A symlink (DT_LNK) is neither entered nor indexed: no loops.
        if (type == DT_DIR) subfolders.push_back(std::move(full));
        else if (type == DT_REG) out.files.emplace_back(platform::toLowerCase(name), std::move(full));
    }
    // Subfolders are listed in parallel: a walk waits on the disk per folder.
    out.subfolders.resize(subfolders.size());
    tbb::parallel_for(std::size_t(0), subfolders.size(), [&](std::size_t i) { list(subfolders[i], out.subfolders[i]); });
}

// Work on the files below the chosen folder, held to the probe's bound when
// the folder lies on a volume that may stall: false when the folder does not
// answer, or stops answering before the work ends (the work then ends on
// its own, so it owns what it fills in).
class BelowFolder {
public:
    BelowFolder(const OriginalsProbe& probe, std::string folder) : probe_(probe), folder_(std::move(folder)) {
        const ProbeAnswer a = probe_.check(std::vector<std::string_view>{folder_});
        answers_ = a.states[0].answer != OriginalState::Answer::unanswered;
        volume_ = a.volumes[a.states[0].volume];
    }
    bool run(std::function<void()> work) const {
        return answers_ && probe_.runWhileAnswering(folder_, volume_, std::move(work));
    }

private:
    const OriginalsProbe& probe_;
    std::string folder_;
    bool answers_ = false;
    ProbeVolume volume_;
};

// A folder's own files come before those of its subfolders.
void addInOrder(Listing& listing, FileNameIndex& index) {
    for (auto& [lower, full] : listing.files) index[std::move(lower)].push_back(std::move(full));
    for (auto& sub : listing.subfolders) addInOrder(sub, index);
}

}  // namespace

bool sizeFits(std::int64_t expected, std::int64_t found) {
    const std::int64_t diff = found > expected ? found - expected : expected - found;
    if (expected <= 65) return diff <= 2;
    return diff <= expected / 33;
}

std::size_t sharedComponents(std::string_view a, std::string_view b) {
    auto ca = componentsOf(a);
    auto cb = componentsOf(b);
    std::unordered_set<std::string_view> inA(ca.begin(), ca.end());
    std::unordered_set<std::string_view> counted;
    for (auto c : cb)
        if (inA.count(c)) counted.insert(c);
    return counted.size();
}

FileNameIndex indexFileNames(const fs::path& folder) {
    std::string root = folder.string();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    Listing listing;
    list(root, listing);
    FileNameIndex index;
    addInOrder(listing, index);
    return index;
}

bj::object reconectarBuscar(const Catalog& catalog) {
    const CatalogSnapshot snapshot = catalog.store().snapshot();
    const std::vector<Missing> missing = missingOriginals(catalog, snapshot);
    std::vector<std::pair<std::string, std::int64_t>> sites;
    std::unordered_map<std::string, std::size_t> where;
    for (const auto& m : missing) {
        std::string site = ubicacionDe(m.path);
        auto [it, fresh] = where.try_emplace(site, sites.size());
        if (fresh) sites.emplace_back(std::move(site), 0);
        ++sites[it->second].second;
    }
    std::stable_sort(sites.begin(), sites.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (sites.size() > kMaxSites) sites.resize(kMaxSites);
    bj::array sitios;
    for (auto& [site, n] : sites) sitios.push_back(bj::object{{"sitio", site}, {"n", n}});
    return {{"total", std::int64_t(missing.size())}, {"sitios", std::move(sitios)}};
}

std::optional<FoundFile> foundFileAt(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FoundFile{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::uint64_t(st.st_size),
                     std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

namespace {

// Each match with the state of its found file (none when the folder went silent).
std::vector<RelinkMatch> foundFilesBelow(const BelowFolder& below, std::vector<RelinkMatch> matches, bool& unanswered) {
    auto states = std::make_shared<std::vector<std::optional<FoundFile>>>(matches.size());
    auto found = std::make_shared<std::vector<std::string>>();
    for (const auto& m : matches) found->push_back(m.found);
    if (!below.run([states, found] {
            tbb::parallel_for(std::size_t(0), found->size(), [&](std::size_t k) { (*states)[k] = foundFileAt((*found)[k]); });
        })) {
        states = std::make_shared<std::vector<std::optional<FoundFile>>>(matches.size());
        unanswered = true;
    }
    for (std::size_t k = 0; k < matches.size(); ++k) matches[k].file = (*states)[k];
    return matches;
}

}  // namespace

RelinkReview reviewRelink(const Catalog& catalog, const fs::path& folder) {
    // The chosen folder may lie on a share: a folder that does not answer is
    // one that cannot be walked, and its files' headers are read only while
    // it answers.
    const BelowFolder below(catalog.originalsProbe(), folder.string());
    auto walked = std::make_shared<FileNameIndex>();
    bool unanswered = false;
    if (!below.run([walked, folder] { *walked = indexFileNames(folder); })) {
        walked = std::make_shared<FileNameIndex>();
        unanswered = true;
    }
    const FileNameIndex& index = *walked;
    const CatalogSnapshot snapshot = catalog.store().snapshot();
    const std::vector<Missing> missing = missingOriginals(catalog, snapshot);

    RelinkReview plan;
    plan.revisadas = std::int64_t(missing.size());
    // The chosen file of each missing original (empty: none by that name).
    std::vector<const std::string*> candidate(missing.size(), nullptr);
    std::vector<std::string> toRead;
    std::unordered_set<std::string_view> queued;
    for (std::size_t i = 0; i < missing.size(); ++i) {
        const PhotoRecord& r = *missing[i].record;
        auto name = textOf(r, "filename");
        if (!name) continue;
        auto entry = index.find(platform::toLowerCase(*name));
        if (entry == index.end() || entry->second.empty()) continue;
        const std::vector<std::string>& paths = entry->second;
        const std::string* best = &paths.front();
        std::size_t bestScore = paths.size() > 1 ? sharedComponents(*best, missing[i].path) : 0;
        for (std::size_t k = 1; k < paths.size(); ++k) {
            const std::size_t score = sharedComponents(paths[k], missing[i].path);
            if (score > bestScore) best = &paths[k], bestScore = score;  // ties keep the earlier file
        }
        candidate[i] = best;
        if (dimensionOf(r, "width") >= 1 && dimensionOf(r, "height") >= 1 && queued.insert(*best).second)
            toRead.push_back(*best);
    }

    // Only headers are read, each file once, on all cores. Headers not read
    // (the folder went silent) fit nothing.
    using Sizes = std::vector<std::optional<imaging::PixelSize>>;
    auto read = std::make_shared<Sizes>(toRead.size());
    auto names = std::make_shared<const std::vector<std::string>>(toRead);
    if (!below.run([read, names] {
            tbb::parallel_for(std::size_t(0), names->size(),
                              [&](std::size_t k) { (*read)[k] = imaging::nativeSize((*names)[k]); });
        })) {
        read = std::make_shared<Sizes>(toRead.size());
        unanswered = true;
    }
    const Sizes& sizes = *read;
    std::unordered_map<std::string_view, const std::optional<imaging::PixelSize>*> sizeOf;
    for (std::size_t k = 0; k < toRead.size(); ++k) sizeOf.emplace(toRead[k], &sizes[k]);

    // Two different originals never end up on one file; copies that shared
    // an old path share the new one.
    std::unordered_map<std::string_view, std::string_view> givenTo;  // found file -> old path
    for (std::size_t i = 0; i < missing.size(); ++i) {
        const PhotoRecord& r = *missing[i].record;
        if (!candidate[i]) { ++plan.noEncontradas; continue; }
        const std::string& found = *candidate[i];
        const std::int64_t w = dimensionOf(r, "width"), h = dimensionOf(r, "height");
        if (w >= 1 && h >= 1) {
            const auto& size = *sizeOf.at(found);
            if (!size || !fitsEitherWay(w, h, *size)) { ++plan.noCuadran; continue; }
        }
        auto id = textOf(r, "id");
        if (!id) { ++plan.noEncontradas; continue; }
        auto [it, fresh] = givenTo.try_emplace(found, missing[i].path);
        if (!fresh && it->second != missing[i].path) { ++plan.noEncontradas; continue; }
        plan.matches.push_back({std::string(*id), std::string(textOf(r, "filename").value_or("")),
                                std::string(missing[i].path), found, std::nullopt});
    }
    // What each found file is now, kept to tell a file changed before it is applied.
    plan.matches = foundFilesBelow(below, std::move(plan.matches), unanswered);
    plan.unanswered = unanswered;
    return plan;
}

bj::object reviewReply(const RelinkReview& review) {
    bj::array candidatas;
    for (const auto& m : review.matches)
        candidatas.push_back(bj::object{{"id", m.id}, {"filename", m.filename}, {"antes", m.oldPath}, {"ahora", m.found}});
    bj::object reply{{"candidatas", std::move(candidatas)},
                     {"noEncontradas", review.noEncontradas},
                     {"noCuadran", review.noCuadran},
                     {"revisadas", review.revisadas}};
    if (review.unanswered) reply["unanswered"] = true;
    return reply;
}

bj::object reconectarCandidatas(const Catalog& catalog, const fs::path& folder) {
    return reviewReply(reviewRelink(catalog, folder));
}

namespace {

// Rewrites `path` of the noted records, after a copy of the catalog file;
// answers how many records changed.
std::int64_t relinkNoted(Catalog& catalog, const std::vector<const RelinkMatch*>& noted) {
    if (noted.empty()) return 0;
    // The copy is the catalog as the photographer left it: a save still
    // waiting in the debounce is written first. Through a temporary file,
    // so a failed copy never costs the previous one.
    catalog.settleCatalogFile();
    const fs::path catalogFile = catalog.foldersFilePath("catalog.json");
    auto bytes = platform::readFile(catalogFile);
    platform::WriteResult backup;
    if (bytes) backup = platform::writeFileAtomic(catalog.foldersFilePath(kRelinkBackupName), *bytes);
    if (!backup.ok)
        catalog.log(std::string("RECONECTAR: copia del catálogo fallida: ") + (bytes ? backup.error : "catalog.json ilegible"));

    // One pass over the catalog; each noted id changes its first record
    // only, and only while it still names the missing file (a record
    // changed meanwhile keeps its change).
    std::unordered_map<std::string_view, const RelinkMatch*> relinkOf;
    for (const RelinkMatch* n : noted) relinkOf.emplace(n->id, n);
    std::vector<PhotoRecord> changed;
    catalog.store().changeWhere(
        [&](const PhotoRecord& r) {
            auto id = textOf(r, "id");
            if (!id) return false;
            auto it = relinkOf.find(*id);
            return it != relinkOf.end() && textOf(r, "path") == std::optional<std::string_view>(it->second->oldPath);
        },
        [&](PhotoRecord& r) {
            auto it = relinkOf.find(*textOf(r, "id"));
            r["path"] = it->second->found;
            relinkOf.erase(it);
            changed.push_back(r);
        });
    if (changed.empty()) return 0;
    catalog.saveCatalogToDisk();
    // The engine's stores are keyed by path: the relinked photos keep
    // their conversion now, not only after the next launch.
    if (auto* e = catalog.engine()) {
        e->loadConvFrameStore(changed);
        e->loadFrozenAnalyses(changed);
        e->loadConvParamsStore(changed);
        e->clearPreviewCache();
    }
    return std::int64_t(changed.size());
}

bj::object counters(std::int64_t reconectadas, const RelinkReview& review) {
    return {{"reconectadas", reconectadas},
            {"noEncontradas", review.noEncontradas},
            {"noCuadran", review.noCuadran},
            {"revisadas", review.revisadas}};
}

}  // namespace

bj::object applyRelinkReview(Catalog& catalog, const RelinkReview& review) {
    // An original that came back at its old path since the review (its disk
    // mounted again), or whose volume does not answer now, is no longer known
    // to be missing: its record stays, and the match is said as a changed one.
    // The found files are asked about through the probe too: one on a volume
    // that does not answer cannot be told unchanged.
    const std::size_t n = review.matches.size();
    std::vector<std::string_view> paths;
    for (const RelinkMatch& m : review.matches) paths.push_back(m.oldPath);
    for (const RelinkMatch& m : review.matches) paths.push_back(m.found);
    const OriginalsProbe& probe = catalog.originalsProbe();
    const ProbeAnswer found = probe.check(paths);
    // The found files' states now, read per volume within the probe's bound.
    std::vector<std::optional<FoundFile>> now(n);
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> byVolume;
    for (std::size_t i = 0; i < n; ++i)
        if (found.states[n + i].answer == OriginalState::Answer::present) byVolume[found.states[n + i].volume].push_back(i);
    for (auto& [volume, which] : byVolume) {
        auto states = std::make_shared<std::vector<std::optional<FoundFile>>>(which.size());
        auto names = std::make_shared<std::vector<std::string>>();
        for (std::size_t i : which) names->push_back(review.matches[i].found);
        if (!probe.runWhileAnswering((*names)[0], found.volumes[volume], [states, names] {
                for (std::size_t k = 0; k < names->size(); ++k) (*states)[k] = foundFileAt((*names)[k]);
            }))
            continue;
        for (std::size_t k = 0; k < which.size(); ++k) now[which[k]] = (*states)[k];
    }
    std::vector<const RelinkMatch*> noted;
    bj::array cambiadas;
    for (std::size_t i = 0; i < n; ++i) {
        const RelinkMatch& m = review.matches[i];
        if (found.states[i].answer == OriginalState::Answer::absent && m.file && now[i] == m.file) {
            noted.push_back(&m);
            continue;
        }
        cambiadas.push_back(bj::object{{"id", m.id}, {"filename", m.filename}, {"ahora", m.found}});
    }
    bj::object reply = counters(relinkNoted(catalog, noted), review);
    if (!cambiadas.empty()) reply["cambiadas"] = std::move(cambiadas);
    return reply;
}

bj::object reconectar(Catalog& catalog, const fs::path& folder) {
    const RelinkReview review = reviewRelink(catalog, folder);
    std::vector<const RelinkMatch*> noted;
    for (const RelinkMatch& m : review.matches) noted.push_back(&m);
    relinkNoted(catalog, noted);
    // Every match is counted, as the photographer asked for all of them.
    bj::object reply = counters(std::int64_t(noted.size()), review);
    if (review.unanswered) reply["unanswered"] = true;
    return reply;
}

}  // namespace orv::library
