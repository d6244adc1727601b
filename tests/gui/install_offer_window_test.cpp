// The installation offer as a launch from a removable disk meets it: the real
// program, copied as a bundle into a temporary folder under /mnt, answers the
// offer through ORV_TEST_ALERT_ANSWER. "Copy" installs it into the home with
// its menu entry and icon and quits; "Quit" leaves everything as it was.
#include "tests/gui/AppRun.h"

#include <cstdlib>
#include "tests/support/TreePaths.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class InstallOfferRun : public AppRun {
protected:
    void SetUp() override {
        AppRun::SetUp();
        char tmpl[] = "/mnt/orv-offer-XXXXXX";
        if (!::mkdtemp(tmpl)) GTEST_SKIP() << "/mnt is not writable here";
        mount_ = tmpl;
        bundle_ = mount_ / "Orvane";
        fs::create_directories(bundle_ / "web");
        fs::copy_file(orv::test::inBuildTree(ORV_APP_BINARY), bundle_ / "orvane");
        writeFile(bundle_ / "VERSION", "99.0\n");
        writeFile(bundle_ / "web" / "app.html", "<html></html>");
        writeFile(bundle_ / "orvane.png", std::string(reinterpret_cast<const char*>(kTinyPng), sizeof kTinyPng));
        installed_ = fs::path(std::getenv("HOME")) / ".local" / "opt" / "Orvane";
        data_ = std::getenv("XDG_DATA_HOME");
    }
    void TearDown() override {
        AppRun::TearDown();
        ::unsetenv("ORV_TEST_ALERT_ANSWER");
        std::error_code ec;
        if (!mount_.empty()) fs::remove_all(mount_, ec);
    }
    int launch(const char* answer) {
        ::setenv("ORV_TEST_ALERT_ANSWER", answer, 1);
        const pid_t pid = spawn({(bundle_ / "orvane").string()});
        if (pid > 0) running_.push_back(pid);
        return pid > 0 ? finish(pid) : -1;
    }
    fs::path mount_, bundle_, installed_, data_;
};

TEST_F(InstallOfferRun, CopyInstallsWithMenuEntryAndQuits) {
    ASSERT_EQ(launch("1"), 0) << log();
    EXPECT_TRUE(fs::is_regular_file(installed_ / "orvane"));
    EXPECT_EQ(readFile(installed_ / "VERSION"), "99.0\n");
    EXPECT_EQ(fs::status(installed_ / "orvane").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    const std::string entry = readFile(data_ / "applications" / "org.orvane.Orvane.desktop");
    EXPECT_NE(entry.find("Exec=" + (installed_ / "orvane").string()), std::string::npos) << entry;
    EXPECT_TRUE(fs::is_regular_file(data_ / "icons/hicolor/256x256/apps/org.orvane.Orvane.png"));
    EXPECT_TRUE(logHas("UBICACIÓN fuera de Aplicaciones: " + bundle_.string() + " · esta")) << log();
    EXPECT_TRUE(logHas("UBICACIÓN copia a Aplicaciones: ok")) << log();
    // The offer never reaches the catalog or the page.
    EXPECT_FALSE(fs::exists(data_ / "Orvane" / "catalog.json"));
    EXPECT_FALSE(logHas("arranque"));

    // Launched again from the disk: the installed copy is as new, so it is
    // started instead (under test only logged) and nothing is asked.
    ASSERT_EQ(launch("2"), 0) << log();
    EXPECT_TRUE(logHas("UBICACIÓN se abre la de Aplicaciones (99.0)")) << log();
}

// Launched from the disk while a copy runs: the running copy is brought
// forward and the log names where that copy runs from, whether the launch
// found it on the session bus or by the catalog's lock alone (another
// session); a running copy outside any bundle is "?".
TEST_F(InstallOfferRun, ARunningCopyIsNamedInTheLog) {
    ASSERT_EQ(launch("1"), 0) << log();  // installs the copy that will run
    ASSERT_TRUE(fs::is_regular_file(installed_ / "orvane"));
    struct Case { const char* name; bool installedCopy; bool sameBus; std::string named; };
    const Case cases[] = {
        {"installed copy, same session", true, true, installed_.string()},
        {"installed copy, another session", true, false, installed_.string()},
        {"copy outside a bundle", false, true, "?"},
    };
    for (const auto& c : cases) {
        ASSERT_GT(startSessionBus(), 0);
        writeFile(work_ / "page.html", "<!DOCTYPE html><html><body><script>orvAction('bootSplashDone');"
                                       "orvAction('diag', {msg: 'RESULT corriendo'});</script></body></html>");
        ::setenv("ORV_APP_PAGE", (work_ / "page.html").c_str(), 1);
        ::unsetenv("ORV_TEST_ALERT_ANSWER");
        const pid_t running =
            spawn({c.installedCopy ? (installed_ / "orvane").string() : orv::test::inBuildTree(ORV_APP_BINARY)});
        ASSERT_GT(running, 0) << c.name;
        running_.push_back(running);
        ASSERT_TRUE(waitForLog("RESULT corriendo")) << c.name << "\n" << log();
        if (!c.sameBus) {
            ASSERT_GT(startSessionBus(), 0);
        }
        ASSERT_EQ(launch("2"), 0) << c.name << "\n" << log();
        EXPECT_TRUE(logHas("UBICACIÓN ya hay un ORV abierto (" + c.named + "): se le pasa el foco"))
            << c.name << "\n" << log();
        kill(running, SIGTERM);
        EXPECT_EQ(finish(running), 0) << c.name;
        writeFile(log_, "");  // each case reads only its own lines
    }
}

TEST_F(InstallOfferRun, QuitCopiesNothing) {
    ASSERT_EQ(launch("2"), 0) << log();
    EXPECT_FALSE(fs::exists(installed_));
    EXPECT_FALSE(fs::exists(data_ / "applications" / "org.orvane.Orvane.desktop"));
    EXPECT_FALSE(logHas("UBICACIÓN copia"));
}

}  // namespace
