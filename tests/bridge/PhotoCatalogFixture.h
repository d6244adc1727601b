#pragma once
// A bridge whose catalog starts from records the test writes, with helpers
// to send one action and read the catalog back.
#include <boost/json.hpp>
#include <filesystem>
#include <ostream>
#include <memory>
#include <string>

#include "bridge/AppBridge.h"
#include "library/Catalog.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "platform/queues.h"
#include "tests/bridge/RecordingSink.h"
#include "tests/support/TempHome.h"

namespace boost::json {
// Readable failures: JSON prints as its text.
inline void PrintTo(const object& o, std::ostream* os) { *os << serialize(o); }
inline void PrintTo(const array& a, std::ostream* os) { *os << serialize(a); }
inline void PrintTo(const value& v, std::ostream* os) { *os << serialize(v); }
}  // namespace boost::json

namespace orv::test {

struct PhotoCatalogFixture {
    TempHome home;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<bridge::StubHost> host = std::make_shared<bridge::StubHost>();
    std::shared_ptr<bridge::AppBridge> bridge;
    int next = 0;

    // Starts at once with `records`, or later (start) when the test first
    // makes files inside the fixture's home.
    explicit PhotoCatalogFixture(const boost::json::array& records) { start(records); }
    PhotoCatalogFixture() = default;
    ~PhotoCatalogFixture() {
        if (bridge) bridge->runQuit();
    }
    void start(const boost::json::array& records = {}, platform::DelayClock* clock = nullptr) {
        writeBytesTo(dataDir() / "catalog.json", *json::write(boost::json::object{{"photos", records}}));
        bridge = bridge::AppBridge::create(sink, {.host = host, .clock = clock});
        bridge->runStartup();
    }

    static std::filesystem::path dataDir() { return platform::dataDir(); }
    library::Catalog& catalog() { return *bridge->service<library::Catalog>(); }

    // Sends one action and waits for its answer.
    boost::json::object send(const std::string& action, boost::json::object params = {}) {
        return answerTo(sendAs("c", action, std::move(params)));
    }
    // Sends one action without waiting for its answer (meanwhile the page
    // sends others); answerTo(the id it answers) waits for it.
    std::string sendLater(const std::string& action, boost::json::object params = {}) {
        return sendAs("later", action, std::move(params));
    }
    boost::json::object answerTo(const std::string& id) {
        platform::mainqueue::runUntil([&] { return !sink->repliesFor(id).empty(); });
        return json::parse(sink->repliesFor(id).front().json)->as_object();
    }
    boost::json::array ids() {
        boost::json::array out;
        for (const auto& r : catalog().store().snapshot()) out.push_back(r->at("id"));
        return out;
    }
    library::SharedRecord record(std::string_view id) { return catalog().store().find(id); }

    // Sends one action under a callback id of its own, starting with `prefix`.
    std::string sendAs(const char* prefix, const std::string& action, boost::json::object params) {
        const std::string id = prefix + std::to_string(++next);
        params["action"] = action;
        params["callbackId"] = id;
        bridge->receiveText(*json::write(params));
        return id;
    }

    static void writeBytesTo(const std::filesystem::path& p, const std::string& bytes) {
        std::filesystem::create_directories(p.parent_path());
        FILE* f = std::fopen(p.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
};

}  // namespace orv::test
