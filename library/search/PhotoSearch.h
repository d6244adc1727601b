#pragma once
// Word search over the catalog. Every query word must match a photo somewhere
// among seven of its keys; hits come back best first with their score, each
// the stored record unchanged plus `searchScore`.
//
// There is no index: a search scores every record of one snapshot, bands of
// records in parallel. What it keeps is the folded words of each record,
// cached by record identity: the store publishes a new immutable record on
// every change, so an entry is never stale. Entries are checked through a
// weak pointer (an address may be reused) and entries of records that no
// longer exist are dropped after each search.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "library/PhotoRecord.h"

namespace orv::library::search {

struct Hit {
    std::size_t index;   // position in the snapshot
    std::int64_t score;
};

class PhotoSearch {
public:
    PhotoSearch();
    ~PhotoSearch();
    PhotoSearch(const PhotoSearch&) = delete;
    PhotoSearch& operator=(const PhotoSearch&) = delete;

    // The hits of `query` in `snapshot`, best first, equal scores in catalog order.
    std::vector<Hit> hits(const CatalogSnapshot& snapshot, std::string_view query);
    // The reply of searchPhotos: {"results":[record + searchScore, …]};
    // {"results":[]} when the writer fails.
    std::string searchPhotos(const CatalogSnapshot& snapshot, std::string_view query);

    // Records with folded words in the cache, and the bytes those words take.
    std::size_t cachedRecords() const;
    std::size_t cachedBytes() const;

    struct FoldedRecord;

private:
    struct Entry;

    mutable std::mutex lock_;   // one search at a time uses the cache
    std::unordered_map<const PhotoRecord*, Entry> cache_;
};

// The reply text for `hits` of `snapshot`.
std::string resultsReply(const CatalogSnapshot& snapshot, const std::vector<Hit>& hits);

}  // namespace orv::library::search
