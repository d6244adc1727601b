#include "library/Catalog.h"

#include "library/FileURL.h"
#include "library/thumbnails/ThumbnailVersions.h"
#include "platform/json.h"

#include <tbb/parallel_for.h>

namespace orv::library {

namespace bj = boost::json;

namespace {

constexpr const char* kFallback = R"({"photos":[],"folders":[],"lastImportIds":[]})";

// A thumbnail's URL carries the version of its file: a thumbnail made again
// is a new file under the same name, and a new URL is what makes the page
// load it instead of the picture it keeps for the old URL.
std::string thumbnailURL(std::string_view path) {
    std::string url = fileURL(path);
    url += "?v=";
    appendThumbnailVersion(url, path);
    return url;
}

std::optional<std::string_view> nonEmptyText(const PhotoRecord& r, std::string_view key) {
    auto t = textOf(r, key);
    if (!t || t->empty()) return std::nullopt;
    return t;
}

// What the listing learnt of a record's original.
enum class OriginalSeen : signed char { noPath, present, absent, unanswered };

// One record with its computed keys, written without copying the record
// unless it stores a key of the same name (tether ingest stores two). An
// original whose disk did not answer is not missing: nothing is known of it
// until the disk answers, and the page says that instead.
void appendListed(std::string& out, const PhotoRecord& r, OriginalSeen seen) {
    std::pair<const char*, bj::value> computed[5];
    int n = 0;
    if (auto t = nonEmptyText(r, "thumbnail")) computed[n++] = {"thumbnailURL", bj::string(thumbnailURL(*t))};
    if (auto p = textOf(r, "path")) {
        computed[n++] = {"fileURL", bj::string(fileURL(*p))};
        computed[n++] = {"originalMissing", seen == OriginalSeen::absent};
        if (seen == OriginalSeen::unanswered) computed[n++] = {"originalUnanswered", true};
    }
    if (auto b = nonEmptyText(r, "bakedPath")) computed[n++] = {"bakedURL", bj::string(fileURL(*b))};

    bool clash = false;
    for (int i = 0; i < n; ++i) clash = clash || r.contains(computed[i].first);
    if (clash) {
        bj::object copy = r;
        for (int i = 0; i < n; ++i) copy[computed[i].first] = computed[i].second;
        appendRecordText(out, copy, json::Bytes::replace);
        return;
    }
    appendRecordText(out, r, json::Bytes::replace);
    if (n == 0) return;
    out.pop_back();  // the closing brace
    bool first = out.back() == '{';
    for (int i = 0; i < n; ++i) {
        if (!first) out.push_back(',');
        first = false;
        out.push_back('"');
        out += computed[i].first;
        out += "\":";
        json::appendTo(out, computed[i].second);
    }
    out.push_back('}');
}

}  // namespace

std::string Catalog::catalogToJSON() {
    CatalogSnapshot snap = store_->snapshot();
    bj::array folders = folders_.list();
    std::vector<std::string> lastIds;
    std::optional<bj::object> recovery;
    {
        // Taken and cleared here, so the report reaches the page once even
        // when what follows fails.
        std::lock_guard<std::mutex> g(listingMutex_);
        lastIds = lastImportIds_;
        recovery = std::move(recovery_);
        recovery_.reset();
    }

    std::vector<std::string_view> paths;
    std::vector<OriginalSeen> seen(snap.size(), OriginalSeen::noPath);
    std::vector<std::size_t> withPath;
    for (std::size_t i = 0; i < snap.size(); ++i) {
        if (auto p = textOf(*snap[i], "path")) {
            paths.push_back(*p);
            withPath.push_back(i);
        }
    }
    const ProbeAnswer found = probe_.check(paths);
    for (std::size_t k = 0; k < withPath.size(); ++k) {
        switch (found.states[k].answer) {
            case OriginalState::Answer::present: seen[withPath[k]] = OriginalSeen::present; break;
            case OriginalState::Answer::absent: seen[withPath[k]] = OriginalSeen::absent; break;
            case OriginalState::Answer::unanswered: seen[withPath[k]] = OriginalSeen::unanswered; break;
        }
    }

    constexpr std::size_t grain = 256;
    const std::size_t chunks = (snap.size() + grain - 1) / grain;
    std::vector<std::string> parts(chunks);
    tbb::parallel_for(std::size_t(0), chunks, [&](std::size_t c) {
        for (std::size_t i = c * grain; i < std::min(snap.size(), (c + 1) * grain); ++i) {
            if (i) parts[c].push_back(',');
            appendListed(parts[c], *snap[i], seen[i]);
        }
    });

    bj::array ids;
    for (auto& id : lastIds) ids.emplace_back(id);
    std::string tail = ",\"folders\":";
    bool ok = json::appendTo(tail, bj::value(std::move(folders)));
    tail += ",\"lastImportIds\":";
    ok = ok && json::appendTo(tail, bj::value(std::move(ids)));
    if (recovery) {
        tail += ",\"recovery\":";
        ok = ok && json::appendTo(tail, bj::value(std::move(*recovery)));
    }
    if (!ok) return kFallback;
    if (recovery) {
        // The note on disk goes once the page says it has shown this.
        std::lock_guard<std::mutex> g(listingMutex_);
        noticeHandedOut_ = true;
    }

    std::size_t total = 16 + tail.size();
    for (const auto& p : parts) total += p.size();
    std::string out;
    out.reserve(total);
    out = "{\"photos\":[";
    for (const auto& p : parts) out += p;
    out += "]";
    out += tail;
    out += "}";
    return out;
}

}  // namespace orv::library
