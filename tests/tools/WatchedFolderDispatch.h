#pragma once
// orv-dispatch watching a folder, as the tether panel drives it: replies
// awaited with the page calls met on the way, the catalog as the page lists
// it and as it lies on disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#include "platform/files.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "platform/prefs.h"
#include "tests/tools/DispatchProcess.h"

namespace orv::test::watched {

namespace bj = boost::json;
using namespace std::chrono_literals;

// Waits for the reply to `id`, keeping the page calls met on the way.
inline std::optional<bj::value> reply(Dispatch& d, const std::string& id, std::vector<bj::object>& calls) {
    while (auto line = d.nextLine(60s)) {
        if (line->contains("call")) calls.push_back(*line);
        else if (line->at("callbackId").as_string() == id) return line->at("reply");
    }
    return std::nullopt;
}

// Collects page calls for `span`.
inline void collect(Dispatch& d, std::chrono::milliseconds span, std::vector<bj::object>& calls) {
    const auto end = std::chrono::steady_clock::now() + span;
    for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now())
        if (auto line = d.nextLine(std::chrono::duration_cast<std::chrono::milliseconds>(end - now)))
            if (line->contains("call")) calls.push_back(*line);
}

// The first argument of every page call named `fn`.
inline std::vector<bj::value> callsNamed(const std::vector<bj::object>& calls, const std::string& fn) {
    std::vector<bj::value> out;
    for (const auto& c : calls)
        if (c.at("call").as_string() == fn) out.push_back(c.at("args").as_array().at(0));
    return out;
}

// orv-dispatch without panel answers, its thumbnails already current (the
// one-time regeneration of a first start would otherwise remake them).
inline void quietStart() {
    platform::Prefs::shared().set("orvThumbEngineV", 5);
    ::unsetenv("ORV_TEST_PANEL_ANSWER");
}

// Starts the watch on `folder` with the generic stock.
inline void watch(Dispatch& d, const std::filesystem::path& folder, std::vector<bj::object>& calls) {
    d.send(dispatchMessage("s", "tetherStart", {{"folder", folder.string()}, {"filmStock", "generic"}}));
    ASSERT_EQ(reply(d, "s", calls), bj::value(bj::object{{"started", true}}));
}

// The records of the catalog as the page lists them.
inline std::vector<bj::object> listing(Dispatch& d, std::vector<bj::object>& calls) {
    d.send(dispatchMessage("c", "getCatalog"));
    std::vector<bj::object> out;
    if (const auto r = reply(d, "c", calls))
        for (const auto& v : r->at("photos").as_array()) out.push_back(v.as_object());
    return out;
}

// The records of catalog.json as it lies on disk.
inline std::vector<bj::object> catalogOnDisk() {
    std::vector<bj::object> out;
    const auto doc = json::parse(platform::readFile(platform::dataDir() / "catalog.json").value_or(""));
    if (!doc || !doc->is_object()) return out;
    if (const bj::value* photos = doc->as_object().if_contains("photos"); photos && photos->is_array())
        for (const auto& v : photos->as_array())
            if (v.is_object()) out.push_back(v.as_object());
    return out;
}

inline std::string text(const bj::object& o, const char* key) {
    const bj::value* v = o.if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

// A writer that sets the file's length first and fills it in after, as a
// copy over a network share or a scanning program that sets its space aside
// does: the length at once, the first half, then after `pause` the rest, the
// file held open throughout. A file already there is saved over in place,
// keeping its name and inode.
inline void writeLengthFirst(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes,
                             std::chrono::milliseconds pause) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(bytes.size())), 0);
    const std::size_t half = bytes.size() / 2;
    ASSERT_EQ(::pwrite(fd, bytes.data(), half, 0), ssize_t(half));
    std::this_thread::sleep_for(pause);
    ASSERT_EQ(::pwrite(fd, bytes.data() + half, bytes.size() - half, off_t(half)), ssize_t(bytes.size() - half));
    ::close(fd);
}

}  // namespace orv::test::watched
