#pragma once
// AppBridge: the one object between the page and the program. It takes every
// page message (receive), dispatches it by action name to the handler that an
// action group registered, and is the only way back into the page: replies
// (respond / respondJSON) and page events (callPage), from any thread,
// delivered on the main context through the PageSink. Subsystems keep their
// shared state on it as services and plug into start-up and quit with hooks.
//
// Always owned by a std::shared_ptr (use create): queued work holds it
// weakly, and a task that finds it gone answers nothing.
#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "bridge/ActionNames.h"
#include "bridge/EarlierLoads.h"
#include "bridge/HostServices.h"
#include "bridge/PageSink.h"
#include "bridge/Request.h"

namespace orv::platform { class Diag; class DelayClock; }

namespace orv::bridge {

using ActionHandler = std::function<void(Request&)>;
using LifecycleHook = std::function<void(AppBridge&)>;
struct QuitPoll;  // a quit's wait under way

struct BridgeOptions {
    std::shared_ptr<HostServices> host;   // StubHost when null
    platform::Diag* diag = nullptr;        // Diag::shared() when null
    bool installGroups = true;             // register the action groups (false: bare table, tests)
    // Times the work start-up sets for later (the vision re-index); the real
    // clock when null. Tests hand a virtual one to reach that moment in order.
    platform::DelayClock* clock = nullptr;
};

class AppBridge : public std::enable_shared_from_this<AppBridge> {
public:
    static std::shared_ptr<AppBridge> create(std::shared_ptr<PageSink> sink, BridgeOptions options = {});
    AppBridge(std::shared_ptr<PageSink> sink, BridgeOptions options);  // use create()
    ~AppBridge();
    AppBridge(const AppBridge&) = delete;
    AppBridge& operator=(const AppBridge&) = delete;

    std::weak_ptr<AppBridge> weak() { return weak_from_this(); }

    // --- the page -------------------------------------------------------
    // The sink may be set later than creation (the web view comes later);
    // replies before that are dropped. Main thread.
    void setPageSink(std::shared_ptr<PageSink> sink);

    // Intake of one page message (main thread; from another thread it is
    // moved to the main context). Not an object, or no string action or
    // callbackId: ignored without reply or log line.
    void receive(const boost::json::value& message);
    // The same for a message still in JSON text (the web view, orv-dispatch).
    // Text that cannot be read is logged, and answered {"error":"mensaje"}
    // when its callbackId can still be read.
    void receiveText(std::string_view json);
    // A message the web view could not turn into JSON text at all (it holds
    // a cycle, say): `why` is logged, and the message is answered
    // {"error":"mensaje"} when its callbackId could be read alone.
    void receiveUnreadable(const std::optional<std::string>& callbackId, const std::string& why);

    // Reply that is already JSON text. On the main thread the sink gets it
    // before this returns; from another thread on a later main-context turn.
    // `pageLoad`: the load of the page that asked (a Responder's); a reply
    // for an earlier load than the page now shown is dropped and logged, and
    // what it says of an export is kept for the page now shown. Without
    // one, the reply is for the page now shown.
    void respond(const std::string& callbackId, std::string json, std::optional<std::uint64_t> pageLoad = {});
    // Reply object: serialised on the calling thread ({"error":"encode"} when
    // it cannot be), always delivered on a later main-context turn.
    void respondJSON(const std::string& callbackId, const boost::json::object& reply,
                     std::optional<std::uint64_t> pageLoad = {});
    void respond(const std::string& callbackId, const boost::json::object& reply) { respondJSON(callbackId, reply); }

    // Calls the global page function `function` with `args`, on the main
    // context, from any thread. Arguments that cannot be serialised, or a
    // name that is not an identifier, drop the call (logged).
    void callPage(const std::string& function, const boost::json::array& args);
    // The same, and `done` runs on the main context when the page has
    // finished the call (true), or at once when there is no page or the call
    // was dropped (false).
    void callPageThen(const std::string& function, const boost::json::array& args, std::function<void(bool)> done);

    // Callback ids dispatched to an action that answers, not yet answered.
    std::size_t pendingAnswers() const;

    // --- actions --------------------------------------------------------
    // Registers the handler of a listed action (a later registration
    // replaces an earlier one). False for a name outside the list.
    bool handle(std::string_view action, ActionHandler handler);
    bool hasHandler(std::string_view action) const;

    // What the reply of an action that changes the catalog carries beside
    // its own members when the change is kept but not written (the catalog
    // refuses writes); none otherwise. Set once, before the first action;
    // read from any thread.
    void setUnsavedNote(std::function<std::optional<boost::json::object>()> note) { unsavedNote_ = std::move(note); }
    std::optional<boost::json::object> unsavedNote() const {
        return unsavedNote_ ? unsavedNote_() : std::nullopt;
    }

    // --- host, log, services ----------------------------------------------
    HostServices& host() const { return *host_; }
    void setHost(std::shared_ptr<HostServices> host);
    platform::Diag& diag() const { return *diag_; }
    platform::DelayClock& clock() const { return *clock_; }

    // Shared state of a subsystem, one object per type (e.g. the catalog).
    template <class T> void setService(std::shared_ptr<T> service) {
        std::lock_guard lk(servicesMu_);
        services_[std::type_index(typeid(T))] = std::move(service);
    }
    template <class T> std::shared_ptr<T> service() const {
        std::lock_guard lk(servicesMu_);
        auto it = services_.find(std::type_index(typeid(T)));
        return it == services_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

    // --- lifecycle ---------------------------------------------------------
    // Start-up hooks run in registration order (catalog load first, then
    // what needs it); quit hooks in reverse order. Both on the main thread,
    // synchronously. Each hook list runs once.
    void addStartupHook(LifecycleHook hook);
    void addQuitHook(LifecycleHook hook);
    void runStartup();
    // Every load of the page (a reload after the web process died included)
    // runs these hooks on the main thread: state that waits on the old
    // page's answers is let go.
    void addPageLoadHook(LifecycleHook hook);
    void pageLoaded();
    // The load of the page now shown: 0 before the first, one more for each
    // load (a reload after the web process died included). Any thread.
    std::uint64_t pageLoad() const { return pageLoad_.load(); }
    // The web process died: the page now shown is gone from this moment,
    // not only from the next load's commit, which can be seconds away (a
    // slow start of the web process, crashes close together). Until that
    // commit its answers are kept as an earlier load's would be, and no page
    // call is made into it. Main thread.
    void pageGone();
    // The page now shown listens (it has shown its first listing): what its
    // predecessors were still owed is told to it, by _orvEarlierLoad, now
    // and whenever more comes in. Main thread.
    void pageReady();
    // Quitting: raises the stop flag, gives the work of every queue and
    // thread of ours (platform::ourwork) up to kQuitGrace to reach its next
    // photo or file and stop, then runs the quit hooks (the catalog is
    // written whole; each hook is bounded), then resumes the desktop's
    // camera monitor if a session paused it. False when work of ours was
    // still under way (a read that a silent share holds): the caller ends the
    // process without joining any of it, which is safe because every file is
    // replaced atomically and an interrupted import, tagging or regeneration
    // is taken up again at the next start.
    // Its last step, on every road: once what is owed is written, the
    // let-go hooks release every lock the process holds (the catalog's, the
    // write notes'), so a launch at once need not wait for a process that a
    // share keeps alive after it returned or exited.
    bool runQuit();
    void addLetGoHook(LifecycleHook hook);
    // After runQuit answered false: whether the program's own last writes
    // are still held (its data folder on a share that stopped answering),
    // and a way to run `end` once they are done, on the thread that finishes
    // them. The caller then ends without cutting them short: the main thread
    // leaves, and `end` ends the process when the share answers.
    struct OwnWrites {
        std::function<bool()> held;
        std::function<void(std::function<void()> end)> after;
    };
    void setOwnWrites(OwnWrites writes) { ownWrites_ = std::move(writes); }
    bool ownWritesHeld() const { return ownWrites_.held && ownWrites_.held(); }
    void afterOwnWrites(std::function<void()> end) { ownWrites_.after(std::move(end)); }
    static constexpr std::chrono::milliseconds kQuitGrace{1000};
    static constexpr std::chrono::milliseconds kQuitSettle{300};

    // Work that quitting waits for while the page still shows what happens
    // (pictures a camera still owes, captures not yet in the catalog):
    // `begin` starts its end, `owed` counts what is left, `announce` says so
    // on the page once, with that count (it answers whether it said
    // anything: work that names nothing yet is asked again at the next
    // poll), and `unfinished` says what is left when the wait ends at its
    // limit with this work still owed. `owedWords` names what is left, for
    // the diagnostic log ("2 fotos de la carpeta vigilada"); without it the
    // log counts photos.
    struct QuitWait {
        std::function<void(AppBridge&)> begin;
        std::function<int(AppBridge&)> owed;
        std::function<bool(AppBridge&, int owed)> announce;
        std::function<void(AppBridge&)> unfinished;
        std::function<std::string(AppBridge&, int owed)> owedWords;
    };
    void addQuitWait(QuitWait wait);
    // Quitting was asked for (main thread): begins every wait, then calls
    // `proceed` on the main context once nothing is owed or
    // kQuitWaitLimit has passed; at once when nothing is owed. The quit
    // itself (runQuit) comes after.
    void whenQuitMayProceed(std::function<void()> proceed);
    // With the grace and the bounded hooks after it, a quit ends within
    // 15 s of being asked whatever a share does.
    static constexpr std::chrono::milliseconds kQuitWaitLimit{10000};

    // Set once quitting begins. Long jobs keep a copy and look at it between
    // photos or files.
    std::shared_ptr<const std::atomic<bool>> stopFlag() const { return stop_; }

    // The application version and the version comparison.
    static const std::string& appVersion();
    static bool versionEsMayor(std::string_view a, std::string_view b);

private:
    void dispatch(const std::string& action, const std::string& callbackId, const boost::json::object& message);
    void answerUnreadable(const std::optional<std::string>& callbackId, const std::string& what,
                          const std::string& detail);
    // An answer is owed to this id; a kept action's request is noted.
    void countPending(const std::string& callbackId, const std::string& action = {},
                      const boost::json::object* message = nullptr);
    void deliverOnMain(const std::string& callbackId, const std::string& json, std::uint64_t pageLoad);
    void logReply(const std::string& callbackId, std::string_view json);
    void tellEarlier();

    std::shared_ptr<PageSink> sink_;          // main thread only
    std::shared_ptr<HostServices> host_;
    std::function<std::optional<boost::json::object>()> unsavedNote_;
    platform::Diag* diag_;
    platform::DelayClock* clock_;
    std::vector<ActionHandler> handlers_;     // by position in actionNames()

    struct Pending {
        std::size_t count = 0;
        PendingNote note;
    };
    mutable std::mutex pendingMu_;
    std::map<std::pair<std::uint64_t, std::string>, Pending> pending_;  // (page load, callback id)
    std::size_t pendingTotal_ = 0;
    std::atomic<std::uint64_t> pageLoad_{0};
    std::optional<std::uint64_t> readyLoad_;  // the last load that said it listens; main thread
    bool pageGone_ = false;                   // the web process died and no load has committed since; main thread
    EarlierLoads earlier_;          // main thread

    mutable std::mutex servicesMu_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> services_;

    std::vector<LifecycleHook> startupHooks_, quitHooks_, pageLoadHooks_, letGoHooks_;
    OwnWrites ownWrites_;
    static void quitWaitStep(std::shared_ptr<QuitPoll> poll);
    std::vector<QuitWait> quitWaits_;
    bool quitWaitBegun_ = false;
    bool startedUp_ = false, quit_ = false;
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace orv::bridge
