#pragma once
// What a Tethering tells the page, recorded for a test to read.
#include <boost/json.hpp>

#include <mutex>
#include <string>
#include <vector>

#include "engine/ImageProcessor.h"
#include "platform/json.h"
#include "tether/Tethering.h"

namespace orv::test {

// The page calls, in the order they reach the page.
struct PageCalls {
    std::mutex mu;
    std::vector<std::string> calls;

    tether::TetheringHooks hooks(engine::ImageProcessor& engine) {
        tether::TetheringHooks h;
        h.engine = &engine;
        h.callPage = [this](const std::string& fn, const boost::json::array& args) {
            std::lock_guard lk(mu);
            calls.push_back(fn + *json::write(args));
        };
        h.diagLog = [](const std::string&) {};
        h.systemLog = [](const std::string&) {};
        return h;
    }
    // The calls of one page function, by their arguments.
    std::vector<std::string> named(const std::string& fn) {
        std::lock_guard lk(mu);
        std::vector<std::string> out;
        for (const auto& c : calls)
            if (c.starts_with(fn + "[")) out.push_back(c.substr(fn.size()));
        return out;
    }
    // Which of these page functions were called, in order.
    std::vector<std::string> order(const std::vector<std::string>& fns) {
        std::lock_guard lk(mu);
        std::vector<std::string> out;
        for (const auto& c : calls)
            for (const auto& fn : fns)
                if (c.starts_with(fn + "[")) out.push_back(fn);
        return out;
    }
};

}  // namespace orv::test
