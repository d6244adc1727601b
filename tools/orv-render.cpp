// orv-render: renders one negative through the engine to an image file, for
// developers and reviewers.
//
//   orv-render INPUT --stock NAME [--conv JSON] [--edits JSON] [--crop JSON] [--rotate90 N] [--max PIXELS]
//              [--analysis] [--detect-frame MODE [--level DEG]]
//              -o OUT.png|.jpg|.tif
//   orv-render INPUT --vision [--negative]
//
// Density stocks ("generic", "bw", "densidad…"): without --max the
// full-resolution positive is made the way exports make it (analysis from a
// decode of at most 4096 pixels, conversion in strips), then turned and
// cropped; with --max it is the engine's preview base at that size. Every
// other stock goes through the preview base's classic inversion, at full
// size without --max. The result never exceeds --max on its long side.
// --crop is [x, y, w, h] or [x, y, w, h, degrees], normalised, top-left
// origin, the degrees held to ±45 as in exports; --rotate90 counts quarter
// turns clockwise. --analysis prints the density analysis used, as JSON, on
// standard output. --edits runs the adjustment pipeline on the positive with
// the numeric members of a JSON object, as bakes and exports do.
// --detect-frame MODE ("black", "none", …) prints the frame the automatic
// frame tool would store for the negative, {"detected":true,"crop":[x,y,w,h,angle]} or
// {"detected":false}; --level adds DEG to its level angle as the
// photographer's level bias does.
// Output files are display-encoded Display P3 with the profile embedded.
// --vision prints the library's vision analysis of the file as JSON (tags,
// ocrText, colors, featurePrint, and whether the file could be read); with
// --negative the file is inverted first, as the index does for negatives.
//
// Options are rows of one table and film stocks choose a route, so a new
// option or a new conversion route is one entry each.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "adjust/EditParams.h"
#include "adjust/DevelopPhoto.h"
#include "develop/AutoFrame.h"
#include "engine/ImageProcessor.h"
#include "engine/density/Convert.h"
#include "engine/density/PixelConverter.h"
#include "engine/preview/PreviewBase.h"
#include "adjust/frames/FrameFonts.h"
#include "imaging/LibrariesSetUp.h"
#include "imaging/geometry/Geometry.h"
#include "imaging/resample/Resample.h"
#include "platform/json.h"
#include "platform/sanitize.h"
#include "imaging/codec/Encode.h"
#include "imaging/codec/LinearNegative.h"
#include "library/vision/VisionTagger.h"

namespace {

using orv::engine::DensityAnalysis;
using orv::engine::DensityConvParams;
using orv::engine::ImageProcessor;

struct Options {
    std::string input;
    std::string stock;
    std::string output;
    DensityConvParams conv;
    orv::adjust::EditParams edits;
    double maxPixels = 0;  // 0: full resolution
    std::optional<std::vector<double>> crop;
    int rotate90 = 0;
    bool printAnalysis = false;
    bool vision = false;    // print the vision analysis
    bool negative = false;  // … of the file as a negative
    std::optional<std::string> detectFrame;  // border mode
    double level = 0;
};

// What a route hands back: the positive (display-encoded Display P3) and the
// analysis it was made with, when it has one.
struct Rendered {
    orv::imaging::Image image;
    std::optional<DensityAnalysis> analysis;
};

using Failure = std::string;
struct RouteResult {
    std::optional<Rendered> rendered;
    Failure error;
};

// Larger than any file's side: the preview base then decodes at full size.
constexpr double kFullSize = 1e6;

orv::imaging::Image placed(const Options& o, const orv::imaging::Image& img) {
    const orv::imaging::Image turned = orv::imaging::rotate90Steps(img, o.rotate90);
    return o.crop ? orv::imaging::rotateAndCrop(turned, *o.crop) : turned;
}

// The converted, turned and cropped preview base of the engine.
RouteResult previewRoute(const Options& o) {
    ImageProcessor& engine = ImageProcessor::shared();
    engine.setConvParams(o.input, o.conv);
    orv::engine::PreviewRequest rq;
    rq.path = o.input;
    rq.filmStock = o.stock;
    rq.crop = o.crop;
    rq.rotate90 = o.rotate90;
    rq.baseMaxDim = o.maxPixels > 0 ? o.maxPixels : kFullSize;
    auto img = orv::engine::previewBase(engine, rq);
    if (!img) return {std::nullopt, "cannot decode or convert " + o.input};
    std::optional<DensityAnalysis> analysis;
    if (orv::engine::densityStock(o.stock)) analysis = engine.cachedDensityAnalysis(o.input, std::nullopt);
    return {Rendered{std::move(*img), std::move(analysis)}, {}};
}

RouteResult densityRoute(const Options& o) {
    if (o.maxPixels > 0) return previewRoute(o);
    ImageProcessor& engine = ImageProcessor::shared();
    engine.setConvParams(o.input, o.conv);
    const auto analysis = engine.exportAnalysis(o.input);
    if (!analysis) return {std::nullopt, "cannot decode or analyse " + o.input};
    auto img = orv::engine::nativePositive(engine, o.input, o.stock);
    if (!img) return {std::nullopt, "cannot convert " + o.input};
    return {Rendered{placed(o, *img), *analysis}, {}};
}

struct Route {
    const char* name;
    std::function<bool(std::string_view stock)> takes;
    std::function<RouteResult(const Options&)> render;
};

const std::vector<Route>& routes() {
    static const std::vector<Route> r = {
        {"density", [](std::string_view s) { return orv::engine::densityStock(s); }, densityRoute},
        {"classic", [](std::string_view) { return true; }, previewRoute},
    };
    return r;
}

struct OptionSpec {
    const char* name;
    bool takesValue;
    std::function<bool(Options&, const std::string& value)> apply;  // false: bad value
};

const std::vector<OptionSpec>& optionSpecs() {
    static const std::vector<OptionSpec> specs = {
        {"--stock", true, [](Options& o, const std::string& v) { o.stock = v; return true; }},
        {"-o", true, [](Options& o, const std::string& v) { o.output = v; return true; }},
        {"--conv", true,
         [](Options& o, const std::string& v) {
             auto c = DensityConvParams::parse(v);
             if (c) o.conv = *c;
             return c.has_value();
         }},
        {"--edits", true,
         [](Options& o, const std::string& v) {
             const auto parsed = orv::json::parse(v);
             if (!parsed || !parsed->is_object()) return false;
             o.edits = orv::adjust::editParamsFromJson(v);
             return true;
         }},
        {"--max", true,
         [](Options& o, const std::string& v) {
             char* end = nullptr;
             const double d = std::strtod(v.c_str(), &end);
             if (end == v.c_str() || *end != '\0' || !(d >= 0) || d > 1e6) return false;
             o.maxPixels = d;
             return true;
         }},
        {"--crop", true,
         [](Options& o, const std::string& v) {
             // Four or five finite numbers; the geometry ignores crops it cannot use.
             auto j = orv::json::parse(v);
             if (!j || !j->is_array()) return false;
             const auto& items = j->get_array();
             if (items.size() < 4 || items.size() > 5) return false;
             for (const auto& e : items)
                 if (!e.is_number() || !std::isfinite(e.to_number<double>())) return false;
             // Read as a photo's stored crop is read for its exports, so the
             // straightening angle is held to the same ±45 degrees.
             o.crop = orv::platform::parseCropString(v);
             return o.crop.has_value();
         }},
        {"--rotate90", true,
         [](Options& o, const std::string& v) {
             char* end = nullptr;
             const long n = std::strtol(v.c_str(), &end, 10);
             if (end == v.c_str() || *end != '\0' || n < -1000 || n > 1000) return false;
             o.rotate90 = int(n);
             return true;
         }},
        {"--detect-frame", true, [](Options& o, const std::string& v) { o.detectFrame = v; return true; }},
        {"--level", true,
         [](Options& o, const std::string& v) {
             char* end = nullptr;
             const double d = std::strtod(v.c_str(), &end);
             if (end == v.c_str() || *end != '\0' || !std::isfinite(d)) return false;
             o.level = d;
             return true;
         }},
        {"--analysis", false, [](Options& o, const std::string&) { o.printAnalysis = true; return true; }},
        {"--vision", false, [](Options& o, const std::string&) { o.vision = true; return true; }},
        {"--negative", false, [](Options& o, const std::string&) { o.negative = true; return true; }},
    };
    return specs;
}

int usage(const std::string& why) {
    std::fprintf(stderr, "orv-render: %s\n", why.c_str());
    std::fprintf(stderr,
                 "usage: orv-render INPUT --stock NAME [--conv JSON] [--edits JSON] [--crop JSON] [--rotate90 N] "
                 "[--max PIXELS] [--analysis] [--detect-frame MODE [--level DEG]] [-o OUT.png|.jpg|.tif]\n"
                 "       orv-render INPUT --vision [--negative]\n");
    return 2;
}

std::optional<std::string> parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.empty() || arg[0] != '-') {
            if (!o.input.empty()) return "more than one input: " + arg;
            o.input = arg;
            continue;
        }
        const OptionSpec* spec = nullptr;
        for (const auto& s : optionSpecs())
            if (arg == s.name) spec = &s;
        if (!spec) return "unknown option " + arg;
        std::string value;
        if (spec->takesValue) {
            if (i + 1 >= argc) return arg + " needs a value";
            value = argv[++i];
        }
        if (!spec->apply(o, value)) return "bad value for " + arg + ": " + value;
    }
    if (o.input.empty()) return std::string("no input file");
    if (o.vision && o.stock.empty() && o.output.empty() && !o.printAnalysis && !o.detectFrame) return std::nullopt;
    if (o.stock.empty()) return std::string("no --stock");
    if (o.output.empty() && !o.printAnalysis && !o.detectFrame)
        return std::string("nothing to do: give -o, --analysis or --detect-frame");
    return std::nullopt;
}

}  // namespace

// The frame the automatic frame tool would store, as JSON on standard output.
int detectFrame(const Options& o) {
    orv::develop::ToolRecord rec;
    rec.path = o.input;
    rec.filmStock = o.stock;
    rec.rotate90 = ((o.rotate90 % 4) + 4) % 4;
    ImageProcessor& engine = ImageProcessor::shared();
    engine.setConvParams(o.input, o.conv);
    orv::develop::AutoFrameOptions options;
    options.levelBias = o.level;
    const auto crop = orv::develop::autoFrameCrop(engine, rec, *o.detectFrame, options);
    std::printf("%s\n", orv::develop::autoFrameReply(crop).c_str());
    return 0;
}

// The vision analysis of the file, as JSON on standard output.
int printVision(const Options& o) {
    namespace bj = boost::json;
    const auto a = orv::library::vision::VisionTagger::shared()->analyze(o.input, o.negative);
    auto strings = [](const std::vector<std::string>& v) {
        bj::array out;
        for (const auto& s : v) out.emplace_back(s);
        return out;
    };
    bj::value print = nullptr;
    if (a.featurePrint) {
        bj::array floats;
        std::vector<float> v(a.featurePrint->size() / sizeof(float));
        std::memcpy(v.data(), a.featurePrint->data(), v.size() * sizeof(float));
        for (float f : v) floats.emplace_back(double(f));
        print = std::move(floats);
    }
    const auto text = orv::json::write(bj::object{{"read", a.pictureRead},
                                                  {"tags", strings(a.tags)},
                                                  {"ocrText", a.ocrText},
                                                  {"colors", strings(a.colors)},
                                                  {"featurePrint", std::move(print)}});
    if (!text) {
        std::fprintf(stderr, "orv-render: the feature print holds a number JSON cannot carry\n");
        return 1;
    }
    std::printf("%s\n", text->c_str());
    return a.pictureRead ? 0 : 1;
}

int main(int argc, char** argv) {
    orv::imaging::setUpLibraries();  // before any worker can reach them
    orv::adjust::frames::edgeFont();  // our font joins fontconfig before any thread matches fonts
    Options o;
    if (auto why = parse(argc, argv, o)) return usage(*why);
    if (o.vision) {
        if (const int rc = printVision(o); rc != 0 || o.stock.empty()) return rc;
    }
    if (o.detectFrame) {
        if (!std::filesystem::exists(o.input)) {
            std::fprintf(stderr, "orv-render: no such file %s\n", o.input.c_str());
            return 1;
        }
        if (const int rc = detectFrame(o); rc != 0 || (o.output.empty() && !o.printAnalysis)) return rc;
    }

    std::optional<orv::imaging::EncodeFormat> format;
    if (!o.output.empty()) {
        const auto ext = std::filesystem::path(o.output).extension().string();
        format = orv::imaging::formatForExtension(o.output, /*sixteenBit=*/ext == ".tif" || ext == ".tiff");
        if (!format) return usage("unsupported output type " + o.output);
    }

    const Route* route = nullptr;
    for (const auto& r : routes())
        if (r.takes(o.stock)) { route = &r; break; }
    if (!route) {
        std::fprintf(stderr, "orv-render: no conversion route for stock \"%s\"\n", o.stock.c_str());
        return 1;
    }
    RouteResult result = route->render(o);
    if (!result.rendered) {
        std::fprintf(stderr, "orv-render: %s\n", result.error.c_str());
        return 1;
    }
    orv::imaging::Image& out = result.rendered->image;
    if (!o.edits.empty()) {
        // Developed as bakes and exports develop: the highlight helper image
        // and the skin key follow the picture's turns and crop.
        const int quarterTurns = ((o.rotate90 % 4) + 4) % 4;
        out = orv::adjust::developPhoto(ImageProcessor::shared(), std::move(out), o.edits,
                                        {o.input, o.stock, /*isNegative=*/true, o.crop, quarterTurns});
    }
    if (const int longSide = std::max(out.width(), out.height()); o.maxPixels > 0 && longSide > o.maxPixels) {
        const auto fit = orv::imaging::fitWithin(out.width(), out.height(), o.maxPixels);
        out = orv::imaging::lanczos(out, fit.width, fit.height);
    }
    if (o.printAnalysis) {
        const auto text = result.rendered->analysis ? result.rendered->analysis->serialize() : std::nullopt;
        if (!text) {
            std::fprintf(stderr, "orv-render: the %s route has no analysis to print\n", route->name);
            return 1;
        }
        std::printf("%s\n", text->c_str());
    }
    if (format) {
        orv::imaging::EncodeOptions eo;
        eo.format = *format;
        eo.space = orv::imaging::ColorSpace::DisplayP3;
        std::string error;
        if (!orv::imaging::writeImageFile(result.rendered->image, o.output, eo, &error)) {
            std::fprintf(stderr, "orv-render: cannot write %s: %s\n", o.output.c_str(), error.c_str());
            return 1;
        }
        // The atomic writer makes private files; a picture asked for is
        // shared like an export.
        ::chmod(o.output.c_str(), 0644);
    }
    return 0;
}
