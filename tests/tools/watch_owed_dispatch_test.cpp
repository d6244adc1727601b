// A file of the watched folder that the watch has seen and not yet handed to
// the ingest (its size still settling) when orv-dispatch is killed or quits
// is owed from that moment: it is a photo after the next start of the
// folder, also when that start names the folder through a link.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "platform/files.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "platform/prefs.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"
#include "tests/tools/DispatchProcess.h"
#include "tests/tools/WatchedFolderDispatch.h"

namespace {

using namespace orv;
namespace fs = std::filesystem;
namespace bj = boost::json;
using namespace std::chrono_literals;
using test::Dispatch;
using namespace test::watched;

// A capture program still writing a file: a few bytes every tenth of a
// second, so two sizes read 0.4 s apart never agree, until stopped; then
// the rest at once.
class SlowWriter {
public:
    SlowWriter(fs::path path, std::vector<std::uint8_t> bytes) : path_(std::move(path)), bytes_(std::move(bytes)) {
        append(0, 64);
        written_ = 64;
        thread_ = std::thread([this] {
            while (!stop_.load() && written_ + 16 < bytes_.size() / 2) {
                std::this_thread::sleep_for(100ms);
                append(written_, written_ + 16);
                written_ += 16;
            }
        });
    }
    ~SlowWriter() { stop(); }
    void stop() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }
    void finish() {
        stop();
        append(written_, bytes_.size());
        written_ = bytes_.size();
    }

private:
    void append(std::size_t from, std::size_t to) {
        std::ofstream f(path_, std::ios::binary | std::ios::app);
        f.write(reinterpret_cast<const char*>(bytes_.data() + from), std::streamsize(to - from));
    }
    fs::path path_;
    std::vector<std::uint8_t> bytes_;
    std::size_t written_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

fs::path folderJournal() { return platform::dataDir() / "carpeta-vigilada-pendientes.json"; }

// Whether the watched folder's journal on disk names `path`.
bool journalNames(const fs::path& path) {
    const auto doc = json::parse(platform::readFile(folderJournal()).value_or(""));
    if (!doc || !doc->is_array()) return false;
    for (const auto& v : doc->as_array())
        if (v.is_string() && v.as_string() == path.string()) return true;
    return false;
}

bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = 90s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

struct OwedCase {
    const char* name;
    bool killed;       // else the program quits while the file still settles
    bool throughLink;  // the next start names the folder through a link to it
};

class WatchOwedDispatch : public ::testing::TestWithParam<OwedCase> {};

TEST_P(WatchOwedDispatch, AFileSeenAndNotYetTakenIsAPhotoAfterTheNextStart) {
    const OwedCase& c = GetParam();
    test::TempHome home;
    platform::Prefs::shared().setString("orv_lang", "es");
    const fs::path folder = home.dir("capturas");
    const fs::path link = platform::homeDir() / "enlace-capturas";
    fs::create_directory_symlink(folder, link);
    const auto source = test::writeJpeg(home.dir("fuente") / "neg.jpg", test::syntheticNegative(600, 400));
    const fs::path capture = folder / "k1.jpg";
    quietStart();
    {
        Dispatch d;
        std::vector<bj::object> calls;
        watch(d, folder, calls);
        SlowWriter writer(capture, test::readBytes(source));
        // Seen by a pass: owed from then on, though its size never settled.
        ASSERT_TRUE(waitFor([&] { return journalNames(capture); })) << "the watch noted the file it saw";
        if (c.killed) {
            d.killNow();
        } else {
            d.send(test::dispatchMessage("q", "quitApp"));
            std::optional<bj::object> said;
            while (auto line = d.nextLine(60s)) {
                if (!line->contains("call") || line->at("call").as_string() != "_tetherCamStatus") continue;
                if (line->at("args").as_array().at(0).at("es").as_string().find("no se guard") == bj::string::npos)
                    continue;
                said = line->at("args").as_array().at(0).as_object();
                break;
            }
            ASSERT_TRUE(said) << "the quit says the file was not saved";
            EXPECT_EQ(said->at("es"), "1 foto de la carpeta vigilada no se guardó antes de salir: se guardará la "
                                      "próxima vez que vigiles esa carpeta");
            EXPECT_EQ(said->at("en"), "1 photo from the watched folder was not saved before quitting: it will be "
                                      "saved the next time you watch that folder");
            EXPECT_EQ(d.waitExit(60s), 0);
        }
        writer.finish();
    }
    EXPECT_TRUE(catalogOnDisk().empty());

    Dispatch d;
    std::vector<bj::object> calls;
    watch(d, c.throughLink ? link : folder, calls);
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (callsNamed(calls, "_tetherNewPhoto").empty() && std::chrono::steady_clock::now() < end)
        collect(d, 500ms, calls);
    const auto photos = callsNamed(calls, "_tetherNewPhoto");
    ASSERT_EQ(photos.size(), 1u) << "the owed file is taken at the start";
    EXPECT_EQ(photos[0].as_object().at("filename").as_string(), "k1.jpg");
    EXPECT_EQ(photos[0].as_object().at("width").as_int64(), 600);
    d.closeInput();
    ASSERT_EQ(d.waitExit(60s), 0);
    EXPECT_EQ(catalogOnDisk().size(), 1u);
    EXPECT_FALSE(journalNames(capture));
    EXPECT_FALSE(journalNames(link / "k1.jpg"));
}

INSTANTIATE_TEST_SUITE_P(Moments, WatchOwedDispatch,
                         ::testing::Values(OwedCase{"killed", true, false}, OwedCase{"killed_through_a_link", true, true},
                                           OwedCase{"quit_through_a_link", false, true}),
                         [](const ::testing::TestParamInfo<OwedCase>& info) { return std::string(info.param.name); });

}  // namespace
