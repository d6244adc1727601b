// The tether actions on a bridge with a stub host: the folder panels as the
// photographer sees them, what a chosen save folder reaches, and the session
// settings the page's messages leave for the next capture.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/json.h"
#include "platform/lang.h"
#include "platform/paths.h"
#include "platform/prefs.h"
#include "tests/bridge/RecordingSink.h"
#include "tether/SaveFolder.h"
#include "tether/Tethering.h"

namespace bj = boost::json;
using namespace orv;

namespace {

class SonyProbe : public tether::SonySession {
public:
    void setSaveDir(const std::string& folder) override { folders.push_back(folder); }
    std::vector<std::string> folders;
};

class LiveProbe : public tether::LiveCalibration {
public:
    void lvResetPreview() override { ++resets; }
    int resets = 0;
};

struct Fixture : test::BridgeFixture {
    std::shared_ptr<SonyProbe> sony = std::make_shared<SonyProbe>();
    std::shared_ptr<LiveProbe> live = std::make_shared<LiveProbe>();
    std::shared_ptr<tether::Tethering> tethering;
    Fixture() {
        tether::TetheringHooks hooks;
        hooks.sony = sony;
        hooks.live = live;
        tethering = std::make_shared<tether::Tethering>(hooks);
        bridge->setService(tethering);
    }
};

}  // namespace

TEST(TetherActions, FolderPanelsAnswerTheChoiceOrCancelled) {
    Fixture f;
    f.host->scriptedPanels = {{true, {"/media/cam/DCIM"}}};
    EXPECT_EQ(f.replyTo({{"action", "tetherPickFolder"}}), R"({"path":"/media/cam/DCIM"})");
    ASSERT_EQ(f.host->shownPanels.size(), 1u);
    const auto& watch = f.host->shownPanels[0];
    EXPECT_EQ(watch.title, platform::orvNL("Carpeta donde la cámara guarda las fotos"));
    EXPECT_EQ(watch.prompt, platform::orvNL("Vigilar esta carpeta"));
    EXPECT_TRUE(watch.chooseDirectories);
    EXPECT_FALSE(watch.chooseFiles);
    EXPECT_FALSE(watch.allowsMultiple);
    EXPECT_EQ(f.replyTo({{"action", "tetherPickFolder"}}), R"({"cancelled":true})");
    EXPECT_EQ(f.replyTo({{"action", "tetherSonyPickSaveDir"}}), R"({"cancelled":true})");
    EXPECT_TRUE(f.sony->folders.empty());
    EXPECT_FALSE(platform::Prefs::shared().getString(tether::kSaveDirPref));
    const auto& save = f.host->shownPanels.back();
    EXPECT_EQ(save.title, platform::orvNL("Carpeta donde guardar los disparos del tether"));
    EXPECT_EQ(save.prompt, platform::orvNL("Guardar aquí"));
    EXPECT_TRUE(save.canCreateDirectories);
}

TEST(TetherActions, ChosenSaveFolderIsKeptAndGivenToTheCamera) {
    Fixture f;
    const std::string odd = (f.home.root() / "dir \"q\" \\ b").string();
    f.host->scriptedPanels = {{true, {odd}}};
    const auto reply = json::parse(f.replyTo({{"action", "tetherSonyPickSaveDir"}}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->at("path").as_string(), odd);
    EXPECT_EQ(f.sony->folders, std::vector<std::string>{odd});
    EXPECT_EQ(platform::Prefs::shared().getString(tether::kSaveDirPref), odd);
    const auto info = json::parse(f.replyTo({{"action", "tetherSonyInfo"}}));
    EXPECT_EQ(info->at("saveDir").as_string(), odd);
}

// The camera's save folder follows the rule of the watched folder: one of
// the program's own folders (the preview cache is cleared at each launch,
// so a capture saved there is lost), by whatever name the panel gives it,
// is refused in the save rule's words, neither kept nor handed to the
// camera; one stored before the rule held gives way to the default folder.
TEST(TetherActions, ASaveFolderOfTheProgramsOwnIsRefusedAndNeverUsed) {
    Fixture f;
    namespace fs = std::filesystem;
    const fs::path previews = platform::cacheDir() / "previas";
    fs::create_directories(previews);
    fs::create_directory_symlink(platform::cacheDir(), f.home.root() / "cache-link");
    const std::string words = platform::orvNL(platform::kProgramFolderRule);
    for (const fs::path& folder : {previews, platform::cacheDir(), platform::dataDir(), platform::configDir(),
                                   f.home.root() / "cache-link" / "previas", previews / ".." / "previas"}) {
        SCOPED_TRACE(folder.string());
        f.host->scriptedPanels = {{true, {folder.string()}}};
        EXPECT_EQ(json::parse(f.replyTo({{"action", "tetherSonyPickSaveDir"}})),
                  bj::value(bj::object{{"error", words}}));
        EXPECT_TRUE(f.sony->folders.empty());
        EXPECT_FALSE(platform::Prefs::shared().getString(tether::kSaveDirPref));
    }
    const std::string fallback = (platform::picturesDir() / "ORV Tether").string();
    platform::Prefs::shared().setString(tether::kSaveDirPref, previews.string());
    EXPECT_EQ(tether::tetherSonySaveDir(), fallback);
    const auto info = json::parse(f.replyTo({{"action", "tetherSonyInfo"}}));
    EXPECT_EQ(info->at("saveDir").as_string(), fallback);
}

TEST(TetherActions, SessionMessagesLeaveOneSetForTheNextCapture) {
    Fixture f;
    EXPECT_EQ(f.replyTo({{"action", "tetherSonySessionParams"},
                         {"conv", bj::object{{"exposure", 0.5}, {"profile", 2}}},
                         {"edits", R"({"tint":4})"},
                         {"crop", bj::array{0.1, 0.1, 0.8, 0.8}},
                         {"rotate90", 5}}),
              R"({"ok":true})");
    EXPECT_EQ(f.live->resets, 1);
    EXPECT_EQ(f.replyTo({{"action", "tetherSetRoll"}, {"roll", "  "}}), R"({"ok":true})");
    const auto watched = f.home.root() / "watched";
    std::filesystem::create_directories(watched);
    EXPECT_EQ(f.replyTo({{"action", "tetherStart"}, {"folder", watched.string()}}), R"({"started":true})");
    auto s = f.tethering->settings().snapshot();
    EXPECT_EQ(s->conv.exposure, 0.5);
    EXPECT_EQ(s->conv.profile, 2);
    EXPECT_EQ(s->editParams.at("tint"), 4);
    EXPECT_EQ(s->crop->size(), 4u);
    EXPECT_EQ(s->rotate, 1);
    EXPECT_EQ(s->roll, "Tether");
    EXPECT_EQ(s->stock, "generic");  // tetherStart's default
    EXPECT_TRUE(f.tethering->watch().running());
    EXPECT_EQ(f.replyTo({{"action", "tetherSetRoll"}, {"roll", " Rollo 4\n"}}), R"({"ok":true})");
    EXPECT_EQ(f.tethering->settings().snapshot()->roll, "Rollo 4");
    EXPECT_EQ(f.replyTo({{"action", "tetherStop"}}), R"({"stopped":true})");
    EXPECT_FALSE(f.tethering->watch().running());
}

// Without a folder the start goes on with passes that look at nothing (the
// running watch ends, the stock is taken); what is no folder, or one of the
// program's own folders, is refused in one form, a token the page words, and
// leaves the running watch and its stock as they were.
TEST(TetherActions, StartWithoutAFolderWatchesNothingAndRefusesInOneForm) {
    Fixture f;
    const auto watched = f.home.root() / "watched";
    std::filesystem::create_directories(watched);
    const auto file = f.home.root() / "neg.jpg";
    std::ofstream(file) << "x";
    struct Case {
        std::string folder, reply;
    } cases[] = {
        {"", R"({"started":true})"},
        {(f.home.root() / "missing").string(), R"({"error":"no_es_carpeta"})"},
        {file.string(), R"({"error":"no_es_carpeta"})"},
        {"@data", R"({"error":"carpeta_del_programa"})"},  // the program's data folder of that fixture's home
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        Fixture fresh;
        std::string folder = c.folder;
        if (folder == "@data") {
            std::filesystem::create_directories(platform::dataDir());
            folder = platform::dataDir().string();
        }
        const bool started = c.reply == R"({"started":true})";
        EXPECT_EQ(fresh.replyTo({{"action", "tetherStart"}, {"folder", folder}, {"filmStock", "bw"}}), c.reply);
        EXPECT_EQ(fresh.tethering->watch().running(), started);
        EXPECT_EQ(fresh.tethering->settings().snapshot()->stock, started ? "bw" : "generic");
        fresh.replyTo({{"action", "tetherStop"}});
    }
    // A refused start leaves the watch already running on its folder and stock.
    EXPECT_EQ(f.replyTo({{"action", "tetherStart"}, {"folder", watched.string()}, {"filmStock", "bw"}}),
              R"({"started":true})");
    EXPECT_EQ(f.replyTo({{"action", "tetherStart"}, {"folder", file.string()}}), R"({"error":"no_es_carpeta"})");
    EXPECT_TRUE(f.tethering->watch().running());
    EXPECT_EQ(f.tethering->watch().folder(), watched.string());
    EXPECT_EQ(f.tethering->settings().snapshot()->stock, "bw");
    // A start without a folder replaces it.
    EXPECT_EQ(f.replyTo({{"action", "tetherStart"}, {"folder", ""}}), R"({"started":true})");
    EXPECT_TRUE(f.tethering->watch().running());
    EXPECT_EQ(f.tethering->watch().folder(), "");
    EXPECT_EQ(f.tethering->settings().snapshot()->stock, "generic");
    EXPECT_EQ(f.replyTo({{"action", "tetherStop"}}), R"({"stopped":true})");
}

// A page loaded again asks what the host watches instead of assuming the
// watch stopped with the page before: the folder and whether passes run,
// after each start and stop.
TEST(TetherActions, TheWatchIsToldToAPageThatAsks) {
    Fixture f;
    const auto watched = f.home.root() / "watched";
    std::filesystem::create_directories(watched);
    const auto file = f.home.root() / "neg.jpg";
    std::ofstream(file) << "x";
    struct Step {
        bj::object message;
        std::string folder;
        bool running;
    } steps[] = {
        {{}, "", false},
        {{{"action", "tetherStart"}, {"folder", watched.string()}}, watched.string(), true},
        {{{"action", "tetherStart"}, {"folder", file.string()}}, watched.string(), true},  // refused
        {{{"action", "tetherStop"}}, watched.string(), false},
        {{{"action", "tetherStart"}, {"folder", watched.string()}}, watched.string(), true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(bj::serialize(s.message));
        if (!s.message.empty()) f.replyTo(s.message);
        const auto info = json::parse(f.replyTo({{"action", "tetherSonyInfo"}}));
        ASSERT_TRUE(info);
        EXPECT_EQ(info->at("watch"), (bj::value(bj::object{{"folder", s.folder}, {"running", s.running}})));
    }
    f.replyTo({{"action", "tetherStop"}});
}
