#include "tests/fuzz/FuzzSupport.h"

#include "engine/ImageProcessor.h"
#include "library/Catalog.h"
#include "library/rolls/Rolls.h"
#include "platform/files.h"

#include <memory>

namespace orv::fuzz {

void loadDataFolder(const std::string& fileName, const std::uint8_t* data, std::size_t size) {
    namespace fs = std::filesystem;
    const fs::path dir = home() / "data";
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    fs::rename(inputFile(fileName, data, size), dir / fileName);

    engine::ImageProcessor engine;
    library::CatalogOptions o;
    o.dataDir = dir;
    o.systemLog = [](const std::string&) {};
    // Renamed into place whole as the program writes, without the flushes to
    // the disk, which would bound the runs a second.
    o.writeFile = platform::writeCacheFileAtomic;
    o.engine = &engine;
    o.saveDelayMs = 0;
    auto catalog = std::make_shared<library::Catalog>(o);
    library::RollsOptions ro;
    ro.systemLog = o.systemLog;
    ro.writeFile = o.writeFile;
    ro.analysisThreads = 1;
    auto rolls = std::make_shared<library::Rolls>(catalog, engine, ro);
    catalog->loadCatalogFromDisk();
    (void)catalog->catalogToJSON();
    (void)rolls->emulsionProfiles();
    // What loaded is written back as the program writes it.
    catalog->saveCatalogToDisk();
    catalog->saveFolders();
    rolls->saveRollRefs();
    rolls->saveRollColors();
    rolls->saveEmulsionProfiles();
    rolls->flush();
    catalog->flushCatalogSave();
}

}  // namespace orv::fuzz
