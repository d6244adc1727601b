// orv-dispatch: the bridge without a window. Reads one page message (JSON)
// per line on standard input, runs it against the real subsystems with the
// data folders of the environment, pumps the main context, and prints every
// reply as {"callbackId":…,"reply":…} and every page call as
// {"call":"…","args":[…]}, one JSON line each. Every panel is answered with
// the path in ORV_TEST_PANEL_ANSWER (confirmed) when it is set, else
// dismissed. Runs while its input stays open, so work that outlives an
// answer keeps going and keeps printing its page calls (the watched tether
// folder ingests what arrives until input ends). Exits when input has ended
// and every pending answer has come.
//
// `--live-frames FOLDER [--live-fps N]` stands in for a camera's live view:
// the JPEG files of FOLDER, in name order and round again, reach the live
// view as Base64 frames N times a second (15 by default) while input is open.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "bridge/AppBridge.h"
#include "bridge/LiveFeedService.h"
#include "adjust/frames/FrameFonts.h"
#include "imaging/LibrariesSetUp.h"
#include "platform/camera/PtpDaemon.h"
#include "platform/diag.h"
#include "platform/OwnFolderQuestion.h"
#include "platform/json.h"
#include "platform/lang.h"
#include "platform/paths.h"
#include "platform/queues.h"

namespace bj = boost::json;
using namespace orv;

namespace {

// Each line is built from writer output only: the id and function name are
// written as JSON strings, the reply and arguments are already writer text.
class StdoutSink : public bridge::PageSink {
public:
    void deliverReply(const std::string& callbackId, const std::string& replyJson) override {
        std::string line = "{\"callbackId\":" + *json::write(bj::string(callbackId)) + ",\"reply\":" + replyJson + "}\n";
        emit(line);
    }
    void callPage(const std::string& function, const std::string& argsJson) override {
        std::string line = "{\"call\":" + *json::write(bj::string(function)) + ",\"args\":" + argsJson + "}\n";
        emit(line);
    }

private:
    static void emit(const std::string& line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
};

// Panels as the window host answers them under test: with the path in
// ORV_TEST_PANEL_ANSWER, as if confirmed; without it, dismissed.
class DispatchHost : public bridge::StubHost {
public:
    void presentPanel(const bridge::PanelRequest& request, std::function<void(bridge::PanelResult)> done) override {
        if (const char* answer = std::getenv("ORV_TEST_PANEL_ANSWER"); answer && *answer)
            scriptedPanels.push_back({true, {answer}});
        StubHost::presentPanel(request, std::move(done));
    }
};

struct LiveFeedArgs {
    std::string folder;
    double fps = 15;
};

LiveFeedArgs liveFeedOf(int argc, char** argv) {
    LiveFeedArgs feed;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--live-frames") feed.folder = argv[i + 1];
        else if (flag == "--live-fps") feed.fps = std::atof(argv[i + 1]);
    }
    return feed;
}

// A page message that came while the data folder does not answer: its reply
// says so in words (unanswered, as a job given up on a silent disk is).
// False for quitApp, which ends the wait.
bool answerSilent(const std::string& line, const std::string& words) {
    const auto message = json::parse(line);
    if (!message || !message->is_object()) return true;
    const bj::object& m = message->as_object();
    if (const auto* action = m.if_contains("action"); action && *action == bj::string("quitApp")) return false;
    const auto* id = m.if_contains("callbackId");
    if (!id || !id->is_string()) return true;
    StdoutSink().deliverReply(std::string(id->as_string()),
                              *json::write(bj::object{{"error", words}, {"unanswered", true}}));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    imaging::setUpLibraries();  // before any worker can reach them
    adjust::frames::edgeFont();  // our font joins fontconfig before any thread matches fonts
    // Standard input is read on its own thread so the main context keeps
    // running while a line is awaited; each line is handed over in order.
    // Until the data folder answers there is no bridge: each line is
    // answered with why.
    std::shared_ptr<bridge::AppBridge> bridgeObj;
    std::atomic<bool> inputEnded{false};
    bool quitWhileSilent = false;
    const std::string silent = platform::dataFolderSilentWords();
    std::thread reader([&] {
        std::string line;
        while (std::getline(std::cin, line)) {
            platform::mainqueue::post([&bridgeObj, &silent, &quitWhileSilent, line] {
                if (bridgeObj) bridgeObj->receiveText(line);
                else if (!answerSilent(line, silent)) quitWhileSilent = true;
            });
        }
        platform::mainqueue::post([&inputEnded] { inputEnded = true; });
    });

    // Everything the bridge keeps is in the data folder, which may lie on a
    // share that has stopped answering: said at once, and the start goes on
    // when it answers (or ends when asked to, or when input ends).
    if (const auto question = platform::askDataFolder(); !question->waitWithin(platform::kOwnFolderBound)) {
        std::fprintf(stderr, "orv-dispatch: %s\n", silent.c_str());
        while (!question->answered()) {
            platform::mainqueue::runPending();
            if (inputEnded || quitWhileSilent) {
                std::fflush(stdout);
                std::_Exit(0);  // the question's thread waits in the share
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    platform::camera::resumeMonitorAtLaunch();  // as the application does at launch
    auto host = std::make_shared<DispatchHost>();
    bridgeObj = bridge::AppBridge::create(std::make_shared<StdoutSink>(), {.host = host});
    bridgeObj->runStartup();

    if (const LiveFeedArgs feed = liveFeedOf(argc, argv); !feed.folder.empty())
        bridge::startLiveFeed(*bridgeObj, feed.folder, feed.fps);

    platform::mainqueue::runUntil([&] {
        return (inputEnded && bridgeObj->pendingAnswers() == 0) || host->quitRequested;
    });
    reader.detach();  // a quit may come while input is still open
    // As the application quits: what a camera still owes is waited for first.
    bool mayQuit = false;
    bridgeObj->whenQuitMayProceed([&mayQuit] { mayQuit = true; });
    platform::mainqueue::runUntil([&] { return mayQuit; });
    bridge::stopLiveFeed(*bridgeObj);
    if (!bridgeObj->runQuit()) {
        // A job did not reach its stop point in time: end now instead of
        // joining it (the catalog is written; files are replaced atomically).
        platform::Diag::shared().flush();
        std::fflush(stdout);
        if (bridgeObj->ownWritesHeld()) {
            // The catalog's last write waits in the data folder's share: the
            // process ends once it is done, the main thread now.
            bridgeObj->afterOwnWrites([] { std::_Exit(0); });
            for (;;) ::syscall(SYS_exit, 0);
        }
        std::_Exit(0);
    }
    return 0;
}
