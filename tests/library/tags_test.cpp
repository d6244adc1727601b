// The tag bookkeeping on single records: the stories of a photographer
// editing tags between analyses, the limits of the remembered removals and
// of the visible list, canonical equivalence, and the cleaning of tags from
// the page.
#include <gtest/gtest.h>

#include "library/tags/Tags.h"
#include "platform/json.h"

namespace {

using namespace orv;
using namespace orv::library;
using tags::TagList;
namespace bj = boost::json;

// Parses a JSON object literal straight into a record; every literal in this file is an object.
PhotoRecord rec(std::string_view json) { return json::parse(json)->as_object(); }
// Per MistypedListsReadAsEmpty below, a key whose value is not an array of strings reads as an
// empty list.
TagList list(const PhotoRecord& r, std::string_view key) { return tags::tagListOf(r, key); }

TEST(Tags, RemovedAutomaticTagStaysOutAndComesBackWhenAddedByHand) {
    PhotoRecord r = rec(R"({"id":"a","tags":["cielo","mar"],"tagsIA":["cielo","mar"]})");
    // "cielo" is already automatic, so only "Verano" counts as typed by hand; the automatic "mar"
    // left out is remembered as removed.
    tags::etiquetasAMano(r, {"cielo", "Verano"});
    EXPECT_EQ(list(r, "tagsManual"), (TagList{"Verano"}));
    EXPECT_EQ(list(r, "tagsQuitadas"), (TagList{"mar"}));

    // Visible tags are the hand-typed ones first, then the automatic ones not removed, so "mar"
    // stays hidden even though tagsIA keeps it.
    tags::etiquetasTrasIA(r, {"mar", "cielo"});
    EXPECT_EQ(list(r, "tags"), (TagList{"Verano", "cielo"}));
    EXPECT_EQ(list(r, "tagsIA"), (TagList{"mar", "cielo"}));

    // Added back by hand: no longer removed, and the next analysis shows it
    // once, in the hand-typed spelling.
    tags::etiquetasAMano(r, {"Verano", "cielo", "Mar"});
    // "Mar" matches the removed "mar" regardless of case, which lifts the removal.
    EXPECT_EQ(list(r, "tagsQuitadas"), TagList{});
    EXPECT_EQ(list(r, "tagsManual"), (TagList{"Verano", "Mar"}));
    tags::etiquetasTrasIA(r, {"mar", "cielo"});
    // The automatic "mar" meets the hand-typed "Mar" and is listed once, in the hand-typed
    // spelling.
    EXPECT_EQ(list(r, "tags"), (TagList{"Verano", "Mar", "cielo"}));
}

TEST(Tags, RemovingALightroomKeyword) {
    struct Row {
        const char* record;
        bool keepsKey;
    } rows[] = {
        {R"({"tags":["Paris","torre"],"palabrasLr":["paris","otra"]})", true},
        {R"({"tags":["Paris","torre"]})", false},
    };
    for (const Row& row : rows) {
        PhotoRecord r = rec(row.record);
        tags::etiquetasAMano(r, {"torre"});
        // "Paris" matches the keyword "paris" regardless of case and leaves palabrasLr; a record
        // that never had the key does not gain it.
        EXPECT_EQ(r.contains("palabrasLr"), row.keepsKey) << row.record;
        if (row.keepsKey) {
            EXPECT_EQ(list(r, "palabrasLr"), (TagList{"otra"}));
        }
        EXPECT_EQ(list(r, "tagsQuitadas"), (TagList{"Paris"}));
        // Gone for good: a later analysis does not bring it back.
        tags::etiquetasTrasIA(r, {});
        // Lightroom keywords come before the hand-typed tags in the visible list.
        EXPECT_EQ(list(r, "tags"), row.keepsKey ? (TagList{"otra", "torre"}) : (TagList{"torre"})) << row.record;
    }
}

TEST(Tags, RemovalsKeepTheLatest300) {
    bj::array removed;
    for (int i = 0; i < 300; ++i) removed.emplace_back("q" + std::to_string(i));
    PhotoRecord r{{"tags", bj::array{"x"}}, {"tagsQuitadas", removed}};
    // Dropping "x" makes 301 removals; the oldest, "q0", goes, so "q1" leads and the newest is
    // last.
    tags::etiquetasAMano(r, {});
    const TagList q = list(r, "tagsQuitadas");
    ASSERT_EQ(q.size(), 300u);
    EXPECT_EQ(q.front(), "q1");
    EXPECT_EQ(q.back(), "x");
}

TEST(Tags, AnalysisShowsAtMost100ButKeepsEveryAutomaticTag) {
    TagList ia;
    for (int i = 0; i < 150; ++i) ia.push_back("t" + std::to_string(i));
    PhotoRecord r{{"tags", bj::array{}}};
    // The visible list takes the first 100 in the given order, "t0" to "t99", while tagsIA keeps
    // all 150.
    tags::etiquetasTrasIA(r, ia);
    EXPECT_EQ(list(r, "tags").size(), 100u);
    EXPECT_EQ(list(r, "tags").back(), "t99");
    EXPECT_EQ(list(r, "tagsIA"), ia);
    EXPECT_EQ(list(r, "tagsManual"), TagList{});
}

TEST(Tags, FirstAnalysisOfAnOlderRecordKeepsItsTagsAsTypedByHand) {
    PhotoRecord r = rec(R"({"tags":["lr","viejo","Cielo"],"palabrasLr":["LR"],"tagsManual":["antes"]})");
    // With no automatic tags recorded yet, a visible tag that is neither a Lightroom keyword ("lr"
    // matches "LR") nor a new automatic tag ("Cielo" matches "cielo") is adopted as hand-typed,
    // after "antes".
    tags::etiquetasTrasIA(r, {"cielo", "nube"});
    EXPECT_EQ(list(r, "tagsManual"), (TagList{"antes", "viejo"}));
    EXPECT_EQ(list(r, "tags"), (TagList{"LR", "antes", "viejo", "cielo", "nube"}));
    // Only the first analysis does that.
    r["tags"] = bj::array{"suelto"};
    // tagsIA now exists, so the stray "suelto" is not adopted, and "nube", absent from this
    // analysis, is gone.
    tags::etiquetasTrasIA(r, {"cielo"});
    EXPECT_EQ(list(r, "tags"), (TagList{"LR", "antes", "viejo", "cielo"}));
}

TEST(Tags, ComposedAndDecomposedAccentsAreOneTag) {
    const std::string composed = "Ñandú";
    const std::string decomposed = "n\xCC\x83" "andu\xCC\x81";
    // Canonical equivalence and case both merge, keeping the first spelling; "nandu" without
    // accents stays a separate tag.
    EXPECT_EQ(tags::unirEtiquetas({composed, decomposed, "nandu"}), (TagList{composed, "nandu"}));
    // Removing the decomposed spelling removes the composed tag, and counts once.
    PhotoRecord r{{"tags", bj::array{composed.c_str(), "mar"}}, {"tagsQuitadas", bj::array{decomposed.c_str()}}};
    tags::etiquetasAMano(r, {"mar"});
    // The stored decomposed removal already covers the composed tag, so no second entry is added.
    EXPECT_EQ(list(r, "tagsQuitadas"), (TagList{decomposed}));
    // "mar" was there before automatic tags were kept apart: typed by hand.
    tags::etiquetasTrasIA(r, {composed});
    EXPECT_EQ(list(r, "tags"), TagList{"mar"});
}

TEST(Tags, MistypedListsReadAsEmpty) {
    // A number inside "tags", a string for "tagsManual" and an object for "tagsQuitadas" are all
    // mistyped.
    PhotoRecord r = rec(R"({"tags":["a",1],"tagsManual":"x","tagsQuitadas":{"a":1}})");
    EXPECT_EQ(list(r, "tags"), TagList{});
    tags::etiquetasAMano(r, {"b"});
    EXPECT_EQ(list(r, "tags"), (TagList{"b"}));
    EXPECT_EQ(list(r, "tagsManual"), (TagList{"b"}));
    EXPECT_EQ(list(r, "tagsQuitadas"), TagList{});
}

// Cleaning trims blanks, drops empty tags and case duplicates (the first spelling wins), and drops
// tags over 40 characters, counted as characters: 40 "ñ" of 80 bytes pass.
TEST(Tags, CleaningOfPageTags) {
    const std::string forty(40, 'x');
    std::string fortyN;
    for (int i = 0; i < 40; ++i) fortyN += "ñ";
    TagList many;
    for (int i = 0; i < 150; ++i) many.push_back("t" + std::to_string(i));
    struct Row {
        const char* name;
        TagList in, upTo100, unlimited;
    } rows[] = {
        {"blanks, case, empty, 41", {" Playa \n", "playa", "", " ", forty + "y"}, {"Playa"}, {"Playa"}},
        {"Sky", {" Sky ", "sky", "", "SKY2"}, {"Sky", "SKY2"}, {"Sky", "SKY2"}},
        {"40 characters of two bytes", {fortyN, forty}, {fortyN, forty}, {fortyN, forty}},
        {"a megabyte", {std::string(1 << 20, 'a'), "b"}, {"b"}, {"b"}},
        {"150", many, TagList(many.begin(), many.begin() + 100), many},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(tags::cleanTagsUpTo100(row.in), row.upTo100) << row.name;
        EXPECT_EQ(tags::cleanTags(row.in), row.unlimited) << row.name;
    }
}

}  // namespace
