// The converted live view on a fake page: the raw road, the mailbox and the
// one evaluation in flight, the analysis kept per reset, the empty table,
// the still-scene blend and what breaks it, and damaged or oversized frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <thread>

#include "develop/Reanalysis.h"
#include "engine/density/Analysis.h"
#include "engine/density/Convert.h"
#include "imaging/codec/LinearNegative.h"
#include "imaging/geometry/Geometry.h"
#include "imaging/codec/Decode.h"
#include "tests/support/Gate.h"
#include "tests/tether/live_fixtures.h"

using namespace orv;
using namespace std::chrono_literals;
using test::LiveRig;
using Sent = tether::LiveView::Sent;

namespace {

imaging::PixelSize sizeOfFrame(const std::string& b64) {
    auto bytes = platform::base64Decode(b64);
    auto size = bytes ? imaging::imageBytesSize(*bytes) : std::nullopt;
    return size.value_or(imaging::PixelSize{0, 0});
}

// Mean of a channel over a box of a frame the page got.
double meanIn(const std::string& b64, int channel, double x0, double y0, double x1, double y1) {
    auto img = imaging::decodeImageBytes(*platform::base64Decode(b64));
    double sum = 0;
    int n = 0;
    for (int y = int(y0 * img->height()); y < int(y1 * img->height()); ++y)
        for (int x = int(x0 * img->width()); x < int(x1 * img->width()); ++x, ++n) sum += img->pixel(x, y)[channel];
    return sum / n;
}

// Gives `rig` a live view whose drain waits at `gate` the first time it reads
// the session settings (the start of a frame's conversion): before the read,
// or with `afterRead` once it holds the settings it will convert with.
void holdFirstDrain(LiveRig& rig, test::Gate& gate, bool afterRead = false) {
    auto holdNext = std::make_shared<std::atomic<bool>>(true);
    const auto mainId = std::this_thread::get_id();
    tether::LiveViewHooks h;
    h.settings = [&rig, &gate, holdNext, mainId, afterRead] {
        const bool hold = std::this_thread::get_id() != mainId && holdNext->exchange(false);
        if (hold && !afterRead) gate.pass();
        auto settings = rig.settings.snapshot();
        if (hold && afterRead) gate.pass();
        return settings;
    };
    h.callPageThen = [&rig](const std::string& f, const boost::json::array& a, std::function<void(bool)> done) {
        rig.page.call(f, a, std::move(done));
    };
    h.systemLog = [](const std::string&) {};
    rig.live = tether::LiveView::create(std::move(h));
}

}  // namespace

TEST(LiveView, ConversionOffSendsEveryFrameAsItCame) {
    LiveRig rig;
    rig.settings.update([](tether::TetherSettings& s) { s.liveConvertOn = false; });
    const std::string frame = test::b64JpegOf(test::wedgeOnTable(160, 120));
    for (int i = 0; i < 3; ++i) rig.feed(frame);
    ASSERT_EQ(rig.page.frames().size(), 3u);
    for (const auto& f : rig.page.frames()) EXPECT_EQ(f, frame);
    EXPECT_FALSE(rig.live->analysis());
}

TEST(LiveView, NoFrameMadeForTheOtherStateFollowsASwitch) {
    // Once the conversion is switched on the main thread, the page gets only
    // frames of the new state: not a frame of the old one still waiting for
    // the main thread, nor a positive whose conversion began before the
    // switch off and ends after a raw frame has overtaken it.
    const std::string frame = test::b64JpegOf(test::wedgeOnTable(320, 240));
    auto convert = [](LiveRig& rig, bool on) {
        rig.settings.update([on](tether::TetherSettings& s) { s.liveConvertOn = on; });
    };
    struct Case {
        const char* what;
        bool on;  // the state switched to
        // Leaves a frame of the other state under way and calls `flip`.
        std::function<void(LiveRig&, test::Gate&, const std::function<void()>& flip)> run;
    };
    const Case cases[] = {
        {"a positive waiting for the main thread", false,
         [&](LiveRig& rig, test::Gate&, const std::function<void()>& flip) {
             rig.live->handleLiveFrame(frame);
             rig.live->waitIdle();
             flip();
         }},
        {"a raw frame waiting for the main thread", true,
         [&](LiveRig& rig, test::Gate&, const std::function<void()>& flip) {
             convert(rig, false);
             rig.live->handleLiveFrame(frame);
             flip();
         }},
        {"a positive overtaken by a raw frame", false,
         [&](LiveRig& rig, test::Gate& gate, const std::function<void()>& flip) {
             holdFirstDrain(rig, gate, true);
             rig.live->handleLiveFrame(frame);
             gate.waitForArrivals(1);  // converting with the conversion on
             flip();
             rig.live->handleLiveFrame(frame);  // straight to the page
             platform::mainqueue::runPending();
             ASSERT_EQ(rig.page.frames().size(), 1u);
             gate.open();
         }},
    };
    for (const auto& c : cases) {
        test::Gate gate;  // outlives the live view that may wait at it
        LiveRig rig;
        std::size_t from = 0;
        c.run(rig, gate, [&] {
            convert(rig, c.on);
            from = rig.page.frames().size();
        });
        gate.open();
        rig.live->waitIdle();
        platform::mainqueue::runPending();
        rig.feed(frame);
        const auto frames = rig.page.frames();
        ASSERT_GT(frames.size(), from) << c.what;
        for (std::size_t i = from; i < frames.size(); ++i)
            EXPECT_EQ(frames[i] != frame, c.on) << c.what << ": frame " << i << " of " << frames.size();
    }
}

TEST(LiveView, BusyMainThreadGetsOnlyTheNewestFrame) {
    // Frames handed over while the main thread is busy (a page call blocked
    // on a full pipe) never pile up behind it: it takes the newest one.
    LiveRig rig;
    rig.settings.update([](tether::TetherSettings& s) { s.liveConvertOn = false; });
    const std::string older = test::b64JpegOf(test::wedgeOnTable(160, 120));
    const std::string newest = test::b64JpegOf(test::wedgeOnTable(120, 90));
    for (int i = 0; i < 5; ++i) rig.live->handleLiveFrame(older);
    rig.live->handleLiveFrame(newest);
    platform::mainqueue::runPending();
    ASSERT_EQ(rig.page.frames().size(), 1u);
    EXPECT_EQ(rig.page.frames()[0], newest);
    rig.feed(older);  // and the next frame goes out as usual
    EXPECT_EQ(rig.page.frames().size(), 2u);
}

TEST(LiveView, WedgeBecomesAPositiveOfTheSameSizeWithRisingBars) {
    LiveRig rig;
    rig.feed(test::b64JpegOf(test::wedgeOnTable(320, 240)));
    ASSERT_EQ(rig.page.frames().size(), 1u);
    const std::string sent = rig.page.frames().front();
    EXPECT_EQ(sizeOfFrame(sent), (imaging::PixelSize{320, 240}));
    EXPECT_EQ(rig.live->lastSent(), Sent::converted);
    ASSERT_TRUE(rig.live->analysis());
    EXPECT_EQ(rig.logCount("TETHER live: encuadre de análisis"), 1);
    // Bars of rising density print brighter: the positive's green rises
    // from the first bar to the last (film spans 0.15…0.85 across).
    const double bar = 0.7 / 6;
    double last = -1;
    for (int b = 0; b < 6; b += 5) {
        const double x0 = 0.15 + bar * (b + 0.3), x1 = 0.15 + bar * (b + 0.7);
        const double v = meanIn(sent, 1, x0, 0.55, x1, 0.75);
        EXPECT_GT(v, last + 0.1) << "bar " << b;
        last = v;
    }
}

TEST(LiveView, SlowPageKeepsOneEvaluationAndDropsTheRest) {
    // A page that takes 200 ms per frame, fed 50 frames 20 ms apart: never
    // two evaluations at once, about one frame in ten shown, and frames
    // dropped while it was busy are not sent later. The page's time is the
    // test's, so a loaded machine's pauses change nothing.
    LiveRig rig;
    rig.settings.update([](tether::TetherSettings& s) { s.liveConvertOn = false; });
    rig.page.autoFinish = false;
    rig.page.evalTime = 200ms;
    rig.page.clock = std::chrono::steady_clock::time_point{};
    std::vector<std::string> texts;
    for (int i = 0; i < 50; ++i) texts.push_back(platform::base64Encode("frame " + std::to_string(i)));
    for (const auto& t : texts) {
        rig.feed(t);
        for (int ms = 0; ms < 20; ++ms) {
            *rig.page.clock += 1ms;
            rig.page.finishDue();
            platform::mainqueue::runPending();
        }
    }
    const std::size_t shown = rig.page.frames().size();
    for (int i = 0; i < 30; ++i) {
        *rig.page.clock += 10ms;
        rig.page.finishDue();
        rig.live->waitIdle();
        platform::mainqueue::runPending();
    }
    EXPECT_EQ(rig.page.maxInFlight, 1);
    EXPECT_GE(shown, 4u);
    EXPECT_LE(shown, 6u);
    EXPECT_EQ(rig.page.frames().size(), shown);  // nothing was queued
    EXPECT_EQ(rig.page.frames().front(), texts.front());
}

TEST(LiveView, MailboxKeepsOnlyTheNewestFrame) {
    // Frames told apart by their size: while the first is converted the
    // next two arrive; the second is overwritten by the third.
    LiveRig rig;
    const std::string a = test::b64JpegOf(test::wedgeOnTable(640, 480));
    const std::string b = test::b64JpegOf(test::wedgeOnTable(200, 150));
    const std::string c = test::b64JpegOf(test::wedgeOnTable(280, 210));
    rig.live->handleLiveFrame(a);
    rig.live->handleLiveFrame(b);
    rig.live->handleLiveFrame(c);
    rig.live->waitIdle();
    platform::mainqueue::runPending();
    const auto frames = rig.page.frames();
    ASSERT_GE(frames.size(), 1u);
    EXPECT_LE(frames.size(), 2u);
    EXPECT_LE(rig.live->frames(), 2);
    EXPECT_EQ(sizeOfFrame(frames.back()), (imaging::PixelSize{280, 210}));
}

TEST(LiveView, UnfinishedEvaluationLetsGoAfterTheLimitOrAPageLoad) {
    LiveRig rig(100ms);
    rig.settings.update([](tether::TetherSettings& s) { s.liveConvertOn = false; });
    rig.page.autoFinish = false;
    auto send = [&](const std::string& text) {
        rig.live->pushLiveFrame(platform::base64Encode(text));
        platform::mainqueue::runPending();
    };
    send("1");
    send("2");  // the page has not finished 1: dropped
    EXPECT_EQ(rig.page.frames().size(), 1u);
    std::this_thread::sleep_for(120ms);
    send("3");  // 1 never finished: let go after the limit
    EXPECT_EQ(rig.page.frames().size(), 2u);
    rig.page.finish(0);  // the late end of 1 does not release 3's place
    send("4");
    EXPECT_EQ(rig.page.frames().size(), 2u);
    rig.live->pageLoaded();
    platform::mainqueue::runPending();
    send("5");
    ASSERT_EQ(rig.page.frames().size(), 3u);
    EXPECT_EQ(rig.page.frames().back(), platform::base64Encode("5"));
}

TEST(LiveView, NoPageDropsTheFrameAndStaysFree) {
    tether::SessionSettings settings;
    int offered = 0;
    tether::LiveViewHooks h;
    h.settings = [&] { return settings.snapshot(); };
    h.callPageThen = [&](const std::string&, const boost::json::array&, std::function<void(bool)> done) {
        ++offered;
        done(false);
    };
    auto live = tether::LiveView::create(std::move(h));
    for (int i = 0; i < 3; ++i) {
        live->pushLiveFrame(platform::base64Encode("x"));
        platform::mainqueue::runPending();
    }
    EXPECT_EQ(offered, 3);
}

TEST(LiveView, BareTableGoesOutUnconvertedAndLogsOnThe1stAnd91st) {
    LiveRig rig;
    const std::string table = test::b64JpegOf(test::solidImage(64, 48, test::kTable, test::kTable, test::kTable));
    for (int i = 0; i < 92; ++i) rig.feed(table);
    EXPECT_FALSE(rig.live->analysis());
    EXPECT_EQ(rig.live->lastSent(), Sent::raw);
    for (const auto& f : rig.page.frames()) ASSERT_EQ(f, table);
    EXPECT_EQ(rig.page.frames().size(), 92u);
    EXPECT_EQ(rig.logCount("TETHER directo: escena vacía (la mesa sola), sin analizar"), 2);
    rig.live->lvResetPreview();
    rig.feed(table);  // the count starts again
    EXPECT_EQ(rig.logCount("TETHER directo: escena vacía"), 3);
}

TEST(LiveView, OneAnalysisPerResetKeptWhenTheStripMoves) {
    LiveRig rig;
    rig.feed(test::b64JpegOf(test::wedgeOnTable(320, 240, 0.15, 0.15)));
    const auto first = rig.live->analysis();
    ASSERT_TRUE(first);
    rig.feed(test::b64JpegOf(test::wedgeOnTable(320, 240, 0.05, 0.25)));
    EXPECT_EQ(rig.live->analysis(), first);
    EXPECT_EQ(rig.logCount("TETHER live: encuadre"), 1);
    rig.live->lvResetPreview();
    EXPECT_FALSE(rig.live->analysis());
    EXPECT_EQ(rig.live->frames(), 0);
    rig.feed(test::b64JpegOf(test::wedgeOnTable(320, 240, 0.05, 0.25)));
    EXPECT_TRUE(rig.live->analysis());
    EXPECT_EQ(rig.logCount("TETHER live: encuadre"), 2);
}

// A frame of the live view's size is measured on a reduction of its film:
// the positive it gives stays within a code or two of the one an analysis
// of every film pixel gives (measured on this wedge: the same bytes; the
// bounds leave room for films with finer texture).
TEST(LiveView, ReducedMeasureGivesTheFullMeasuresPicture) {
    LiveRig rig;
    const std::string jpeg = test::jpegOf(test::wedgeOnTable(1024, 680));
    rig.feed(platform::base64Encode(jpeg));
    const auto reduced = rig.live->analysis();
    ASSERT_TRUE(reduced);

    imaging::DecodeOptions o;
    o.applyOrientation = false;
    o.color = imaging::DecodeOptions::Color::LinearP3;
    const auto linear = imaging::decodeImageBytes(jpeg, o);
    ASSERT_TRUE(linear);
    const auto rect = develop::liveFilmRect(*linear);
    ASSERT_TRUE(rect);
    const std::array<double, 4> r{rect->x, rect->y, rect->w, rect->h};
    const auto film = imaging::renderLinearPixels(imaging::cropNormalized(*linear, r));
    ASSERT_TRUE(film);
    const auto full = engine::densityAnalyze(*film, std::nullopt, std::nullopt);
    ASSERT_TRUE(full);
    EXPECT_NE(*full, *reduced);  // measured apart

    auto bytesWith = [&](const engine::DensityAnalysis& a) {
        const auto img = engine::convertDensityStrips(linear->clone(), a, std::nullopt, false, {}, true);
        EXPECT_TRUE(img);
        return img ? tether::liveFrameFromDeveloped(*img, std::nullopt)->rgba : std::vector<std::uint8_t>{};
    };
    const auto a = bytesWith(*reduced), b = bytesWith(*full);
    ASSERT_EQ(a.size(), b.size());
    int maxDiff = 0;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const int d = std::abs(int(a[i]) - int(b[i]));
        maxDiff = std::max(maxDiff, d);
        sum += d;
    }
    EXPECT_LE(maxDiff, 3);
    EXPECT_LE(sum / double(a.size()), 0.5);
}

TEST(LiveView, WithoutAFilmRectangleTheWholeFrameIsAnalysed) {
    LiveRig rig;
    const imaging::Image film = test::wedgeOnTable(240, 180, -1);
    const std::string jpeg = test::jpegOf(film);
    rig.feed(platform::base64Encode(jpeg));
    imaging::DecodeOptions o;
    o.color = imaging::DecodeOptions::Color::LinearP3;
    const auto whole = engine::convertDensityLinear(*imaging::decodeImageBytes(jpeg, o), std::nullopt, std::nullopt,
                                                    false, std::nullopt);
    ASSERT_TRUE(whole);
    EXPECT_EQ(rig.live->analysis(), whole->analysis);
    EXPECT_EQ(rig.logCount("TETHER live: encuadre"), 0);
}

TEST(LiveView, StillFramesBlendUnlessTheirMakingChanged) {
    const std::string frame = test::b64JpegOf(test::wedgeOnTable(320, 240));
    const std::string other = test::b64JpegOf(test::wedgeOnTable(330, 240));
    using Change = std::function<std::string(LiveRig&)>;  // answers the next frame
    struct Case {
        const char* what;
        Change change;
        Sent expected;
    };
    const Case cases[] = {
        {"nothing", [&](LiveRig&) { return frame; }, Sent::blended},
        {"an edit", [&](LiveRig& r) {
             r.settings.update([](tether::TetherSettings& s) { s.editParams["exposure"] = 0.3; });
             return frame;
         }, Sent::converted},
        {"the conversion", [&](LiveRig& r) {
             r.settings.update([](tether::TetherSettings& s) { s.conv.contrast = 20; });
             return frame;
         }, Sent::converted},
        {"black and white", [&](LiveRig& r) {
             r.settings.update([](tether::TetherSettings& s) { s.stock = "bw"; });
             return frame;
         }, Sent::converted},
        {"the size", [&](LiveRig&) { return other; }, Sent::converted},
    };
    for (const auto& c : cases) {
        LiveRig rig;
        rig.feed(frame);
        ASSERT_EQ(rig.live->lastSent(), Sent::converted) << c.what;
        rig.feed(c.change(rig));
        EXPECT_EQ(rig.live->lastSent(), c.expected) << c.what;
        // The frame after a change is the new reference: the same again blends.
        if (c.expected == Sent::converted) {
            rig.feed(c.change(rig));
            EXPECT_EQ(rig.live->lastSent(), Sent::blended) << c.what;
        }
    }
}

TEST(LiveView, DamagedTextIsDroppedAndLoggedOncePerReset) {
    for (bool convert : {true, false}) {
        LiveRig rig;
        rig.settings.update([convert](tether::TetherSettings& s) { s.liveConvertOn = convert; });
        for (const char* bad : {"not base64!", "');alert(1);('", "Zm9v\nYmFy"}) rig.feed(bad);
        EXPECT_TRUE(rig.page.frames().empty()) << convert;
        EXPECT_EQ(rig.logCount("TETHER directo: fotograma que no es base64"), 1) << convert;
        rig.live->lvResetPreview();
        rig.feed("still not base64");
        EXPECT_EQ(rig.logCount("TETHER directo: fotograma que no es base64"), 2) << convert;
    }
}

TEST(LiveView, UndecodableAndOversizedFramesGoOutAsTheyCame) {
    // Valid Base64 of bytes that are no picture, a JPEG cut short, and a
    // frame wider than 8000 px: each is shown as the camera sent it, and none
    // leaves an analysis behind.
    const std::string jpeg = test::jpegOf(test::wedgeOnTable(200, 150));
    const std::string wide = test::jpegOf(test::wedgeOnTable(8001, 10, -1));
    ASSERT_EQ(imaging::imageBytesSize(wide)->width, 8001);
    for (const std::string& bytes : {std::string("not a jpeg"), jpeg.substr(0, jpeg.size() / 2), wide}) {
        LiveRig rig;
        const std::string text = platform::base64Encode(bytes);
        rig.feed(text);
        ASSERT_EQ(rig.page.frames().size(), 1u);
        EXPECT_EQ(rig.page.frames().front(), text);
        EXPECT_EQ(rig.live->lastSent(), Sent::raw);
        EXPECT_FALSE(rig.live->analysis());
    }
}

TEST(LiveView, ResetDuringAConversionGovernsTheNextFrames) {
    // The drain's settings read is held until the reset has happened: the
    // frame under way may still keep its analysis, the count restarts, and
    // a reset after it makes the next frame analyse afresh.
    LiveRig rig;
    test::Gate gate;
    holdFirstDrain(rig, gate);
    rig.live->handleLiveFrame(test::b64JpegOf(test::wedgeOnTable(320, 240)));
    gate.waitForArrivals(1);
    rig.live->lvResetPreview();
    gate.open();
    rig.live->waitIdle();
    platform::mainqueue::runPending();
    EXPECT_EQ(rig.live->frames(), 1);
    EXPECT_TRUE(rig.live->analysis());
    EXPECT_EQ(rig.page.frames().size(), 1u);
    rig.live->lvResetPreview();
    EXPECT_FALSE(rig.live->analysis());
    rig.feed(test::b64JpegOf(test::wedgeOnTable(320, 240)));
    EXPECT_TRUE(rig.live->analysis());
}

TEST(LiveView, StopFinishesTheFrameUnderWayAndTakesNoMore) {
    // Quitting while a frame converts and a newer one waits: stop() waits
    // for the one under way (not beyond its limit), drops the waiting one,
    // and frames handed in afterwards reach neither the drain nor the page.
    LiveRig rig;
    test::Gate gate;
    holdFirstDrain(rig, gate);
    const std::string frame = test::b64JpegOf(test::wedgeOnTable(320, 240));
    rig.live->handleLiveFrame(frame);
    gate.waitForArrivals(1);
    rig.live->handleLiveFrame(frame);  // waits in the mailbox
    EXPECT_FALSE(rig.live->stop(std::chrono::milliseconds(20)));
    gate.open();
    EXPECT_TRUE(rig.live->stop(std::chrono::seconds(30)));
    // The finished positive reaches the page before the switch below, which
    // would otherwise (rightly) hold it back.
    platform::mainqueue::runPending();
    rig.live->handleLiveFrame(frame);
    rig.settings.update([](tether::TetherSettings& s) { s.liveConvertOn = false; });
    rig.live->handleLiveFrame(frame);  // the raw road is closed too
    rig.live->waitIdle();
    platform::mainqueue::runPending();
    EXPECT_EQ(rig.live->frames(), 1);
    EXPECT_EQ(rig.page.frames().size(), 1u);
}
