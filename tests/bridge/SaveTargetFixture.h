#pragma once
// A catalog of two originals in the photographer's own folder, for the
// tests of the save rule: where a save may land, and that the originals and
// the program's own files come through untouched.
#include "tests/bridge/PhotoCatalogFixture.h"

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "library/thumbnails/ThumbnailJobs.h"
#include "platform/base64.h"
#include "platform/files.h"
#include "platform/prefs.h"
#include "tests/support/fixtures.h"

namespace orv::test {

// A save that asks where with a save panel: the action and its parameters.
struct PanelSave {
    const char* action;
    boost::json::object params;
};

struct OriginalsFixture : PhotoCatalogFixture {
    std::filesystem::path homeDir = home.root() / "home";
    std::filesystem::path photos = homeDir / "photos";
    std::filesystem::path c0 = photos / "c0.tiff", c1 = photos / "c1.tiff";
    std::string c0Bytes, c1Bytes;

    OriginalsFixture() {
        std::filesystem::create_directories(photos);
        writeTiff(c0, solidImage(300, 200, 0.6f, 0.3f, 0.2f));
        writeTiff(c1, solidImage(300, 200, 0.2f, 0.3f, 0.6f));
        c0Bytes = *platform::readFile(c0);
        c1Bytes = *platform::readFile(c1);
        boost::json::array records;
        for (const auto& [id, p] : {std::pair{"c0", c0}, std::pair{"c1", c1}})
            records.push_back(boost::json::object{
                {"id", id}, {"path", p.string()}, {"filename", p.filename().string()}, {"isNegative", false}});
        start(records);
        platform::Prefs::shared().setString("orv_lang", "en");
        // Thumbnails already of the current engine: the one-time
        // regeneration, which writes into the program's folders of its own
        // accord some seconds after a start, stays out of the tests that
        // compare those folders however long their saves take.
        platform::Prefs::shared().set("orvThumbEngineV", library::kThumbEngineVersion);
    }
    bool originalsIntact() const {
        return platform::readFile(c0) == c0Bytes && platform::readFile(c1) == c1Bytes;
    }
    // The five saves of photo c0 that ask where with a save panel.
    std::vector<PanelSave> panelSaves() const {
        const std::string map =
            "data:image/jpeg;base64," + platform::base64Encode(std::string("\xFF\xD8\xFF\xE0", 4) + "a printing map");
        return {
            {"exportPhoto", {{"path", c0.string()}, {"filmStock", "generic"}, {"format", "jpeg"}}},
            {"hojaContactos", {{"photoIds", boost::json::array{"c0"}}, {"anchoPx", 600}, {"columnas", 1}}},
            {"hojaTiras", {{"photoIds", boost::json::array{"c0"}}, {"anchoPx", 600}}},
            {"exportCurtain", {{"photoId", "c0"}}},
            {"guardarMapa", {{"photoId", "c0"}, {"datos", map}}},
        };
    }
    std::set<std::string> photoFolder() const {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(photos)) names.insert(e.path().filename().string());
        return names;
    }
};

}  // namespace orv::test
