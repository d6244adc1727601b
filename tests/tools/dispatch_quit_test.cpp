// Quitting orv-dispatch while the one-time thumbnail regeneration of a
// 200-photo catalog runs: the process ends at once instead of finishing the
// catalog, and the next start renders exactly the photos that were left.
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
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"

extern char** environ;

namespace {

using namespace orv;
namespace fs = std::filesystem;
namespace bj = boost::json;
using Clock = std::chrono::steady_clock;

constexpr int kPhotos = 200;

// One orv-dispatch with a pipe on each side.
class Dispatch {
public:
    Dispatch() {
        int in[2], out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        char* argv[] = {const_cast<char*>(ORV_DISPATCH_BINARY), nullptr};
        EXPECT_EQ(posix_spawn(&pid_, ORV_DISPATCH_BINARY, &fa, nullptr, argv, environ), 0);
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
    // The next page call named `function`, or none once `limit` has passed
    // (a guard against a hung run, not a measure of speed).
    std::optional<bj::array> nextCall(const std::string& function, std::chrono::seconds limit) {
        const auto end = Clock::now() + limit;
        for (;;) {
            for (std::size_t nl; (nl = buffer_.find('\n')) != std::string::npos;) {
                auto v = json::parse(buffer_.substr(0, nl));
                buffer_.erase(0, nl + 1);
                if (v && v->is_object() && v->as_object().contains("call") &&
                    v->as_object().at("call").as_string() == function)
                    return v->as_object().at("args").as_array();
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) return std::nullopt;
            pollfd p{fromChild_, POLLIN, 0};
            if (::poll(&p, 1, int(left)) <= 0) return std::nullopt;
            char chunk[4096];
            const ssize_t n = ::read(fromChild_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, std::size_t(n));
        }
    }
    // Exit status, or none when the process still runs after `limit`.
    std::optional<int> waitExit(std::chrono::seconds limit) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return std::nullopt;
    }

private:
    pid_t pid_ = -1;
    int toChild_ = -1, fromChild_ = -1;
    bool exited_ = false;
    std::string buffer_;
};

std::size_t idsInProgressFile() {
    auto v = json::parse(platform::readFile(platform::dataDir() / "thumbs" / "regen-v5.json").value_or(""));
    return v && v->is_array() ? v->as_array().size() : 0;
}

std::int64_t thumbEngineVersion() {
    auto v = json::parse(platform::readFile(platform::configDir() / "preferences.json").value_or(""));
    if (!v || !v->is_object() || !v->as_object().contains("orvThumbEngineV")) return 0;
    return v->as_object().at("orvThumbEngineV").to_number<std::int64_t>();
}

}  // namespace

TEST(DispatchQuit, QuitDuringTheRegenerationEndsAtOnceAndTheNextStartFinishes) {
    test::TempHome home;
    // One picture under 200 names, each its own photo to the engine.
    const fs::path photos = home.dir("fotos");
    const fs::path first = test::writePng(photos / "p0.png", test::syntheticNegative(1800, 1200));
    bj::array records;
    for (int i = 0; i < kPhotos; ++i) {
        const fs::path p = photos / ("p" + std::to_string(i) + ".png");
        if (i > 0) fs::create_hard_link(first, p);
        records.push_back(bj::object{{"id", "F" + std::to_string(i)}, {"path", p.string()}, {"filename", p.filename().string()},
                                     {"isNegative", true}, {"filmStock", "generic"}});
    }
    fs::create_directories(platform::dataDir());
    ASSERT_TRUE(platform::writeFileAtomic(platform::dataDir() / "catalog.json", *json::write(bj::object{{"photos", records}})).ok);

    std::size_t doneAtQuit = 0;
    {
        Dispatch d;
        // The regeneration starts 8 s after launch; let it render a few photos.
        for (int k = 0; k < 3; ++k) ASSERT_TRUE(d.nextCall("_orvThumbRegenerated", std::chrono::seconds(120)));
        const auto quitAt = Clock::now();
        d.send(R"({"callbackId":"q","action":"quitApp"})");
        const auto status = d.waitExit(std::chrono::seconds(30));
        ASSERT_TRUE(status) << "orv-dispatch did not end after quitApp";
        EXPECT_EQ(*status, 0);
        const double seconds = std::chrono::duration<double>(Clock::now() - quitAt).count();
        RecordProperty("quit_seconds", std::to_string(seconds));
        std::printf("quitApp to process end: %.3f s\n", seconds);
        doneAtQuit = idsInProgressFile();
    }
    EXPECT_GE(doneAtQuit, 3u);
    EXPECT_LT(doneAtQuit, std::size_t(kPhotos)) << "the quit waited for the whole regeneration";
    EXPECT_LT(thumbEngineVersion(), 5);

    Dispatch next;
    auto firstCall = next.nextCall("_orvThumbRegenerated", std::chrono::seconds(120));
    ASSERT_TRUE(firstCall);
    EXPECT_EQ(firstCall->at(2).to_number<std::int64_t>(), kPhotos - std::int64_t(doneAtQuit));
    std::optional<bj::array> call;
    do call = next.nextCall("_orvThumbRegenerated", std::chrono::seconds(600));
    while (call && call->at(0).as_string() != "");
    ASSERT_TRUE(call) << "the resumed regeneration did not finish";
    next.closeInput();
    ASSERT_TRUE(next.waitExit(std::chrono::seconds(60)));
    EXPECT_EQ(thumbEngineVersion(), 5);
    EXPECT_FALSE(fs::exists(platform::dataDir() / "thumbs" / "regen-v5.json"));
}
