/*
 * Reads and writes the catalog's text. On load, RecordSplitter only marks where each element of
 * the outer "photos" array begins and ends, so parseCatalogText can parse the elements on all
 * cores into PhotoRecords in their original order. Any shape the splitter does not handle sends
 * the text to parseWhole, a plain parse of the whole text. On save, serializeWith writes blocks of
 * kGrain records in parallel and joins them into {"photos":[...]}. readCatalogFile calls stat
 * before it reads, so it can tell a missing file from one it cannot use and can record the file's
 * identity.
 */
#include "library/CatalogFile.h"

#include "platform/files.h"
#include "platform/json.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <emmintrin.h>
#include <sys/stat.h>
#include <tbb/parallel_for.h>

namespace fs = std::filesystem;

namespace orv::library {

namespace {

// Finds where each record of the "photos" array begins and ends, so the
// records can be parsed on all cores. It only delimits; every byte is still
// checked by the JSON parser. Anything unusual sends the caller to a plain
// parse of the whole text, which has the final word.
class RecordSplitter {
public:
    // The views the splitter hands out point into `text`, which must outlive them.
    explicit RecordSplitter(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    // False when the text is not the simple shape this splitter knows.
    bool split(std::vector<std::string_view>& records, std::vector<std::string_view>& others, bool& hasPhotos) {
        hasPhotos = false;
        ws();
        if (!take('{')) return false;
        ws();
        // An empty object returns with hasPhotos still false, so parseCatalogText refuses it.
        if (take('}')) return rest();
        for (;;) {
            ws();
            const char* keyStart = p_;
            if (!skipString()) return false;
            // p_ is now past the closing quote, so both quotes are cut off: for "photos" p_ is
            // keyStart+8 and the key has 6 bytes.
            std::string_view key(keyStart + 1, std::size_t(p_ - keyStart - 2));
            // Keys are compared byte for byte below, which only matches the plain parse when no
            // key holds an escape.
            if (key.find('\\') != std::string_view::npos) return false;
            ws();
            if (!take(':')) return false;
            ws();
            // A key named twice: the plain parse refuses the text.
            for (auto seen : keys_)
                if (seen == key) return false;
            keys_.push_back(key);
            if (key == "photos") {
                hasPhotos = true;
                if (p_ < end_ && *p_ == '[') {
                    if (!splitArray(records)) return false;
                } else {
                    hasPhotos = false;  // not an array: the catalog is unusable
                    const char* s = p_;
                    if (!skipValue()) return false;
                    // The non-array value is kept so it is still checked as JSON before the
                    // catalog is refused.
                    others.emplace_back(s, std::size_t(p_ - s));
                }
            } else {
                const char* s = p_;
                if (!skipValue()) return false;
                others.emplace_back(s, std::size_t(p_ - s));
            }
            ws();
            if (take(',')) continue;
            if (take('}')) return rest();
            return false;
        }
    }

private:
    // Only whitespace may follow the closing brace.
    bool rest() { ws(); return p_ == end_; }
    void ws() { while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_; }
    bool take(char c) { if (p_ < end_ && *p_ == c) { ++p_; return true; } return false; }

    bool splitArray(std::vector<std::string_view>& out) {
        ++p_;
        ws();
        if (take(']')) return true;
        for (;;) {
            ws();
            const char* s = p_;
            if (!skipValue()) return false;
            out.emplace_back(s, std::size_t(p_ - s));
            ws();
            if (take(',')) continue;
            // Anything but ']' after an element is not this simple shape.
            return take(']');
        }
    }

    // p_ at the opening quote; leaves p_ after the closing one. Most of a
    // catalog is text (edits and analyses are JSON text inside strings), so
    // 16 bytes are looked at a time for the next quote or backslash.
    bool skipString() {
        if (!take('"')) return false;
        const __m128i quote = _mm_set1_epi8('"'), slash = _mm_set1_epi8('\\');
        for (;;) {
            bool found = false;
            while (p_ + 16 <= end_) {
                __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
                // The mask has one bit per byte that is a quote or a backslash, and ctz gives the
                // first one: a quote at byte 5 gives m with bit 5 set, so p_ moves by 5.
                int m = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)));
                if (m) { p_ += __builtin_ctz(unsigned(m)); found = true; break; }
                p_ += 16;
            }
            // Fewer than 16 bytes remain; if none of them is a quote, the string is unterminated.
            if (!found) {
                while (p_ < end_ && *p_ != '"' && *p_ != '\\') ++p_;
                if (p_ >= end_) return false;
            }
            if (*p_ == '"') { ++p_; return true; }
            if (end_ - p_ < 2) return false;
            // Skipping the backslash and the byte after it keeps an escaped quote from ending the
            // string; whether the escape is valid is left to the parser.
            p_ += 2;  // the escaped character, whatever it is
        }
    }

    bool skipValue() {
        if (p_ >= end_) return false;
        char c = *p_;
        if (c == '"') return skipString();
        if (c == '{' || c == '[') {
            // One depth counts both kinds of bracket without pairing them, and strings are skipped
            // so brackets inside them do not count; a mismatch such as [} is left for the parser
            // to refuse.
            int depth = 0;
            while (p_ < end_) {
                c = *p_;
                if (c == '"') { if (!skipString()) return false; continue; }
                if (c == '{' || c == '[') ++depth;
                else if (c == '}' || c == ']') {
                    if (--depth == 0) { ++p_; return true; }
                }
                ++p_;
            }
            return false;
        }
        // Numbers, true, false and null run to the next delimiter or whitespace unchecked; an
        // empty run fails.
        const char* s = p_;
        while (p_ < end_ && *p_ != ',' && *p_ != '}' && *p_ != ']' && *p_ != ' ' && *p_ != '\n' &&
               *p_ != '\r' && *p_ != '\t')
            ++p_;
        return p_ > s;
    }

    const char* p_;
    const char* end_;
    std::vector<std::string_view> keys_;  // of the outer object, as written
};

// Takes the value by value so each record's object is moved out, not copied; a single non-object
// element refuses the whole catalog.
std::optional<std::vector<PhotoRecord>> recordsOfValue(boost::json::value v) {
    if (!v.is_object()) return std::nullopt;
    auto it = v.get_object().find("photos");
    if (it == v.get_object().end() || !it->value().is_array()) return std::nullopt;
    auto& arr = it->value().get_array();
    std::vector<PhotoRecord> out;
    out.reserve(arr.size());
    for (auto& e : arr) {
        if (!e.is_object()) return std::nullopt;
        out.push_back(std::move(e.get_object()));
    }
    return out;
}

std::optional<std::vector<PhotoRecord>> parseWhole(std::string_view text) {
    auto v = json::parseUniqueKeys(text);
    if (!v) return std::nullopt;
    return recordsOfValue(std::move(*v));
}

// Replaces every number JSON cannot carry with null.
void dropNonFinite(boost::json::value& v) {
    // NaN and infinities become null, recursively through arrays and objects.
    if (v.is_double() && !std::isfinite(v.get_double())) { v = nullptr; return; }
    if (v.is_array()) for (auto& e : v.get_array()) dropNonFinite(e);
    if (v.is_object()) for (auto& kv : v.get_object()) dropNonFinite(kv.value());
}

// Used both as the grain of the parallel parse and as the block size of the parallel write.
constexpr std::size_t kGrain = 256;  // records per task

}  // namespace

std::optional<std::vector<PhotoRecord>> parseCatalogText(std::string_view text) {
    std::vector<std::string_view> spans, others;
    bool hasPhotos = false;
    RecordSplitter splitter(text);
    if (!splitter.split(spans, others, hasPhotos)) return parseWhole(text);
    // The other members are discarded, but each must still parse, so a catalog is refused whenever
    // the plain parse would refuse it.
    for (auto o : others)
        if (!json::parseUniqueKeys(o)) return std::nullopt;  // the text is not JSON, or names a key twice
    if (!hasPhotos) return std::nullopt;

    // Sized in advance so each task writes only its own slots and the records keep the file's
    // order.
    std::vector<PhotoRecord> out(spans.size());
    std::atomic<bool> bad{false};
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, spans.size(), kGrain), [&](const auto& r) {
        // A failed record stops the other tasks early; a relaxed load is enough because `bad` is
        // read again only after parallel_for has returned.
        for (std::size_t i = r.begin(); i != r.end() && !bad.load(std::memory_order_relaxed); ++i) {
            auto v = json::parseUniqueKeys(spans[i]);
            if (!v || !v->is_object()) { bad = true; return; }
            out[i] = std::move(v->get_object());
        }
    });
    if (bad) return std::nullopt;
    return out;
}

bool appendRecordText(std::string& out, const PhotoRecord& record, json::Bytes bytes) {
    // The mark lets a failed append be cut back before the repaired copy is written in its place.
    std::size_t mark = out.size();
    // A successful first append means the record needed no repair.
    if (json::appendTo(out, record, bytes)) return false;
    out.resize(mark);
    boost::json::value copy = record;
    dropNonFinite(copy);
    json::appendTo(out, copy, bytes);
    return true;
}

namespace {
template <class Get>
SerializedCatalog serializeWith(std::size_t n, Get get) {
    // For example, 600 records give 3 blocks of 256, 256 and 88; no records give no blocks and the
    // text {"photos":[]}.
    const std::size_t chunks = (n + kGrain - 1) / kGrain;
    std::vector<std::string> parts(chunks);
    std::atomic<std::size_t> repaired{0};
    tbb::parallel_for(std::size_t(0), chunks, [&](std::size_t c) {
        std::string& out = parts[c];
        for (std::size_t i = c * kGrain; i < std::min(n, (c + 1) * kGrain); ++i) {
            // Every block except the first begins with a comma, so the blocks join without
            // separators.
            if (i) out.push_back(',');
            if (appendRecordText(out, get(i), json::Bytes::keep)) ++repaired;
        }
    });
    SerializedCatalog s;
    // 16 bytes cover the 13 bytes of the opening and closing text.
    std::size_t total = 16;
    for (const auto& p : parts) total += p.size();
    s.text.reserve(total);
    s.text = "{\"photos\":[";
    for (const auto& p : parts) s.text += p;
    s.text += "]}";
    s.repairedRecords = repaired;
    return s;
}
}  // namespace

SerializedCatalog serializeCatalog(const CatalogSnapshot& records) {
    return serializeWith(records.size(), [&](std::size_t i) -> const PhotoRecord& { return *records[i]; });
}

std::string serializeRecords(std::span<const PhotoRecord> records) {
    return serializeWith(records.size(), [&](std::size_t i) -> const PhotoRecord& { return records[i]; }).text;
}

std::optional<FileIdentity> identityOf(const fs::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    // The modification time is folded into nanoseconds: seconds times 1e9 plus the nanosecond
    // part.
    return FileIdentity{st.st_dev, st.st_ino, st.st_size,
                        (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
}

CatalogFileRead readCatalogFile(const fs::path& path) {
    CatalogFileRead r;
    std::error_code ec;
    // The identity comes from this stat, taken before the bytes are read.
    auto before = identityOf(path);
    if (!before) {
        // Missing means really absent; a file we may not read is damaged to us.
        r.state = (errno == ENOENT) ? CatalogFileState::Missing : CatalogFileState::Unusable;
        return r;
    }
    auto bytes = platform::readFile(path);
    if (!bytes) { r.state = CatalogFileState::Unusable; return r; }
    auto records = parseCatalogText(*bytes);
    if (!records) { r.state = CatalogFileState::Unusable; return r; }
    r.state = CatalogFileState::Usable;
    r.records = std::move(*records);
    r.bytes = std::move(*bytes);
    r.identity = *before;
    return r;
}

}  // namespace orv::library
