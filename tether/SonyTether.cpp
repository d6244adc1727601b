/*
 * Runs the Sony session on two serial queues: the search, the connect and every camera call go on
 * `q_`, and the frame loop goes on `lvQ_`. Delayed steps carry a number taken when they were
 * queued (`chain_`, `attempt_`, `epoch_` or `lvRun_`), and a step whose number has moved since
 * then ends without acting, so stops, restarts and disconnects need no cancelling. The C layer
 * calls back with `this` as its context, and `epoch_` filters those calls. Once a body connects,
 * the setup steps are timed after it and the live view starts.
 */
#include "tether/SonyTether.h"

#include <syslog.h>

#include <cinttypes>
#include <cstdio>
#include <future>

#include "platform/base64.h"
#include "platform/camera/PtpDaemon.h"
#include "platform/diag.h"
#include "platform/json.h"

namespace orv::tether {

namespace {

using std::chrono::milliseconds;

constexpr int kModelBuffer = 128;
constexpr int kPropsBuffer = 16384;
constexpr int kFocusBuffer = 8192;
// `vueltasSinCamara_` is raised before the compare, so empty rounds 1 to 7 show `kSearching` and
// the 8th and later show `kNoSony`.
constexpr int kSearchRoundsBeforeHelp = 8;
// With 0.25 s between tries, the body gets about 3 s to reappear after the USB reset before the
// search starts over.
constexpr int kConnectPolls = 12;  // tries 0 to 12: thirteen enumerations

const char* const kSearching = "Buscando cámara… (enciéndela en USB «PC Remote»)";
const char* const kNoSony =
    "No aparece ninguna Sony. Revisa: cámara encendida y en USB «PC Remote»; cable USB-C de DATOS (los de solo "
    "carga no sirven); y cierra cualquier otro programa que use la cámara. Para otras marcas, «Cualquier cámara».";

// The cast to unsigned makes a negative code print in full, e.g. -1 gives "0xffffffff"; small
// codes are padded, e.g. 2 gives "0x0002".
std::string hexCode(std::int32_t rc) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%04x", unsigned(rc));
    return buf;
}

// A text the camera wrote into a zeroed buffer: up to its first NUL, with
// invalid UTF-8 repaired.
std::string bufferText(const char* buf, std::size_t size) {
    // The scan stops at `size` as well, so a buffer filled to the end with no NUL is read whole
    // and never past its end.
    std::size_t n = 0;
    while (n < size && buf[n]) ++n;
    return json::sanitizeUtf8(std::string_view(buf, n));
}

SonyTether* fromContext(void* ctx) { return static_cast<SonyTether*>(ctx); }

// A null model becomes an empty string, so the closures always get text.
void sonyConnCallback(void* ctx, int connected, const char* model) {
    if (ctx) fromContext(ctx)->fireConnected(connected != 0, model ? model : "");
}

void sonyStatusCallback(void* ctx, const char* text) {
    if (ctx) fromContext(ctx)->statusArrived(text ? text : "");
}

void sonyDownloadCallback(void* ctx, const char* path) {
    if (ctx && path) fromContext(ctx)->downloadArrived(path);
}

}  // namespace

// The `shared_ptr` is allocated on the heap and never deleted, so the static is not destroyed at
// exit.
std::shared_ptr<SonyTether> SonyTether::shared() {
    // Lives for the whole process: it is the C layer's callback context.
    static auto* instance = new std::shared_ptr<SonyTether>(create());
    return *instance;
}

std::shared_ptr<SonyTether> SonyTether::create(SonyTetherDeps deps) {
    // Uses `new` because the constructor is private and `make_shared` cannot reach it.
    return std::shared_ptr<SonyTether>(new SonyTether(std::move(deps)));
}

SonyTether::SonyTether(SonyTetherDeps deps)
    : deps_(std::move(deps)), clock_(deps_.clock ? *deps_.clock : platform::DelayClock::real()) {
    if (!deps_.camera) deps_.camera = std::make_shared<SonyCamera>();
    if (!deps_.freezePtp) deps_.freezePtp = [] { platform::camera::PtpDaemon::shared().freeze(); };
    if (!deps_.thawPtp) deps_.thawPtp = [] { platform::camera::PtpDaemon::shared().thawPtp(); };
    if (!deps_.diagLog) deps_.diagLog = [](const std::string& line) { platform::Diag::shared().log(line); };
    if (!deps_.systemLog) deps_.systemLog = [](const std::string& line) { ::syslog(LOG_NOTICE, "%s", line.c_str()); };
}

SonyTether::~SonyTether() {
    // A live round queued before destruction finds its run ended.
    lvActive_ = false;
    ++lvRun_;
}

void SonyTether::setCallbacks(ConnectedFn onConnected, TextFn onStatus, TextFn onFrame, TextFn onDownload) {
    std::lock_guard lk(closuresMu_);
    closures_ = {std::move(onConnected), std::move(onStatus), std::move(onFrame), std::move(onDownload)};
}

// Returns a copy, so the closures are called outside `closuresMu_` and a closure that calls
// `setCallbacks` does not deadlock.
SonyTether::Closures SonyTether::closures() const {
    std::lock_guard lk(closuresMu_);
    return closures_;
}

void SonyTether::report(const std::string& text) {
    if (auto fn = closures().onStatus) fn(text);
}

void SonyTether::after(double seconds, std::function<void(SonyTether&)> step) {
    // Seconds are rounded to milliseconds: 1.3 gives 1300.5, truncated to 1300 ms. The step gets a
    // weak reference to the session.
    q_.asyncAfter(milliseconds(std::int64_t(seconds * 1000 + 0.5)),
                  platform::whileAlive(weak_from_this(), std::move(step)), clock_);
}

void SonyTether::settle() {
    q_.sync([] {});
    lvQ_.sync([] {});
    // `q_` is drained again after `lvQ_`, so anything queued onto it meanwhile has run too.
    q_.sync([] {});
}

// --- the search -------------------------------------------------------------

void SonyTether::startAuto() {
    q_.async(platform::whileAlive(weak_from_this(), [](SonyTether& s) {
        // A second start while active does nothing. Otherwise `chain_` moves, so steps of an
        // earlier chain end.
        if (s.autoActive_) return;
        s.autoActive_ = true;
        s.vueltasSinCamara_ = 0;
        s.autoTick(++s.chain_);
    }));
}

void SonyTether::stopAuto() {
    q_.async(platform::whileAlive(weak_from_this(), [](SonyTether& s) { s.autoActive_ = false; }));
}

void SonyTether::autoTick(std::uint64_t chain) {
    // A step of a chain that was stopped and restarted meanwhile ends here,
    // so a quick stop and start never leaves two chains polling.
    if (!autoActive_ || chain != chain_) return;
    // While connected or connecting, the chain only re-arms every 2 s without touching the camera,
    // so it resumes searching as soon as both flags clear.
    if (isConnected_ || connecting_) {
        after(2.0, [chain](SonyTether& s) { s.autoTick(chain); });
        return;
    }
    auto& camera = *deps_.camera;
    // `init()` returning 0 ends the search for good: only a new `startAuto()` tries again.
    if (camera.init() == 0) {
        report("No se pudo iniciar el SDK de Sony");
        autoActive_ = false;
        return;
    }
    char model[kModelBuffer] = {};
    const std::int32_t count = camera.enumerate(model, kModelBuffer);
    if (count < 1) {
        ++vueltasSinCamara_;
        report(vueltasSinCamara_ < kSearchRoundsBeforeHelp ? kSearching : kNoSony);
        after(1.3, [chain](SonyTether& s) { s.autoTick(chain); });
        return;
    }
    vueltasSinCamara_ = 0;
    const std::string name = bufferText(model, sizeof model);
    report("Detectada " + name + " — liberando cámara…");
    // `connecting_` stays true until `waitAndConnect` gives up, the connect is refused, an event
    // arrives or the watchdog fires.
    connecting_ = true;
    freezePtp();
    const std::int32_t reset = camera.resetUSB();
    // A reset that reports 1 or more gets 0.6 s for the body to re-enumerate; 0, as from a
    // simulated body, gets 0.12 s.
    after(reset >= 1 ? 0.6 : 0.12, [name, chain](SonyTether& s) { s.waitAndConnect(name, 0, chain); });
}

void SonyTether::freezePtp() { deps_.freezePtp(); }

void SonyTether::waitAndConnect(const std::string& model, int tries, std::uint64_t chain) {
    if (!autoActive_ || chain != chain_ || isConnected_) {
        connecting_ = false;
        return;
    }
    freezePtp();  // a monitor the desktop restarted meanwhile is caught too
    char buf[kModelBuffer] = {};
    auto& camera = *deps_.camera;
    if (camera.enumerate(buf, kModelBuffer) < 1) {
        if (tries >= kConnectPolls) {
            connecting_ = false;
            after(0.8, [chain](SonyTether& s) { s.autoTick(chain); });
        } else {
            after(0.25, [model, tries, chain](SonyTether& s) { s.waitAndConnect(model, tries + 1, chain); });
        }
        return;
    }
    report("Conectando…");
    // Copies the epoch, so `currentConnection()` accepts this attempt's callbacks until
    // `release()` moves `epoch_`.
    attemptEpoch_ = epoch_.load();
    // Numbers this attempt so its watchdog can tell whether it still owns the state.
    const std::uint64_t attempt = ++attempt_;
    const std::int32_t rc = camera.connect(this, sonyConnCallback, sonyStatusCallback, sonyDownloadCallback);
    // A refusal clears `connecting_`, but the watchdog below still runs: 10 s later it finds the
    // flag false, says nothing and restarts `autoTick`.
    if (rc != 0) {
        report("No se pudo conectar (" + hexCode(rc) + ") — reintentando…");
        connecting_ = false;
    }
    after(10.0, [attempt, chain](SonyTether& s) {
        if (attempt != s.attempt_) return;  // a disconnect or a newer attempt owns the state now
        if (!s.isConnected_ && s.connecting_) s.report("La cámara no contesta — reintentando…");
        s.connecting_ = false;
        s.autoTick(chain);
    });
}

// --- connection events (camera threads) ---------------------------------------

void SonyTether::fireConnected(bool connected, const std::string& model) {
    // A late event of a connection that disconnect() ended would restart the
    // live view on a released body.
    if (!currentConnection()) return;
    // The flags are written on `q_`, the only queue that changes `connecting_`.
    q_.async(platform::whileAlive(weak_from_this(), [connected](SonyTether& s) {
        // Connected while the watchdog still waits: the chain moves on to the
        // 2 s polling now (the watchdog, made stale, does nothing), so a body
        // unplugged in its first seconds is searched for within 2 s too.
        if (connected && s.connecting_ && s.autoActive_) {
            // Moving `attempt_` makes the pending 10 s watchdog return at once.
            ++s.attempt_;
            s.after(2.0, [chain = s.chain_](SonyTether& t) { t.autoTick(chain); });
        }
        s.isConnected_ = connected;
        s.connecting_ = false;
    }));
    if (auto fn = closures().onConnected) fn(connected, model);
    if (!connected) {
        // Stops the frame loop at its next round. The camera is let go on `q_`, where statuses
        // about owed pictures still pass `statusArrived`.
        lvActive_ = false;
        q_.async(platform::whileAlive(weak_from_this(), [](SonyTether& s) { s.letGoOnQueue(); }));
        return;
    }
    // Each setup step checks this epoch, so a disconnect within the first 2.9 s cancels what has
    // not run yet.
    const std::uint64_t epoch = epoch_.load();
    if (!savedDir().empty())
        after(0.3, [epoch](SonyTether& s) {
            if (epoch == s.epoch_) s.deps_.camera->setSaveDir(s.savedDir().c_str());
        });
    // At 0.4 s the body is asked for high-quality live view, PC Remote priority and settings
    // effect; the answer to the priority request is ignored.
    after(0.4, [epoch](SonyTether& s) {
        if (epoch != s.epoch_) return;
        auto& camera = *s.deps_.camera;
        const std::int32_t quality = camera.liveViewQualityHigh();
        s.deps_.systemLog("TETHER: live view calidad alta → " +
                          (quality == 0 ? std::string("aceptada")
                                        : "rechazada (CrError " + std::to_string(quality) + "), reintento en 2,5 s"));
        (void)camera.priorityPCRemote();
        const std::int32_t effect = camera.liveViewEffectOn();
        s.deps_.systemLog("TETHER: directo con el efecto de los ajustes → " +
                          (effect == 0 ? std::string("aceptado") : "rechazado (CrError " + std::to_string(effect) + ")"));
    });
    // The second try at 2.9 s repeats quality and effect without logging the effect, then logs the
    // focus state.
    after(2.9, [epoch](SonyTether& s) {
        if (epoch != s.epoch_) return;
        auto& camera = *s.deps_.camera;
        const std::int32_t quality = camera.liveViewQualityHigh();
        s.deps_.systemLog("TETHER: live view calidad alta (2º intento) → " +
                          (quality == 0 ? std::string("aceptada") : "rechazada (CrError " + std::to_string(quality) + ")"));
        (void)camera.liveViewEffectOn();
        s.apuntarEnfoque("al conectar");
    });
    // The frame loop starts at once, before the timed setup steps.
    startLiveView();
}

void SonyTether::statusArrived(const std::string& text) {
    // While a body is let go its statuses are about the pictures it still
    // owes (the wait, a picture not saved): the photographer hears them.
    if (currentConnection() || lettingGo_.load() > 0) report(text);
}

void SonyTether::letGoOnQueue() {
    // A counter rather than a flag: `statusArrived` reads it from camera threads while
    // `disconnect()` may be waiting for owed pictures.
    ++lettingGo_;
    deps_.camera->disconnect();
    --lettingGo_;
}

void SonyTether::downloadArrived(const std::string& path) {
    // Downloads skip the epoch check, so pictures of a body already let go still reach the page.
    if (auto fn = closures().onDownload) fn(path);
}

// --- live view ------------------------------------------------------------------

void SonyTether::startLiveView() {
    // `exchange` makes a second call while a loop runs a no-op.
    if (lvActive_.exchange(true)) return;
    // One buffer and one text for the whole run: frames are fetched and
    // encoded without allocating once the text has grown to a frame's size.
    auto buffer = std::make_shared<std::vector<std::uint8_t>>(std::size_t(kLiveBufferSize));
    auto text = std::make_shared<std::string>();
    const std::uint64_t run = ++lvRun_;
    lvQ_.async(platform::whileAlive(weak_from_this(), [run, buffer, text](SonyTether& s) {
        s.liveRound(run, buffer, text);
    }));
}

void SonyTether::liveRound(std::uint64_t run, std::shared_ptr<std::vector<std::uint8_t>> buffer,
                           std::shared_ptr<std::string> text) {
    // A run that was stopped and started again meanwhile ends: one loop only.
    if (!lvActive_ || run != lvRun_) return;
    // `n` is the frame's byte count; below 1 means no frame this round.
    const std::int32_t n = deps_.camera->liveFrame(buffer->data(), kLiveBufferSize);
    // 66 ms after a frame caps the loop near 15 frames/s; 150 ms after a miss.
    milliseconds pause(150);
    if (n >= 1) {
        // `clear()` keeps the text's capacity, so re-encoding does not allocate.
        text->clear();
        platform::base64Append(*text, buffer->data(), std::size_t(n));
        if (auto fn = closures().onFrame) fn(*text);
        pause = milliseconds(66);
    }
    lvQ_.asyncAfter(pause, platform::whileAlive(weak_from_this(), [run, buffer, text](SonyTether& s) {
        s.liveRound(run, buffer, text);
    }), clock_);
}

// --- disconnect and the camera monitor --------------------------------------------

void SonyTether::release() {
    // Moved at once on the caller's thread, so the current connection's events are dropped from
    // now on, before the queued steps run.
    ++epoch_;
    q_.async(platform::whileAlive(weak_from_this(), [](SonyTether& s) {
        s.autoActive_ = false;
        ++s.chain_;
        // Makes a pending watchdog stale.
        ++s.attempt_;
        s.connecting_ = false;
    }));
    lvActive_ = false;
    q_.async(platform::whileAlive(weak_from_this(), [](SonyTether& s) {
        s.letGoOnQueue();
        // Cleared only after the let-go returns, which can wait for owed pictures.
        s.isConnected_ = false;
    }));
}

void SonyTether::disconnect() {
    release();
    // The monitor resumes right away, without waiting for the queued let-go.
    thawPtp();
}

bool SonyTether::shutdown(milliseconds limit) {
    release();
    // Each queue signals once it reaches this point: the release on the
    // control queue is done, and the live round under way (if any) has
    // handed over its frame; later rounds see lvActive false and end.
    auto controlDone = std::make_shared<std::promise<void>>();
    auto liveDone = std::make_shared<std::promise<void>>();
    auto control = controlDone->get_future();
    auto live = liveDone->get_future();
    // The promises are shared, so a queue reaching them after the wait timed out still sets a live
    // object.
    q_.async([controlDone] { controlDone->set_value(); });
    lvQ_.async([liveDone] { liveDone->set_value(); });
    // One deadline for both waits: with a 5 s limit and a 4 s release, the live queue gets the
    // last 1 s.
    const auto end = std::chrono::steady_clock::now() + limit;
    const bool released = control.wait_until(end) == std::future_status::ready;
    return live.wait_until(end) == std::future_status::ready && released;
}

void SonyTether::thawPtp() { deps_.thawPtp(); }

void SonyTether::apuntarEnfoque(const std::string& motivo) {
    char buf[kFocusBuffer] = {};
    // A non-zero `rc` logs only its code, with no text.
    const std::int32_t rc = deps_.camera->focusDiag(buf, kFocusBuffer);
    deps_.diagLog("TETHER enfoque (" + motivo + "): " +
                  (rc == 0 ? bufferText(buf, sizeof buf) : "sin datos (" + std::to_string(rc) + ")"));
}

// --- controls ---------------------------------------------------------------------

void SonyTether::setSaveDir(const std::string& dir) {
    {
        std::lock_guard lk(dirMu_);
        // Kept so `fireConnected` can hand it to a body that connects later.
        savedDir_ = dir;
    }
    q_.async(platform::whileAlive(weak_from_this(), [dir](SonyTether& s) { s.deps_.camera->setSaveDir(dir.c_str()); }));
}

std::string SonyTether::savedDir() const {
    std::lock_guard lk(dirMu_);
    return savedDir_;
}

void SonyTether::shoot(ResultFn completion) {
    q_.async(platform::whileAlive(weak_from_this(), [completion = std::move(completion)](SonyTether& s) {
        const std::int32_t rc = s.deps_.camera->shoot();
        if (completion) completion(rc);
    }));
    // Timed from the call, not from the body's answer to the shutter.
    after(0.4, [](SonyTether& s) { s.apuntarEnfoque("al disparar"); });
}

void SonyTether::af(bool down, ResultFn completion) {
    q_.async(platform::whileAlive(weak_from_this(), [down, completion = std::move(completion)](SonyTether& s) {
        const std::int32_t rc = s.deps_.camera->af(down ? 1 : 0);
        if (completion) completion(rc);
        // Only a press logs focus, 0.6 s after the body answered.
        if (down) s.after(0.6, [](SonyTether& t) { t.apuntarEnfoque("tras AF"); });
    }));
}

void SonyTether::focusStep(std::int32_t step, ResultFn completion) {
    q_.async(platform::whileAlive(weak_from_this(), [step, completion = std::move(completion)](SonyTether& s) {
        const std::int32_t rc = s.deps_.camera->focusStep(step);
        if (completion) completion(rc);
    }));
}

void SonyTether::setProp(std::uint32_t code, std::uint64_t value, ResultFn completion) {
    q_.async(platform::whileAlive(weak_from_this(), [code, value, completion = std::move(completion)](SonyTether& s) {
        const std::int32_t rc = s.deps_.camera->setProp(code, value);
        if (completion) completion(rc);
    }));
}

void SonyTether::props(std::function<void(std::optional<std::string>)> completion) {
    q_.async(platform::whileAlive(weak_from_this(), [completion = std::move(completion)](SonyTether& s) {
        // The buffer is zeroed, so `bufferText` finds where the body's text ends. The body is read
        // even when `completion` is empty.
        std::vector<char> buf(kPropsBuffer, '\0');
        const std::int32_t rc = s.deps_.camera->props(buf.data(), kPropsBuffer);
        if (!completion) return;
        if (rc == 0) completion(bufferText(buf.data(), buf.size()));
        else completion(std::nullopt);
    }));
}

}  // namespace orv::tether
