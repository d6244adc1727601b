// The programs the host starts for the page (the mail program of openMailto,
// the browser a page link goes to) start with the user's own environment:
// the painting settings the host chose for its web view stay with the web
// view's processes, and a value the user set reaches everyone unchanged.
#include <map>

#include "app/HostRules.h"
#include "tests/gui/PageRun.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kProcessor = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
constexpr const char* kCompositing = "WEBKIT_DISABLE_COMPOSITING_MODE";

// NAME=value entries separated by `sep`.
std::map<std::string, std::string> entries(const std::string& text, char sep) {
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line, sep);)
        if (auto eq = line.find('='); eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    return out;
}

// What a painting variable holds in an environment: its value, or "-" when unset.
std::string valueIn(const std::map<std::string, std::string>& env, const char* name) {
    auto it = env.find(name);
    return it == env.end() ? "-" : it->second;
}

class LaunchedPrograms : public PageRun {
protected:
    void SetUp() override {
        PageRun::SetUp();
        ::unsetenv(kProcessor);
        ::unsetenv(kCompositing);
        // The default mail program and browser write down the environment
        // they were started with.
        writeFile(work_ / "record-uri.sh",
                  "#!/bin/sh\nenv > '" + (work_ / "env.").string() + "'$$\necho \"$1\" >> '" + opened_.string() +
                      "'\n",
                  fs::perms::owner_all);
    }
    void TearDown() override {
        ::unsetenv(kProcessor);
        ::unsetenv(kCompositing);
        PageRun::TearDown();
    }

    struct Seen {
        std::map<std::string, std::string> web;                  // the web view's process
        std::vector<std::map<std::string, std::string>> started;  // the programs started
    };

    // Runs the page, has it write a mail and follow a web link, and reads
    // the environments of its web process and of the two programs started.
    void run(Seen& seen) {
        const fs::path go = work_ / "go.png";
        std::string driver = R"JS(
  await page.panelsReady;
  await orvAction('openMailto', { to: 'a@example.invalid', subject: 'hola', body: 'cuerpo' });
  const link = document.createElement('a');
  link.href = 'https://example.org/orv-entorno';
  link.textContent = 'web';
  document.body.appendChild(link);
  link.click();
  await result('asked=yes');
  await fileAppears('@GO@');
)JS";
        replaceAll(driver, "@GO@", go.string());
        const pid_t app = startPage(driver);
        ASSERT_GT(app, 0);
        ASSERT_TRUE(waitForResult("asked", 180s)) << log();
        const auto web = descendants(app, "WebKitWebProces");
        ASSERT_FALSE(web.empty());
        seen.web = entries(readFile("/proc/" + std::to_string(web.front()) + "/environ"), '\0');

        // Both programs have written their environment: each records its
        // address once `env` has ended (bounded wait).
        const auto end = std::chrono::steady_clock::now() + 60s;
        auto bothRecorded = [&] {
            const std::string opened = readFile(opened_);
            return opened.find("mailto:") != std::string::npos && opened.find("orv-entorno") != std::string::npos;
        };
        while (!bothRecorded() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(100ms);
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(work_))
            if (e.path().filename().string().rfind("env.", 0) == 0) files.push_back(e.path());
        for (const auto& f : files) seen.started.push_back(entries(readFile(f), '\n'));
        answer(go);
        EXPECT_EQ(finish(app), 0) << log();
        EXPECT_EQ(seen.started.size(), 2u) << readFile(opened_);
        EXPECT_NE(readFile(opened_).find("mailto:a@example.invalid"), std::string::npos) << readFile(opened_);
    }
};

TEST_F(LaunchedPrograms, ThePagePaintingSettingsStayWithTheWebView) {
    // Without a GPU the host paints the page on the processor; with one it
    // sets nothing, and nothing can leak.
    const std::string hostValue = orv::app::paintsOnProcessor(nullptr, nullptr, "/dev/dri") ? "1" : "-";
    Seen seen;
    run(seen);
    EXPECT_EQ(valueIn(seen.web, kProcessor), hostValue);
    EXPECT_EQ(valueIn(seen.web, kCompositing), hostValue);
    for (const auto& env : seen.started) {
        EXPECT_EQ(valueIn(env, kProcessor), "-");
        EXPECT_EQ(valueIn(env, kCompositing), "-");
        EXPECT_EQ(valueIn(env, "HOME"), std::getenv("HOME"));  // the rest of the environment is the user's
    }
}

TEST_F(LaunchedPrograms, TheUsersOwnPaintingValueWins) {
    // The user chose processor painting: the host adds nothing of its own,
    // and every process keeps the user's value.
    ::setenv(kProcessor, "1", 1);
    Seen seen;
    run(seen);
    EXPECT_EQ(valueIn(seen.web, kProcessor), "1");
    EXPECT_EQ(valueIn(seen.web, kCompositing), "-");
    for (const auto& env : seen.started) {
        EXPECT_EQ(valueIn(env, kProcessor), "1");
        EXPECT_EQ(valueIn(env, kCompositing), "-");
    }
}

}  // namespace
