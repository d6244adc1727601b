#pragma once
// A page that records what reaches it, with the thread each call came on.
#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge/AppBridge.h"
#include "bridge/PageSink.h"
#include "platform/diag.h"
#include "platform/queues.h"
#include "tests/support/TempHome.h"

namespace orv::test {

class RecordingSink : public bridge::PageSink {
public:
    struct Reply { std::string callbackId, json; bool onMain; };
    struct Call { std::string function, argsJson; bool onMain; };

    void deliverReply(const std::string& callbackId, const std::string& replyJson) override {
        std::lock_guard lk(mu);
        replies.push_back({callbackId, replyJson, platform::mainqueue::isMainThread()});
    }
    void callPage(const std::string& function, const std::string& argsJson) override {
        std::lock_guard lk(mu);
        calls.push_back({function, argsJson, platform::mainqueue::isMainThread()});
    }
    std::vector<Reply> repliesFor(const std::string& id) {
        std::lock_guard lk(mu);
        std::vector<Reply> out;
        for (auto& r : replies)
            if (r.callbackId == id) out.push_back(r);
        return out;
    }

    std::mutex mu;
    std::vector<Reply> replies;
    std::vector<Call> calls;
};

// A bridge on a recording page and a stub host, with the diagnostic log on
// and written to a file of a temporary home.
struct BridgeFixture {
    TempHome home;
    std::filesystem::path logPath = home.dir("logs") / "diag.log";
    platform::Diag diag{true, logPath};
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<bridge::StubHost> host = std::make_shared<bridge::StubHost>();
    std::shared_ptr<bridge::AppBridge> bridge = bridge::AppBridge::create(sink, {.host = host, .diag = &diag});

    // Sends one message and runs the main context until nothing is ready
    // and no answer is outstanding (some actions answer from a worker).
    void send(const std::string& text) {
        bridge->receiveText(text);
        platform::mainqueue::runPending();
        platform::mainqueue::runUntil([&] { return bridge->pendingAnswers() == 0; });
    }
    // Sends `msg` under a fresh callback id and runs the main context until
    // its one answer (a JSON text) arrives; "" when none came in two minutes.
    std::string replyTo(boost::json::object msg) {
        const std::string id = "r" + std::to_string(++lastCallback_);
        msg["callbackId"] = id;
        send(boost::json::serialize(msg));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        platform::mainqueue::runUntil(
            [&] { return !sink->repliesFor(id).empty() || std::chrono::steady_clock::now() > deadline; });
        const auto replies = sink->repliesFor(id);
        return replies.size() == 1 && replies.front().onMain ? replies.front().json : std::string();
    }
    std::string log() {
        diag.flush();
        std::ifstream in(logPath);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

private:
    int lastCallback_ = 0;
};

}  // namespace orv::test
