/*
 * Gives a test its own user folders: the constructor makes a uniquely named temporary root,
 * creates a home, XDG data, cache, state, config and runtime folder below it, and points the
 * matching environment variables at them. The destructor deletes the whole root unless
 * ORV_KEEP_TEST_FILES is set, and dir hands out work folders below the same root.
 */
#include "tests/support/TempHome.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace orv::test {

TempHome::TempHome() {
    std::string tmpl = (fs::temp_directory_path() / "orv-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    const std::pair<const char*, const char*> vars[] = {
        {"HOME", "home"},           {"XDG_DATA_HOME", "home/.local/share"},
        {"XDG_CACHE_HOME", "home/.cache"}, {"XDG_STATE_HOME", "home/.local/state"},
        {"XDG_CONFIG_HOME", "home/.config"}, {"XDG_RUNTIME_DIR", "runtime"},
    };
    for (auto [var, sub] : vars) {
        fs::create_directories(root_ / sub);
        ::setenv(var, (root_ / sub).c_str(), 1);
    }
    // The runtime folder is left readable only by its owner, as the XDG runtime directory is
    // expected to be.
    fs::permissions(root_ / "runtime", fs::perms::owner_all);
}

TempHome::~TempHome() {
    std::error_code ec;
    if (!std::getenv("ORV_KEEP_TEST_FILES")) fs::remove_all(root_, ec);
}

fs::path TempHome::dir(const std::string& name) const {
    fs::path p = root_ / "work" / name;
    fs::create_directories(p);
    return p;
}

}  // namespace orv::test
