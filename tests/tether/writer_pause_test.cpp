// A capture program writing into the watched folder as the kernel sees it:
// part of a file, a pause with the file held open, then the rest. The page
// hears one outcome per file: a photo and no failure when the writer goes
// on after its pause, a failure only of a file that is final (closed by its
// writer, or rested long past any pause) and, should a photo of that file
// come after all, the failure taken back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "engine/ImageProcessor.h"
#include "platform/json.h"
#include "platform/queues.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"
#include "tests/support/pump_until.h"
#include "tests/tether/PageCalls.h"
#include "tether/Tethering.h"

namespace bj = boost::json;
namespace fs = std::filesystem;
using namespace orv;
using namespace std::chrono_literals;

namespace {

using test::PageCalls;

// A capture program's hold on its file: it writes parts of the capture and
// keeps the file open between them until it closes it.
class CaptureWriter {
public:
    CaptureWriter(fs::path path, std::vector<std::uint8_t> bytes) : path_(std::move(path)), bytes_(std::move(bytes)) {
        open();
    }
    ~CaptureWriter() { close(); }
    bool ok() const { return fd_ >= 0; }
    // Writes on up to this part of the whole file (0..1).
    void writeUpTo(double part) {
        const auto end = std::size_t(double(bytes_.size()) * part);
        while (written_ < end) {
            const ssize_t n = ::write(fd_, bytes_.data() + written_, end - written_);
            ASSERT_GT(n, 0);
            written_ += std::size_t(n);
        }
    }
    void open() { fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    fs::path path_;
    std::vector<std::uint8_t> bytes_;
    std::size_t written_ = 0;
    int fd_ = -1;
};

std::vector<std::uint8_t> captureBytes(const test::TempHome& home) {
    return test::readBytes(test::writeJpeg(home.dir("fuente") / "neg.jpg", test::syntheticNegative(1600, 1200)));
}

}  // namespace

// The watch and the ingest at the timing the photographer gets: the writer
// pauses for 6 s mid-file, longer than the watch's size checks and the
// passes after a failed read of the part written, and then finishes.
TEST(TetherWatch, AWriterThatPausesMidFileGivesOnePhotoAndNoFailure) {
    test::TempHome home;
    engine::ImageProcessor engine;
    PageCalls page;
    tether::Tethering t(page.hooks(engine));
    const fs::path dir = home.dir("capturas");
    ASSERT_EQ(t.startTether(dir.string(), "generic"), tether::Tethering::WatchStart::started);

    CaptureWriter writer(dir / "neg.jpg", captureBytes(home));
    ASSERT_TRUE(writer.ok());
    std::atomic<bool> finished{false};
    std::thread capture([&] {
        writer.writeUpTo(0.5);
        std::this_thread::sleep_for(6s);
        writer.writeUpTo(1.0);
        writer.close();
        finished = true;
    });
    ASSERT_TRUE(test::pumpUntil([&] { return !page.named("_tetherNewPhoto").empty(); }));
    capture.join();
    EXPECT_TRUE(finished);
    t.ingest().waitIdle();
    platform::mainqueue::runPending();

    const auto photos = page.named("_tetherNewPhoto");
    ASSERT_EQ(photos.size(), 1u);
    const auto record = json::parse(photos[0]);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->as_array().at(0).at("width").as_int64(), 1600);  // the whole file's
    EXPECT_EQ(page.named("_tetherIngestFailed"), std::vector<std::string>{});
    EXPECT_EQ(page.named("_tetherIngestFailedWithdrawn"), std::vector<std::string>{});
    t.stopTether();
}

// A capture whose part written so far cannot be read: held open, it is a
// pause and nothing is said until it has rested for the watch's rest bound
// (reached on the watch's clock); closed by its writer, it is final and its
// failure is said after the watch's passes. Either way, when the writer
// then writes on and the photo arrives, the page takes the failure back.
TEST(TetherWatch, AFailureIsSaidOnlyOfAFinalFileAndAPhotoThatFollowsTakesItBack) {
    struct Case {
        const char* what;
        bool closedWhenItPauses;
    };
    for (const Case& c : {Case{"held open", false}, Case{"closed by its writer", true}}) {
        SCOPED_TRACE(c.what);
        test::TempHome home;
        engine::ImageProcessor engine;
        PageCalls page;
        auto hooks = page.hooks(engine);
        const auto start = std::chrono::steady_clock::now();
        std::atomic<std::int64_t> elapsedMs{0};
        constexpr auto kRest = 30s;
        // Passes only when the test asks; time moves only when the test moves it.
        hooks.watchTiming = {1h, 1ms, kRest, [&] { return start + std::chrono::milliseconds(elapsedMs.load()); }};
        tether::Tethering t(hooks);
        const fs::path dir = home.dir("capturas");
        ASSERT_EQ(t.startTether(dir.string(), "generic"), tether::Tethering::WatchStart::started);
        auto pass = [&] {
            t.watch().scanOnce();
            t.ingest().waitIdle();
            platform::mainqueue::runPending();
        };
        const std::vector<std::string> noCalls;
        // The failure carries the decoder's reason; its withdrawal names the file only.
        const std::vector<std::string> said{R"([{"filename":"neg.jpg","reason":"Premature end of JPEG file"}])"};
        const std::vector<std::string> withdrawn{R"([{"filename":"neg.jpg"}])"};

        CaptureWriter writer(dir / "neg.jpg", captureBytes(home));
        ASSERT_TRUE(writer.ok());
        writer.writeUpTo(1.0 / 3);
        if (c.closedWhenItPauses) writer.close();
        for (int i = 0; i < 4; ++i) pass();  // the one that offers it, then passes that find it unchanged
        EXPECT_EQ(page.named("_tetherNewPhoto"), noCalls) << "the part written gave a photo";
        EXPECT_EQ(page.named("_tetherIngestFailed"), c.closedWhenItPauses ? said : noCalls);
        elapsedMs += std::chrono::milliseconds(kRest).count() - 1;
        pass();
        EXPECT_EQ(page.named("_tetherIngestFailed"), c.closedWhenItPauses ? said : noCalls);
        elapsedMs += 1;
        pass();
        pass();
        EXPECT_EQ(page.named("_tetherIngestFailed"), said);

        // The writer goes on after all.
        if (c.closedWhenItPauses) writer.open();
        writer.writeUpTo(1.0);
        writer.close();
        pass();
        EXPECT_EQ(page.named("_tetherNewPhoto").size(), 1u);
        EXPECT_EQ(page.named("_tetherIngestFailedWithdrawn"), withdrawn);
        EXPECT_EQ(page.order({"_tetherIngestFailed", "_tetherNewPhoto", "_tetherIngestFailedWithdrawn"}),
                  (std::vector<std::string>{"_tetherIngestFailed", "_tetherNewPhoto", "_tetherIngestFailedWithdrawn"}));
        t.stopTether();
    }
}
