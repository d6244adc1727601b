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

TEST_F(InstallOfferRun, QuitCopiesNothing) {
    ASSERT_EQ(launch("2"), 0) << log();
    EXPECT_FALSE(fs::exists(installed_));
    EXPECT_FALSE(fs::exists(data_ / "applications" / "org.orvane.Orvane.desktop"));
    EXPECT_FALSE(logHas("UBICACIÓN copia"));
}

}  // namespace
