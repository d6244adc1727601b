#pragma once
// Small helpers shared by the catalog tests: files in a data folder, the page
// calls a catalog made, and a catalog wired to record them.
#include "library/Catalog.h"
#include "platform/files.h"
#include "platform/json.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace orv::test {

inline void putFile(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::optional<std::string> fileText(const std::filesystem::path& p) { return platform::readFile(p); }

inline unsigned modeOf(const std::filesystem::path& p) {
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

// The ids of a catalog text, in order; none when it is not a usable catalog.
inline std::optional<std::vector<std::string>> idsOfCatalogText(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto v = json::parse(*text);
    if (!v || !v->is_object() || !v->get_object().contains("photos")) return std::nullopt;
    std::vector<std::string> ids;
    for (const auto& r : v->at("photos").as_array()) ids.emplace_back(r.at("id").as_string());
    return ids;
}

struct PageLog {
    std::mutex m;
    std::vector<std::pair<std::string, std::string>> calls;  // function, args JSON
    library::PageCaller caller() {
        return [this](const std::string& f, const boost::json::array& a) {
            std::lock_guard<std::mutex> g(m);
            calls.emplace_back(f, *json::write(a));
        };
    }
    std::vector<std::pair<std::string, std::string>> take() {
        std::lock_guard<std::mutex> g(m);
        return std::exchange(calls, {});
    }
};

struct LogLines {
    std::mutex m;
    std::vector<std::string> lines;
    library::SystemLog sink() {
        return [this](const std::string& l) {
            std::lock_guard<std::mutex> g(m);
            lines.push_back(l);
        };
    }
    bool has(const std::string& fragment) {
        std::lock_guard<std::mutex> g(m);
        for (const auto& l : lines)
            if (l.find(fragment) != std::string::npos) return true;
        return false;
    }
};

}  // namespace orv::test
