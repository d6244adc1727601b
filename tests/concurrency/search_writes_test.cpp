// Searches racing tag edits and removals from other threads: each search sees
// one consistent snapshot (a record is a hit exactly when its own tags say
// so) and the shared word cache never hands out words of another record.
// Run under ThreadSanitizer by CI.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "library/CatalogStore.h"
#include "library/search/PhotoSearch.h"
#include "library/tags/Tags.h"

using namespace orv;
namespace bj = boost::json;

TEST(SearchConcurrency, SearchesRacingWritesStayCorrect) {
    library::CatalogStore store;
    std::vector<library::PhotoRecord> records;
    for (int i = 0; i < 400; ++i)
        records.push_back({{"id", "p" + std::to_string(i)}, {"tags", bj::array{i % 2 ? "gato" : "perro"}}});
    store.replace(std::move(records));
    library::search::PhotoSearch search;

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w)
        threads.emplace_back([&, w] {
            for (int n = 0; !stop; ++n) {
                const std::string id = "p" + std::to_string((n * 7 + w) % 400);
                store.write(id, [&](library::PhotoRecord& r) {
                    library::tags::etiquetasAMano(r, {n % 2 ? "gato" : "perro"});
                });
                if (n % 50 == 0) store.remove("p" + std::to_string(n % 400));
            }
        });
    for (int s = 0; s < 3; ++s)
        threads.emplace_back([&] {
            for (int n = 0; n < 40; ++n) {
                const library::CatalogSnapshot snap = store.snapshot();
                std::size_t gatos = 0;
                for (const auto& r : snap) gatos += library::tags::tagListOf(*r, "tags") == std::vector<std::string>{"gato"};
                const auto hits = search.hits(snap, "gatos");
                EXPECT_EQ(hits.size(), gatos);
                for (const auto& h : hits)
                    EXPECT_EQ(library::tags::tagListOf(*snap[h.index], "tags"), std::vector<std::string>{"gato"});
            }
        });
    for (std::size_t i = 2; i < threads.size(); ++i) threads[i].join();
    stop = true;
    threads[0].join();
    threads[1].join();
}
