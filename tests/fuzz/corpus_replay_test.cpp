// Every file of the fuzz targets' corpus (the seeds, and the input of each
// past finding) taken again as its target takes it, in every build the
// suite runs: a finding, once mended, stays mended under each compiler and
// sanitizer, not only under the fuzzer.
#include "tests/fuzz/FuzzSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>
#include "tests/support/TreePaths.h"

namespace {

namespace fs = std::filesystem;

// Lists only the regular files directly inside the target's corpus folder in the source tree,
// without descending into sub-folders. The sort makes the replay order the same on every run,
// whatever order the directory iteration gives. A missing folder makes directory_iterator throw,
// so the test fails rather than passing with nothing read.
std::vector<fs::path> corpusOf(const std::string& target) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(orv::test::sourceTree() / "tests/fuzz/corpus" / target))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Reads the whole file in binary; a file that cannot be opened yields an empty vector, which is
// still replayed as an empty input.
std::vector<std::uint8_t> bytesOf(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each pair is a corpus folder and the extension the matching fuzz target gives its input, so the
// decoders see the same file name the fuzzer used.
TEST(FuzzCorpus, EveryPictureIsReadThroughEveryDecode) {
    const std::pair<const char*, const char*> readers[] = {
        {"tiff", ".tif"}, {"png", ".png"}, {"jpeg", ".jpg"}, {"heif", ".heic"}, {"raw", ".dng"}};
    for (const auto& [target, extension] : readers) {
        const auto files = corpusOf(target);
        // Guards against a renamed or emptied corpus folder, which would otherwise let the loop
        // pass vacuously.
        EXPECT_FALSE(files.empty()) << target;
        for (const auto& f : files) {
            SCOPED_TRACE(f.string());
            const auto bytes = bytesOf(f);
            EXPECT_NO_THROW(orv::fuzz::readPicture(
                orv::fuzz::inputFile(std::string("input") + extension, bytes.data(), bytes.size())));
        }
    }
}

TEST(FuzzCorpus, EveryDataFileLoadsAndIsWrittenBack) {
    const std::pair<const char*, const char*> stores[] = {{"catalog", "catalog.json"},
                                                          {"roll_refs", "roll-refs.json"},
                                                          {"roll_colors", "roll-colors.json"},
                                                          {"emulsion_profiles", "emulsion-profiles.json"},
                                                          {"folders", "folders.json"}};
    // The file name is the data-folder file the input becomes. loadDataFolder clears the data
    // folder before each file, so one input's store does not leak into the next.
    for (const auto& [target, fileName] : stores) {
        const auto files = corpusOf(target);
        EXPECT_FALSE(files.empty()) << target;
        for (const auto& f : files) {
            SCOPED_TRACE(f.string());
            const auto bytes = bytesOf(f);
            EXPECT_NO_THROW(orv::fuzz::loadDataFolder(fileName, bytes.data(), bytes.size()));
        }
    }
}

// The bridge behind sendPageMessage is made once for the process, so earlier messages can leave
// state for later ones; the sorted order keeps that sequence repeatable.
TEST(FuzzCorpus, EveryPageMessageIsAnsweredOrDropped) {
    const auto files = corpusOf("page_message");
    EXPECT_FALSE(files.empty());
    for (const auto& f : files) {
        SCOPED_TRACE(f.string());
        const auto bytes = bytesOf(f);
        EXPECT_NO_THROW(orv::fuzz::sendPageMessage(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    }
}

}  // namespace
