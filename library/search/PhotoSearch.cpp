#include "library/search/PhotoSearch.h"

#include <algorithm>
#include <tbb/parallel_for.h>

#include "library/search/SearchWords.h"
#include "platform/json.h"
#include "platform/unicode.h"

namespace bj = boost::json;

namespace orv::library::search {

namespace {

constexpr const char* kNoResults = R"({"results":[]})";

// Keys searched word by word, then keys searched as whole texts.
struct KeyRule {
    std::string_view key;
    int weight;
};
constexpr KeyRule kWordKeys[] = {{"colors", 4}, {"tags", 3}, {"ocrText", 3}, {"notes", 2}};
constexpr KeyRule kWholeKeys[] = {{"roll", 2}, {"filmStock", 2}, {"filename", 1}};
constexpr std::size_t kWordKeyCount = std::size(kWordKeys);
constexpr std::size_t kWholeKeyCount = std::size(kWholeKeys);

// A piece of a record's folded text; `ascii` words count one character a byte.
struct Span {
    std::uint32_t begin = 0;
    std::uint32_t length : 31 = 0;
    std::uint32_t ascii : 1 = 0;
};

struct QueryWord {
    std::string text;
    Word word;
    Forms forms;
    std::int64_t times = 1;   // a repeated word counts each time
};

}  // namespace

// All words of one record in one buffer: the word keys' words, then the
// whole texts.
struct PhotoSearch::FoldedRecord {
    std::string text;
    std::vector<Span> words;
    std::uint32_t wordsEnd[kWordKeyCount] = {};
    Span whole[kWholeKeyCount];

    std::string_view view(const Span& s) const { return std::string_view(text).substr(s.begin, s.length); }
    std::size_t bytes() const { return sizeof(*this) + text.capacity() + words.capacity() * sizeof(Span); }
};

struct PhotoSearch::Entry {
    std::weak_ptr<const PhotoRecord> owner;
    FoldedRecord folded;
    bool isFor(const SharedRecord& r) const;
};

namespace {

void addWords(PhotoSearch::FoldedRecord& f, std::string_view value) {
    const std::string folded = platform::foldForSearch(value);
    const auto base = static_cast<std::uint32_t>(f.text.size());
    f.text += folded;
    f.text.push_back(' ');
    forEachWord(folded, [&](std::size_t b, std::size_t n) {
        Span s;
        s.begin = base + static_cast<std::uint32_t>(b);
        s.length = static_cast<std::uint32_t>(n) & 0x7fffffffu;
        s.ascii = isAscii(std::string_view(folded).substr(b, n)) ? 1 : 0;
        f.words.push_back(s);
    });
}

PhotoSearch::FoldedRecord foldRecord(const PhotoRecord& r) {
    PhotoSearch::FoldedRecord f;
    for (std::size_t k = 0; k < kWordKeyCount; ++k) {
        // colors and tags are arrays of texts, ocrText and notes texts; any
        // other type, or an array holding anything but texts, reads as empty.
        const bj::value* v = r.if_contains(kWordKeys[k].key);
        if (v && k < 2 && v->is_array()) {
            const auto& a = v->get_array();
            if (std::all_of(a.begin(), a.end(), [](const bj::value& e) { return e.is_string(); }))
                for (const bj::value& e : a) addWords(f, e.get_string());
        } else if (v && k >= 2 && v->is_string()) {
            addWords(f, v->get_string());
        }
        f.wordsEnd[k] = static_cast<std::uint32_t>(f.words.size());
    }
    for (std::size_t k = 0; k < kWholeKeyCount; ++k) {
        auto t = textOf(r, kWholeKeys[k].key);
        const std::string folded = t ? platform::foldForSearch(*t) : std::string();
        f.whole[k].begin = static_cast<std::uint32_t>(f.text.size());
        f.whole[k].length = static_cast<std::uint32_t>(folded.size()) & 0x7fffffffu;
        f.text += folded;
        f.text.push_back(' ');
    }
    f.text.shrink_to_fit();
    f.words.shrink_to_fit();
    return f;
}

std::vector<QueryWord> queryWords(std::string_view query) {
    const std::string folded = platform::foldForSearch(query);
    std::vector<std::string> all = palabras(folded);
    std::vector<std::string> kept;
    for (auto& w : all)
        if (!esPalabraVacia(w)) kept.push_back(w);
    if (kept.empty()) kept = std::move(all);
    // Equal words score alike: each distinct word is scored once and counted
    // as often as it was typed, so a long repetitive query costs no more.
    std::vector<QueryWord> out;
    std::unordered_map<std::string, std::size_t> at;
    for (auto& w : kept) {
        auto [it, fresh] = at.try_emplace(w, out.size());
        if (!fresh) {
            ++out[it->second].times;
            continue;
        }
        out.push_back({std::move(w), {}, {}, 1});
    }
    for (auto& q : out) {
        q.word = wordOf(q.text);
        q.forms = formasDe(q.word);
    }
    return out;
}

std::int64_t pointsOf(const QueryWord& q, const PhotoSearch::FoldedRecord& f) {
    std::int64_t points = 0;
    std::uint32_t begin = 0;
    for (std::size_t k = 0; k < kWordKeyCount; ++k) {
        for (std::uint32_t i = begin; i < f.wordsEnd[k]; ++i) {
            const Span& s = f.words[i];
            if (palabraCasa(q.word, q.forms, Word{f.view(s), s.ascii ? s.length : kUncounted})) {
                points += kWordKeys[k].weight;
                break;
            }
        }
        begin = f.wordsEnd[k];
    }
    for (std::size_t k = 0; k < kWholeKeyCount; ++k)
        if (f.view(f.whole[k]).find(q.text) != std::string_view::npos) points += kWholeKeys[k].weight;
    return points;
}

// The score of a record, or 0 when some word matches nothing.
std::int64_t scoreOf(const std::vector<QueryWord>& words, const PhotoSearch::FoldedRecord& f) {
    std::int64_t score = 0;
    for (const auto& q : words) {
        const std::int64_t p = pointsOf(q, f);
        if (p == 0) return 0;
        score += p * q.times;
    }
    return score;
}

constexpr std::size_t kGrain = 512;

}  // namespace

PhotoSearch::PhotoSearch() = default;
PhotoSearch::~PhotoSearch() = default;

// The entry holds the record it was made from when both share one control
// block: a weak pointer keeps its block alive, so no other record can have it.
bool PhotoSearch::Entry::isFor(const SharedRecord& r) const {
    return !owner.owner_before(r) && !r.owner_before(owner);
}

std::vector<Hit> PhotoSearch::hits(const CatalogSnapshot& snapshot, std::string_view query) {
    const std::vector<QueryWord> words = queryWords(query);
    if (words.empty()) return {};
    std::lock_guard g(lock_);
    // Look-ups run in parallel (the map is only read); the records without a
    // usable entry get one in a serial pass, then are folded in parallel.
    std::vector<Entry*> entries(snapshot.size(), nullptr);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, snapshot.size(), 1024), [&](const auto& band) {
        for (std::size_t i = band.begin(); i < band.end(); ++i) {
            auto it = cache_.find(snapshot[i].get());
            if (it != cache_.end() && it->second.isFor(snapshot[i])) entries[i] = &it->second;
        }
    });
    std::vector<std::size_t> missing;
    for (std::size_t i = 0; i < snapshot.size(); ++i) {
        if (entries[i]) continue;
        // Map values keep their address when the map grows.
        Entry& e = cache_[snapshot[i].get()];
        e = Entry{snapshot[i], {}};
        entries[i] = &e;
        missing.push_back(i);
    }
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, missing.size(), 64), [&](const auto& band) {
        for (std::size_t m = band.begin(); m < band.end(); ++m)
            entries[missing[m]]->folded = foldRecord(*snapshot[missing[m]]);
    });

    const std::size_t chunks = (snapshot.size() + kGrain - 1) / kGrain;
    std::vector<std::vector<Hit>> found(chunks);
    tbb::parallel_for(std::size_t(0), chunks, [&](std::size_t c) {
        for (std::size_t i = c * kGrain; i < std::min(snapshot.size(), (c + 1) * kGrain); ++i)
            if (const std::int64_t s = scoreOf(words, entries[i]->folded)) found[c].push_back({i, s});
    });
    std::vector<Hit> out;
    for (auto& f : found) out.insert(out.end(), f.begin(), f.end());
    std::stable_sort(out.begin(), out.end(), [](const Hit& a, const Hit& b) { return a.score > b.score; });

    // Every entry serves a record of this snapshot unless there are more
    // entries than records: only then can some belong to records now gone.
    if (cache_.size() > snapshot.size())
        std::erase_if(cache_, [](const auto& e) { return e.second.owner.expired(); });
    return out;
}

std::string resultsReply(const CatalogSnapshot& snapshot, const std::vector<Hit>& hits) {
    const std::size_t chunks = (hits.size() + kGrain - 1) / kGrain;
    std::vector<std::string> parts(chunks);
    std::vector<char> ok(chunks, 1);
    tbb::parallel_for(std::size_t(0), chunks, [&](std::size_t c) {
        for (std::size_t i = c * kGrain; i < std::min(hits.size(), (c + 1) * kGrain); ++i) {
            if (i) parts[c].push_back(',');
            PhotoRecord copy = *snapshot[hits[i].index];
            copy["searchScore"] = hits[i].score;
            if (!json::appendTo(parts[c], copy)) ok[c] = 0;
        }
    });
    if (std::find(ok.begin(), ok.end(), 0) != ok.end()) return kNoResults;
    std::size_t total = 16;
    for (const auto& p : parts) total += p.size();
    std::string out;
    out.reserve(total);
    out += R"({"results":[)";
    for (const auto& p : parts) out += p;
    out += "]}";
    if (!json::isValidUtf8(out)) return kNoResults;
    return out;
}

std::string PhotoSearch::searchPhotos(const CatalogSnapshot& snapshot, std::string_view query) {
    return resultsReply(snapshot, hits(snapshot, query));
}

std::size_t PhotoSearch::cachedRecords() const {
    std::lock_guard g(lock_);
    return cache_.size();
}

std::size_t PhotoSearch::cachedBytes() const {
    std::lock_guard g(lock_);
    std::size_t n = 0;
    for (const auto& e : cache_) n += e.second.folded.bytes() - sizeof(FoldedRecord) + sizeof(*e.first) + sizeof(Entry) + 2 * sizeof(void*);
    return n;
}

}  // namespace orv::library::search
