// Every action of the dispatcher can be reached: a script of the page names
// it as a string (the page sends it), or the host's own injected scripts do
// (an action only the host sends). An action nobody sends is work no user
// can reach.
#include "bridge/ActionNames.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "tests/support/TreePaths.h"

namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The text of every script under `dir`.
std::vector<std::pair<std::string, std::string>> scripts(const fs::path& dir) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file() && e.path().extension() == ".js") out.emplace_back(e.path().string(), readAll(e.path()));
    return out;
}

// The name as a string literal of the script, in either quote.
bool names(const std::string& text, std::string_view action) {
    for (const char q : {'\'', '"'}) {
        const std::string lit = std::string(1, q) + std::string(action) + q;
        if (text.find(lit) != std::string::npos) return true;
    }
    return false;
}

TEST(PageSenders, EveryActionHasASenderInThePageOrTheHost) {
    const auto page = scripts(orv::test::inSourceTree("web"));
    ASSERT_FALSE(page.empty()) << orv::test::inSourceTree("web");
    const std::string host = readAll(orv::test::inSourceTree("app/PageScripts.cpp"));
    ASSERT_FALSE(host.empty()) << orv::test::inSourceTree("app/PageScripts.cpp");
    std::vector<std::string> unsent;
    for (const auto name : orv::bridge::actionNames()) {
        bool sent = names(host, name);
        for (const auto& [file, text] : page) sent = sent || names(text, name);
        if (!sent) unsent.emplace_back(name);
    }
    std::string list;
    for (const auto& n : unsent) list += n + " ";
    EXPECT_TRUE(unsent.empty()) << "actions no script sends: " << list;
}

// The check itself tells a sender from a near name: a longer name, or the
// name inside a longer word, is no sender.
TEST(PageSenders, ANearNameIsNoSender) {
    struct Case { const char* text; bool sent; };
    const Case cases[] = {
        {"ctx.action('deletePhoto', { photoId })", true},
        {"action(\"deletePhoto\", {})", true},
        {"ctx.action('deletePhotos', { photoIds })", false},
        {"// deletePhoto is sent elsewhere", false},
        {"const name = 'xdeletePhoto';", false},
    };
    for (const auto& c : cases) EXPECT_EQ(names(c.text, "deletePhoto"), c.sent) << c.text;
}

}  // namespace
