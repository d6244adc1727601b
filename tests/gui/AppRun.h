#pragma once
// The fixture of the window tests: the real application under Xvfb (each test starts its own server through
// the CTest launcher), driven by test pages made here. Results come back
// through the diagnostic log, where the page writes them with the diag
// action; waits are bounded only to stop a hung run, never to judge speed.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempHome.h"
#include "tests/support/TreePaths.h"

extern char** environ;

namespace orv::test::gui {


namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void writeFile(const fs::path& p, const std::string& text, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    fs::permissions(p, perms);
}

inline pid_t spawn(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    return pid;
}

// Exit status of `pid`, or -1 when it has not ended within `limit`.
inline int waitExit(pid_t pid, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(50ms);
    }
    return -1;
}

// Process ids of the descendants of `root` whose command name starts with `prefix`.
inline std::vector<pid_t> descendants(pid_t root, const std::string& prefix) {
    std::vector<std::pair<pid_t, pid_t>> parent;  // (pid, ppid)
    std::vector<std::pair<pid_t, std::string>> names;
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            pid_t p = std::atoi(e->d_name);
            if (p <= 0) continue;
            std::string stat = readFile(fs::path("/proc") / e->d_name / "stat");
            auto open = stat.find('('), close = stat.rfind(')');
            if (open == std::string::npos || close == std::string::npos) continue;
            int ppid = 0;
            std::sscanf(stat.c_str() + close + 2, "%*c %d", &ppid);
            parent.emplace_back(p, ppid);
            names.emplace_back(p, stat.substr(open + 1, close - open - 1));
        }
        closedir(d);
    }
    std::vector<pid_t> found, frontier{root};
    while (!frontier.empty()) {
        pid_t cur = frontier.back();
        frontier.pop_back();
        for (auto [p, pp] : parent)
            if (pp == cur) {
                frontier.push_back(p);
                for (auto& [q, n] : names)
                    if (q == p && n.rfind(prefix, 0) == 0) found.push_back(p);
            }
    }
    return found;
}

// A 1×1 PNG, the page's signal that the test has taken its screenshot.
const unsigned char kTinyPng[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00,
    0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0, 0x1F, 0x00, 0x05, 0x00, 0x01, 0xFF,
    0x89, 0x99, 0x3D, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

// One run of the application with its own home, page, log and browser.
class AppRun : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("ORV_DIAG", "1", 1);
        work_ = home_.dir("gui");
        // The user's browser and mail program stand-in: it only records the
        // address, so nothing ever leaves this machine.
        opened_ = work_ / "opened.txt";
        writeFile(work_ / "record-uri.sh", "#!/bin/sh\necho \"$1\" >> '" + opened_.string() + "'\n",
                  fs::perms::owner_all);
        const fs::path data = std::getenv("XDG_DATA_HOME"), config = std::getenv("XDG_CONFIG_HOME");
        writeFile(data / "applications" / "orv-test-browser.desktop",
                  "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + (work_ / "record-uri.sh").string() +
                      " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n");
        writeFile(config / "mimeapps.list",
                  "[Default Applications]\nx-scheme-handler/http=orv-test-browser.desktop\n"
                  "x-scheme-handler/https=orv-test-browser.desktop\n"
                  "x-scheme-handler/mailto=orv-test-browser.desktop\n");
        log_ = fs::path(std::getenv("XDG_STATE_HOME")) / "Orvane" / "ORV-diagnostico.log";
        outDir_ = orv::test::buildTree() / "tests" / "gui" / "output";
        fs::create_directories(outDir_);
    }
    void TearDown() override {
        if (busStarted_) ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        for (pid_t p : running_) {
            kill(p, SIGKILL);
            waitpid(p, nullptr, 0);
        }
    }

    // Writes the test page (with `script` as its body script) and starts the application on it.
    pid_t start(const std::string& script, const std::string& extraBody = "") {
        page_ = work_ / "page.html";
        writeFile(page_, "<!DOCTYPE html><html class=\"boot\"><head><meta charset=\"utf-8\"><title>t</title></head>"
                         "<body style=\"color:#ddd;font-family:sans-serif\"><h1>Orvane test page</h1>" + extraBody +
                         "<script>\nfunction result(t) { return orvAction('diag', {msg: 'RESULT ' + t}); }\n" +
                         script + "\n</script></body></html>");
        ::setenv("ORV_APP_PAGE", page_.c_str(), 1);
        pid_t pid = spawn({orv::test::inBuildTree(ORV_APP_BINARY)});
        if (pid > 0) running_.push_back(pid);
        return pid;
    }
    int finish(pid_t pid) {
        int status = waitExit(pid, 60s);
        if (status >= 0) running_.erase(std::remove(running_.begin(), running_.end(), pid), running_.end());
        return status;
    }

    // A private session bus, as a desktop session has, for the runs started
    // after it (DBUS_SESSION_BUS_ADDRESS names it until the test ends).
    pid_t startSessionBus() {
        const fs::path addrFile = work_ / "bus-address";
        // A bus started before in this test (another session) must not be
        // read in place of this one's.
        std::error_code ec;
        fs::remove(addrFile, ec);
        pid_t p = spawn({"/bin/sh", "-c", "exec dbus-daemon --session --nofork --print-address=1 > '" +
                                              addrFile.string() + "'"});
        if (p <= 0) return p;
        running_.push_back(p);
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (readFile(addrFile).find('\n') == std::string::npos && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(50ms);
        std::string addr = readFile(addrFile);
        if (addr.find('\n') == std::string::npos) return -1;
        addr.erase(addr.find('\n'));
        ::setenv("DBUS_SESSION_BUS_ADDRESS", addr.c_str(), 1);
        busStarted_ = true;
        return p;
    }

    std::string log() const { return readFile(log_); }
    bool logHas(const std::string& text) const { return log().find(text) != std::string::npos; }
    // Waits until the log holds `text` (bounded, so a broken run fails instead of hanging).
    bool waitForLog(const std::string& text, std::chrono::seconds limit = 60s) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (logHas(text)) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    void screenshot(const std::string& name) {
        const fs::path shot = outDir_ / (name + ".png");
        pid_t p = spawn({"/usr/bin/import", "-window", "root", shot.string()});
        ASSERT_GT(p, 0);
        EXPECT_EQ(waitExit(p, 60s), 0) << "screenshot " << shot;
        EXPECT_TRUE(fs::exists(shot));
    }

    orv::test::TempHome home_;
    fs::path work_, page_, log_, opened_, outDir_;
    std::vector<pid_t> running_;
    bool busStarted_ = false;
};


}  // namespace orv::test::gui
