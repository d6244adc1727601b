#pragma once
// Runs tools/orv-dispatch as a reviewer does: one JSON message per line in,
// every reply and page call out, with the data folders of the environment.
#include <boost/json.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/json.h"
#include "tests/support/TreePaths.h"

namespace orv::test {

struct DispatchResult {
    std::map<std::string, boost::json::value> replies;  // by callback id
    std::string output;
};

// The replies (by callback id) and every line orv-dispatch printed to `out`.
inline DispatchResult readDispatchOutput(const std::filesystem::path& out) {
    DispatchResult result;
    std::ifstream f(out);
    std::string line;
    while (std::getline(f, line)) {
        result.output += line + "\n";
        auto v = json::parse(line);
        if (v && v->is_object() && v->as_object().contains("callbackId"))
            result.replies[std::string(v->at("callbackId").as_string())] = v->at("reply");
    }
    return result;
}

// `panelAnswer`: the folder every panel answers with; empty: dismissed.
inline DispatchResult runDispatch(const std::vector<boost::json::object>& messages, const std::filesystem::path& work,
                                  const std::string& panelAnswer = {}) {
    const auto in = work / "dispatch-in.jsonl", out = work / "dispatch-out.jsonl";
    {
        std::ofstream f(in);
        for (const auto& m : messages) f << *json::write(m) << "\n";
    }
    std::string command;
    if (!panelAnswer.empty()) command = "ORV_TEST_PANEL_ANSWER='" + panelAnswer + "' ";
    else command = "env -u ORV_TEST_PANEL_ANSWER ";
    command += std::string("'") + orv::test::inBuildTree(ORV_DISPATCH_PATH) + "' < '" + in.string() + "' > '" + out.string() + "'";
    if (std::system(command.c_str()) != 0) return {};
    return readDispatchOutput(out);
}

inline boost::json::object msg(const std::string& id, const std::string& action, boost::json::object params = {}) {
    params["callbackId"] = id;
    params["action"] = action;
    return params;
}

}  // namespace orv::test
