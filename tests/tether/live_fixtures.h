#pragma once
// A page that records the live frames it gets and finishes each evaluation
// when the test says so, and a live view on it.
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "platform/queues.h"
#include "tether/LiveView.h"
#include <optional>

#include "tests/support/live_frames.h"

namespace orv::test {

// The page side of the live view: records every call; with `autoFinish` each
// evaluation finishes on the spot, else when finishDue() finds it `evalTime`
// old, on the real clock or on the test's own (`clock`, moved by the test).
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
    std::optional<std::chrono::steady_clock::time_point> clock;
    std::chrono::steady_clock::time_point now() const { return clock ? *clock : std::chrono::steady_clock::now(); }
    std::vector<Call> calls;
    int inFlight = 0, maxInFlight = 0;

    // Main context only (as the bridge calls it).
    void call(const std::string& function, const boost::json::array& args, std::function<void(bool)> done) {
        calls.push_back({function, args, now(), std::move(done)});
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
        const auto at = now();
        for (std::size_t i = 0; i < calls.size(); ++i)
            if (!calls[i].finished && at - calls[i].at >= evalTime) finish(i);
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
