// Strip sheets composed side by side: the mark caches are filled under one
// lock, and each job's revealed renders count their fallbacks into its own
// counter set while another job renders at the same time.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstring>
#include <thread>

#include "develop/Revealed.h"
#include "engine/ImageProcessor.h"
#include "library/thumbnails/ThumbnailFiles.h"
#include "output/StripSheet.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
namespace bj = boost::json;

namespace {

using namespace orv;

// Builds n records that hold only an id, "f0" to "f{n-1}", which are the same keys as the marks
// set on the sheet below.
std::vector<library::SharedRecord> records(int n) {
    std::vector<library::SharedRecord> out;
    for (int i = 0; i < n; ++i)
        out.push_back(std::make_shared<library::PhotoRecord>(bj::object{{"id", "f" + std::to_string(i)}}));
    return out;
}

// Four threads compose one sheet from identical inputs, and the grey render always returns the
// same solid image. Any byte difference between the pages therefore points to shared state, such
// as the mark caches, being written during composition.
TEST(StripSheetConcurrency, SheetsDrawTheSameMarksSideBySide) {
    output::HojaTiras h;
    h.anchoPx = 900;
    // Without film and lettering: no text, whose libraries this suite cannot
    // see into; the marks are drawn all the same.
    h.conPelicula = false;
    // Marks alternate between pick and reject and vary kp, so more than one kind of mark is drawn
    // and cached.
    for (int i = 0; i < 8; ++i)
        h.marcas["f" + std::to_string(i)] =
            bj::object{{"flag", i % 2 ? "pick" : "reject"}, {"c", 1}, {"t", 1}, {"p", 1}, {"kp", i % 3 ? "a" : "b"}};
    const output::StripRender grey = [](const library::PhotoRecord&, double) {
        return std::optional<imaging::Image>(test::solidImage(300, 200, 0.4f, 0.4f, 0.4f));
    };
    const auto list = records(8);
    std::vector<output::sheet::Canvas8> pages(4);
    std::vector<std::thread> threads;
    // Each thread writes only its own element of pages. That vector is sized before any thread
    // starts, so the references the threads hold stay valid.
    for (auto& page : pages) threads.emplace_back([&] { page = output::composeStripSheet(list, h, grey); });
    for (auto& t : threads) t.join();
    for (auto& page : pages) {
        ASSERT_TRUE(page.ok());
        // Flushing makes pending drawing land in memory before the raw surface data is read.
        cairo_surface_flush(page.surface.get());
    }
    // Each page is compared over stride × height bytes of page 0, which covers page 0's whole
    // buffer.
    const std::size_t bytes = std::size_t(cairo_image_surface_get_stride(pages[0].surface.get())) * pages[0].height;
    for (std::size_t i = 1; i < pages.size(); ++i)
        EXPECT_EQ(std::memcmp(cairo_image_surface_get_data(pages[0].surface.get()),
                              cairo_image_surface_get_data(pages[i].surface.get()), bytes),
                  0)
            << i;
}

// Two threads render into separate counter sets at once. Each count should reflect only the
// renders that were handed that set: six thumbnail fallbacks in a, and four image-less renders in
// b.
TEST(StripSheetConcurrency, EachJobCountsOnlyItsOwnFallbacks) {
    test::TempHome home;
    const fs::path missing = home.dir("fotos") / "missing.tif";
    // A thumbnail exists only for "thumb". missing.tif is never written, so both records lack
    // their source file.
    test::writeJpeg(*library::thumbnailPathFor("thumb"), test::solidImage(120, 80, 0.5f, 0.4f, 0.3f));
    const library::PhotoRecord fromThumb{{"id", "thumb"}, {"path", missing.string()}};
    const library::PhotoRecord nothing{{"id", "none"}, {"path", missing.string()}};
    auto& engine = engine::ImageProcessor::shared();
    develop::RevealedCounters a, b;
    std::thread first([&] {
        for (int i = 0; i < 6; ++i) develop::renderRevealed(engine, fromThumb, 600, &a);
    });
    std::thread second([&] {
        for (int i = 0; i < 4; ++i) develop::renderRevealed(engine, nothing, 600, &b);
    });
    first.join();
    second.join();
    EXPECT_EQ(a.desdeMiniatura, 6);
    EXPECT_EQ(a.sinImagen, 0);
    EXPECT_EQ(b.desdeMiniatura, 0);
    EXPECT_EQ(b.sinImagen, 4);
}

}  // namespace
