#pragma once
// Live-view frames made at run time: a colour-negative wedge lying on a
// bright light table, as Base64 JPEG text the way a camera sends it, and a
// page that records the frames it gets and finishes each evaluation when the
// test says so.
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "imaging/Image.h"
#include "imaging/codec/Encode.h"
#include "platform/base64.h"
#include "platform/queues.h"
#include "tether/LiveView.h"
#include "tests/support/fixtures.h"

namespace orv::test {

inline constexpr float kTable = 0.95f;
inline constexpr std::array<float, 3> kFilmBase{0.85f, 0.55f, 0.35f};

// The film base attenuated by a density (the same in every channel).
inline std::array<float, 3> throughDensity(float d) {
    const float t = std::pow(10.0f, -d);
    return {kFilmBase[0] * t, kFilmBase[1] * t, kFilmBase[2] * t};
}

// A w × h light table with the film inset by `left`/`top` fractions (film
// 70 % × 70 % of the picture): a clear band of bare film base along the
// film's top quarter, then six bars of rising density left to right (their
// positives rise the same way). `left` < 0 leaves the table out: film only.
inline imaging::Image wedgeOnTable(int w, int h, double left = 0.15, double top = 0.15) {
    imaging::Image img = solidImage(w, h, kTable, kTable, kTable);
    const bool filmOnly = left < 0;
    const int fx = filmOnly ? 0 : int(w * left), fy = filmOnly ? 0 : int(h * top);
    const int fw = filmOnly ? w : int(w * 0.7), fh = filmOnly ? h : int(h * 0.7);
    for (int y = fy; y < fy + fh; ++y)
        for (int x = fx; x < fx + fw; ++x) {
            const bool clear = y < fy + fh / 4;
            const int bar = std::min(5, (x - fx) * 6 / fw);
            const auto c = clear ? kFilmBase : throughDensity(0.15f + 0.25f * float(bar));
            float* p = img.pixel(x, y);
            p[0] = c[0];
            p[1] = c[1];
            p[2] = c[2];
        }
    return img;
}

inline std::string jpegOf(const imaging::Image& img, double quality = 0.92) {
    imaging::EncodeOptions o;
    o.quality = quality;
    return imaging::encodeImage(img, o).value_or(std::string());
}
inline std::string b64JpegOf(const imaging::Image& img) { return platform::base64Encode(jpegOf(img)); }

// The page side of the live view: records every call; with `autoFinish` each
// evaluation finishes on the spot, else when finishDue() finds it `evalTime` old.
struct FakePage {
    struct Call {
        std::string function;
        boost::json::array args;
        std::chrono::steady_clock::time_point at;
        std::function<void(bool)> done;
        bool finished = false;
    };
    bool autoFinish = true;
    std::chrono::milliseconds evalTime{0};
    std::vector<Call> calls;
    int inFlight = 0, maxInFlight = 0;

    // Main context only (as the bridge calls it).
    void call(const std::string& function, const boost::json::array& args, std::function<void(bool)> done) {
        calls.push_back({function, args, std::chrono::steady_clock::now(), std::move(done)});
        if (function == "_tetherLiveFrame") maxInFlight = std::max(maxInFlight, ++inFlight);
        if (autoFinish) finish(calls.size() - 1);
    }
    void finish(std::size_t i) {
        Call& c = calls[i];
        if (c.finished) return;
        c.finished = true;
        if (c.function == "_tetherLiveFrame") --inFlight;
        if (c.done) c.done(true);
    }
    void finishDue() {
        const auto now = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < calls.size(); ++i)
            if (!calls[i].finished && now - calls[i].at >= evalTime) finish(i);
    }
    std::vector<std::string> frames() const {
        std::vector<std::string> out;
        for (const auto& c : calls)
            if (c.function == "_tetherLiveFrame") out.emplace_back(c.args.at(0).as_string());
        return out;
    }
    std::vector<boost::json::object> baseResults() const {
        std::vector<boost::json::object> out;
        for (const auto& c : calls)
            if (c.function == "_tetherBaseResult") out.push_back(c.args.at(0).as_object());
        return out;
    }
};

// A live view on a fake page, with its own session settings and log.
struct LiveRig {
    tether::SessionSettings settings;
    FakePage page;
    std::mutex logMu;
    std::vector<std::string> logLines;
    std::shared_ptr<tether::LiveView> live;

    explicit LiveRig(std::chrono::milliseconds inFlightLimit = std::chrono::milliseconds(1000)) {
        tether::LiveViewHooks h;
        h.settings = [this] { return settings.snapshot(); };
        h.callPageThen = [this](const std::string& f, const boost::json::array& a, std::function<void(bool)> done) {
            page.call(f, a, std::move(done));
        };
        h.systemLog = [this](const std::string& line) {
            std::lock_guard lk(logMu);
            logLines.push_back(line);
        };
        h.inFlightLimit = inFlightLimit;
        live = tether::LiveView::create(std::move(h));
    }
    ~LiveRig() { live.reset(); }

    // One frame through the whole road: converted, then on the page.
    void feed(const std::string& b64) {
        live->handleLiveFrame(b64);
        live->waitIdle();
        platform::mainqueue::runPending();
    }
    int logCount(std::string_view prefix) {
        std::lock_guard lk(logMu);
        int n = 0;
        for (const auto& l : logLines) n += l.rfind(prefix, 0) == 0;
        return n;
    }
};

}  // namespace orv::test
