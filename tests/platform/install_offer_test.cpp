// The installation offer's decisions and file work, without a display: which
// launches are offered a copy, the copy that never leaves the user without an
// install, the menu entry as the desktop reads it back, and the image to
// detach.
#include <gtest/gtest.h>

#include <gio/gdesktopappinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "platform/files.h"
#include "platform/install.h"
#include "platform/lang.h"
#include "tests/support/TempHome.h"

namespace {

using namespace orv::platform;
namespace fs = std::filesystem;

// Creates parent folders first, so bundle files inside subfolders can be written in one call.
void writeText(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// A bundle: the program, a page file, a model, VERSION, an icon and a link.
fs::path makeBundle(const fs::path& dir, const std::string& version) {
    writeText(dir / "orvane", "#!/bin/sh\n");
    // Gives the program owner exec, which the copy test later checks survived.
    fs::permissions(dir / "orvane", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    writeText(dir / "web" / "app.html", "<html></html>");
    writeText(dir / "models" / "m.bin", std::string(1000, 'm'));
    writeText(dir / "orvane.png", "PNGDATA");
    writeText(dir / "VERSION", version + "\n");
    // A relative link. The copy must keep it as a link with this same target text, not as a copy
    // of app.html.
    fs::create_symlink("web/app.html", dir / "start.html");
    return dir;
}

TEST(InstallOffer, DecisionTable) {
    struct Case {
        std::string exe;
        bool bundle, running;
        std::optional<std::string> installed;
        install::Choice choice;
    };
    using C = install::Choice;
    const Case cases[] = {
        {"/home/ana/Orvane/orvane", true, false, std::nullopt, C::startNormally},
        {"/home/ana/Orvane/orvane", true, true, "1.0", C::startNormally},
        {"/mnt/usb/Orvane/orvane", false, false, std::nullopt, C::startNormally},  // a build tree: no VERSION
        {"/mnt/usb/Orvane/orvane", true, false, std::nullopt, C::offer},
        {"/media/ana/USB/Orvane/orvane", true, false, std::nullopt, C::offer},
        {"/run/media/ana/USB/Orvane/orvane", true, false, "1.8", C::offer},
        {"/run/media/ana/USB/Orvane/orvane", true, false, "1.9", C::openInstalled},
        {"/media/ana/USB/Orvane/orvane", true, false, "1.10", C::openInstalled},  // 1.10 ranks above 1.9
        {"/media/ana/USB/Orvane/orvane", true, false, "1.9.0.1", C::openInstalled},
        {"/media/ana/USB/Orvane/orvane", true, true, "1.8", C::activateRunning},
        {"/mediaX/Orvane/orvane", true, false, std::nullopt, C::startNormally},
    };
    for (const auto& c : cases)
        EXPECT_EQ(install::decide({c.exe, c.bundle, c.running, c.installed, "1.9"}), c.choice) << c.exe;

    orv::test::TempHome home;
    const fs::path dir = home.dir("Orvane");
    writeText(dir / "orvane", "");
    // A folder counts as a bundle only once a VERSION file sits beside the program.
    EXPECT_FALSE(install::bundleOf(dir / "orvane"));
    writeText(dir / "VERSION", "1.0");
    EXPECT_EQ(install::bundleOf(dir / "orvane"), dir);
}

TEST(InstallOffer, RemovableMediaAndVersions) {
    // A path must begin with a removable mount root and name something under it: "/media/" alone,
    // and mnt deeper in a path, do not count.
    for (auto [p, r] : {std::pair{"/media/a/b", true}, {"/run/media/a/b", true}, {"/mnt/x/y", true},
                        {"/home/a/mnt/x", false}, {"/media/", false}, {"/opt/orvane", false}})
        EXPECT_EQ(install::onRemovableMedia(p), r) << p;
    // No installed version never counts as new or newer. Versions compare numerically, so 1.10 is
    // above 1.9.
    EXPECT_FALSE(install::installedAsNewOrNewer(std::nullopt, "1.0"));
    EXPECT_TRUE(install::installedAsNewOrNewer("1.10", "1.9"));
    EXPECT_FALSE(install::installedAsNewOrNewer("1.9", "1.10"));

    orv::test::TempHome home;
    const fs::path b = home.dir("b");
    EXPECT_FALSE(install::readBundleVersion(b));
    // The first line is taken and trimmed of spaces. An empty file gives none, and so does a
    // 33-character line.
    for (auto [text, v] : {std::pair<std::string, std::optional<std::string>>{"2.1.0\nbuild 7\n", "2.1.0"},
                           {"  3.0  ", "3.0"}, {"", std::nullopt}, {std::string(33, '9'), std::nullopt}}) {
        writeText(b / "VERSION", text);
        EXPECT_EQ(install::readBundleVersion(b), v) << text;
    }
    EXPECT_EQ(install::destinationFor("/mnt/usb/Orvane", "/home/ana"), fs::path("/home/ana/.local/opt/Orvane"));
    // The destination is .local/opt plus the bundle folder's name, and a trailing slash does not
    // change that name.
    EXPECT_EQ(install::destinationFor("/mnt/usb/Orvane/", "/home/ana"), fs::path("/home/ana/.local/opt/Orvane"));
}

TEST(InstallOffer, CopyKeepsLinksAndModesAndReplacesTheOldCopy) {
    orv::test::TempHome home;
    const fs::path from = makeBundle(home.dir("usb") / "Orvane", "2.0");
    const fs::path to = home.root() / ".local" / "opt" / "Orvane";
    makeBundle(to, "1.0");
    // A file only the old copy has. Its absence afterwards shows the old install is replaced
    // whole, not merged.
    writeText(to / "old-only", "x");
    std::vector<fs::path> trashed;
    // This trasher moves the old install away and reports success. copyBundle must call it exactly
    // once, with the destination itself.
    const auto r = install::copyBundle(from, to, [&](const fs::path& p) {
        trashed.push_back(p);
        fs::rename(p, home.dir("trash") / "Orvane");
        return TrashResult{true, {}};
    });
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(trashed, std::vector<fs::path>{to});
    EXPECT_EQ(install::readBundleVersion(to), "2.0");
    EXPECT_FALSE(fs::exists(to / "old-only"));
    EXPECT_TRUE(fs::is_symlink(to / "start.html"));
    EXPECT_EQ(fs::read_symlink(to / "start.html"), "web/app.html");
    EXPECT_EQ(fs::status(to / "orvane").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    // Only "Orvane" may remain, so any staging copy must have been renamed into place or removed.
    for (const auto& e : fs::directory_iterator(to.parent_path()))  // no temporary sibling left
        EXPECT_EQ(e.path().filename(), "Orvane");
}

TEST(InstallOffer, FailedCopyOrTrashLeavesTheOldInstall) {
    orv::test::TempHome home;
    const fs::path from = makeBundle(home.dir("usb") / "Orvane", "2.0");
    const fs::path to = home.root() / ".local" / "opt" / "Orvane";
    makeBundle(to, "1.0");
    int trashCalls = 0;
    // Always refuses, so copyBundle must pass its message through and keep version 1.0.
    const Trasher trash = [&](const fs::path&) {
        ++trashCalls;
        return TrashResult{false, "no trash here"};
    };
    // The trash refuses: the new copy is thrown away, the old one stays.
    auto r = install::copyBundle(from, to, trash);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "no trash here");
    EXPECT_EQ(install::readBundleVersion(to), "1.0");

    // The copy itself fails (an unreadable file): the trash is never asked.
    if (::geteuid() != 0) {
        fs::permissions(from / "models" / "m.bin", fs::perms::none);
        trashCalls = 0;
        r = install::copyBundle(from, to, trash);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(trashCalls, 0);
        EXPECT_EQ(install::readBundleVersion(to), "1.0");
        // Restores owner access so later steps can read the source bundle again.
        fs::permissions(from / "models" / "m.bin", fs::perms::owner_all);
    }
    // A source that is not there at all fails the same way, as root too.
    trashCalls = 0;
    r = install::copyBundle(home.root() / "missing", to, trash);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(trashCalls, 0);
    EXPECT_EQ(install::readBundleVersion(to), "1.0");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(to.parent_path())) ++entries;
    // After three failed copies, .local/opt holds only the old install and no staging folder.
    EXPECT_EQ(entries, 1u);
}

TEST(InstallOffer, ExecQuotingTable) {
    struct Case { const char* arg; const char* exec; };
    const Case cases[] = {
        {"/home/ana/.local/opt/Orvane/orvane", "/home/ana/.local/opt/Orvane/orvane"},
        {"/home/a b/orvane", "\"/home/a b/orvane\""},
        {"/home/a\"b/orvane", "\"/home/a\\\\\"b/orvane\""},
        {"/home/$HOME/orvane", "\"/home/\\\\$HOME/orvane\""},
        {"/home/100%/orvane", "/home/100%%/orvane"},
        {"/home/a\\b/orvane", "\"/home/a\\\\\\\\b/orvane\""},
        {"/home/a`id`/orvane", "\"/home/a\\\\`id\\\\`/orvane\""},
    };
    for (const auto& c : cases) EXPECT_EQ(install::execArgument(c.arg), c.exec) << c.arg;
}

TEST(InstallOffer, MenuEntryReadsBackThroughTheDesktop) {
    orv::test::TempHome home;
    const fs::path icon = home.dir("b") / "orvane.png";
    writeText(icon, "PNGDATA");
    const fs::path dataHome = home.root() / "share";
    // Each folder needs different escaping: spaces, double quotes, $, backslash and single quotes.
    for (std::string folder : {"Orvane", "Mis programas/Orvane \"nuevo\" $HOME", "a\\b 'c'/Orvane"}) {
        const fs::path exe = home.root() / folder / "orvane";
        writeText(exe, "#!/bin/sh\n");  // the desktop skips an entry whose program is missing
        fs::permissions(exe, fs::perms::owner_all);
        const auto r = install::writeMenuEntry(dataHome, exe, icon);
        ASSERT_TRUE(r.ok) << r.error;
        const fs::path entry = dataHome / "applications" / "org.orvane.Orvane.desktop";
        // Loading through GIO reads the entry as desktops do, so any escaping mistake shows up
        // here.
        GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
        ASSERT_NE(info, nullptr) << folder;
        // The desktop splits Exec as a shell would (after the key file's
        // escapes): one argument, the program itself.
        gchar* exec = g_desktop_app_info_get_string(info, "Exec");
        gint argc = 0;
        gchar** argv = nullptr;
        // Shell-style splitting giving one argument equal to the program path proves the quoting
        // round-trips.
        ASSERT_TRUE(g_shell_parse_argv(exec, &argc, &argv, nullptr)) << exec;
        EXPECT_EQ(argc, 1) << exec;
        EXPECT_STREQ(argv[0], exe.c_str()) << exec;
        g_strfreev(argv);
        g_free(exec);
        EXPECT_STREQ(g_app_info_get_name(G_APP_INFO(info)), "Orvane");
        gchar* iconName = g_desktop_app_info_get_string(info, "Icon");
        EXPECT_STREQ(iconName, "org.orvane.Orvane");
        g_free(iconName);
        gchar* cats = g_desktop_app_info_get_string(info, "Categories");
        EXPECT_STREQ(cats, "Graphics;Photography;");
        g_free(cats);
        g_object_unref(info);
        // The icon is copied byte for byte into the hicolor 256x256 apps folder, under the entry's
        // id.
        EXPECT_EQ(readFile(dataHome / "icons/hicolor/256x256/apps/org.orvane.Orvane.png"), "PNGDATA");
    }
}

TEST(InstallOffer, OnlyALoopMountIsDetached) {
    // Lines follow the mountinfo layout. The fifth field is the mount point, with spaces written
    // as \040, and the source device follows the " - " separator.
    const std::string mountinfo =
        "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
        "40 22 7:0 / /media/ana/Orvane\\0402 ro,nosuid shared:20 - iso9660 /dev/loop0 ro\n"
        "41 22 8:1 / /media/ana/USB rw,nosuid shared:21 - vfat /dev/sdb1 rw\n"
        "42 41 7:1 / /media/ana/USB/inner rw shared:22 master:3 - ext4 /dev/loop1 rw\n";
    // \040 decodes to a space, so "Orvane\0402" matches "Orvane 2". The innermost mount holding
    // the path decides: USB/inner is a loop even though the USB mount around it is not. USBX does
    // not match USB.
    EXPECT_EQ(install::loopMountOf("/media/ana/Orvane 2/Orvane/orvane", mountinfo), fs::path("/media/ana/Orvane 2"));
    EXPECT_EQ(install::loopMountOf("/media/ana/USB/Orvane/orvane", mountinfo), std::nullopt);
    EXPECT_EQ(install::loopMountOf("/media/ana/USB/inner/Orvane/orvane", mountinfo), fs::path("/media/ana/USB/inner"));
    EXPECT_EQ(install::loopMountOf("/media/ana/USBX/orvane", mountinfo), std::nullopt);
    EXPECT_EQ(install::loopMountOf("/home/ana/orvane", mountinfo), std::nullopt);
}

// An installed version whose text holds the placeholder (or is empty) is
// put in once per placeholder, as it stands.
TEST(InstallOffer, InstalledVersionIsPutInOnceAsItStands) {
    const std::string sentence =
        orvNL("La versión {v} que tienes ahora en Aplicaciones se va a la Papelera.");
    const std::size_t at = sentence.find("{v}");
    ASSERT_NE(at, std::string::npos);
    // Values that contain {v} themselves, such as "{v}{v}", must come out as typed. Only the
    // sentence's own placeholder is replaced, once.
    for (const std::string v : {"{v}", "1.{v}.2", "{v}{v}", "", "{", "v}"}) {
        const std::string detail = install::offerTexts(v).detail;
        const std::string expected = sentence.substr(0, at) + v + sentence.substr(at + 3);
        // Only the tail is compared, since other text may come before this sentence. min guards
        // against a detail shorter than the expected sentence.
        EXPECT_EQ(detail.substr(detail.size() - std::min(detail.size(), expected.size())), expected) << v;
    }
}

TEST(InstallOffer, TextsNameTheInstalledVersion) {
    const auto withOld = install::offerTexts("1.4");
    EXPECT_NE(withOld.detail.find("1.4"), std::string::npos);
    EXPECT_EQ(withOld.detail.find("{v}"), std::string::npos);
    // With no installed version, the sentence about the trash is left out.
    EXPECT_EQ(install::offerTexts(std::nullopt).detail.find("Papelera"), std::string::npos);
    // The line names the location, this version, and the installed one, with "ninguna" when there
    // is none.
    EXPECT_EQ(install::firstLogLine("/mnt/u/Orvane", "1.9", std::nullopt),
              "UBICACIÓN fuera de Aplicaciones: /mnt/u/Orvane · esta 1.9 · en Aplicaciones ninguna");
}

}  // namespace
