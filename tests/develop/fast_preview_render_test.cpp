// Whole fast previews on pictures made by the test: every output row of the
// reply table, the error rows, and the failure log. Replies are read back
// with a Spanish locale in force, so a decimal comma would break them.
#include <gtest/gtest.h>

#include <clocale>
#include <fstream>
#include <functional>

#include "develop/FailureLog.h"
#include "develop/FastPreview.h"
#include "develop/PreviewFiles.h"
#include "engine/ImageProcessor.h"
#include "imaging/codec/Decode.h"
#include "platform/prefs.h"
#include "platform/sanitize.h"
#include "tests/develop/develop_fixtures.h"
#include "tests/support/TempHome.h"
#include "tests/support/base64.h"

namespace bj = boost::json;
namespace fs = std::filesystem;

namespace {

using namespace orv;
using namespace orv::develop;

using test::unbase64;

class FastPreviewRender : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = std::setlocale(LC_ALL, nullptr);
        spanish_ = std::setlocale(LC_ALL, "es_ES.UTF-8") != nullptr;
        positive_ = test::writePositive(home_.dir("fotos") / "positiva.png", 320, 200);
    }
    void TearDown() override { std::setlocale(LC_ALL, previous_.c_str()); }

    bj::object render(const FastPreviewRequest& r) {
        FastPreviewPlaces places{&previas_, thumbs_};
        return test::replyObject(renderFastPreview(engine_, r, places));
    }
    FastPreviewRequest positive() const {
        FastPreviewRequest r;
        r.path = positive_.string();
        return r;
    }
    // The picture of an inline reply, decoded.
    static std::optional<imaging::Image> inlinePicture(const bj::object& reply, fs::path scratch) {
        const std::string url(reply.at("preview").as_string());
        const std::string prefix = "data:image/jpeg;base64,";
        if (url.rfind(prefix, 0) != 0) return std::nullopt;
        test::writeBytes(scratch, [&] {
            const std::string b = test::unbase64(std::string_view(url).substr(prefix.size()));
            return std::vector<std::uint8_t>(b.begin(), b.end());
        }());
        return imaging::decodeImage(scratch);
    }

    test::TempHome home_;
    std::string previous_;
    bool spanish_ = false;
    fs::path positive_;
    fs::path thumbs_ = home_.dir("thumbs");
    PreviewFileStore previas_{home_.dir("previas")};
    engine::ImageProcessor engine_;
};

TEST_F(FastPreviewRender, InlineRowsCarryPictureSizeAndHistogram) {
    EXPECT_TRUE(spanish_) << "es_ES.UTF-8 is not installed; the locale check is weaker";
    struct Case {
        const char* name;
        std::int64_t previewMaxDim;
        std::optional<bool> draft;
        std::int64_t maxW, maxH;
        int w, h, paso;
    };
    const Case cases[] = {
        {"ordinary, no box", 0, std::nullopt, 0, 0, 320, 200, 1},
        {"draft", 800, std::nullopt, 0, 0, 320, 200, 2},
        {"draft with box fits", 800, std::nullopt, 100, 100, 100, 63, 2},
        {"box with one side 0 is no box", 0, std::nullopt, 0, 50, 320, 200, 1},
    };
    for (const auto& c : cases) {
        auto r = positive();
        r.previewMaxDim = c.previewMaxDim;
        r.draft = c.draft;
        r.maxW = c.maxW;
        r.maxH = c.maxH;
        const bj::object reply = render(r);
        ASSERT_TRUE(reply.contains("preview")) << c.name << bj::serialize(reply).substr(0, 300);
        EXPECT_EQ(reply.at("fiel"), true) << c.name;
        EXPECT_EQ(reply.at("w").as_int64(), c.w) << c.name;
        EXPECT_EQ(reply.at("h").as_int64(), c.h) << c.name;
        const auto& histo = reply.at("histo").as_object();
        EXPECT_EQ(histo.at("paso").as_int64(), c.paso) << c.name;
        const std::int64_t sampled = ((c.w + c.paso - 1) / c.paso) * ((c.h + c.paso - 1) / c.paso);
        EXPECT_EQ(histo.at("total").to_number<std::int64_t>(), sampled) << c.name;
        EXPECT_EQ(histo.at("l").as_array().size(), 256u);
        EXPECT_FALSE(reply.contains("healDon")) << c.name;
        const auto pic = inlinePicture(reply, home_.root() / "inline.jpg");
        ASSERT_TRUE(pic) << c.name;
        EXPECT_EQ(pic->width(), c.w);
        EXPECT_EQ(pic->height(), c.h);
        // Members in the order the page expects.
        std::vector<std::string> keys;
        for (const auto& kv : reply) keys.emplace_back(kv.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"preview", "fiel", "w", "h", "histo"}));
    }
}

TEST_F(FastPreviewRender, BoundedFaithfulPreviewGoesToAFile) {
    auto r = positive();
    r.maxW = 160;
    r.maxH = 160;
    const bj::object reply = render(r);
    const std::string url(reply.at("preview").as_string());
    const fs::path file = test::pathOfURL(url);
    EXPECT_EQ(file.parent_path(), previas_.folder());
    EXPECT_EQ(file.extension(), ".png");
    const auto pic = imaging::decodeImage(file);
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->width(), 160);
    EXPECT_EQ(pic->height(), 100);
    EXPECT_EQ(reply.at("fiel"), true);
    EXPECT_EQ(reply.at("w").as_int64(), 160);
    EXPECT_EQ(reply.at("histo").as_object().at("paso").as_int64(), 1);

    // When the file cannot be written the picture still arrives, inline.
    const fs::path blocked = home_.dir("bloqueo") / "f";
    std::ofstream(blocked) << "x";
    PreviewFileStore broken(blocked / "previas");
    const bj::object fallback =
        test::replyObject(renderFastPreview(engine_, r, FastPreviewPlaces{&broken, thumbs_}));
    EXPECT_EQ(std::string(fallback.at("preview").as_string()).rfind("data:image/jpeg;base64,", 0), 0u);
    EXPECT_EQ(fallback.at("fiel"), true);
    EXPECT_EQ(fallback.at("w").as_int64(), 160);
}

TEST_F(FastPreviewRender, DetailFileIsNamedByItsKeyAndPruned) {
    auto r = positive();
    r.alta = true;
    r.params = {{"exposure", 0.25}};
    const bj::object reply = render(r);
    ASSERT_TRUE(reply.contains("url")) << bj::serialize(reply);
    const std::string key = r.path + "||full|0|exposure=0.25|true|320";
    const fs::path file = test::pathOfURL(std::string(reply.at("url").as_string()));
    EXPECT_EQ(file, thumbs_ / ("alta-" + platform::hashCorto(key) + ".jpg"));
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(reply.at("w").as_int64(), 320);
    EXPECT_FALSE(reply.contains("preview"));
    EXPECT_FALSE(reply.contains("healDon"));

    // A draft detail view samples every second pixel.
    r.previewMaxDim = 640;
    EXPECT_EQ(render(r).at("histo").as_object().at("paso").as_int64(), 2);

    // A detail file that cannot be written is an error, never a URL.
    const fs::path blocked = home_.dir("bloqueo2") / "f";
    std::ofstream(blocked) << "x";
    const bj::object failed =
        test::replyObject(renderFastPreview(engine_, r, FastPreviewPlaces{&previas_, blocked / "thumbs"}));
    EXPECT_EQ(failed, (bj::object{{"error", "no se pudo escribir la copia de detalle"}}));
}

TEST_F(FastPreviewRender, MissingOrUnreadableOriginalIsLogged) {
    const fs::path garbage = home_.dir("fotos") / "roto.tif";
    std::ofstream(garbage) << "II*\0 not really a tiff";
    struct Case { fs::path path; std::int64_t previewMaxDim; const char* reason; const char* base; };
    const Case cases[] = {
        {home_.root() / "no-existe.tif", 0, "el original no está en disco", "4096"},
        {garbage, 300, "previewBase devolvió nil (decodificación o conversión)", "640"},
    };
    for (const auto& c : cases) {
        FastPreviewRequest r;
        r.path = c.path.string();
        r.previewMaxDim = c.previewMaxDim;
        r.isNegative = true;
        r.filmStock = "generic";
        EXPECT_EQ(render(r), (bj::object{{"error", c.reason}}));
        const std::string log = test::fileText(previewLogPath());
        const std::string line = std::string("  BASE: ") + c.reason + " · base=" + c.base + " · " + r.path + "\n";
        EXPECT_NE(log.find(line), std::string::npos) << log;
    }
}

TEST_F(FastPreviewRender, FaithfulBaseNotReadyAnswersInlineNotFaithful) {
    const fs::path negative = test::writeNegative(home_.dir("neg") / "negativo.tif");
    FastPreviewRequest r;
    r.path = negative.string();
    r.filmStock = "generic";
    r.isNegative = true;
    r.fiel = 1;
    r.maxW = 200;
    r.maxH = 200;
    const bj::object reply = render(r);
    ASSERT_TRUE(reply.contains("preview")) << bj::serialize(reply).substr(0, 300);
    // The first request only starts the faithful build: the answer comes
    // from the ordinary base, inline even with a box, and says so.
    EXPECT_EQ(reply.at("fiel"), false);
    EXPECT_EQ(std::string(reply.at("preview").as_string()).rfind("data:image/jpeg;base64,", 0), 0u);
    EXPECT_LE(reply.at("w").as_int64(), 200);
    EXPECT_LE(reply.at("h").as_int64(), 200);

    // A positive is faithful even when no faithful base exists for it.
    auto p = positive();
    p.fiel = 1;
    EXPECT_EQ(render(p).at("fiel"), true);
}

}  // namespace

// A photo whose stored analysis is damaged (two base values, as a hand-edited
// or broken catalog holds) cannot be converted, however often it is asked:
// the reply says so in the interface language and marks the reply, so the
// page offers the re-analysis that mends it.
TEST_F(FastPreviewRender, DamagedStoredAnalysisIsSaidInTheInterfaceLanguage) {
    const fs::path negative = test::writeNegative(home_.dir("neg") / "danado.tif");
    auto analysis = engine::ImageProcessor().densityAnalysis(negative.string(), std::nullopt);
    ASSERT_TRUE(analysis);
    bj::object stored = analysis->toJson().as_object();
    stored["base"].as_array().pop_back();
    engine_.loadFrozenAnalyses(bj::array{bj::object{{"path", negative.string()}, {"densityAnalysis", bj::serialize(stored)}}});
    FastPreviewRequest r;
    r.path = negative.string();
    r.filmStock = "generic";
    r.isNegative = true;
    r.maxW = 200;
    r.maxH = 200;
    struct Case { const char* lang; const char* text; } cases[] = {
        {"es", "El análisis guardado de esta foto está dañado: vuelve a analizarla."},
        {"en", "The stored analysis of this photo is damaged: analyse it again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        platform::Prefs::shared().setString("orv_lang", c.lang);
        EXPECT_EQ(render(r), (bj::object{{"error", c.text}, {"analisisDanado", true}}));
    }
    platform::Prefs::shared().remove("orv_lang");
    const std::string log = test::fileText(previewLogPath());
    EXPECT_NE(log.find("  BASE: análisis guardado dañado · base=4096 · " + r.path + "\n"), std::string::npos) << log;
    // A sound analysis of the same photo converts again.
    engine_.storeFrozenDensityAnalysis(*analysis, negative.string());
    engine_.clearPreviewCache();
    EXPECT_TRUE(render(r).contains("preview"));
}

// A stored analysis that reads well but that no conversion can use is said
// exactly as one cut short: a zero film base (an all-black picture before), a
// black point above the white point, absurd curve numbers (one colour
// before), at the develop view's size and as a draft. The engine then holds
// no picture of the photo in its caches.
TEST_F(FastPreviewRender, ReadableButUnusableStoredAnalysesAreSaidAlike) {
    const fs::path negative = test::writeNegative(home_.dir("neg") / "danado.tif");
    const auto sound = engine::ImageProcessor().densityAnalysis(negative.string(), std::nullopt);
    ASSERT_TRUE(sound);
    struct Case {
        const char* what;
        std::function<void(bj::object&)> damage;
    } cases[] = {
        {"zero film base", [](bj::object& a) { a["base"].as_array()[1] = 0.0; }},
        {"black point above the white point", [](bj::object& a) { a["bp"] = a["wp"].to_number<double>() + 1; }},
        {"absurd curve", [](bj::object& a) { a["ctrlY"].as_array()[0].as_array().back() = 1e30; }},
    };
    platform::Prefs::shared().setString("orv_lang", "en");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bj::object stored = sound->toJson().as_object();
        c.damage(stored);
        ASSERT_TRUE(engine::DensityAnalysis::parse(bj::serialize(stored)));  // readable
        engine_.loadFrozenAnalyses(
            bj::array{bj::object{{"path", negative.string()}, {"densityAnalysis", bj::serialize(stored)}}});
        engine_.clearPreviewCache();
        for (const std::int64_t size : {std::int64_t(1600), std::int64_t(800)}) {
            FastPreviewRequest r;
            r.path = negative.string();
            r.filmStock = "generic";
            r.isNegative = true;
            r.previewMaxDim = size;
            r.maxW = size;
            r.maxH = size;
            r.draft = size < 1600;
            EXPECT_EQ(render(r), (bj::object{{"error", "The stored analysis of this photo is damaged: analyse it again."},
                                             {"analisisDanado", true}}))
                << size;
        }
        EXPECT_EQ(engine_.withRenderCaches([](engine::RenderCaches& rc) { return rc.preview.size(); }), 0u);
    }
    platform::Prefs::shared().remove("orv_lang");
}
