/*
 * Keeps a photo record's tag lists in step as tags are edited by hand or found by analysis, always
 * comparing tags by sameTagKey. KeyedList works out each entry's key once, so long lists are
 * matched without redoing it. etiquetasAMano turns a new visible list into changes to the manual
 * and removed lists. etiquetasTrasIA rebuilds the visible list from the kept sources. The two page
 * actions clean their input, edit records through the catalog store and then save the catalog.
 */
#include "library/tags/Tags.h"

#include <algorithm>
#include <unordered_set>

#include "library/CanonicalText.h"
#include "library/Catalog.h"
#include "platform/json.h"
#include "platform/unicode.h"

namespace bj = boost::json;

namespace orv::library::tags {

namespace {

constexpr std::size_t kMaxTagChars = 40;
constexpr std::size_t kMaxVisibleTags = 100;
constexpr std::size_t kMaxRemembered = 300;   // tagsQuitadas keeps the latest
// Request limits for etiquetarFotos: ids after de-duplication, and cleaned tags to add and to
// remove.
constexpr std::size_t kMaxIds = 20000;
constexpr std::size_t kMaxTagsPerCall = 20;

// A list with the comparison form of each tag worked out once: a record may
// carry hundreds of remembered removals, and a batch edit visits thousands
// of records under the catalog lock.
struct KeyedList {
    std::vector<std::pair<std::string, std::string>> entries;   // tag, sameTagKey(tag)

    explicit KeyedList(const TagList& tags) {
        entries.reserve(tags.size());
        for (const auto& t : tags) entries.emplace_back(t, sameTagKey(t));
    }
    bool holds(std::string_view key) const {
        return std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.second == key; });
    }
    void removeSame(std::string_view key) {
        std::erase_if(entries, [&](const auto& e) { return e.second == key; });
    }
    void append(const std::string& tag, const std::string& key) { entries.emplace_back(tag, key); }
    TagList tags() const {
        TagList out;
        out.reserve(entries.size());
        for (const auto& e : entries) out.push_back(e.first);
        return out;
    }
};

bj::array toArray(const TagList& list) {
    bj::array a;
    a.reserve(list.size());
    for (const auto& t : list) a.emplace_back(t);
    return a;
}

// True when t has at most kMaxTagChars grapheme clusters, since only then does cutting at that
// count leave the text whole.
bool shortEnough(const std::string& t) {
    // Counts at most 41 characters whatever the length of the text.
    return platform::firstGraphemes(t, kMaxTagChars).size() == t.size();
}

// Trims each entry and drops empty, over-long and repeated tags, the first spelling winning; once
// limit tags are kept, the rest are ignored.
TagList clean(const TagList& raw, std::size_t limit) {
    TagList out;
    std::unordered_set<std::string> seen;
    for (const auto& r : raw) {
        if (out.size() >= limit) break;
        std::string t = platform::trimWhitespace(r);
        if (t.empty() || !shortEnough(t)) continue;
        if (seen.insert(sameTagKey(t)).second) out.push_back(std::move(t));
    }
    return out;
}

}  // namespace

std::string sameTagKey(std::string_view tag) { return canonicalKey(platform::toLowerCase(tag)); }

TagList unirEtiquetas(const TagList& tags) {
    TagList out;
    std::unordered_set<std::string> seen;
    for (const auto& t : tags)
        if (seen.insert(sameTagKey(t)).second) out.push_back(t);
    return out;
}

TagList tagListOf(const PhotoRecord& r, std::string_view key) {
    const bj::value* v = r.if_contains(key);
    if (!v || !v->is_array()) return {};
    TagList out;
    for (const bj::value& e : v->get_array()) {
        // A single non-text element makes the whole list read as missing.
        if (!e.is_string()) return {};
        out.emplace_back(e.get_string());
    }
    return out;
}

void etiquetasAMano(PhotoRecord& r, const TagList& ahora) {
    // Example: tags [a, B] and ahora [b, c]. The b matches B and changes nothing; c joins
    // tagsManual and leaves tagsQuitadas; a leaves tagsManual and palabrasLr and joins
    // tagsQuitadas.
    const KeyedList antes(tagListOf(r, "tags")), nuevas(ahora);
    KeyedList manual(tagListOf(r, "tagsManual"));
    KeyedList quitadas(tagListOf(r, "tagsQuitadas"));
    KeyedList lr(tagListOf(r, "palabrasLr"));
    std::unordered_set<std::string> antesKeys, ahoraKeys;
    for (const auto& e : antes.entries) antesKeys.insert(e.second);
    for (const auto& e : nuevas.entries) ahoraKeys.insert(e.second);

    for (const auto& [t, k] : nuevas.entries) {
        if (antesKeys.count(k)) continue;
        manual.append(t, k);
        quitadas.removeSame(k);
    }
    for (const auto& [o, k] : antes.entries) {
        if (ahoraKeys.count(k)) continue;
        manual.removeSame(k);
        lr.removeSame(k);
        if (!quitadas.holds(k)) quitadas.append(o, k);
    }
    auto& q = quitadas.entries;
    // Only the newest kMaxRemembered removals stay: with 305 entries, the five oldest, at the
    // front, are erased.
    if (q.size() > kMaxRemembered) q.erase(q.begin(), q.end() - kMaxRemembered);

    r["tags"] = toArray(ahora);
    // Appending can repeat a tag already in tagsManual, so the list is de-duplicated before it is
    // written.
    r["tagsManual"] = toArray(unirEtiquetas(manual.tags()));
    r["tagsQuitadas"] = toArray(quitadas.tags());
    // palabrasLr is rewritten only where it exists, never created.
    if (r.contains("palabrasLr")) r["palabrasLr"] = toArray(lr.tags());
}

void etiquetasTrasIA(PhotoRecord& r, const TagList& ia) {
    const TagList lr = tagListOf(r, "palabrasLr");
    TagList manual = tagListOf(r, "tagsManual");
    if (!r.contains("tagsIA")) {
        // Tagged before automatic tags were kept apart: whatever the analysis
        // did not produce and is no Lightroom keyword was typed by hand.
        std::unordered_set<std::string> known;
        for (const auto& t : lr) known.insert(sameTagKey(t));
        for (const auto& t : ia) known.insert(sameTagKey(t));
        for (const auto& t : tagListOf(r, "tags"))
            if (!known.count(sameTagKey(t))) manual.push_back(t);
        manual = unirEtiquetas(manual);
        r["tagsManual"] = toArray(manual);
    }
    r["tagsIA"] = toArray(ia);
    std::unordered_set<std::string> quitadas;
    for (const auto& t : tagListOf(r, "tagsQuitadas")) quitadas.insert(sameTagKey(t));
    // The order decides which spelling survives de-duplication: Lightroom, then manual, then
    // automatic. Example: palabrasLr [Roma], tagsManual [amigos], ia [roma, perro] and
    // tagsQuitadas [perro] give [Roma, amigos].
    TagList visible = lr;
    visible.insert(visible.end(), manual.begin(), manual.end());
    for (const auto& t : ia)
        if (!quitadas.count(sameTagKey(t))) visible.push_back(t);
    visible = unirEtiquetas(visible);
    // The cap cuts from the end, so automatic tags go first.
    if (visible.size() > kMaxVisibleTags) visible.resize(kMaxVisibleTags);
    r["tags"] = toArray(visible);
}

TagList cleanTags(const TagList& raw) { return clean(raw, SIZE_MAX); }
TagList cleanTagsUpTo100(const TagList& raw) { return clean(raw, kMaxVisibleTags); }

bj::object setPhotoTags(Catalog& catalog, std::string_view photoId, const TagList& tags) {
    const TagList cleaned = cleanTagsUpTo100(tags);
    // The write itself says whether the record exists: a photo deleted since
    // any earlier look is not reported as tagged.
    if (!catalog.store().write(photoId, [&](PhotoRecord& r) { etiquetasAMano(r, cleaned); }))
        return {{"error", "Photo not found"}};
    catalog.saveCatalogToDisk();
    return {{"ok", true}};
}

std::string etiquetarFotos(Catalog& catalog, const std::vector<std::string>& ids, const TagList& poner,
                           const TagList& quitar) {
    std::vector<std::string> distinct;
    std::unordered_set<std::string> seenIds;
    for (const auto& id : ids) {
        // Ids are compared by canonicalKey, so two spellings of one id are visited once.
        if (seenIds.insert(canonicalKey(id)).second) distinct.push_back(id);
        // Collecting one past kMaxIds is enough for the check below to reject the request without
        // reading the rest.
        if (distinct.size() > kMaxIds) break;
    }
    const TagList put = cleanTags(poner);
    std::unordered_set<std::string> drop;
    // Removals match by key, so their spelling need not match the record's.
    for (const auto& t : cleanTags(quitar)) drop.insert(sameTagKey(t));
    if (distinct.empty() || distinct.size() > kMaxIds || put.size() > kMaxTagsPerCall ||
        drop.size() > kMaxTagsPerCall || (put.empty() && drop.empty()))
        return R"({"error":"datos"})";

    bj::object changed;
    for (const auto& id : distinct) {
        // The write's result is not checked, and an id without a record adds nothing to the reply.
        catalog.store().write(id, [&](PhotoRecord& r) {
            const TagList before = tagListOf(r, "tags");
            TagList after;
            std::unordered_set<std::string> present;
            for (const auto& t : before) {
                std::string k = sameTagKey(t);
                if (drop.count(k)) continue;
                after.push_back(t);
                present.insert(std::move(k));
            }
            for (const auto& t : put) {
                // Removals are applied first, so they make room before additions stop at
                // kMaxVisibleTags.
                if (after.size() >= kMaxVisibleTags) break;
                if (present.insert(sameTagKey(t)).second) after.push_back(t);
            }
            // An edit that changes nothing leaves the record, its removed list and the save alone.
            if (after == before) return;
            // Through etiquetasAMano the removals reach tagsQuitadas, so a later analysis does not
            // bring them back.
            etiquetasAMano(r, after);
            auto recordId = textOf(r, "id");
            // Keyed by the record's own text id when it has one, otherwise by the id as requested.
            changed[recordId ? *recordId : std::string_view(id)] = toArray(after);
        });
    }
    if (!changed.empty()) catalog.saveCatalogToDisk();
    auto text = json::write(bj::object{{"ok", true}, {"tags", std::move(changed)}});
    // If serializing fails, the reply still reports success, without the tag map.
    return text ? *text : R"({"ok":true})";
}

}  // namespace orv::library::tags
