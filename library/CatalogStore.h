#pragma once
// The catalog: photo records in insertion order under one non-recursive lock,
// with indexes by id, by path and by file name so a lookup never scans the
// catalog. Every
// operation may be called from any thread; each holds the lock for its whole
// duration only. A change passed in runs under the lock: keep it short and
// never call the store from it (that is detected and throws).
#include "library/PhotoRecord.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace orv::library {

class CatalogStore {
public:
    using Change = std::function<void(PhotoRecord&)>;
    using Predicate = std::function<bool(const PhotoRecord&)>;

    // The whole catalog as shared, immutable records; later changes do not reach it.
    CatalogSnapshot snapshot() const;
    // A deep copy of the whole catalog.
    std::vector<PhotoRecord> records() const;
    std::size_t size() const;

    // Replaces the whole catalog (the load does this once).
    void replace(std::vector<PhotoRecord> records);

    // The first record whose `id` is a text equal to `id`; null when none.
    SharedRecord find(std::string_view id) const;
    // Runs `change` on the first record with that id; false (not run) when none.
    bool write(std::string_view id, const Change& change);
    // Runs `look` on the first record with that id, or on null when none,
    // under the lock: what it decides holds until it returns (a file put in
    // place only while a record is as it was read).
    void whileHeld(std::string_view id, const std::function<void(const PhotoRecord*)>& look) const;
    void append(PhotoRecord record);

    // What a new photo may not share with a record already there: its file
    // name (as the import's duplicate rule compares names: nameKey) or its
    // path. Records whose id `ignored` names do not count.
    struct Clash {
        enum class By : unsigned char { name, path } by = By::path;
        // Runs under the store's lock: it never calls the store.
        std::function<bool(std::string_view id)> ignored;  // empty: every record counts
    };
    // Appends `record` unless a record that counts shares its name or path;
    // then nothing is appended and the answer is the first such record's id
    // (empty when it has none). The look and the append are one step, so of
    // two writers of one file at once (two imports, an import and the
    // ingest) only one makes a photo.
    std::optional<std::string> appendUnlessHeld(PhotoRecord record, const Clash& clash);
    // Two file names are one for the duplicate rule when their lower-cased
    // canonical forms are equal.
    static std::string nameKey(std::string_view filename);
    // Inserts directly after the first record with id `afterId`; false when none.
    bool insertAfter(std::string_view afterId, PhotoRecord record);
    // Removes the first record with that id.
    bool remove(std::string_view id);
    // Removes every record with that id; returns how many.
    std::size_t removeAll(std::string_view id);
    // For each id in order, removes the first record with that id still
    // present (an id listed twice takes a second record only when there is
    // one), in one pass. removed[i] is the record of ids[i], or null.
    std::vector<SharedRecord> removeEach(const std::vector<std::string>& ids);
    // Runs `change` on every record that `matches`, in order; returns how many.
    std::size_t changeWhere(const Predicate& matches, const Change& change);

    // The `id` of the first record whose `path` equals `path`, when it is a text.
    std::optional<std::string> idForPath(std::string_view path) const;
    // The `roll` of the first record whose `path` equals `path`, when it is a text.
    std::optional<std::string> rollForPath(std::string_view path) const;

private:
    using Owned = std::shared_ptr<PhotoRecord>;
    using Index = std::unordered_map<std::string, std::vector<const PhotoRecord*>>;

    void appendHeld(Owned owned);
    void indexAdd(const PhotoRecord* r);
    void indexRemove(const PhotoRecord* r);
    void indexSwap(const PhotoRecord* before, const PhotoRecord* after);
    void addToList(Index& index, const std::string& key, const PhotoRecord* r);
    const PhotoRecord* firstById(std::string_view id) const;
    std::size_t positionOf(const PhotoRecord* r) const;
    void replaceAt(std::size_t pos, const Change& change);
    std::uint64_t rankAt(std::size_t pos) const { return rank_.at(order_[pos].get()); }
    void makeRoomAfter(std::size_t pos);
    void renumber();

    mutable std::mutex lock_;
    std::vector<Owned> order_;
    Index byId_;
    Index byPath_;
    Index byName_;  // by nameKey of `filename`
    // A number per record, increasing along order_ with gaps between
    // neighbours: a record's position is a binary search, and an index list
    // is kept in catalog order by comparing ranks, never by a scan.
    std::unordered_map<const PhotoRecord*, std::uint64_t> rank_;
};

}  // namespace orv::library
