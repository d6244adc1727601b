// engine/lru_cache.h — the small ordered caches of the engine.
//
// Every render cache of the engine is a short list (2 to 16 entries) ordered
// oldest first, so a vector with a linear scan beats a hash map. The cache is
// not locked itself: its owner guards it (ImageProcessor's previewCacheLock).
//
// Cache keys are texts that round their numbers (a slider of 10.2 and one of
// 10.4 share a key), so each entry also keeps the exact settings it was made
// with, and a lookup hits only when both match. Caches keyed by text that
// loses nothing use NoExact.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::engine {

struct NoExact {
    bool operator==(const NoExact&) const = default;
};

template <class Value, class Exact = NoExact>
class LruCache {
public:
    struct Entry {
        std::string key;
        Exact exact;
        Value value;
    };

    // `moveOnHit` false keeps insertion order on hits (first in, first out).
    explicit LruCache(std::size_t capacity, bool moveOnHit = true)
        : capacity_(capacity), moveOnHit_(moveOnHit) {}

    // A copy of the value under `key` made with `exact` settings; a hit
    // becomes the most recent entry unless the cache keeps insertion order.
    std::optional<Value> get(std::string_view key, const Exact& exact = Exact{}) {
        auto it = findKey(key);
        if (it == entries_.end() || !(it->exact == exact)) return std::nullopt;
        if (moveOnHit_ && it + 1 != entries_.end()) {
            Entry e = std::move(*it);
            entries_.erase(it);
            entries_.push_back(std::move(e));
            return entries_.back().value;
        }
        return it->value;
    }

    bool contains(std::string_view key) const { return findKey(key) != entries_.end(); }

    // Replaces any entry of the same key, appends, then drops the oldest
    // entries beyond the capacity.
    void put(std::string key, Exact exact, Value value) {
        erase(key);
        entries_.push_back(Entry{std::move(key), std::move(exact), std::move(value)});
        while (entries_.size() > capacity_) entries_.erase(entries_.begin());
    }

    // Drops the oldest entries while the weights of all entries add up to
    // more than `budget`; the newest entry always stays.
    template <class Weight>
    void trimToBudget(std::size_t budget, Weight&& weight) {
        std::size_t total = totalWeight(weight);
        while (entries_.size() > 1 && total > budget) {
            total -= weight(entries_.front().value);
            entries_.erase(entries_.begin());
        }
    }

    template <class Weight>
    std::size_t totalWeight(Weight&& weight) const {
        std::size_t total = 0;
        for (const auto& e : entries_) total += weight(e.value);
        return total;
    }

    void erase(std::string_view key) {
        std::erase_if(entries_, [&](const Entry& e) { return e.key == key; });
    }
    // Drops every entry whose key begins with `prefix`, keeping the order of
    // the others; gives how many went.
    std::size_t eraseWithPrefix(std::string_view prefix) {
        return std::erase_if(entries_, [&](const Entry& e) { return std::string_view(e.key).starts_with(prefix); });
    }
    void clear() { entries_.clear(); }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    std::size_t capacity() const { return capacity_; }
    void setCapacity(std::size_t c) {
        capacity_ = c;
        while (entries_.size() > capacity_) entries_.erase(entries_.begin());
    }
    // Keys, oldest first.
    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        out.reserve(entries_.size());
        for (const auto& e : entries_) out.push_back(e.key);
        return out;
    }

private:
    auto findKey(std::string_view key) {
        return std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
    }
    auto findKey(std::string_view key) const {
        return std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
    }

    std::vector<Entry> entries_;  // oldest first
    std::size_t capacity_;
    bool moveOnHit_;
};

}  // namespace orv::engine
