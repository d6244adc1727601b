// scripts/debsrc_entries.py: the deb-src twin of a machine's Debian apt
// entries, from which scripts/vusb.sh fetches libgphoto2's source without
// touching the system's apt. Each case is an /etc/apt tree as machines have
// them (a clean Debian 12 has deb822 stanzas, older images one-line
// entries, some both) and the stanzas expected.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/files.h"
#include "tests/support/TempHome.h"
#include "tests/support/TreePaths.h"

namespace {

namespace fs = std::filesystem;

// One /etc/apt tree as a case: its files by path under the tree, the codename passed to the script
// as its second argument, and the exact text the output file must hold; with no text wanted, only
// a nonzero exit is checked.
struct Layout {
    const char* name;
    std::map<std::string, std::string> files;  // relative to /etc/apt
    std::string codename;
    std::optional<std::string> want;  // none: the helper must fail
};

// A deb822 sources file with two enabled stanzas; its comment line does not appear in the twin
// below.
const std::string kDebian12 = R"(Types: deb
# http://snapshot.debian.org/archive/debian/20250520T000000Z
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
)";

// The twin the script must write for kDebian12: each stanza copied with Types set to deb-src,
// Signed-By kept, and a blank line closing every stanza, the last included.
const std::string kDebian12Src = R"(Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

)";

const std::vector<Layout> kLayouts = {
    {"deb822, with a third-party stanza and a disabled file",
     {{"sources.list.d/debian.sources", kDebian12},
      {"sources.list.d/nodesource.sources",
       "Types: deb\nURIs: https://deb.nodesource.com/node_20.x\nSuites: nodistro\nComponents: main\n"},
      {"sources.list.d/old.sources.disabled", "Types: deb\nURIs: http://deb.debian.org/debian\nSuites: bookworm\nComponents: non-free\n"}},
     "bookworm", kDebian12Src},
    {"one-line entries, options, comments, an older release and a third party",
     {{"sources.list",
       "# deb http://deb.debian.org/debian bookworm contrib\n"
       "deb http://deb.debian.org/debian bookworm main contrib # trailing note\n"
       "deb-src http://deb.debian.org/debian bookworm main\n"
       "deb [arch=amd64 signed-by=/usr/share/keyrings/k.gpg] http://security.debian.org/debian-security bookworm-security main\n"
       "deb http://deb.debian.org/debian bullseye main\n"
       "deb https://packages.cloud.google.com/apt cloud-sdk-bookworm main\n"}},
     "bookworm",
     "Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm\nComponents: main contrib\n\n"
     "Types: deb-src\nURIs: http://security.debian.org/debian-security\nSuites: bookworm-security\nComponents: main\n"
     "Signed-By: /usr/share/keyrings/k.gpg\n\n"},
    {"both layouts; a stanza switched off; a key written inline",
     {{"sources.list", "deb mirror+file:/etc/apt/mirrors/debian.list bookworm main\n"},
      {"sources.list.d/extra.list", "deb http://deb.debian.org/debian bookworm-backports main\n"},
      {"sources.list.d/z.sources",
       "Types: deb\nURIs: http://deb.debian.org/debian\nSuites: bookworm-updates\nComponents: main\nEnabled: no\n\n"
       "Types: deb deb-src\nURIs: http://ftp.de.debian.org/debian\nSuites: bookworm\nComponents: main\n"
       "Signed-By:\n -----BEGIN PGP PUBLIC KEY BLOCK-----\n .\n abc\n -----END PGP PUBLIC KEY BLOCK-----\n"}},
     "bookworm",
     "Types: deb-src\nURIs: mirror+file:/etc/apt/mirrors/debian.list\nSuites: bookworm\nComponents: main\n\n"
     "Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm-backports\nComponents: main\n\n"
     "Types: deb-src\nURIs: http://ftp.de.debian.org/debian\nSuites: bookworm\nComponents: main\n\n"},
    {"a machine that follows stable: every Debian entry counts",
     {{"sources.list", "deb http://deb.debian.org/debian stable main\n"
                       "deb https://example.org/apt stable main\n"}},
     "bookworm", "Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: stable\nComponents: main\n\n"},
    {"no Debian entry at all", {{"sources.list", "deb https://example.org/apt bookworm main\n"}}, "bookworm", std::nullopt},
    {"nothing configured", {}, "bookworm", std::nullopt},
};

}  // namespace

// Each layout runs the script as a shell command and compares its output file byte for byte with
// the wanted text.
TEST(DebSrcEntries, TwinOfTheDebianEntriesInEveryLayout) {
    orv::test::TempHome home;
    int i = 0;
    for (const auto& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        // A fresh directory per layout, numbered by `i`, keeps one case's files and output out of
        // the next.
        const fs::path etc = home.dir("etc" + std::to_string(i++));
        // Made even when a layout has no file there, so the write below never lacks its folder and
        // "nothing configured" is an empty tree.
        fs::create_directories(etc / "sources.list.d");
        for (const auto& [rel, text] : layout.files) std::ofstream(etc / rel) << text;
        const fs::path out = etc / "out.sources";
        // The tree, script and output paths are single-quoted for the shell; the codename goes in
        // bare.
        const std::string cmd = std::string("python3 '") + orv::test::inSourceTree("scripts/debsrc_entries.py") + "' '" + etc.string() + "' " +
                                layout.codename + " '" + out.string() + "'";
        const int status = std::system(cmd.c_str());
        // A run ended by a signal fails here rather than giving WEXITSTATUS a meaningless status.
        ASSERT_TRUE(WIFEXITED(status));
        if (!layout.want) {
            EXPECT_NE(WEXITSTATUS(status), 0);
            continue;
        }
        ASSERT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(orv::platform::readFile(out).value_or("<none>"), *layout.want);
    }
}
