#include "bridge/AppBridge.h"

#include <exception>

#include "bridge/PagePaths.h"
#include "bridge/PageScript.h"
#include "bridge/actions/ActionGroups.h"
#include "platform/camera/PtpDaemon.h"
#include "platform/diag.h"
#include "platform/json.h"
#include "platform/lang.h"
#include "platform/queues.h"
#include "platform/sanitize.h"
#include "platform/unicode.h"
#include "platform/version.h"

namespace bj = boost::json;
namespace mainqueue = orv::platform::mainqueue;

namespace orv::bridge {

namespace {
constexpr std::string_view kEncodeError = R"({"error":"encode"})";
constexpr std::string_view kUnknownAction = R"({"error":"Unknown action"})";
}  // namespace

std::shared_ptr<AppBridge> AppBridge::create(std::shared_ptr<PageSink> sink, BridgeOptions options) {
    bool groups = options.installGroups;
    auto b = std::make_shared<AppBridge>(std::move(sink), std::move(options));
    // Groups may keep weak handles to the bridge, so they install after it
    // is owned.
    if (groups) installActionGroups(*b);
    return b;
}

AppBridge::AppBridge(std::shared_ptr<PageSink> sink, BridgeOptions options)
    : sink_(std::move(sink)),
      host_(options.host ? std::move(options.host) : std::make_shared<StubHost>()),
      diag_(options.diag ? options.diag : &platform::Diag::shared()),
      clock_(options.clock ? options.clock : &platform::DelayClock::real()),
      handlers_(kActionCount) {}

AppBridge::~AppBridge() = default;

void AppBridge::setPageSink(std::shared_ptr<PageSink> sink) { sink_ = std::move(sink); }

void AppBridge::setHost(std::shared_ptr<HostServices> host) {
    if (host) host_ = std::move(host);
}

// --- intake ---------------------------------------------------------------

void AppBridge::receiveText(std::string_view text) {
    if (auto v = json::parse(text)) {
        receive(*v);
        return;
    }
    // Nothing can be dispatched, but a page promise must not wait forever:
    // when the id can still be read, it is answered.
    answerUnreadable(json::topLevelString(text, "callbackId"), std::to_string(text.size()) + " bytes",
                     platform::firstGraphemes(json::sanitizeUtf8(text), 160));
}

void AppBridge::receiveUnreadable(const std::optional<std::string>& callbackId, const std::string& why) {
    answerUnreadable(callbackId, "sin JSON", why);
}

void AppBridge::answerUnreadable(const std::optional<std::string>& id, const std::string& what,
                                 const std::string& detail) {
    diag_->log("✗ mensaje ilegible (" + what + (id ? ", [" + platform::idForLog(*id) + "]" : "") + "): " + detail);
    if (!id) return;
    countPending(*id);
    respondJSON(*id, bj::object{{"error", "mensaje"}});
}

void AppBridge::receive(const bj::value& message) {
    if (!mainqueue::isMainThread()) {
        mainqueue::post(platform::whileAlive(weak(), [message](AppBridge& b) { b.receive(message); }));
        return;
    }
    if (!message.is_object()) return;
    const bj::object& body = message.get_object();
    const bj::value* action = body.if_contains("action");
    if (!action || !action->is_string()) return;
    const bj::value* callbackId = body.if_contains("callbackId");
    if (!callbackId || !callbackId->is_string()) return;
    std::string a(action->get_string()), id(callbackId->get_string());
    if (diag_->activo()) diag_->log("→ " + a + " [" + platform::idForLog(id) + "]");
    dispatch(a, id, body);
}

void AppBridge::countPending(const std::string& callbackId, const std::string& action, const bj::object* message) {
    const std::uint64_t load = pageLoad_.load();
    std::lock_guard lk(pendingMu_);
    Pending& p = pending_[{load, callbackId}];
    if (p.count++ == 0) {
        p.note = PendingNote{action, load, {}, -1};
        if (message && EarlierLoads::keeps(action)) earlier_.asked(p.note, *message);
    }
    ++pendingTotal_;
}

void AppBridge::dispatch(const std::string& action, const std::string& callbackId, const bj::object& message) {
    auto index = actionIndex(action);
    if (!index) {
        respond(callbackId, std::string(kUnknownAction));
        return;
    }
    if (action != "quitApp") countPending(callbackId, action, &message);  // the one action that never answers
    const ActionHandler& handler = handlers_[*index];
    if (!handler) {
        // Only a bare table (a test's bridge without its groups) lacks one;
        // the page's promise still settles.
        diag_->log("✗ " + action + " [" + platform::idForLog(callbackId) + "]: sin manejador");
        if (action != "quitApp") respondJSON(callbackId, bj::object{{"error", "interno"}});
        return;
    }
    if (auto relative = relativePagePath(action, message)) {
        // Refused before the handler sees it, so nothing is done or kept with it.
        diag_->log("✗ " + action + " [" + platform::idForLog(callbackId) + "]: ruta relativa " +
                   platform::firstGraphemes(json::sanitizeUtf8(*relative), 160));
        respondJSON(callbackId, bj::object{{"error", platform::orvNL(platform::kFullPathRule)}});
        return;
    }
    Request request(*this, action, callbackId, message, pageLoad_.load());
    try {
        handler(request);
    } catch (const std::exception& e) {
        // Nothing raises across the bridge: a handler bug still answers.
        diag_->log("✗ " + action + " [" + platform::idForLog(callbackId) + "]: " + e.what());
        respondJSON(callbackId, bj::object{{"error", "interno"}});
    }
}

// --- replies and page calls --------------------------------------------------

void AppBridge::logReply(const std::string& callbackId, std::string_view json) {
    if (!diag_->activo()) return;
    diag_->log("← [" + platform::idForLog(callbackId) + "] " + std::to_string(json.size()) + " bytes: " +
               platform::firstGraphemes(json, 160));
}

void AppBridge::respond(const std::string& callbackId, std::string json, std::optional<std::uint64_t> pageLoad) {
    // Script evaluation silently drops text that is not UTF-8, which would
    // leave the page waiting forever.
    if (!json::isValidUtf8(json)) json = json::sanitizeUtf8(json);
    logReply(callbackId, json);
    const std::uint64_t load = pageLoad.value_or(pageLoad_.load());
    if (mainqueue::isMainThread()) {
        deliverOnMain(callbackId, json, load);
        return;
    }
    mainqueue::post(platform::whileAlive(weak(), [callbackId, json = std::move(json), load](AppBridge& b) {
        b.deliverOnMain(callbackId, json, load);
    }));
}

void AppBridge::respondJSON(const std::string& callbackId, const bj::object& reply,
                            std::optional<std::uint64_t> pageLoad) {
    std::optional<std::string> text = json::write(reply);
    std::string json = text ? std::move(*text) : std::string(kEncodeError);
    logReply(callbackId, json);
    const std::uint64_t load = pageLoad.value_or(pageLoad_.load());
    // Always a later turn, even on the main thread: a large reply is
    // serialised by the caller, and ordering is the same from every thread.
    mainqueue::post(platform::whileAlive(weak(), [callbackId, json = std::move(json), load](AppBridge& b) {
        b.deliverOnMain(callbackId, json, load);
    }));
}

void AppBridge::deliverOnMain(const std::string& callbackId, const std::string& json, std::uint64_t load) {
    PendingNote note;
    {
        std::lock_guard lk(pendingMu_);
        auto it = pending_.find({load, callbackId});
        if (it != pending_.end()) {
            --pendingTotal_;
            note = it->second.note;
            if (--it->second.count == 0) pending_.erase(it);
        }
    }
    if (load != pageLoad_.load() || pageGone_) {
        // The page that asked is gone; the page now shown may hold a request
        // under the same id, which this answer must not settle.
        diag_->log(std::string(pageGone_ && load == pageLoad_.load() ? "✗ respuesta para la página caída ["
                                                                      : "✗ respuesta para una carga anterior de la página [") +
                   platform::idForLog(callbackId) + "]" + (note.action.empty() ? std::string() : " " + note.action) + ": descartada");
        earlier_.answered(note, /*stale=*/true, json);
        tellEarlier();
        return;
    }
    earlier_.answered(note, /*stale=*/false, json);
    if (sink_) sink_->deliverReply(callbackId, json);  // no page yet: dropped
}

void AppBridge::pageGone() {
    if (!pageGone_) diag_->log("la página ha caído: sus respuestas se guardan para la próxima carga");
    pageGone_ = true;
    readyLoad_.reset();
}

void AppBridge::pageReady() {
    if (pageGone_) return;  // a message that was on its way from the dead page
    readyLoad_ = pageLoad_.load();
    tellEarlier();
}

void AppBridge::tellEarlier() {
    const std::uint64_t load = pageLoad_.load();
    if (pageGone_ || readyLoad_ != load || !sink_) return;
    bj::array news = earlier_.take(load);
    if (news.empty()) return;
    // The call also ends when the page dies under it: what it told then is
    // told again to the next page, at once if that page already listens.
    callPageThen("_orvEarlierLoad", bj::array{news}, [weak = weak(), news, load](bool delivered) {
        auto b = weak.lock();
        if (!b || (delivered && !b->pageGone_ && b->pageLoad_.load() == load)) return;
        b->earlier_.putBack(news);
        if (b->pageLoad_.load() != load) b->tellEarlier();
    });
}

void AppBridge::callPage(const std::string& function, const bj::array& args) {
    if (!isPageFunctionName(function)) {
        diag_->log("✗ callPage: nombre no válido");
        return;
    }
    std::optional<std::string> argsJson = json::write(args);
    if (!argsJson) {
        diag_->log("✗ callPage " + function + ": encode");
        return;
    }
    auto deliver = [function, argsJson = std::move(*argsJson)](AppBridge& b) {
        if (b.sink_ && !b.pageGone_) b.sink_->callPage(function, argsJson);
    };
    if (mainqueue::isMainThread()) deliver(*this);
    else mainqueue::post(platform::whileAlive(weak(), std::move(deliver)));
}

void AppBridge::callPageThen(const std::string& function, const bj::array& args, std::function<void(bool)> done) {
    auto finish = [done](bool delivered) {
        if (done) done(delivered);
    };
    std::optional<std::string> argsJson = isPageFunctionName(function) ? json::write(args) : std::nullopt;
    if (!argsJson) {
        diag_->log("✗ callPage " + function + ": no enviado");
        if (mainqueue::isMainThread()) finish(false);
        else mainqueue::post([finish] { finish(false); });
        return;
    }
    auto deliver = [function, argsJson = std::move(*argsJson), finish](AppBridge& b) {
        if (!b.sink_ || b.pageGone_) {
            finish(false);
            return;
        }
        b.sink_->callPageThen(function, argsJson, [finish] { finish(true); });
    };
    if (mainqueue::isMainThread()) {
        deliver(*this);
        return;
    }
    // A bridge gone before the call still lets its sender know.
    mainqueue::post([weak = weak(), deliver = std::move(deliver), finish] {
        if (auto b = weak.lock()) deliver(*b);
        else finish(false);
    });
}

std::size_t AppBridge::pendingAnswers() const {
    std::lock_guard lk(pendingMu_);
    return pendingTotal_;
}

// --- actions ---------------------------------------------------------------

bool AppBridge::handle(std::string_view action, ActionHandler handler) {
    auto index = actionIndex(action);
    if (!index) return false;
    handlers_[*index] = std::move(handler);
    return true;
}

bool AppBridge::hasHandler(std::string_view action) const {
    auto index = actionIndex(action);
    return index && handlers_[*index];
}

// --- lifecycle -------------------------------------------------------------

void AppBridge::addStartupHook(LifecycleHook hook) { startupHooks_.push_back(std::move(hook)); }
void AppBridge::addQuitHook(LifecycleHook hook) { quitHooks_.push_back(std::move(hook)); }
void AppBridge::addPageLoadHook(LifecycleHook hook) { pageLoadHooks_.push_back(std::move(hook)); }
void AppBridge::addLetGoHook(LifecycleHook hook) { letGoHooks_.push_back(std::move(hook)); }

namespace {
void runHook(AppBridge& b, const LifecycleHook& hook, const char* phase) {
    try {
        hook(b);
    } catch (const std::exception& e) {
        b.diag().log(std::string("✗ ") + phase + ": " + e.what());
    }
}
}  // namespace

void AppBridge::runStartup() {
    if (startedUp_) return;
    startedUp_ = true;
    for (const auto& h : startupHooks_) runHook(*this, h, "arranque");
}

void AppBridge::pageLoaded() {
    // From here on, answers to requests of the page before are its own.
    pageLoad_.fetch_add(1);
    pageGone_ = false;
    for (const auto& h : pageLoadHooks_) runHook(*this, h, "carga de la página");
}

bool AppBridge::runQuit() {
    if (quit_) return true;
    quit_ = true;
    stop_->store(true);
    // Every queue and thread of ours, not the global queue alone: work that
    // a silent share holds is in any of them.
    platform::ourwork::waitIdleUntil(std::chrono::steady_clock::now() + kQuitGrace);
    for (auto it = quitHooks_.rbegin(); it != quitHooks_.rend(); ++it) runHook(*this, *it, "salida");
    // Only once the catalog is safely written: the desktop's camera monitor,
    // if a camera session paused it, goes back to work.
    platform::camera::PtpDaemon::shared().thawPtp();
    // The hooks' own last lines (the log's, a save's) end at once.
    platform::ourwork::waitIdleUntil(std::chrono::steady_clock::now() + kQuitSettle);
    const auto left = platform::ourwork::busy();
    // A thread a share holds keeps the process's files open (its locks
    // with them) until the share answers, exit or not: they are let go here.
    for (const auto& h : letGoHooks_) runHook(*this, h, "salida");
    if (left.empty()) return true;
    std::string names;
    for (const auto& n : left) names += (names.empty() ? "" : ", ") + n;
    diag_->log("salida: siguen en curso (" + names + "); no se esperan");
    return false;
}

void AppBridge::addQuitWait(QuitWait wait) { quitWaits_.push_back(std::move(wait)); }

namespace {
constexpr std::chrono::milliseconds kQuitWaitPoll{100};
}  // namespace

struct QuitPoll {
    std::weak_ptr<AppBridge> weak;
    std::function<void()> proceed;
    std::chrono::steady_clock::time_point end;
    std::vector<bool> announced;
};

void AppBridge::quitWaitStep(std::shared_ptr<QuitPoll> poll) {
    auto b = poll->weak.lock();
    int owed = 0;
    std::vector<int> left(poll->announced.size(), 0);
    if (b)
        for (std::size_t i = 0; i < b->quitWaits_.size(); ++i) {
            const auto& w = b->quitWaits_[i];
            const int n = w.owed ? w.owed(*b) : 0;
            if (n > 0 && !poll->announced[i] && w.announce) poll->announced[i] = w.announce(*b, n);
            left[i] = n;
            owed += n;
        }
    if (owed == 0 || std::chrono::steady_clock::now() >= poll->end) {
        if (b && owed > 0) {
            // Each wait names what it owes: the camera's pictures are not
            // the watched folder's files.
            std::string words;
            for (std::size_t i = 0; i < b->quitWaits_.size(); ++i) {
                if (left[i] <= 0) continue;
                const auto& w = b->quitWaits_[i];
                const std::string part = w.owedWords ? w.owedWords(*b, left[i])
                                                     : std::to_string(left[i]) + (left[i] == 1 ? " foto" : " fotos");
                words += (words.empty() ? "" : " y ") + part;
            }
            b->diag().log("salida: quedan " + words + " por guardar; no se esperan más");
            for (std::size_t i = 0; i < b->quitWaits_.size(); ++i)
                if (left[i] && b->quitWaits_[i].unfinished) runHook(*b, b->quitWaits_[i].unfinished, "salida");
        }
        if (poll->proceed) poll->proceed();
        return;
    }
    mainqueue::postAfter(kQuitWaitPoll, [poll] { quitWaitStep(poll); });
}

void AppBridge::whenQuitMayProceed(std::function<void()> proceed) {
    if (quitWaitBegun_ || quitWaits_.empty()) {
        proceed();
        return;
    }
    quitWaitBegun_ = true;
    for (const auto& w : quitWaits_)
        if (w.begin) runHook(*this, [&w](AppBridge& b) { w.begin(b); }, "salida");
    quitWaitStep(std::make_shared<QuitPoll>(QuitPoll{weak(), std::move(proceed),
                                                      std::chrono::steady_clock::now() + kQuitWaitLimit,
                                                      std::vector<bool>(quitWaits_.size(), false)}));
}

const std::string& AppBridge::appVersion() { return platform::appVersion(); }
bool AppBridge::versionEsMayor(std::string_view a, std::string_view b) { return platform::versionEsMayor(a, b); }

}  // namespace orv::bridge
