#pragma once
// orv-dispatch as a separate process with a pipe on each side, so a test can
// keep its input open, read page calls as they come and end it at will.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#include "platform/json.h"
#include "tests/support/TreePaths.h"

extern char** environ;

namespace orv::test {

// One orv-dispatch with a pipe on each side.
class Dispatch {
public:
    explicit Dispatch(std::vector<std::string> args = {}) {
        int in[2], out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        std::vector<char*> argv{const_cast<char*>(orv::test::inBuildTree(ORV_DISPATCH_BINARY))};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, orv::test::inBuildTree(ORV_DISPATCH_BINARY), &fa, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
    }
    ~Dispatch() {
        if (toChild_ >= 0) ::close(toChild_);
        ::close(fromChild_);
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    void send(const std::string& line) { ASSERT_EQ(::write(toChild_, (line + "\n").data(), line.size() + 1), ssize_t(line.size() + 1)); }
    void closeInput() {
        ::close(toChild_);
        toChild_ = -1;
    }
    // The next output line (a reply or a page call), or none once `limit`
    // has passed (a guard against a hung run, not a measure of speed).
    std::optional<boost::json::object> nextLine(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (std::size_t nl = buffer_.find('\n'); nl != std::string::npos) {
                auto v = json::parse(buffer_.substr(0, nl));
                buffer_.erase(0, nl + 1);
                if (v && v->is_object()) return v->as_object();
                continue;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0) return std::nullopt;
            pollfd p{fromChild_, POLLIN, 0};
            if (::poll(&p, 1, int(left)) <= 0) return std::nullopt;
            char chunk[4096];
            const ssize_t n = ::read(fromChild_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, std::size_t(n));
        }
    }
    // The first line from now on that `wanted` accepts, within `limit`; the
    // lines before it are passed over.
    std::optional<boost::json::object> lineWhere(const std::function<bool(const boost::json::object&)>& wanted,
                                                 std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (auto line = nextLine(
                   std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())))
            if (wanted(*line)) return line;
        return std::nullopt;
    }
    // The next page call named `function` (other lines are passed over).
    std::optional<boost::json::array> nextCall(const std::string& function, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (auto line = nextLine(std::chrono::duration_cast<std::chrono::milliseconds>(
                   end - std::chrono::steady_clock::now()))) {
            if (line->contains("call") && line->at("call").as_string() == function) return line->at("args").as_array();
        }
        return std::nullopt;
    }
    // Exit status, or none when the process still runs after `limit`. Its
    // output is read meanwhile (and kept for nextLine): a process whose
    // output pipe is full blocks in its next write and could never end.
    std::optional<int> waitExit(std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            pollfd p{fromChild_, POLLIN, 0};
            if (::poll(&p, 1, 5) > 0 && (p.revents & POLLIN)) {
                char chunk[65536];
                if (const ssize_t n = ::read(fromChild_, chunk, sizeof chunk); n > 0) buffer_.append(chunk, std::size_t(n));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));  // also after a hang-up
            }
        }
        return std::nullopt;
    }
    // Whether its run ends within `limit`: its main thread has returned or
    // called exit (threads of it held in a request of a stopped file system
    // may keep the process itself until that answers). Output is read
    // meanwhile, as waitExit does.
    bool runEnds(std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        const std::string stat = "/proc/" + std::to_string(pid_) + "/stat";
        for (;;) {
            std::string line;
            std::getline(std::ifstream(stat), line);
            const auto close = line.rfind(')');
            if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z' ||
                line[close + 2] == 'X')
                return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            pollfd p{fromChild_, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0 && (p.revents & POLLIN)) {
                char chunk[65536];
                if (const ssize_t n = ::read(fromChild_, chunk, sizeof chunk); n > 0) buffer_.append(chunk, std::size_t(n));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    }
    // Ends the process at once with `sig` (a kill, as a power cut ends it)
    // and reaps it.
    void killNow(int sig = SIGKILL) {
        ::kill(pid_, sig);
        ::waitpid(pid_, nullptr, 0);
        exited_ = true;
    }
    // Waits (up to `limit`) until the process is held in a write to a pipe
    // (its output, when nobody reads it), as the kernel names the wait of
    // each of its threads; false when it never was.
    bool waitHeldInWrite(std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        const std::filesystem::path tasks = "/proc/" + std::to_string(pid_) + "/task";
        while (std::chrono::steady_clock::now() < end) {
            std::error_code ec;
            for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
                std::string wchan;
                std::getline(std::ifstream(task.path() / "wchan"), wchan);
                if (wchan.find("pipe_write") != std::string::npos) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

private:
    pid_t pid_ = -1;
    int toChild_ = -1, fromChild_ = -1;
    bool exited_ = false;
    std::string buffer_;
};

// One page message: `params` with its callback id and action.
inline std::string dispatchMessage(const std::string& id, const std::string& action, boost::json::object params = {}) {
    params["callbackId"] = id;
    params["action"] = action;
    return *json::write(params);
}

}  // namespace orv::test
