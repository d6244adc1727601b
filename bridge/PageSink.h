#pragma once
// What the bridge needs of the page: deliver a reply to a callback id, or
// call a named global page function with JSON arguments. The real sink wraps
// the web view (app/); tests and orv-dispatch record what would reach the page.
// Calls always arrive on the main context.
#include <functional>
#include <string>

namespace orv::bridge {

class PageSink {
public:
    virtual ~PageSink() = default;
    // `replyJson` is the serialised reply object, valid UTF-8.
    virtual void deliverReply(const std::string& callbackId, const std::string& replyJson) = 0;
    // Calls window[function](...args) if the page defines it; `argsJson` is a
    // serialised JSON array of the arguments.
    virtual void callPage(const std::string& function, const std::string& argsJson) = 0;
    // The same, and `done` runs on the main context once the page has
    // finished the call, whatever its outcome (for senders that keep one call
    // in flight). The default calls `done` as soon as the call is handed
    // over, which is when a recording page has it.
    virtual void callPageThen(const std::string& function, const std::string& argsJson, std::function<void()> done) {
        callPage(function, argsJson);
        if (done) done();
    }
};

}  // namespace orv::bridge
