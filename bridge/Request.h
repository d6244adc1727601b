#pragma once
// One page action as a handler sees it: the callback id, the message (which
// also holds every parameter), typed readers that follow the page's reading
// conventions, and a Responder that answers later from any thread.
#include <boost/json.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/jobfate.h"
#include "platform/jsonread.h"
#include "platform/sanitize.h"

namespace orv::bridge {

class AppBridge;

// Answers one callback id, from any thread, while the bridge exists; when the
// bridge is gone it answers nothing. Copyable; holds the bridge weakly.
class Responder {
public:
    Responder() = default;
    // `pageLoad`: the load of the page that asked (AppBridge::pageLoad());
    // a reply made after the page was loaded again is not delivered.
    // `changesCatalog`: the action changes what the catalog keeps, so its
    // reply carries the bridge's unsaved note while one is set.
    Responder(std::weak_ptr<AppBridge> bridge, std::string callbackId, std::uint64_t pageLoad,
              bool changesCatalog = false)
        : bridge_(std::move(bridge)), callbackId_(std::move(callbackId)), pageLoad_(pageLoad),
          changesCatalog_(changesCatalog) {}

    const std::string& callbackId() const { return callbackId_; }
    std::uint64_t pageLoad() const { return pageLoad_; }
    std::weak_ptr<AppBridge> bridge() const { return bridge_; }
    bool bridgeAlive() const { return !bridge_.expired(); }

    // Serialises `reply` on the calling thread ({"error":"encode"} when it
    // cannot be written) and delivers it on the main context.
    void reply(const boost::json::object& reply) const;
    // Delivers a reply that is already JSON text (made by the JSON writer).
    void replyText(std::string json) const;

    // The same answer, bound to a job that may be given up: its reply
    // claims the job's result, and is not delivered once the job was given
    // up (the page has had its answer in words).
    Responder boundTo(std::shared_ptr<platform::JobFate> fate) const;

private:
    bool claimed() const { return !fate_ || fate_->claim(); }

    std::weak_ptr<AppBridge> bridge_;
    std::string callbackId_;
    std::uint64_t pageLoad_ = 0;
    bool changesCatalog_ = false;
    std::shared_ptr<platform::JobFate> fate_;
};

class Request {
public:
    Request(AppBridge& bridge, std::string action, std::string callbackId, const boost::json::object& message,
            std::uint64_t pageLoad);

    const std::string& action() const { return action_; }
    const std::string& callbackId() const { return callbackId_; }
    const boost::json::object& params() const { return message_; }
    // The bridge; use it on the main thread. Queued work keeps responder()
    // or bridge().weak() instead.
    AppBridge& bridge() const { return bridge_; }
    Responder responder() const;

    // Answer at once (or later with responder()).
    void reply(const boost::json::object& reply) const { responder().reply(reply); }
    void replyText(std::string json) const { responder().replyText(std::move(json)); }

    // Parameter readers (missing, null or another kind: the default).
    bool has(std::string_view key) const { return json::has(message_, key); }
    std::string str(std::string_view key, std::string_view def = {}) const { return json::readString(message_, key, def); }
    std::optional<std::string> optStr(std::string_view key) const { return json::readOptString(message_, key); }
    double num(std::string_view key, double def) const { return json::readNumber(message_, key, def); }
    std::optional<double> optNum(std::string_view key) const { return json::readOptNumber(message_, key); }
    std::int64_t integer(std::string_view key, std::int64_t def) const { return json::readInteger(message_, key, def); }
    std::int64_t truncated(std::string_view key, std::int64_t def) const { return json::readTruncated(message_, key, def); }
    bool boolean(std::string_view key, bool def) const { return json::readBool(message_, key, def); }
    std::optional<bool> optBool(std::string_view key) const { return json::readOptBool(message_, key); }
    bool flag(std::string_view key, bool def) const { return json::readFlag(message_, key, def); }
    bool switchOn(std::string_view key, bool def) const { return json::readSwitch(message_, key, def); }
    std::optional<bool> optSwitch(std::string_view key) const { return json::readOptSwitch(message_, key); }
    std::vector<std::string> strings(std::string_view key) const { return json::readStrings(message_, key); }
    std::optional<std::vector<double>> numbers(std::string_view key) const { return json::readNumbers(message_, key); }
    std::map<std::string, double> numberMap(std::string_view key) const { return json::readNumberMap(message_, key); }
    boost::json::object objectOfObjects(std::string_view key) const { return json::readObjectOfObjects(message_, key); }
    const boost::json::object* object(std::string_view key) const { return json::readObject(message_, key); }
    std::optional<platform::Crop> crop() const { return platform::parseCrop(message_); }
    int rotate90() const { return platform::parseRotate90(message_); }

private:
    AppBridge& bridge_;
    std::string action_;
    std::string callbackId_;
    const boost::json::object& message_;
    std::uint64_t pageLoad_;
};

}  // namespace orv::bridge
