#include "tether/LiveView.h"

#include <syslog.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "adjust/Pipeline.h"
#include "develop/Reanalysis.h"
#include "engine/density/Analysis.h"
#include "engine/density/Convert.h"
#include "engine/density/PixelConverter.h"
#include "imaging/codec/LinearNegative.h"
#include "imaging/codec/CapturePreview.h"
#include "imaging/codec/Decode.h"
#include "imaging/codec/Encode.h"
#include "imaging/geometry/Geometry.h"
#include "imaging/resample/Resample.h"
#include "platform/base64.h"
#include "tether/BaseAnchor.h"
#include "tether/LiveTrim.h"

namespace bj = boost::json;

namespace orv::tether {

namespace {

// The most pixels a live frame's analysis measures (see analysisOf).
constexpr std::size_t kLiveAnalysisPixels = 160000;

imaging::DecodeOptions linearDecode(int maxDim = 0) {
    imaging::DecodeOptions o;
    o.maxDim = maxDim;
    o.applyOrientation = false;
    o.color = imaging::DecodeOptions::Color::LinearP3;
    return o;
}

// The decoded frame behind Base64 JPEG bytes, in linear Display P3; none for
// bytes that are not a JPEG or a frame larger than the live view converts.
std::optional<imaging::Image> decodeFrame(const std::string& bytes) {
    const auto size = imaging::imageBytesSize(bytes);
    if (!size || size->width > kLiveMaxSide || size->height > kLiveMaxSide) return std::nullopt;
    return imaging::decodeImageBytes(bytes, linearDecode());
}

bool isMono(const TetherSettings& s) { return s.stock == "bw"; }

// The analysis the conversion of `film` would make and use (no roll, no
// pooled colour: its own), without converting it: none when it cannot be
// made or turned into a conversion.
std::optional<engine::DensityAnalysis> analysisOf(const imaging::Image& film, const TetherSettings& s) {
    // The analysis reads its percentiles from a grid of samples, one every
    // few pixels on a large picture. A live frame's film is measured by area
    // means on such a grid: about four times fewer samples than its pixels,
    // the same measure within a fraction of a density step.
    imaging::Image reduced;
    if (film.pixelCount() > kLiveAnalysisPixels) {
        const double k = std::sqrt(double(kLiveAnalysisPixels) / double(film.pixelCount()));
        reduced = imaging::areaReduce(film, std::max(1, int(film.width() * k)), std::max(1, int(film.height() * k)));
    }
    const auto px = imaging::renderLinearPixels(reduced.empty() ? film : reduced);
    if (!px) return std::nullopt;
    auto analysis = engine::densityAnalyze(*px, std::nullopt, engine::analysisBaseFija(s.conv));
    if (!analysis || !engine::DensityPixelConverter::make(*analysis, s.conv, isMono(s))) return std::nullopt;
    return analysis;
}

imaging::Image cropTo(const imaging::Image& linear, const develop::FilmRect& rect) {
    const std::array<double, 4> r{rect.x, rect.y, rect.w, rect.h};
    return imaging::cropNormalized(linear, r);
}

// The analysis of a picture as the live view makes one: inside the film
// rectangle when the finder sees one, else of the whole picture.
std::optional<engine::DensityAnalysis> analyseFilm(const imaging::Image& linear, const TetherSettings& s) {
    const auto rect = develop::liveFilmRect(linear);
    return analysisOf(rect ? cropTo(linear, *rect) : linear, s);
}

// The positive with the session's edits in their cheaper preview forms.
imaging::Image developed(imaging::Image positive, const TetherSettings& s) {
    if (s.editParams.empty()) return positive;
    return adjust::applyAdjustments(std::move(positive), s.editParams, true, &s.conv, nullptr, std::nullopt);
}

}  // namespace

std::shared_ptr<LiveView> LiveView::create(LiveViewHooks hooks) { return std::make_shared<LiveView>(std::move(hooks)); }

LiveView::LiveView(LiveViewHooks hooks) : hooks_(std::move(hooks)) {}

LiveView::~LiveView() = default;

std::shared_ptr<const TetherSettings> LiveView::snapshot() const {
    auto s = hooks_.settings ? hooks_.settings() : nullptr;
    return s ? s : std::make_shared<const TetherSettings>();
}

void LiveView::log(const std::string& line) const {
    if (hooks_.systemLog) hooks_.systemLog(line);
    else ::syslog(LOG_NOTICE, "%s", line.c_str());
}

void LiveView::logBadText() {
    if (!badTextLogged_.exchange(true))
        log("TETHER directo: fotograma que no es base64 válido, descartado (no se registran más hasta el próximo reinicio)");
}

// --- entry and drain ---------------------------------------------------------

void LiveView::handleLiveFrame(std::string b64) {
    if (stopped_) return;
    if (!snapshot()->liveConvertOn) {
        // The text reaches the page only as a JSON string, yet a frame that
        // is not Base64 is no picture: it is dropped, not shown broken.
        if (!platform::base64Decode(b64)) {
            logBadText();
            return;
        }
        pushMade(std::move(b64), false);
        return;
    }
    {
        std::lock_guard lk(mu_);
        lvLatestB64_ = std::move(b64);
        if (lvWorking_) return;  // the running drain takes it
        lvWorking_ = true;
    }
    // The queue is joined before any member goes, so the drain may use `this`.
    lvConvertQ_.async([this] { lvDrain(); });
}

void LiveView::lvDrain() {
    for (;;) {
        std::string frame;
        std::optional<std::pair<double, double>> anchor;
        {
            std::lock_guard lk(mu_);
            if (!lvLatestB64_) {
                // Cleared under the lock that finds the mailbox empty: no
                // frame is ever left behind.
                lvWorking_ = false;
                idle_.notify_all();
                return;
            }
            frame = std::move(*lvLatestB64_);
            lvLatestB64_.reset();
            anchor = std::exchange(lvBaseAnchor_, std::nullopt);
        }
        // A fault in one frame must not leave lvWorking set (the view would
        // freeze): it is logged and the drain goes on.
        platform::runGuarded("vista en directo", [&] {
            if (anchor) serveAnchor(frame, *anchor);
            convertLiveAndPush(frame);
        }, platform::logJobFailure);
    }
}

void LiveView::waitIdle() {
    std::unique_lock lk(mu_);
    idle_.wait(lk, [&] { return !lvWorking_; });
}

bool LiveView::stop(std::chrono::milliseconds limit) {
    stopped_ = true;
    std::unique_lock lk(mu_);
    lvLatestB64_.reset();  // the waiting frame is not worth converting now
    return idle_.wait_for(lk, limit, [&] { return !lvWorking_; });
}

// --- conversion ----------------------------------------------------------------

void LiveView::sendRaw(const std::string& b64, bool convertOn) {
    lastSent_ = Sent::raw;
    pushMade(b64, convertOn);
}

void LiveView::convertLiveAndPush(const std::string& b64) {
    // One snapshot serves the whole frame: a change of settings half-way
    // through cannot mix two sets in one picture or key.
    const auto settings = snapshot();
    const TetherSettings& s = *settings;
    const auto bytes = platform::base64Decode(b64);
    if (!bytes) {
        logBadText();
        return;
    }
    if (!s.liveConvertOn) {  // switched off while the frame waited
        sendRaw(b64, false);
        return;
    }
    auto linear = decodeFrame(*bytes);
    if (!linear) {
        sendRaw(b64);
        return;
    }
    const bool mono = isMono(s);
    const int n = ++lvFrames_;

    std::optional<engine::DensityAnalysis> analysis;
    {
        std::lock_guard lk(mu_);
        analysis = lvAnalysis_;
    }
    if (!analysis) {
        if (lvEscenaVacia(*linear)) {
            if (n % kLiveLogEvery == 1) log("TETHER directo: escena vacía (la mesa sola), sin analizar");
            sendRaw(b64);
            return;
        }
        if (auto rect = develop::liveFilmRect(*linear)) {
            char line[120];
            std::snprintf(line, sizeof line, "TETHER live: encuadre de análisis x%.2f y%.2f w%.2f h%.2f", rect->x,
                          rect->y, rect->w, rect->h);
            log(line);
            analysis = analysisOf(cropTo(*linear, *rect), s);
        }
    }
    // The usual frame: the analysis is fixed, so the decode (ours alone) is
    // converted in place, without a second frame-sized buffer; the first
    // frame is analysed and converted whole. (The conversion keeps a pass
    // of its own: joined to the edits' pass, their tables together crowded
    // the cache and the frame took longer.)
    imaging::Image film;
    if (analysis) {
        if (auto image = engine::convertDensityStrips(std::move(*linear), *analysis, std::nullopt, mono, s.conv, true))
            film = std::move(*image);
    } else if (auto positive =
                   engine::convertDensityLinear(*linear, std::nullopt, std::nullopt, mono, std::nullopt, s.conv)) {
        film = std::move(positive->image);
        analysis = std::move(positive->analysis);
    }
    linear.reset();
    if (film.empty()) {
        sendRaw(b64);
        return;
    }
    std::optional<LiveTrim> trim;
    {
        std::lock_guard lk(mu_);
        // A reset or a capture meanwhile wins over this frame's analysis.
        if (!lvAnalysis_) lvAnalysis_ = analysis;
        trim = lvTrim_;
    }
    // The edits end in sRGB, the page's space, and hand each finished row to
    // the frame's trim and rounding in their own last pass.
    auto current = liveFrameFromRows(film.width(), film.height(), trim, [&](const adjust::RowFn& row) {
        return adjust::applyAdjustmentsInto(imaging::ColorSpace::SRGB, std::move(film), s.editParams, true, &s.conv,
                                            row);
    });
    if (!current) {
        sendRaw(b64);
        return;
    }

    const std::string key = liveSettingsKey(s.editParams, s.conv, trim.has_value(), mono);
    std::shared_ptr<const LiveFrame> prev;
    std::string prevKey;
    {
        std::lock_guard lk(mu_);
        prev = lvPrev_;
        prevKey = lvPrevKey_;
    }
    auto toSend = std::make_shared<LiveFrame>(std::move(*current));
    bool blended = false;
    if (prev && prevKey == key && prev->sameSize(*toSend)) {
        const double diff = lvMeanDiff(*prev, *toSend);
        const bool still = diff < kStillBelow;
        if (n % kLiveLogEvery == 0) {
            char line[120];
            std::snprintf(line, sizeof line, "TETHER directo: diferencia %.4f (%s)", diff,
                          still ? "quieto, se mezcla" : "movimiento, tal cual");
            log(line);
        }
        if (still) {
            toSend = std::make_shared<LiveFrame>(blendFrames(*prev, *toSend));
            blended = true;
        }
    }
    {
        std::lock_guard lk(mu_);
        lvPrev_ = toSend;
        lvPrevKey_ = key;
    }
    auto jpeg = imaging::encodeJpegRGBA8(toSend->rgba.data(), toSend->width, toSend->height, toSend->width * 4,
                                         kLiveJpegQuality, imaging::ColorSpace::SRGB);
    if (!jpeg) {
        sendRaw(b64);
        return;
    }
    lastSent_ = blended ? Sent::blended : Sent::converted;
    pushMade(platform::base64Encode(*jpeg), true);
}

// --- the page ------------------------------------------------------------------

void LiveView::pushLiveFrame(std::string b64) { postPush(std::move(b64), std::nullopt); }

void LiveView::pushMade(std::string b64, bool convertOn) {
    // Raw frames skip the conversion queue, so a positive begun before the
    // switch off would otherwise reach the page after raw frames that came
    // later: the page would flick back to a positive once. Such a frame is
    // dropped; the camera's next one follows within a frame's time.
    if (snapshot()->liveConvertOn != convertOn) return;
    postPush(std::move(b64), convertOn);
}

void LiveView::postPush(std::string b64, std::optional<bool> madeWithConversion) {
    {
        std::lock_guard lk(pushMu_);
        pendingPush_ = std::move(b64);
        pendingMadeWith_ = madeWithConversion;
        if (pushPosted_) return;  // the hop already posted takes this newer frame
        pushPosted_ = true;
    }
    platform::mainqueue::post([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        std::string b64;
        std::optional<bool> madeWith;
        {
            std::lock_guard lk(self->pushMu_);
            self->pushPosted_ = false;
            if (!self->pendingPush_) return;
            b64 = std::move(*self->pendingPush_);
            self->pendingPush_.reset();
            madeWith = self->pendingMadeWith_;
        }
        // The switch is made on this context: checked here, a frame made for
        // the other state cannot reach the page once the switch is answered.
        if (madeWith && self->snapshot()->liveConvertOn != *madeWith) return;
        const auto now = std::chrono::steady_clock::now();
        // An evaluation that never finished (the web process died, the page
        // reloaded) stops holding frames back after the limit.
        if (self->lvInFlight_ && now - self->inFlightSince_ < self->hooks_.inFlightLimit) return;
        if (!self->hooks_.callPageThen) return;
        self->lvInFlight_ = true;
        self->inFlightSince_ = now;
        const std::uint64_t ticket = ++self->inFlightTicket_;
        self->hooks_.callPageThen("_tetherLiveFrame", bj::array{bj::string(std::move(b64))},
                                  [weak, ticket](bool) {
                                      auto s = weak.lock();
                                      if (s && s->inFlightTicket_ == ticket) s->lvInFlight_ = false;
                                  });
    });
}

void LiveView::pageLoaded() {
    platform::mainqueue::post([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->lvInFlight_ = false;
            ++self->inFlightTicket_;
        }
    });
}

void LiveView::lvResetPreview() {
    std::lock_guard lk(mu_);
    lvAnalysis_.reset();
    lvTrim_.reset();
    lvFrames_ = 0;
    lvPrev_.reset();
    lvPrevKey_.clear();
    badTextLogged_ = false;
}

// --- calibration -----------------------------------------------------------------

void LiveView::anchorBase(double x, double y) {
    if (!(x >= 0 && x <= 1 && y >= 0 && y <= 1)) return;  // NaN fails too
    std::lock_guard lk(mu_);
    lvBaseAnchor_ = std::make_pair(x, y);
}

void LiveView::serveAnchor(const std::string& b64, std::pair<double, double> anchor) {
    const auto bytes = platform::base64Decode(b64);
    if (!bytes) return;
    const auto linear = decodeFrame(*bytes);
    if (!linear) return;  // no picture to measure: no answer
    std::optional<engine::DensityAnalysis> analysis;
    {
        std::lock_guard lk(mu_);
        analysis = lvAnalysis_;
    }
    // Measured against this frame alone when the live view has none yet; not kept.
    if (!analysis) analysis = analyseFilm(*linear, *snapshot());
    BaseAnchorAnswer answer = analysis ? processBaseAnchor(*linear, *analysis, anchor.first, anchor.second)
                                       : BaseAnchorAnswer{{{"ok", false}, {"reason", "error"}}, {}};
    if (!answer.logLine.empty()) log(answer.logLine);
    // The page is reached from the main context only.
    platform::mainqueue::post([weak = weak_from_this(), result = std::move(answer.result)] {
        auto self = weak.lock();
        if (self && self->hooks_.callPageThen) self->hooks_.callPageThen("_tetherBaseResult", bj::array{result}, {});
    });
}

void LiveView::adoptAnalysisFromCapture(const std::string& path) {
    const auto settings = snapshot();
    if (!settings->liveConvertOn) return;
    const auto preview = imaging::capturePreview(path, kAdoptSide);
    if (!preview) return;
    auto analysis = analyseFilm(*preview, *settings);
    if (!analysis) return;
    std::lock_guard lk(mu_);
    lvAnalysis_ = std::move(analysis);
}

void LiveView::calibrateLiveTrim(const std::string& path, const std::string& thumbPath) {
    const auto settings = snapshot();
    const TetherSettings& s = *settings;
    const auto preview = imaging::capturePreview(path, kTrimSide);
    if (!preview) return;
    std::optional<engine::DensityAnalysis> analysis;
    {
        std::lock_guard lk(mu_);
        analysis = lvAnalysis_;
    }
    auto positive = engine::convertDensityLinear(*preview, std::nullopt, analysis, isMono(s), std::nullopt, s.conv);
    if (!positive) return;
    // The capture as the live view shows it, without a trim.
    const auto live = chanPercentiles(developed(std::move(positive->image), s));
    const auto thumb = imaging::decodeImage(thumbPath);
    const auto target = thumb ? chanPercentiles(*thumb) : std::nullopt;
    if (!live || !target) return;
    const LiveTrim trim = trimFromPercentiles(*live, *target);
    {
        std::lock_guard lk(mu_);
        lvTrim_ = trim;
    }
    char line[120];
    std::snprintf(line, sizeof line, "TETHER trim: R %.2f%+.2f G %.2f%+.2f B %.2f%+.2f", double(trim[0].first),
                  double(trim[0].second), double(trim[1].first), double(trim[1].second), double(trim[2].first),
                  double(trim[2].second));
    log(line);
}

// --- read-outs -------------------------------------------------------------------

std::optional<engine::DensityAnalysis> LiveView::analysis() const {
    std::lock_guard lk(mu_);
    return lvAnalysis_;
}

std::optional<LiveTrim> LiveView::trim() const {
    std::lock_guard lk(mu_);
    return lvTrim_;
}

std::optional<std::pair<double, double>> LiveView::pendingAnchor() const {
    std::lock_guard lk(mu_);
    return lvBaseAnchor_;
}

}  // namespace orv::tether
