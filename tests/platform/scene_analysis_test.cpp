// Scene analysis on darknet's sample photos (Debian's darknet package, see
// scripts/install-deps.sh) and on pictures made here: labels from the
// converted detector, printed text, and feature prints that find a photo
// again after it was resized, recompressed, brightened, cropped or turned.
#include "platform/vision/SceneAnalysis.h"

#include <gtest/gtest.h>

#include <cairo.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <pango/pangocairo.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

using namespace orv::platform::vision;
namespace fs = std::filesystem;

// Photos come from the darknet package's data folder; REQUIRE_DARKNET_PHOTOS looks only for
// dog.jpg there before a test uses any of them.
const fs::path kDarknet = "/usr/share/darknet/data";
// The order matters: VariantsAreNearestTheirOriginal uses the index into this array as the index
// of each photo's print.
const char* const kDarknetPhotos[] = {"dog.jpg", "eagle.jpg", "giraffe.jpg", "horses.jpg", "kite.jpg", "person.jpg", "scream.jpg"};

// Pixels packed row by row, four bytes each in R, G, B, A order, so px holds w × h × 4 bytes;
// data() with w and h is the form the vision calls take.
struct Rgba {
    int w = 0, h = 0;
    std::vector<std::uint8_t> px;
    const std::uint8_t* data() const { return px.data(); }
};

// cvtColor writes a new RGBA matrix with alpha 255, and a freshly allocated matrix is continuous,
// so total() × 4 bytes from data cover the whole picture.
Rgba fromBgr(const cv::Mat& bgr) {
    cv::Mat rgba;
    cv::cvtColor(bgr, rgba, cv::COLOR_BGR2RGBA);
    return {rgba.cols, rgba.rows, std::vector<std::uint8_t>(rgba.data, rgba.data + rgba.total() * 4)};
}

// imread gives an empty matrix when the file cannot be read; callers guard with
// REQUIRE_DARKNET_PHOTOS or check empty().
cv::Mat darknetPhoto(const char* name) { return cv::imread((kDarknet / name).string()); }

// Expands to a bare if, so it belongs at the top level of a test body, where GTEST_SKIP returns
// from the test.
#define REQUIRE_DARKNET_PHOTOS()                                                                     \
    if (!fs::exists(kDarknet / "dog.jpg"))                                                          \
        GTEST_SKIP() << "darknet's sample photos are not installed (Debian package darknet, "       \
                        "scripts/install-deps.sh)"

std::vector<std::string> labelsOf(const std::vector<SceneLabel>& labels) {
    std::vector<std::string> out;
    for (const auto& l : labels) out.push_back(l.label);
    return out;
}

// Comma-separated list for failure messages.
std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += (s.empty() ? "" : ", ") + x;
    return s;
}

// ---------------------------------------------------------------- classifier

TEST(SceneClassifier, DarknetPhotosGetTheirSubjects) {
    // The model is checked before the photos, so a build without it skips for that reason even
    // where the photos exist.
    if (!sceneClassifierAvailable()) GTEST_SKIP() << "no scene model in this build (scripts/install-deps.sh, npm)";
    REQUIRE_DARKNET_PHOTOS();
    // Pins which detector is loaded, so the expected subjects below stay tied to that model.
    EXPECT_EQ(sceneClassifierId(), "centernet-coco-1");
    // A null expectation marks a painting in which no subject may reach the tagger's threshold.
    struct Case { const char* file; const char* expected; } cases[] = {
        {"dog.jpg", "dog"}, {"horses.jpg", "horse"}, {"eagle.jpg", "bird"}, {"scream.jpg", nullptr}};
    for (auto c : cases) {
        const Rgba im = fromBgr(darknetPhoto(c.file));
        const auto labels = classifyScene(im.data(), im.w, im.h);
        const auto names = labelsOf(labels);
        if (!c.expected) {
            // Weak heats give weak labels; none passes the tagger's 0.15.
            for (const auto& l : labels) EXPECT_LE(l.confidence, 0.15f) << c.file << ": " << l.label;
            continue;
        }
        // The subject only has to appear among the labels, not first.
        EXPECT_NE(std::find(names.begin(), names.end(), c.expected), names.end()) << c.file << ": " << joined(names);
        // Labels come sorted by confidence, highest first, each above 0.
        for (std::size_t i = 0; i < labels.size(); ++i) {
            EXPECT_GT(labels[i].confidence, 0.0f);
            EXPECT_LE(labels[i].confidence, 0.85f);  // a heat of at most 1, less the 0.15 offset
            if (i) {
                EXPECT_GE(labels[i - 1].confidence, labels[i].confidence) << c.file;
            }
        }
    }
}

// A plain grey card and a picture far from 512 × 512 (4 × 1000) are
// classified without error; the grey card shows nothing at all.
TEST(SceneClassifier, OddPicturesAndEmptyInput) {
    // Null pixels or zero width give no labels; these run before the model check, so they hold in
    // builds without a model too.
    EXPECT_TRUE(classifyScene(nullptr, 100, 100).empty());
    std::vector<std::uint8_t> grey(640 * 480 * 4, 128);
    EXPECT_TRUE(classifyScene(grey.data(), 0, 480).empty());
    if (!sceneClassifierAvailable()) GTEST_SKIP() << "no scene model in this build (scripts/install-deps.sh, npm)";
    // A uniform grey picture yields no label at all.
    EXPECT_TRUE(classifyScene(grey.data(), 640, 480).empty());
    std::vector<std::uint8_t> thin(4 * 1000 * 4, 200);
    // For the 4 × 1000 picture only the absence of an exception is checked, not its labels.
    EXPECT_NO_THROW(classifyScene(thin.data(), 4, 1000));
}

// Many threads share the one network; each must get the labels it would get alone.
TEST(SceneClassifier, ConcurrentCallersGetTheirOwnLabels) {
    if (!sceneClassifierAvailable()) GTEST_SKIP() << "no scene model in this build (scripts/install-deps.sh, npm)";
    REQUIRE_DARKNET_PHOTOS();
    const Rgba dog = fromBgr(darknetPhoto("dog.jpg")), horses = fromBgr(darknetPhoto("horses.jpg"));
    // References are taken one at a time on this thread before any concurrency.
    const auto dogAlone = labelsOf(classifyScene(dog.data(), dog.w, dog.h));
    const auto horsesAlone = labelsOf(classifyScene(horses.data(), horses.w, horses.h));
    // Each thread writes only its own slot of got, and the slots are read after every join, so the
    // vector needs no lock.
    std::vector<std::vector<std::string>> got(6);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&, i] {
            // Even threads classify the dog and odd ones the horses, so both pictures are in
            // flight at once.
            const Rgba& im = i % 2 ? horses : dog;
            got[i] = labelsOf(classifyScene(im.data(), im.w, im.h));
        });
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], i % 2 ? horsesAlone : dogAlone) << i;
}

// A model file that is not a graph, or none at all: no labels, "ninguno",
// one diagnostic line, no crash; in a fresh process each, as the model is
// loaded once per process.
TEST(SceneClassifierDeathTest, DamagedOrMissingModelIsNoModel) {
    // With the threadsafe style the child runs the test binary again from its start, so each case
    // gets a process in which the model has not yet been loaded.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The process id in the folder name keeps concurrent runs apart.
    const fs::path dir = fs::temp_directory_path() / ("orv-scene-models-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // A models folder whose model file holds plain text is the damaged case; a subfolder that was
    // never created is the missing one.
    std::ofstream(dir / "centernet-coco.pb") << "not a graph at all";
    const std::string damaged = dir.string(), missing = (dir / "none").string();
    for (const std::string& d : {damaged, missing}) {
        // The variable is set inside the child before any classifier call; the child exits 0 only
        // if every check holds, featurePrint still giving 112 values without the model, and its
        // standard error must match the diagnostic text.
        EXPECT_EXIT(
            {
                ::setenv("ORV_MODELS_DIR", d.c_str(), 1);
                std::vector<std::uint8_t> px(64 * 64 * 4, 100);
                const bool ok = !sceneClassifierAvailable() && sceneClassifierId() == "ninguno" &&
                                classifyScene(px.data(), 64, 64).empty() && featurePrint(px.data(), 64, 64).size() == 112;
                std::_Exit(ok ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "sin modelo de escenas");
    }
    // Removed only after both children have run, as each reads from it.
    fs::remove_all(dir);
}

// ---------------------------------------------------------------------- text

bool languageDataInstalled() {
    // Both the Spanish and the English data must be present under Tesseract 5's tessdata folder.
    for (const char* lang : {"spa", "eng"})
        if (!fs::exists(fs::path("/usr/share/tesseract-ocr/5/tessdata") / (std::string(lang) + ".traineddata"))) return false;
    return true;
}

#define REQUIRE_LANGUAGE_DATA()                                                                   \
    if (!languageDataInstalled())                                                                 \
        GTEST_SKIP() << "Tesseract's language data is not installed (tesseract-ocr-spa, -eng, "   \
                        "scripts/install-deps.sh)"

// Black text on white, rendered by pango with the system's DejaVu Sans.
Rgba renderedText(const std::string& markup, int w, int h, int px) {
    // An RGB24 surface keeps each pixel in a native-endian 32-bit word, read as B, G, R, x bytes
    // on a little-endian machine; rows can be padded, hence the stride when copying.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans");
    // The size is absolute, pixels times PANGO_SCALE, so px sets the font size in picture pixels.
    pango_font_description_set_absolute_size(font, px * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    // The string is set as plain text, not parsed as markup; a newline starts a new line.
    pango_layout_set_text(layout, markup.c_str(), -1);
    // Drawing starts one font size in from the top left corner, leaving a white margin.
    cairo_move_to(cr, px, px);
    pango_cairo_show_layout(cr, layout);
    // Pending drawing is flushed before the pixel memory is read directly.
    cairo_surface_flush(s);
    Rgba out{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto* p = data + std::size_t(y) * stride + std::size_t(x) * 4;  // B G R x
            auto* q = &out.px[(std::size_t(y) * w + x) * 4];
            // Blue and red swap places and alpha is set opaque.
            q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = 255;
        }
    // Releases in reverse of creation, after the pixels have been copied out.
    pango_font_description_free(font);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return out;
}

// Keeps lines strictly above the threshold; with the default 0, a line of zero confidence is left
// out.
std::vector<std::string> linesOf(const std::vector<TextLine>& lines, float above = 0) {
    std::vector<std::string> out;
    for (const auto& l : lines)
        if (l.confidence > above) out.push_back(l.text);
    return out;
}

TEST(SceneText, ReadsSpanishWordsLineByLine) {
    REQUIRE_LANGUAGE_DATA();
    // At 64 pixels on 1024 × 400 both lines, with their accents and digits, fit inside the
    // margins.
    const Rgba card = renderedText("Cámara Niño\nSeñoría 1975", 1024, 400, 64);
    const auto lines = recognizeText(card.data(), card.w, card.h);
    // The lines must match exactly, accents and digits included, in reading order.
    EXPECT_EQ(linesOf(lines), (std::vector<std::string>{"Cámara Niño", "Señoría 1975"}));
    for (const auto& l : lines) {
        EXPECT_GT(l.confidence, 0.4f) << l.text;
        EXPECT_LE(l.confidence, 1.0f) << l.text;
    }
}

// Nothing printed: no line the tagger would keep (above 0.4), and never a blank one.
TEST(SceneText, PhotosAndBlankCardsGiveNoText) {
    std::vector<std::uint8_t> white(800 * 600 * 4, 255);
    // A blank card or null pixels give no lines; these run before the photo check, so they hold
    // without darknet.
    EXPECT_TRUE(recognizeText(white.data(), 800, 600).empty());
    EXPECT_TRUE(recognizeText(nullptr, 800, 600).empty());
    REQUIRE_DARKNET_PHOTOS();
    const Rgba dog = fromBgr(darknetPhoto("dog.jpg"));
    const auto lines = recognizeText(dog.data(), dog.w, dog.h);
    // The dog photo may yield faint lines, but none above 0.4, and each returned line has text.
    EXPECT_TRUE(linesOf(lines, 0.4f).empty()) << joined(linesOf(lines));
    for (const auto& l : lines) EXPECT_FALSE(l.text.empty());
}

// Each thread has its own recogniser: readers on several threads at once,
// under a locale that writes decimals with a comma, read what one reads alone.
TEST(SceneText, ThreadsReadAtTheSameTime) {
    REQUIRE_LANGUAGE_DATA();
    const Rgba card = renderedText("Revelado 1982\nNegativo", 900, 360, 60);
    // The reference read is made on this thread under the starting locale.
    const auto alone = linesOf(recognizeText(card.data(), card.w, card.h));
    ASSERT_FALSE(alone.empty());
    // The name is copied because the string setlocale returns may be overwritten by a later
    // setlocale call.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    // If es_ES.UTF-8 is not installed, setlocale fails and leaves the locale as it was, and the
    // threads read under the starting one.
    std::setlocale(LC_ALL, "es_ES.UTF-8");
    std::vector<std::vector<std::string>> got(3);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&, i] { got[i] = linesOf(recognizeText(card.data(), card.w, card.h)); });
    for (auto& t : threads) t.join();
    // The starting locale is restored before the checks so later tests run under it.
    std::setlocale(LC_ALL, before.c_str());
    for (const auto& g : got) EXPECT_EQ(g, alone);
}

// Without the language data, no text and one diagnostic line.
TEST(SceneTextDeathTest, MissingLanguageDataIsNoText) {
    // The child points TESSDATA_PREFIX at a missing folder before reading, exits 0 only on an
    // empty result, and its standard error must carry the diagnostic text. No language-data check
    // guards it, as the case is about their absence.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::setenv("TESSDATA_PREFIX", "/nonexistent-tessdata", 1);
            const Rgba card = renderedText("Texto", 400, 200, 60);
            const bool ok = recognizeText(card.data(), card.w, card.h).empty();
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "sin datos de Tesseract");
}

// ----------------------------------------------------------------- prints

double distance(const std::vector<float>& a, const std::vector<float>& b) {
    // Euclidean distance, summed in double; the loop is bounded by a's size alone, so both prints
    // must have the same length.
    double s = 0;
    for (std::size_t i = 0; i < a.size(); ++i) s += double(a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(s);
}

std::vector<float> printOf(const cv::Mat& bgr) {
    const Rgba im = fromBgr(bgr);
    return featurePrint(im.data(), im.w, im.h);
}

TEST(FeaturePrint, ShapeOfTheVector) {
    // A generated scene: a sky gradient over green ground with a red disc.
    cv::Mat scene(300, 400, CV_8UC3);
    for (int y = 0; y < scene.rows; ++y)
        scene.row(y).setTo(y < 180 ? cv::Scalar(255, 150 + y / 3, 80) : cv::Scalar(40, 140, 60));
    cv::circle(scene, {280, 90}, 40, cv::Scalar(30, 30, 220), cv::FILLED);
    const auto fp = printOf(scene);
    ASSERT_EQ(fp.size(), std::size_t(kFeaturePrintLength));
    // The first 64 values are binary, each either 0 or 0.5.
    for (int i = 0; i < 64; ++i) EXPECT_TRUE(fp[i] == 0.0f || fp[i] == 0.5f) << i;
    // The histogram part is 2·√share over shares summing to 1: its squares sum to 4.
    double squares = 0;
    // Worked out: with shares s summing to 1, each value is 2√s, so the squares add to 4·Σs = 4.
    for (int i = 64; i < kFeaturePrintLength; ++i) squares += double(fp[i]) * fp[i];
    EXPECT_NEAR(squares, 4.0, 1e-4);
    // Same picture, same print; a tiny picture (below the 128-pixel
    // reduction) still has a full print.
    EXPECT_EQ(printOf(scene.clone()), fp);
    cv::Mat tiny;
    // At 20 × 15 the picture is below 128 pixels and still gets a full print.
    cv::resize(scene, tiny, cv::Size(20, 15), 0, 0, cv::INTER_AREA);
    EXPECT_EQ(printOf(tiny).size(), std::size_t(kFeaturePrintLength));
    // Null pixels or zero width give an empty print.
    EXPECT_TRUE(featurePrint(nullptr, 10, 10).empty());
    EXPECT_TRUE(featurePrint(fromBgr(scene).data(), 0, 10).empty());
}

// The rescans, re-exports and retouches a photographer makes of one frame
// stay nearest that frame among darknet's seven photos.
TEST(FeaturePrint, VariantsAreNearestTheirOriginal) {
    REQUIRE_DARKNET_PHOTOS();
    std::vector<std::vector<float>> originals;
    std::vector<cv::Mat> photos;
    // All seven originals are printed first; an unreadable photo stops the test.
    for (const char* f : kDarknetPhotos) {
        photos.push_back(darknetPhoto(f));
        ASSERT_FALSE(photos.back().empty()) << f;
        originals.push_back(printOf(photos.back()));
    }
    // Captureless lambdas convert to plain function pointers, which lets the table hold each
    // variant's maker.
    struct Variant { const char* name; cv::Mat (*make)(const cv::Mat&); } variants[] = {
        {"half size", [](const cv::Mat& m) { cv::Mat o; cv::resize(m, o, {}, 0.5, 0.5, cv::INTER_AREA); return o; }},
        {"JPEG q60", [](const cv::Mat& m) {
             std::vector<uchar> buf;
             cv::imencode(".jpg", m, buf, {cv::IMWRITE_JPEG_QUALITY, 60});
             return cv::imdecode(buf, cv::IMREAD_COLOR);
         }},
        {"brighter", [](const cv::Mat& m) { cv::Mat o; m.convertTo(o, -1, 1.15, 20); return o; }},
        {"10 % crop", [](const cv::Mat& m) {
             // A twentieth of each side is removed at both ends, 10 % of each dimension: a
             // 640-pixel width gives dx = 32 and a 576-pixel crop.
             const int dx = m.cols / 20, dy = m.rows / 20;
             return m(cv::Rect(dx, dy, m.cols - 2 * dx, m.rows - 2 * dy)).clone();
         }},
        {"2° turn", [](const cv::Mat& m) {
             cv::Mat o;
             // Rotates by 2 degrees about the centre at unit scale, keeping the size; reflected
             // borders fill the corners instead of black.
             cv::warpAffine(m, o, cv::getRotationMatrix2D(cv::Point2f(m.cols / 2.0f, m.rows / 2.0f), 2.0, 1.0), m.size(),
                            cv::INTER_LINEAR, cv::BORDER_REFLECT);
             return o;
         }},
    };
    for (std::size_t p = 0; p < photos.size(); ++p)
        for (const auto& v : variants) {
            const auto fp = printOf(v.make(photos[p]));
            // Finds the original nearest the variant; with a strict comparison a tie keeps the
            // lower index. The variant must land on its own photo.
            std::size_t nearest = 0;
            for (std::size_t q = 1; q < originals.size(); ++q)
                if (distance(fp, originals[q]) < distance(fp, originals[nearest])) nearest = q;
            EXPECT_EQ(nearest, p) << kDarknetPhotos[p] << " " << v.name << ": " << distance(fp, originals[p]) << " to its own, "
                                  << distance(fp, originals[nearest]) << " to " << kDarknetPhotos[nearest];
        }
}

}  // namespace
