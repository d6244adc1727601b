/*
 * Builds a Plan from a fixed table of 29 steps and runs it once over the image. runSteps fills a
 * StepContext from the parameters and the helper inputs, then walks kSteps in order. Draft mode
 * skips the flagged steps, each gate decides whether its step runs, and each builder queues
 * whole-image, guided or per-pixel operations under the step's number. An optional colour
 * conversion and the caller's row function are queued last, with no step number. Plan::run
 * executes the queue and receives the trace pointer.
 */
#include "adjust/Pipeline.h"

#include "adjust/tone/CurvesHsl.h"
#include "adjust/tone/HighlightRecovery.h"
#include "adjust/local/Masks.h"
#include "adjust/steps/GeometryShaping.h"
#include "imaging/resample/Resample.h"
#include "adjust/SliderCurves.h"
#include "adjust/steps/Steps.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace orv::adjust {

using imaging::Image;

namespace {

double v(const StepContext& c, std::string_view k) { return c.v(k); }

// ---- gates and builders of the steps carried out elsewhere ----

bool retouchRuns(const StepContext& c) {
    // Red-eye needs a count of at least 1, while dust and heal run on any positive value, such as
    // 0.3.
    return v(c, "dustAuto") > 0 || v(c, "healCount") > 0 || v(c, "redeyeCount") >= 1;
}
void addRetouch(StepContext& c, Plan& plan) {
    EditParams p = c.params;
    plan.whole(1, [p](const Image& im) { return applyDustRemoval(im, p); });
}

bool hairRuns(const StepContext& c) { return v(c, "hairAuto") > 0; }
void addHair(StepContext& c, Plan& plan) {
    EditParams p = c.params;
    plan.whole(2, [p](const Image& im) { return applyHairDustRemoval(im, p); });
}

bool altasRuns(const StepContext& c) { return v(c, "altas") != 0; }
void addAltas(StepContext& c, Plan& plan) {
    float t = altasStrength(c.params);
    const engine::DensityConvParams* curva = c.curva;
    bool mode2 = c.toneMode2;
    // With no auxiliary image, or an empty one, the row operation gets no guide and is queued as a
    // plain pixel step.
    if (!c.aux || c.aux->empty()) {
        plan.pixel(4, altasRow(t, curva, nullptr, altasCubeDim, mode2));
        return;
    }
    // The auxiliary image was made from the picture before the geometry
    // step: it is warped by the same map so its pixels stay on the picture's.
    const Image* aux = c.aux;
    GeometrySetting g = geometrySetting(c.params);
    // The builder receives the image as it reaches step 4. The auxiliary image is resampled with
    // Lanczos only when the sizes differ, then warped if geometry is active, and the result is
    // shared by every row.
    plan.guided(4, [t, curva, aux, mode2, g](const Image& im) -> RowOp {
        Image a = aux->width() == im.width() && aux->height() == im.height()
                      ? *aux
                      : imaging::lanczos(*aux, im.width(), im.height());
        if (g.active()) a = applyGeometry(a, g);
        return altasRow(t, curva, std::make_shared<const Image>(std::move(a)), altasCubeDim, mode2);
    });
}

// Needs a piel pointer that holds a value and a strength above 0.004, so a setting of 0.003 skips
// the step.
bool skinRuns(const StepContext& c) { return c.piel && c.piel->has_value() && v(c, "piel") > 0.004; }
void addSkin(StepContext& c, Plan& plan) {
    double fuerza = v(c, "piel");
    // The key joins the skin string with a part that pielClaveGeometria derives from the
    // parameters.
    std::string key = pielKey(**c.piel, c.params);
    plan.whole(12, [fuerza, key](const Image& im) { return aplicarPiel(im, fuerza, key); });
}

bool curveOffIdentity(const EditParams& p, std::string_view prefix) {
    for (int i = 0; i < 5; ++i)
        for (std::string_view f : {"x", "y"})
            if (std::fabs(readParam(p, indexedKey(prefix, i, f), i * 0.25) - i * 0.25) > 0.001) return true;
    return false;
}
// The master curve's row also does the channel curves when they are set;
// the channel curves' own row is for edits without a master curve.
bool masterCurveRuns(const StepContext& c) { return curveOffIdentity(c.params, "cm"); }
// The row builder may return nothing; the step is then already marked in the trace but adds no
// operation.
void addMasterCurve(StepContext& c, Plan& plan) {
    if (auto row = toneCurvesRow(c.params)) plan.pixel(14, std::move(*row));
}
bool channelCurvesRuns(const StepContext& c) {
    return curveOffIdentity(c.params, "cr") || curveOffIdentity(c.params, "cg") || curveOffIdentity(c.params, "cb");
}
void addChannelCurves(StepContext& c, Plan& plan) {
    // Returns early when the master curve runs, because that row already applies the channel
    // curves; step 15 still appears in the trace, since marking happens before add.
    if (masterCurveRuns(c)) return;
    if (auto row = channelCurvesRow(c.params)) plan.pixel(15, std::move(*row));
}
bool hslRuns(const StepContext& c) {
    // Any of the 24 HSL keys that reads as nonzero turns the step on.
    for (const EditKey& k : editKeys())
        if (k.step == 16 && v(c, k.key) != 0) return true;
    return false;
}
void addHsl(StepContext& c, Plan& plan) {
    if (auto row = hslRow(c.params)) plan.pixel(16, std::move(*row));
}

// maskCountOf accepts counts up to INT_MAX; a missing, negative or zero count skips the step.
bool masksRun(const StepContext& c) { return maskCountOf(c.params) >= 1; }
void addMasks(StepContext& c, Plan& plan) {
    addLocalMasks(plan, 25, c.params, maskCountOf(c.params), c.radiusScale);
}

bool cropRuns(const StepContext& c) { return !c.inputExtent.empty(); }
void addCrop(StepContext& c, Plan& plan) {
    imaging::Rect e = c.inputExtent;
    // Cutting happens at run time only when the image reaching step 27 differs from the input in
    // origin or size.
    auto differs = [e](const Image& im) {
        return im.extentX != e.x || im.extentY != e.y || im.width() != e.w || im.height() != e.h;
    };
    plan.whole(27, [e](const Image& im) {
        // The input rectangle is shifted into the current image's coordinates; if the view comes
        // back empty, the image passes through unchanged.
        Image v = im.view({e.x - im.extentX, e.y - im.extentY, e.w, e.h});
        return v.empty() ? im : v;
    }, differs);
}

bool spotsRun(const StepContext& c) { return v(c, "healVis") > 0; }
void addSpots(StepContext& c, Plan& plan) {
    double t = v(c, "healVis"), rs = c.radiusScale;
    plan.whole(28, [t, rs](const Image& im) { return visualizaManchas(im, t, rs); });
}

// The style goes through readRounded, so 0.6 rounds to 1 and draws a frame, while 0.4 rounds to 0
// and draws none.
bool frameRuns(const StepContext& c) { return frameArgs(c.params).style >= 1; }
void addFrame(StepContext& c, Plan& plan) {
    FrameArgs a = frameArgs(c.params);
    plan.whole(29, [a](const Image& im) { return renderFrame(im, a); });
}

// ---- the step table: order, draft rule and gate beside each step ----

struct Step {
    StepInfo info;
    bool (*runs)(const StepContext&);
    void (*add)(StepContext&, Plan&);
};

// The order here is the execution order, and each number matches its position, 1 to 29. The third
// field marks the four steps dropped in draft mode: 2, 18, 21 and 24.
constexpr Step kSteps[] = {
    {{1, "dust, heal points, red-eye", false}, retouchRuns, addRetouch},
    {{2, "hair and dust defects", true}, hairRuns, addHair},
    {{3, "lens and perspective geometry", false}, geometryRuns, addGeometry},
    {{4, "highlight recovery", false}, altasRuns, addAltas},
    {{5, "exposure", false}, exposureRuns, addExposure},
    {{6, "brightness, contrast, saturation", false}, colorControlsRuns, addColorControls},
    {{7, "highlights and shadows", false}, highlightsShadowsRuns, addHighlightsShadows},
    {{8, "whites and blacks", false}, whitesBlacksRuns, addWhitesBlacks},
    {{9, "range guard curve", false}, rangeGuardRuns, addRangeGuard},
    {{10, "white balance", false}, whiteBalanceRuns, addWhiteBalance},
    {{11, "colour head", false}, colorHeadRuns, addColorHead},
    {{12, "skin tones", false}, skinRuns, addSkin},
    {{13, "recovery", false}, recoveryRuns, addRecovery},
    {{14, "master curve", false}, masterCurveRuns, addMasterCurve},
    {{15, "channel curves", false}, channelCurvesRuns, addChannelCurves},
    {{16, "HSL", false}, hslRuns, addHsl},
    {{17, "vibrance", false}, vibranceRuns, addVibrance},
    {{18, "clarity, then texture", true}, clarityTextureRuns, addClarityTexture},
    {{19, "dehaze", false}, dehazeRuns, addDehaze},
    {{20, "output levels", false}, outputLevelsRuns, addOutputLevels},
    {{21, "sharpness, noise reduction, colour noise", true}, sharpenNoiseRuns, addSharpenNoise},
    {{22, "edge fix", false}, edgeFixRuns, addEdgeFix},
    {{23, "vignette", false}, vignetteRuns, addVignette},
    {{24, "grain", true}, grainRuns, addGrain},
    {{25, "local masks", false}, masksRun, addMasks},
    {{26, "clipping display", false}, clippingRuns, addClipping},
    {{27, "crop to the input extent", false}, cropRuns, addCrop},
    {{28, "spot visualisation", false}, spotsRun, addSpots},
    {{29, "frame", false}, frameRuns, addFrame},
};

// Copies each step's info so pipelineSteps can return a span; it must list all 29 indexes, 0 to
// 28, to stay in step with kSteps.
constexpr StepInfo kInfos[] = {
#define X(i) kSteps[i].info
    X(0), X(1), X(2), X(3), X(4), X(5), X(6), X(7), X(8), X(9), X(10), X(11), X(12), X(13), X(14),
    X(15), X(16), X(17), X(18), X(19), X(20), X(21), X(22), X(23), X(24), X(25), X(26), X(27), X(28),
#undef X
};

// Rounded half away from zero and clamped, for colour components.
double colourComponent(double v) { return std::clamp(std::round(v), 0.0, 255.0) / 255.0; }

// c = v * 0.5 clamped, m = |c|, in mode 2 0.3 m + 0.7 m^2, else the quintic.
float shapedHalf(double v, bool mode2) {
    return float(mode2 ? smoothSliderV2(v, 0.5) : smoothSlider(v, 0.5));
}

}  // namespace

std::span<const StepInfo> pipelineSteps() { return kInfos; }

float altasStrength(const EditParams& p) {
    return shapedHalf(readParam(p, "altas"), readParam(p, "tonoV") >= 2);
}

std::optional<float> negrosStrength(const EditParams& p) {
    // Returns a value only in tone mode 2 and only for negative blacks. The shaped slider is
    // multiplied by -0.11, so the sign flips.
    if (!(readParam(p, "tonoV") >= 2)) return std::nullopt;
    double b = readParam(p, "blacks");
    if (!(b < 0)) return std::nullopt;
    float shaped = float(smoothSliderV2(b, 0.5));
    return shaped * -0.11f;
}

std::string pielKey(const std::string& piel, const EditParams& p) {
    return piel + "|" + pielClaveGeometria(p);
}

int maskCountOf(const EditParams& p) {
    // The only bound on the count here is the int range.
    return readCount(p, "maskCount", std::numeric_limits<int>::max());
}

FrameArgs frameArgs(const EditParams& p) {
    constexpr int kIntMax = std::numeric_limits<int>::max();
    FrameArgs a;
    // Styles and frame numbers that cannot be integers count as neutral.
    a.style = readRounded(p, "frameStyle", 0, kIntMax);
    a.widthPct = readParam(p, "frameWidth");
    a.rounded = readParam(p, "frameRound") >= 0.5;
    a.widthVPct = readParam(p, "frameWidthV");
    // The colour is set only when all three components are usable. Each is rounded, clamped to 0
    // to 255 and divided by 255, so 127.6 becomes 128/255.
    if (hasParam(p, "frameColR") && hasParam(p, "frameColG") && hasParam(p, "frameColB"))
        a.color = FrameColor{colourComponent(readParam(p, "frameColR")), colourComponent(readParam(p, "frameColG")),
                             colourComponent(readParam(p, "frameColB"))};
    a.numero = readRounded(p, "frameNum", -kIntMax, kIntMax);
    a.inicio = hasParam(p, "frameInicio") && readParam(p, "frameInicio") >= 0.5;
    a.velado = readParam(p, "frameVelado");
    a.conNombre = readParam(p, "frameNombre") >= 0.5;
    return a;
}

namespace {

// The number of the plan's operations that are no step (not traced).
constexpr int kNoStep = -1;

// Encoded Display P3 into encoded `space`, as the plan's last pixel operation.
void addOutputConversion(Plan& plan, imaging::ColorSpace space) {
    // The steps' output is already encoded Display P3, so nothing is queued.
    if (space == imaging::ColorSpace::DisplayP3) return;
    if (space == imaging::ColorSpace::SRGB) {
        // The two spaces share their curve: a matrix in linear light.
        const imaging::Mat3 m = imaging::linearConversion(imaging::ColorSpace::DisplayP3, space);
        plan.linearLight(kNoStep, {m.m, false});
        return;
    }
    // Any other space goes through a row converter built once here and captured by the pixel
    // operation, which ignores its last two arguments.
    auto convert = std::make_shared<const imaging::RowColorConversion>(
        imaging::ColorSpace::DisplayP3, imaging::Encoding::Encoded, space, imaging::Encoding::Encoded);
    plan.pixel(kNoStep, [convert](float* px, int width, int, int) { (*convert)(px, width); });
}

Image runSteps(const Image& image, const EditParams& params, bool draft, const engine::DensityConvParams* curva,
               const Image* aux, const std::optional<std::string>& piel, std::vector<int>* trace, bool scratch,
               std::optional<imaging::ColorSpace> into = std::nullopt, const RowFn& finish = {}) {
    // An empty image, or no edits with neither a conversion nor a finish, is returned as it is,
    // without building a plan.
    if (image.empty()) return image;
    if (params.empty() && !into && !finish) return image;
    StepContext c{params};
    c.draft = draft;
    c.toneMode2 = readParam(params, "tonoV") >= 2;
    c.radiusScale = radiusScale(image.width(), image.height());
    c.curva = curva;
    c.aux = aux;
    // Stores a pointer to the caller's optional; skinRuns checks both the pointer and its value.
    c.piel = &piel;
    c.inputExtent = {image.extentX, image.extentY, image.width(), image.height()};

    Plan plan;
    for (const Step& s : kSteps) {
        // An empty params map gets past the early return only when a conversion or finish was
        // requested, so then no step is queued.
        if (params.empty()) break;
        if (draft && s.info.skippedInDraft) continue;
        if (!s.runs(c)) continue;
        // The crop's own test is the extent at run time; every other step is
        // traced as soon as its gate holds.
        if (s.info.number != 27) plan.mark(s.info.number);
        s.add(c, plan);
    }
    if (into) addOutputConversion(plan, *into);
    if (finish) plan.pixel(kNoStep, finish);
    return plan.run(image, trace, scratch);
}

}  // namespace

Image applyAdjustments(const Image& image, const EditParams& params, bool draft,
                       const engine::DensityConvParams* curva, const Image* aux,
                       const std::optional<std::string>& piel, std::vector<int>* trace) {
    // Passes false for scratch, since the caller keeps this image.
    return runSteps(image, params, draft, curva, aux, piel, trace, false);
}

Image applyAdjustments(Image&& image, const EditParams& params, bool draft, const engine::DensityConvParams* curva,
                       const Image* aux, const std::optional<std::string>& piel, std::vector<int>* trace) {
    const Image mine = std::move(image);
    // Moving into a local makes this call a holder of the pixels. scratch is true only when no
    // other Image shares them, which lets the first pass work in that buffer.
    return runSteps(mine, params, draft, curva, aux, piel, trace, mine.ownsPixelsAlone());
}

Image applyAdjustmentsInto(imaging::ColorSpace space, Image&& image, const EditParams& params, bool draft,
                           const engine::DensityConvParams* curva, const RowFn& finish) {
    const Image mine = std::move(image);
    // No auxiliary image or skin key is passed, so highlight recovery runs without a guide and the
    // skin step never runs.
    return runSteps(mine, params, draft, curva, nullptr, std::nullopt, nullptr, mine.ownsPixelsAlone(), space, finish);
}

}  // namespace orv::adjust
