/*
 * Keeps the catalog as a vector of shared records that are never edited in place, plus three hash
 * indexes (canonical id, canonical path, lower-cased canonical file name) whose lists hold raw
 * pointers to those records, and a rank per record that grows along the vector. Each public method
 * takes the lock through Held, which also refuses a re-entry from the same thread. A lookup goes
 * from an index list to its first pointer, then to that record's rank, then to a binary search for
 * its position in order_. A change copies the record and swaps the copy in through replaceAt,
 * which carries the rank and index entries over. An insertion takes a rank midway between its
 * neighbours, spreading a window of ranks when no integer is left between them.
 */
#include "library/CatalogStore.h"

#include "library/CanonicalText.h"
#include "library/thumbnails/ThumbnailLook.h"
#include "platform/unicode.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <tuple>
#include <unordered_set>
#include <stdexcept>

namespace orv::library {

// The view points into the record's own JSON string, so it stays usable only while that record
// lives unchanged; a missing key and a non-string value both give nullopt.
std::optional<std::string_view> textOf(const PhotoRecord& r, std::string_view key) {
    auto it = r.find(key);
    if (it == r.end() || !it->value().is_string()) return std::nullopt;
    const auto& s = it->value().get_string();
    return std::string_view(s.data(), s.size());
}

// A null value deletes the key and any other value overwrites it; for example {"roll": null,
// "rating": 3} drops roll and sets rating.
void writeFields(PhotoRecord& r, const boost::json::object& fields) {
    for (const auto& f : fields) {
        if (f.value().is_null()) r.erase(f.key());
        else r[f.key()] = f.value();
    }
}

namespace {

// Room between neighbouring ranks as given; when insertions at one place
// have used the room up, the ranks of a window after it that still has at
// least kRankRoom per record are spread again (never the whole catalog).
constexpr std::uint64_t kRankGap = std::uint64_t(1) << 32;
constexpr std::uint64_t kRankRoom = std::uint64_t(1) << 12;

// The lock is not recursive: a change that calls back into the store would
// deadlock, so it is refused loudly instead.
thread_local const CatalogStore* insideStore = nullptr;

// RAII guard. The thread-local mark is set only after the mutex is held, and it is cleared in the
// destructor body, before lock_ unlocks.
class Held {
public:
    Held(const CatalogStore* store, std::mutex& m) {
        // The check comes before locking: locking the same std::mutex twice on one thread would
        // hang rather than fail.
        if (insideStore == store) throw std::logic_error("catalog store called from inside one of its changes");
        lock_ = std::unique_lock<std::mutex>(m);
        insideStore = store;
    }
    ~Held() { insideStore = nullptr; }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    std::unique_lock<std::mutex> lock_;
};

// Records whose field is absent or not a string yield no key and so never enter that index.
std::optional<std::string> keyOf(const PhotoRecord& r, std::string_view field) {
    auto t = textOf(r, field);
    if (!t) return std::nullopt;
    return canonicalKey(*t);
}

std::optional<std::string> nameKeyOf(const PhotoRecord& r) {
    auto t = textOf(r, "filename");
    if (!t) return std::nullopt;
    return CatalogStore::nameKey(*t);
}

}  // namespace

std::string CatalogStore::nameKey(std::string_view filename) { return canonicalKey(platform::toLowerCase(filename)); }

CatalogSnapshot CatalogStore::snapshot() const {
    Held h(this, lock_);
    // Copies only the shared pointers under the lock; the records themselves are shared with the
    // store.
    return CatalogSnapshot(order_.begin(), order_.end());
}

std::vector<PhotoRecord> CatalogStore::records() const {
    CatalogSnapshot snap = snapshot();
    std::vector<PhotoRecord> out;
    out.reserve(snap.size());
    // The deep copy runs outside the lock, on the snapshot's pointers, so a large catalog does not
    // block writers.
    for (const auto& r : snap) out.push_back(*r);
    return out;
}

std::size_t CatalogStore::size() const {
    Held h(this, lock_);
    return order_.size();
}

void CatalogStore::replace(std::vector<PhotoRecord> records) {
    std::vector<Owned> fresh;
    fresh.reserve(records.size());
    // Allocation happens before the lock is taken, which keeps the locked section short.
    for (auto& r : records) fresh.push_back(std::make_shared<PhotoRecord>(std::move(r)));
    Held h(this, lock_);
    order_ = std::move(fresh);
    // Gives ranks 2^32, 2^33, 3·2^32 and so on; the index lists below need no ranks because they
    // are filled in catalog order.
    renumber();
    byId_.clear();
    byPath_.clear();
    byName_.clear();
    byId_.reserve(order_.size());
    byPath_.reserve(order_.size());
    byName_.reserve(order_.size());
    // In order, so each list is already in catalog order: push only.
    for (const auto& r : order_) {
        if (auto k = keyOf(*r, "id")) byId_[*k].push_back(r.get());
        if (auto k = keyOf(*r, "path")) byPath_[*k].push_back(r.get());
        if (auto k = nameKeyOf(*r)) byName_[*k].push_back(r.get());
    }
}

SharedRecord CatalogStore::find(std::string_view id) const {
    Held h(this, lock_);
    const PhotoRecord* r = firstById(id);
    if (!r) return nullptr;
    // Returns the owning pointer from order_, so the caller's record outlives a later removal.
    return order_[positionOf(r)];
}

bool CatalogStore::write(std::string_view id, const Change& change) {
    Held h(this, lock_);
    const PhotoRecord* r = firstById(id);
    if (!r) return false;
    replaceAt(positionOf(r), change);
    return true;
}

void CatalogStore::whileHeld(std::string_view id, const std::function<void(const PhotoRecord*)>& look) const {
    Held h(this, lock_);
    look(firstById(id));
}

void CatalogStore::append(PhotoRecord record) {
    auto owned = std::make_shared<PhotoRecord>(std::move(record));
    Held h(this, lock_);
    appendHeld(std::move(owned));
}

std::optional<std::string> CatalogStore::appendUnlessHeld(PhotoRecord record, const Clash& clash) {
    const bool byName = clash.by == Clash::By::name;
    // A record without a text path (or filename) has no key; it then matches nothing and is
    // appended unchecked.
    const std::optional<std::string> key = byName ? nameKeyOf(record) : keyOf(record, "path");
    auto owned = std::make_shared<PhotoRecord>(std::move(record));
    Held h(this, lock_);
    const Index& index = byName ? byName_ : byPath_;
    if (auto it = key ? index.find(*key) : index.end(); it != index.end()) {
        for (const PhotoRecord* r : it->second) {
            // A clashing record without a text id still stops the append; the answer is then an
            // engaged but empty string.
            const std::string_view id = textOf(*r, "id").value_or(std::string_view());
            if (clash.ignored && clash.ignored(id)) continue;
            return std::string(id);
        }
    }
    appendHeld(std::move(owned));
    return std::nullopt;
}

void CatalogStore::appendHeld(Owned owned) {
    // Above half the range the next +2^32 could overflow, so all ranks are respaced from 2^32
    // first.
    if (!order_.empty() && rankAt(order_.size() - 1) > UINT64_MAX / 2) renumber();
    rank_[owned.get()] = order_.empty() ? kRankGap : rankAt(order_.size() - 1) + kRankGap;
    order_.push_back(owned);
    indexAdd(owned.get());
}

bool CatalogStore::insertAfter(std::string_view afterId, PhotoRecord record) {
    auto owned = std::make_shared<PhotoRecord>(std::move(record));
    Held h(this, lock_);
    const PhotoRecord* r = firstById(afterId);
    if (!r) return false;
    const std::size_t pos = positionOf(r);
    auto gapAfter = [&] {
        const std::uint64_t lo = rankAt(pos);
        // Past the last record the upper bound is invented two gaps on, so the new rank is lo +
        // 2^32.
        const std::uint64_t hi = pos + 1 < order_.size() ? rankAt(pos + 1) : lo + 2 * kRankGap;
        return std::pair{lo, hi};
    };
    auto [lo, hi] = gapAfter();
    if (lo > UINT64_MAX / 2) {
        renumber();
        std::tie(lo, hi) = gapAfter();
    } else if (hi - lo < 2) {
        makeRoomAfter(pos);
        std::tie(lo, hi) = gapAfter();
    }
    // Midpoint: lo=2^32 and hi=2^33 give 2^32 + 2^31.
    rank_[owned.get()] = lo + (hi - lo) / 2;
    order_.insert(order_.begin() + std::ptrdiff_t(pos + 1), owned);
    indexAdd(owned.get());
    return true;
}

bool CatalogStore::remove(std::string_view id) {
    Held h(this, lock_);
    const PhotoRecord* r = firstById(id);
    if (!r) return false;
    std::size_t pos = positionOf(r);
    // Index removal reads the record's fields, so it runs before the record can be freed by the
    // erase below.
    indexRemove(r);
    rank_.erase(r);
    order_.erase(order_.begin() + std::ptrdiff_t(pos));
    return true;
}

std::size_t CatalogStore::removeAll(std::string_view id) {
    Held h(this, lock_);
    auto it = byId_.find(canonicalKey(id));
    if (it == byId_.end()) return 0;
    // Copied because indexRemove edits, and may erase, the very list being iterated.
    std::vector<const PhotoRecord*> doomed = it->second;
    for (const PhotoRecord* r : doomed) indexRemove(r);
    for (const PhotoRecord* r : doomed) rank_.erase(r);
    auto isDoomed = [&](const Owned& o) {
        return std::find(doomed.begin(), doomed.end(), o.get()) != doomed.end();
    };
    order_.erase(std::remove_if(order_.begin(), order_.end(), isDoomed), order_.end());
    return doomed.size();
}

std::vector<SharedRecord> CatalogStore::removeEach(const std::vector<std::string>& ids) {
    Held h(this, lock_);
    std::vector<SharedRecord> removed(ids.size());
    std::unordered_map<std::string, std::size_t> taken;  // id key -> records of it already taken
    std::unordered_set<const PhotoRecord*> doomed;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        std::string key = canonicalKey(ids[i]);
        auto it = byId_.find(key);
        if (it == byId_.end()) continue;
        // The k-th pointer is taken instead of removing as we go: the lists stay unchanged until
        // the end, and they are in catalog order. For example ids ["a","a","a"] with two records
        // of a give the first, the second, then null.
        std::size_t& k = taken[key];
        if (k >= it->second.size()) continue;
        const PhotoRecord* r = it->second[k++];
        // Holding the shared pointer keeps the record alive after order_ drops it.
        removed[i] = order_[positionOf(r)];
        doomed.insert(r);
    }
    if (doomed.empty()) return removed;
    for (const PhotoRecord* r : doomed) indexRemove(r);
    for (const PhotoRecord* r : doomed) rank_.erase(r);
    order_.erase(std::remove_if(order_.begin(), order_.end(), [&](const Owned& o) { return doomed.count(o.get()) > 0; }),
                 order_.end());
    return removed;
}

std::size_t CatalogStore::changeWhere(const Predicate& matches, const Change& change) {
    Held h(this, lock_);
    std::size_t n = 0;
    for (std::size_t i = 0; i < order_.size(); ++i) {
        if (!matches(*order_[i])) continue;
        // replaceAt keeps order_'s size and positions, so i stays valid through the loop.
        replaceAt(i, change);
        ++n;
    }
    return n;
}

std::optional<std::string> CatalogStore::idForPath(std::string_view path) const {
    Held h(this, lock_);
    auto it = byPath_.find(canonicalKey(path));
    if (it == byPath_.end()) return std::nullopt;
    // The list's front is the earliest record in catalog order with that path.
    auto id = textOf(*it->second.front(), "id");
    if (!id) return std::nullopt;
    return std::string(*id);
}

std::optional<std::string> CatalogStore::rollForPath(std::string_view path) const {
    Held h(this, lock_);
    auto it = byPath_.find(canonicalKey(path));
    if (it == byPath_.end()) return std::nullopt;
    auto roll = textOf(*it->second.front(), "roll");
    if (!roll) return std::nullopt;
    return std::string(*roll);
}

// Records are published immutable: a change works on a copy that replaces the
// original, so snapshots taken earlier never see it half done.
void CatalogStore::replaceAt(std::size_t pos, const Change& change) {
    // The change runs on a copy, which leaves order_[pos] intact for snapshots and for the index
    // swap that compares old and new fields.
    auto copy = std::make_shared<PhotoRecord>(*order_[pos]);
    change(*copy);
    // Whatever the writer, a thumbnail left behind by a new look says so.
    keepThumbnailLook(*order_[pos], *copy);
    const PhotoRecord* before = order_[pos].get();
    // The copy needs a rank before indexSwap; the old rank is erased only afterwards, because
    // addToList orders by the old pointer's rank.
    rank_[copy.get()] = rank_.at(before);
    indexSwap(before, copy.get());
    rank_.erase(before);
    order_[pos] = std::move(copy);
}

void CatalogStore::makeRoomAfter(std::size_t pos) {
    const std::uint64_t base = rankAt(pos);
    // The window doubles (2, 4, 8 …) until its records can be spaced at least kRankRoom (4096)
    // apart. For example base=1000 with rankAt(pos+2)=1002 gives a step of 1, so the window grows.
    for (std::size_t width = 2;; width *= 2) {
        const std::size_t end = pos + width;  // records pos+1 .. end-1 get new ranks
        if (end >= order_.size()) {
            // The window reaches the last record: full gaps from here on.
            for (std::size_t i = pos + 1; i < order_.size(); ++i) rank_[order_[i].get()] = base + (i - pos) * kRankGap;
            return;
        }
        // Spreading records pos+1..end-1 at multiples of step keeps each below rankAt(end), so
        // order_ stays increasing.
        const std::uint64_t step = (rankAt(end) - base) / width;
        if (step < kRankRoom) continue;
        for (std::size_t i = pos + 1; i < end; ++i) rank_[order_[i].get()] = base + (i - pos) * step;
        return;
    }
}

void CatalogStore::renumber() {
    rank_.clear();
    rank_.reserve(order_.size());
    // Rank i+1 gaps, so every neighbour pair again has 2^32 of room.
    for (std::size_t i = 0; i < order_.size(); ++i) rank_[order_[i].get()] = (i + 1) * kRankGap;
}

const PhotoRecord* CatalogStore::firstById(std::string_view id) const {
    auto it = byId_.find(canonicalKey(id));
    // An index list is erased once empty, so front() on a found entry has a record.
    return it == byId_.end() ? nullptr : it->second.front();
}

std::size_t CatalogStore::positionOf(const PhotoRecord* r) const {
    // The search requires ranks strictly increasing along order_; with unique ranks, lower_bound
    // lands on r itself.
    const std::uint64_t rank = rank_.at(r);
    auto it = std::lower_bound(order_.begin(), order_.end(), rank,
                               [&](const Owned& o, std::uint64_t x) { return rank_.at(o.get()) < x; });
    return std::size_t(it - order_.begin());
}

void CatalogStore::addToList(Index& index, const std::string& key, const PhotoRecord* r) {
    auto& list = index[key];
    // Several records may share the key (copies share a path): the list
    // stays in catalog order, placed by rank.
    const std::uint64_t rank = rank_.at(r);
    // upper_bound puts a new record after others of equal rank, and otherwise in its rank's place,
    // keeping the list in catalog order.
    auto at = std::upper_bound(list.begin(), list.end(), rank,
                               [&](std::uint64_t x, const PhotoRecord* o) { return x < rank_.at(o); });
    list.insert(at, r);
}

void CatalogStore::indexAdd(const PhotoRecord* r) {
    if (auto k = keyOf(*r, "id")) addToList(byId_, *k, r);
    if (auto k = keyOf(*r, "path")) addToList(byPath_, *k, r);
    if (auto k = nameKeyOf(*r)) addToList(byName_, *k, r);
}

void CatalogStore::indexRemove(const PhotoRecord* r) {
    auto drop = [&](Index& index, const std::optional<std::string>& key) {
        if (!key) return;
        auto it = index.find(*key);
        if (it == index.end()) return;
        auto& list = it->second;
        list.erase(std::remove(list.begin(), list.end(), r), list.end());
        // Empty lists are dropped so that firstById and idForPath can take front() without a
        // check.
        if (list.empty()) index.erase(it);
    };
    drop(byId_, keyOf(*r, "id"));
    drop(byPath_, keyOf(*r, "path"));
    drop(byName_, nameKeyOf(*r));
}

void CatalogStore::indexSwap(const PhotoRecord* before, const PhotoRecord* after) {
    auto swapIn = [&](Index& index, std::string_view field, auto keyFor) {
        // Most changes leave the field as it was: its key is not made again.
        if (textOf(*before, field) == textOf(*after, field)) {
            if (!textOf(*before, field)) return;
            auto it = index.find(*keyFor(*before));
            if (it != index.end()) std::replace(it->second.begin(), it->second.end(), before, after);
            return;
        }
        auto oldKey = keyFor(*before);
        auto newKey = keyFor(*after);
        // Different text can still give one key after canonical forms (and lower-casing for
        // names), so again only the pointer changes.
        if (oldKey == newKey) {
            if (!oldKey) return;
            auto& list = index[*oldKey];
            std::replace(list.begin(), list.end(), before, after);
            return;
        }
        if (oldKey) {
            auto it = index.find(*oldKey);
            if (it != index.end()) {
                auto& list = it->second;
                list.erase(std::remove(list.begin(), list.end(), before), list.end());
                if (list.empty()) index.erase(it);
            }
        }
        // `after` is not in order_ yet; it takes `before`'s place, so order
        // the list against the old pointer and swap it in.
        if (newKey) {
            // Inserted under the old pointer, whose rank is known, then renamed to the copy, which
            // holds the same rank.
            addToList(index, *newKey, before);
            auto& list = index[*newKey];
            std::replace(list.begin(), list.end(), before, after);
        }
    };
    const auto plainKey = [](std::string_view field) { return [field](const PhotoRecord& r) { return keyOf(r, field); }; };
    swapIn(byId_, "id", plainKey("id"));
    swapIn(byPath_, "path", plainKey("path"));
    swapIn(byName_, "filename", nameKeyOf);
}

}  // namespace orv::library
