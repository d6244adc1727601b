// The shot journal on its own: which card files a connect copies for what an
// earlier run owed, and what the next start does with the copies a kill cut
// short, on real files in the save folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "tests/support/TempHome.h"
#include "tether/ShotJournal.h"

namespace {

using namespace orv;
namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;
using tether::CardFile;
using tether::ShotDebt;

const std::string kFolder = "/DCIM/100MSDCF\n";

CardFile file(const std::string& name, int minute = -1) {
    CardFile f{kFolder + name, std::nullopt};
    if (minute >= 0) f.date = Clock::time_point(std::chrono::minutes(minute));
    return f;
}

std::set<std::string> keys(std::initializer_list<const char*> names) {
    std::set<std::string> out;
    for (const char* n : names) out.insert(kFolder + n);
    return out;
}

ShotDebt debt(const std::string& id, int accepted, std::vector<std::string> known, std::vector<std::string> refetch = {},
              const std::string& model = "ILCE-7M3") {
    ShotDebt d;
    d.id = id;
    d.model = model;
    d.accepted = accepted;
    for (auto& k : known) d.known.push_back(kFolder + k);
    for (auto& k : refetch) d.refetch.push_back(kFolder + k);
    return d;
}

}  // namespace

TEST(ShotJournal, WhatAConnectCopiesForTheShotsAnEarlierRunOwed) {
    struct Case {
        const char* what;
        std::vector<ShotDebt> waiting;
        std::vector<CardFile> card;
        std::set<std::string> copied;
        std::size_t missing;
    };
    const Case cases[] = {
        {"the next shots after the card as the run knew it, oldest first by the body's clock",
         {debt("a", 2, {"DSC00001.JPG"})},
         {file("DSC00001.JPG", 1), file("DSC00004.JPG", 2), file("DSC00003.JPG", 3), file("DSC00002.JPG", 4)},
         keys({"DSC00004.JPG", "DSC00003.JPG"}),
         0},
        {"a RAW and its JPEG are one shot; without dates, by name",
         {debt("a", 2, {})},
         {file("DSC00002.ARW"), file("DSC00002.JPG"), file("DSC00003.ARW"), file("DSC00003.JPG"), file("DSC00004.JPG")},
         keys({"DSC00002.ARW", "DSC00002.JPG", "DSC00003.ARW", "DSC00003.JPG"}),
         0},
        {"a cut copy is copied again by its name; shots the card lacks are counted",
         {debt("a", 3, {"DSC00001.JPG", "DSC00002.JPG"}, {"DSC00002.JPG", "GONE.JPG"})},
         {file("DSC00001.JPG"), file("DSC00002.JPG"), file("DSC00003.JPG")},
         keys({"DSC00002.JPG", "DSC00003.JPG"}),
         3},
        {"another body's debt waits for that body",
         {debt("a", 1, {}, {}, "ILCE-9")},
         {file("DSC00001.JPG")},
         {},
         0},
        {"two runs' debts, each against the card it knew, no file twice",
         {debt("a", 1, {"DSC00001.JPG"}), debt("b", 1, {"DSC00001.JPG", "DSC00002.JPG"})},
         {file("DSC00001.JPG"), file("DSC00002.JPG"), file("DSC00003.JPG")},
         keys({"DSC00002.JPG", "DSC00003.JPG"}),
         0},
    };
    for (const auto& c : cases) {
        const auto owed = tether::owedOnCard(c.waiting, "ILCE-7M3", c.card);
        EXPECT_EQ(owed.keys, c.copied) << c.what;
        EXPECT_EQ(owed.missing, c.missing) << c.what;
        std::size_t mine = 0;
        for (const auto& d : c.waiting) mine += d.model == "ILCE-7M3";
        EXPECT_EQ(owed.debts.size(), mine) << c.what;
    }
}

// At the next start: a reserved name left empty and its hidden temporary are
// removed and the picture is to be copied again; a reserved name with content
// is a whole copy, handed on; a name only tried that holds another file is
// left alone. A debt this run holds is not touched.
TEST(ShotJournal, CopiesAKillCutShortAreClearedOrHandedOn) {
    test::TempHome home;
    const fs::path save = home.dir("guardar");
    std::ofstream(save / "DSC00001.JPG");                       // reserved, empty
    std::ofstream(save / ".DSC00001.JPG.Ab12Cd") << "half";      // its temporary
    std::ofstream(save / ".DSC00001.JPG.notes") << "not ours";   // no temporary's name
    std::ofstream(save / "DSC00002.JPG") << "whole";             // reserved, renamed into place
    std::ofstream(save / "DSC00003.JPG") << "the photographer's";  // only tried
    std::ofstream(save / "DSC00004.JPG");                       // tried, empty

    tether::ShotJournal journal;
    ShotDebt d = debt("una ejecución anterior/1", 1, {});
    d.downloads = {{kFolder + "DSC00001.JPG", (save / "DSC00001.JPG").string(), true},
                   {kFolder + "DSC00002.JPG", (save / "DSC00002.JPG").string(), true},
                   {kFolder + "DSC00003.JPG", (save / "DSC00003.JPG").string(), false},
                   {kFolder + "DSC00004.JPG", (save / "DSC00004.JPG").string(), false}};
    journal.put(d);
    ShotDebt live = debt(journal.newId(), 0, {});
    live.downloads = {{kFolder + "DSC00009.JPG", (save / "DSC00009.JPG").string(), true}};
    std::ofstream(save / "DSC00009.JPG");
    journal.put(live);

    std::vector<std::string> handed;
    EXPECT_EQ(journal.clearCutDownloads([&](const std::string& p) { handed.push_back(p); }), 3);
    EXPECT_EQ(handed, std::vector<std::string>{(save / "DSC00002.JPG").string()});
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(save)) left.insert(e.path().filename());
    EXPECT_EQ(left, (std::set<std::string>{".DSC00001.JPG.notes", "DSC00002.JPG", "DSC00003.JPG", "DSC00009.JPG"}));
    EXPECT_EQ(platform::readFile(save / "DSC00003.JPG"), "the photographer's");

    const auto waiting = journal.waiting();
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_TRUE(waiting[0].downloads.empty());
    EXPECT_EQ(waiting[0].accepted, 1);
    EXPECT_EQ(std::set<std::string>(waiting[0].refetch.begin(), waiting[0].refetch.end()),
              keys({"DSC00001.JPG", "DSC00003.JPG", "DSC00004.JPG"}));
    EXPECT_EQ(journal.owed(), 1 + 3 + 1);  // the live debt's copy still counts
}
