// tetherSony*: the Sony camera session (tether/SonyTether) from the page:
// connect (automatic search and connection), disconnect, shutter,
// half-press, focus steps, properties. Camera work runs on the session's
// control queue; answers that wait for the camera hop back to the main
// thread. Out-of-range codes, values and steps never reach the camera and
// answer {"ok":false,"rc":-5}.
#include <atomic>
#include <cmath>
#include <limits>
#include <optional>

#include "bridge/AppBridge.h"
#include "bridge/Jobs.h"
#include "bridge/actions/ActionGroups.h"
#include "platform/diag.h"
#include "platform/json.h"
#include "platform/jsonread.h"
#include "platform/queues.h"
#include "tether/LiveView.h"
#include "tether/SaveFolder.h"
#include "tether/SonyTether.h"
#include "tether/Tethering.h"

namespace bj = boost::json;

namespace orv::bridge {

// Where live-view frames (Base64 JPEG, as the camera gave them) go: the
// converted live view, which shows them as positives or as they came.
void deliverLiveFrame(AppBridge& bridge, const std::string& base64) {
    if (auto live = bridge.service<tether::LiveView>()) live->handleLiveFrame(base64);
    else bridge.callPage("_tetherLiveFrame", bj::array{bj::string(base64)});
}

namespace {

constexpr std::int32_t kOutOfRange = -5;

std::shared_ptr<tether::Tethering> tetheringOf(const std::weak_ptr<AppBridge>& weak) {
    auto b = weak.lock();
    return b ? b->service<tether::Tethering>() : nullptr;
}

// A parameter read as an integer within [lo, hi]. Missing, not a number, or
// a number with a fraction (not an integer at all) gives `def`, as any
// integer parameter reads; an integer outside the range gives none.
std::optional<std::int64_t> ranged(const bj::object& m, std::string_view key, std::int64_t def, std::int64_t lo,
                                   std::int64_t hi) {
    const bj::value* v = json::member(m, key);
    if (!v) return def;
    if (v->is_int64()) {
        const std::int64_t x = v->as_int64();
        return x >= lo && x <= hi ? std::optional(x) : std::nullopt;
    }
    if (v->is_uint64()) {
        const std::uint64_t x = v->as_uint64();
        return x <= std::uint64_t(hi) ? std::optional(std::int64_t(x)) : std::nullopt;
    }
    if (v->is_double()) {
        const double d = v->as_double();
        if (!std::isfinite(d) || std::trunc(d) != d) return def;
        return d >= double(lo) && d <= double(hi) ? std::optional(std::int64_t(d)) : std::nullopt;
    }
    return def;
}

// The property value: a finite number above -1 and below 2^64, truncated.
std::optional<std::uint64_t> propertyValue(const bj::object& m) {
    const bj::value* v = json::member(m, "value");
    if (!v) return 0;
    if (v->is_uint64()) return v->as_uint64();
    if (v->is_int64()) return v->as_int64() >= 0 ? std::optional(std::uint64_t(v->as_int64())) : std::nullopt;
    if (v->is_double()) {
        const double d = v->as_double();
        if (!std::isfinite(d) || d <= -1.0 || d >= 18446744073709551616.0) return std::nullopt;
        return d <= 0 ? 0 : std::uint64_t(d);
    }
    return 0;
}

bj::object resultReply(std::int32_t rc) {
    if (rc == 0) return {{"ok", true}, {"rc", 0}};
    return {{"ok", false}, {"rc", rc}};
}

// The camera's answer, on the main thread, while the page is still there.
tether::SonyTether::ResultFn answerOnMain(const Request& r) {
    return [answer = r.responder()](std::int32_t rc) {
        platform::mainqueue::post([answer, rc] {
            if (answer.bridgeAlive()) answer.reply(resultReply(rc));
        });
    };
}

std::atomic<bool> gSonyUsed{false};
// Connects and disconnects asked, so that a connect whose save folder took
// its time does not start a session the page let go meanwhile.
std::atomic<std::uint64_t> gSonyAsks{0};

}  // namespace

void installSonyActions(AppBridge& bridge) {
    // Quitting: the body is let go and its frame loop ends before the live
    // view and the ingest stop (their hooks run after this one); the desktop's
    // camera monitor resumes only once the catalog is written (AppBridge::runQuit).
    bridge.addQuitHook([](AppBridge& b) {
        if (gSonyUsed && !tether::SonyTether::shared()->shutdown(AppBridge::kQuitGrace))
            b.diag().log("salida: la cámara Sony no se soltó a tiempo");
    });

    bridge.handle("tetherSonyConnect", [](Request& r) {
        gSonyUsed = true;
        auto t = r.bridge().service<tether::Tethering>();
        if (auto stock = r.optStr("filmStock"); stock && t)
            t->settings().update([&](tether::TetherSettings& s) { s.stock = *stock; });
        std::weak_ptr<AppBridge> weak = r.bridge().weak();
        auto sony = tether::SonyTether::shared();
        sony->setCallbacks(
            [weak](bool connected, const std::string& model) {
                if (auto t = tetheringOf(weak)) t->pushSonyConnected(connected, model);
            },
            [weak](const std::string& text) {
                if (auto t = tetheringOf(weak)) t->pushTetherCamStatus(text);
            },
            [weak](const std::string& frame) {
                if (auto b = weak.lock()) deliverLiveFrame(*b, frame);
            },
            [weak](const std::string& path) {
                if (auto t = tetheringOf(weak)) t->captureArrived(path);
            });
        // The save folder may lie on a share that stops: it is made on a
        // worker, and the session starts back on the main thread unless the
        // page let the camera go meanwhile.
        const std::uint64_t ask = ++gSonyAsks;
        runJob(r.responder(), {.name = "tetherSonyConnect"}, [answer = r.responder(), sony, ask] {
            const std::string dir = tether::tetherSonySaveDir();
            platform::mainqueue::post([answer, sony, ask, dir] {
                auto b = answer.bridge().lock();
                if (!b) return;
                if (ask == gSonyAsks.load()) {
                    sony->setSaveDir(dir);
                    sony->startAuto();
                    takeInTetherLeftovers(*b);
                }
                answer.reply({{"ok", true}, {"saveDir", dir}});
            });
        });
    });
    bridge.handle("tetherSonyDisconnect", [](Request& r) {
        ++gSonyAsks;
        tether::SonyTether::shared()->disconnect();
        r.reply({{"ok", true}});
    });
    bridge.handle("tetherSonyShoot", [](Request& r) {
        tether::SonyTether::shared()->shoot(answerOnMain(r));
    });
    bridge.handle("tetherSonyProps", [](Request& r) {
        tether::SonyTether::shared()->props([answer = r.responder()](std::optional<std::string> text) {
            // The camera's text is parsed and written again: what reaches the
            // page is always one well-formed object.
            std::optional<bj::object> props;
            if (text)
                if (auto v = json::parse(*text); v && v->is_object()) props = std::move(v->as_object());
            platform::mainqueue::post([answer, props = std::move(props)] {
                if (!answer.bridgeAlive()) return;
                answer.reply(props ? *props : bj::object{{"error", "sin cámara"}});
            });
        });
    });
    bridge.handle("tetherSonySet", [](Request& r) {
        const auto code = ranged(r.params(), "code", 0, 0, std::numeric_limits<std::uint32_t>::max());
        const auto value = propertyValue(r.params());
        if (!code || !value) {
            r.reply(resultReply(kOutOfRange));
            return;
        }
        tether::SonyTether::shared()->setProp(std::uint32_t(*code), *value, answerOnMain(r));
    });
    bridge.handle("tetherSonyFocus", [](Request& r) {
        const auto step = ranged(r.params(), "step", 0, std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max());
        if (!step) {
            r.reply(resultReply(kOutOfRange));
            return;
        }
        tether::SonyTether::shared()->focusStep(std::int32_t(*step), answerOnMain(r));
    });
    bridge.handle("tetherSonyAF", [](Request& r) {
        tether::SonyTether::shared()->af(r.boolean("down", true), answerOnMain(r));
    });
}

}  // namespace orv::bridge
