// A reviewer's run of orv-dispatch making strip sheets: three catalogued
// photos (one original deleted, its thumbnail kept), saved where the panel
// answers, with grease-pencil marks on the second.
#include "DispatchRun.h"
#include "PhotoCatalogFixture.h"

#include "imaging/codec/Decode.h"
#include "imaging/color/Icc.h"
#include "library/thumbnails/ThumbnailFiles.h"
#include "output/StripSheet.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
namespace bj = boost::json;
using namespace orv;
using test::msg;
using test::runDispatch;

namespace {

// Decodes with colour kept as stored, so the embedded ICC profile and the raw values can be
// checked. A failed decode records a non-fatal failure naming the file and returns an empty
// `Decoded`, so the test goes on.
imaging::Decoded decoded(const fs::path& file) {
    imaging::DecodeOptions o;
    o.color = imaging::DecodeOptions::Color::AsStored;
    auto d = imaging::decodeFile(file, o);
    EXPECT_TRUE(d) << file;
    return d ? *d : imaging::Decoded{};
}

// The entropy-coded data after the last start-of-scan marker.
std::string scanData(const fs::path& file) {
    const auto raw = test::readBytes(file);
    const std::string bytes(raw.begin(), raw.end());
    // `rfind` takes the last marker and the substring runs to the end of the file; with no marker
    // the result is empty, which the non-empty check after the repeat run guards against.
    const auto sos = bytes.rfind("\xFF\xDA");
    return sos == std::string::npos ? std::string() : bytes.substr(sos);
}

// Keeps the args of each output line that parses as a JSON object whose "call" is "_orvProgress",
// written back out as text so they compare as strings such as "[1,3]"; other lines are skipped.
std::vector<std::string> progressCalls(const std::string& output) {
    std::vector<std::string> out;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        auto v = json::parse(line);
        if (v && v->is_object() && v->as_object().contains("call") && v->at("call").as_string() == "_orvProgress")
            out.push_back(*json::write(v->at("args")));
    }
    return out;
}

// Truncates both coordinates and reads four floats per pixel from the row. There is no bounds
// check, so callers keep (x, y) inside the image.
const float* px(const imaging::Image& im, double x, double y) { return im.row(int(y)) + 4 * int(x); }

TEST(DispatchStripSheet, MarksCountersBusyAndSizes) {
    test::TempHome home;
    const fs::path photos = home.dir("photos"), work = home.dir("work"), out = home.root() / "home" / "out";
    fs::create_directories(out);
    struct Photo {
        const char* id;
        float r, g, b;
    };
    bj::array records;
    for (const Photo& p : {Photo{"a", 0.8f, 0.2f, 0.2f}, Photo{"b", 0.2f, 0.2f, 0.8f}, Photo{"c", 0.2f, 0.7f, 0.3f}}) {
        const fs::path file = photos / (std::string(p.id) + ".tif");
        test::writeTiff(file, test::solidImage(300, 200, p.r, p.g, p.b));
        records.push_back(bj::object{{"id", p.id}, {"path", file.string()}, {"filename", file.filename().string()},
                                     {"isNegative", false}});
    }
    test::PhotoCatalogFixture::writeBytesTo(test::PhotoCatalogFixture::dataDir() / "catalog.json",
                                            *json::write(bj::object{{"photos", records}}));
    // The third original is gone; its thumbnail stands in.
    test::writeJpeg(*library::thumbnailPathFor("c"), test::solidImage(150, 100, 0.2f, 0.7f, 0.3f));
    // The thumbnail is written before the original is removed; the photo then counts in the
    // reply's `deMiniatura` of 1.
    fs::remove(photos / "c.tif");

    const bj::array ids{"a", "b", "c"};
    // Keyed by photo id, so only "b" carries marks; the same object is reused in the repeat run so
    // both files can be compared byte for byte.
    const bj::object marcas{{"b", bj::object{{"p", 1}, {"kp", "a"}, {"flag", "pick"}, {"ko", "b"}}}};
    auto sheet = [&](bj::object extra) {
        bj::object p{{"photoIds", ids}, {"porTira", 6}, {"anchoPx", 1200}, {"papelClaro", 1},
                     {"titulo", "Rollo de prueba"}};
        // Assigning through `operator[]` lets a key in `extra` replace the base value of the same
        // name.
        for (const auto& kv : extra) p[kv.key()] = kv.value();
        return p;
    };

    // The sheet, a second request while it is made, an empty one.
    const fs::path marked = out / "marcas.jpg";
    // All three requests go in one run and to the same target: t1 makes the sheet, t2 comes while
    // it is being made and gets `ocupada`, and t3 with no ids gets `sin_fotos`.
    auto run = runDispatch({msg("t1", "hojaTiras", sheet({{"marcas", marcas}})),
                            msg("t2", "hojaTiras", {{"photoIds", bj::array{"a"}}}),
                            msg("t3", "hojaTiras", {{"photoIds", bj::array{}}})},
                           work, marked.string());
    EXPECT_EQ(*json::write(run.replies["t1"]),
              *json::write(bj::object{{"saved", marked.string()}, {"w", 1200}, {"h", 1292}, {"deMiniatura", 1},
                                      {"sinImagen", 0}}))
        << run.output;
    EXPECT_EQ(*json::write(run.replies["t2"]), R"({"ocupada":true})");
    EXPECT_EQ(*json::write(run.replies["t3"]), R"({"error":"sin_fotos"})");
    const auto progress = progressCalls(run.output);
    ASSERT_FALSE(progress.empty());
    // One progress step per photo: the first report is [1,3] and the last is [3,3].
    EXPECT_EQ(progress.front(), "[1,3]");
    EXPECT_EQ(progress.back(), "[3,3]");
    const imaging::Decoded withMarks = decoded(marked);
    EXPECT_EQ(imaging::recognizeIcc(withMarks.icc), imaging::ColorSpace::DisplayP3);

    // The same sheet again has the same scan data; without marks it differs
    // only inside the second window.
    const fs::path again = out / "otra.jpg", plain = out / "sin.jpg";
    EXPECT_TRUE(runDispatch({msg("t", "hojaTiras", sheet({{"marcas", marcas}}))}, work, again.string())
                    .replies["t"]
                    .as_object()
                    .contains("saved"));
    // Comparing only from the last start-of-scan marker leaves out everything written before it,
    // so equal results mean the same input composes the same image.
    EXPECT_EQ(scanData(again), scanData(marked));
    EXPECT_FALSE(scanData(marked).empty());
    EXPECT_TRUE(
        runDispatch({msg("t", "hojaTiras", sheet({}))}, work, plain.string()).replies["t"].as_object().contains("saved"));
    const imaging::Image& a = withMarks.image;
    const imaging::Image b = decoded(plain).image;
    ASSERT_EQ(a.width(), b.width());
    ASSERT_EQ(a.height(), b.height());
    // Only `anchoPx` and the photo count are set, to recompute the layout the dispatcher used for
    // the 1200-pixel sheet.
    output::HojaTiras h;
    h.anchoPx = 1200;
    const auto g = *output::stripGeometry(h, 3);
    // `fx` and `fy` locate the second window's top-left corner in the same units as `rowTop` and
    // `banda`; the checks below multiply them by `s` before comparing them with pixel positions.
    const double s = g.s, fx = 34 + g.c + (150 + g.c), fy = g.rowTop(0) + output::geo_tira::banda;
    int outside = 0, inside = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            bool differs = false;
            // A tolerance of 0.02 per channel absorbs JPEG noise, so only real changes count as
            // differing.
            for (int ch = 0; ch < 3; ++ch) differs |= std::abs(px(a, x, y)[ch] - px(b, x, y)[ch]) > 0.02f;
            if (!differs) continue;
            // JPEG blocks reach a block past the marks' edge.
            const bool near = x >= (fx - 4) * s - 16 && x < (fx + 154) * s + 16 && y >= (fy - 4) * s - 16 &&
                              y < (fy + 104) * s + 16;
            (near ? inside : outside)++;
        }
    // The marks must change more than 500 pixels near the second window and none anywhere else.
    EXPECT_GT(inside, 500);
    EXPECT_EQ(outside, 0);
    // An amber dot at the top right of the second window, over the blue photo.
    int amber = 0;
    // Samples at half-unit steps over 80–88% across and 12–20% down the window; a pixel counts as
    // amber when its red is above 0.6, its green above 0.4 and its blue below 0.4.
    for (double ux = fx + 0.80 * 150; ux < fx + 0.88 * 150; ux += 0.5)
        for (double uy = fy + 0.12 * 100; uy < fy + 0.20 * 100; uy += 0.5) {
            const float* p = px(a, ux * s, uy * s);
            amber += p[0] > 0.6f && p[1] > 0.4f && p[2] < 0.4f;
        }
    EXPECT_GT(amber, 40);
    // Film above the frames; light paper on the rows past the last photo.
    EXPECT_LT(px(a, (34 + 40) * s, (g.rowTop(0) + 3) * s)[0], 0.15f);
    // The sample falls in the row given by `rowTop(2)`, past the last photo, where the light paper
    // must show as red above 0.8.
    EXPECT_GT(px(a, 200 * s, (g.rowTop(2) + 50) * s)[0], 0.8f);

    // Unknown ids fail the sheet and free it for the next.
    auto failed =
        runDispatch({msg("u", "hojaTiras", {{"photoIds", bj::array{"nope"}}})}, work, (out / "x.jpg").string());
    EXPECT_EQ(*json::write(failed.replies["u"]), R"({"error":"compose_failed"})");
    // A failed compose leaves no file, not even a partial one, at its target.
    EXPECT_FALSE(fs::exists(out / "x.jpg"));

    struct Case {
        bj::object params;
        int w, h;
    };
    // Each case checks only the reply's size. A `porTira` of 1e300 must still give the same 1200 ×
    // 1292 sheet as the first run, and `conPelicula` 0 gives a shorter sheet at the same width.
    const Case cases[] = {
        {{{"photoIds", bj::array{"a", "b"}}, {"porTira", 1}, {"anchoPx", 4000}}, 3682, 29000},
        {{{"photoIds", ids}, {"porTira", 1e300}, {"anchoPx", 1200}}, 1200, 1292},
        {{{"photoIds", ids}, {"conPelicula", 0}, {"anchoPx", 1200}}, 1200, 1029},
    };
    for (const Case& c : cases) {
        const fs::path target = out / "caso.jpg";
        // Every case writes to the same `caso.jpg`, so each run replaces the last.
        auto r = runDispatch({msg("s", "hojaTiras", c.params)}, work, target.string());
        const auto& reply = r.replies["s"].as_object();
        ASSERT_TRUE(reply.contains("saved")) << r.output;
        EXPECT_EQ(reply.at("w").as_int64(), c.w) << bj::serialize(c.params);
        EXPECT_EQ(reply.at("h").as_int64(), c.h) << bj::serialize(c.params);
    }
}

}  // namespace
