#pragma once
// A page that records what reaches it, with the thread each call came on.
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/PageSink.h"
#include "platform/queues.h"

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

}  // namespace orv::test
