// The Sony C layer: its JSON texts, status texts and buffer rules as tables,
// then the calls themselves on the simulated body (enumeration, connection,
// properties, focus steps, live frames, downloads with hostile names, and the
// shot journal that keeps what the body owes on disk).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "platform/camera/CameraService.h"
#include "platform/json.h"
#include "platform/lang.h"
#include "platform/paths.h"
#include "platform/prefs.h"
#include "tests/support/Gate.h"
#include "tests/support/TempHome.h"
#include "tether/ShotJournal.h"
#include "tether/SonyTetherBridge.h"
#include "tether/SonyTetherRules.h"

namespace {

using namespace orv;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace bj = boost::json;
namespace sony = tether::sony;
namespace cam = platform::camera;

sony::PropRecord record(std::uint32_t code, std::uint64_t value, bool canSet, std::uint32_t type,
                        std::vector<std::uint64_t> values) {
    return {code, value, canSet, type, sony::packValues(values, type)};
}

// What the layer's callbacks delivered, from the camera's threads.
struct Heard {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> connections, statuses, downloads;

    template <class Pred>
    bool waitFor(Pred done) {
        std::unique_lock lk(mu);
        return cv.wait_for(lk, 30s, [&] { return done(); });
    }
    void add(std::vector<std::string>& v, std::string s) {
        std::lock_guard lk(mu);
        v.push_back(std::move(s));
        cv.notify_all();
    }
};

Heard* heard(void* ctx) { return static_cast<Heard*>(ctx); }
void onConn(void* ctx, int connected, const char* model) {
    heard(ctx)->add(heard(ctx)->connections, (connected ? "+" : "-") + std::string(model));
}
void onStatus(void* ctx, const char* text) { heard(ctx)->add(heard(ctx)->statuses, text); }
void onDownload(void* ctx, const char* path) { heard(ctx)->add(heard(ctx)->downloads, path); }

// A simulated body set up by the test, the layer pointed at it.
struct SimBody {
    test::TempHome home;
    fs::path sim = home.dir("sim");
    fs::path save = home.dir("guardar");
    Heard heard;

    explicit SimBody(const std::string& cameras) {
        std::ofstream(sim / "cameras.json") << cameras;
        sony::useCameraService(platform::camera::makeSimulatedCameraService(sim.string()), true);
        SonyTether_SetSaveDir(save.c_str());
    }
    ~SimBody() { sony::useCameraService(nullptr, false); }

    bool connect() {
        char model[128] = {};
        if (SonyTether_Enumerate(model, 128) < 1) return false;
        const std::size_t before = heard.connections.size();
        if (SonyTether_Connect(&heard, onConn, onStatus, onDownload) != 0) return false;
        return heard.waitFor([&] { return heard.connections.size() > before || !heard.statuses.empty(); }) &&
               heard.connections.size() > before;
    }
    bj::object focus() {
        char out[8192];
        EXPECT_EQ(SonyTether_GetFocusDiag(out, sizeof out), 0);
        return json::parse(out)->as_object();
    }
};

// The camera service with its next open held at a gate, so a test can act
// while an open is under way.
class HeldOpens : public cam::CameraService {
public:
    explicit HeldOpens(std::shared_ptr<cam::CameraService> inner) : inner_(std::move(inner)) {}
    void holdNext(test::Gate& gate) { gate_ = &gate; }
    std::vector<cam::CameraInfo> list() override { return inner_->list(); }
    cam::OpenResult open(const cam::CameraInfo& camera) override {
        if (test::Gate* gate = gate_.exchange(nullptr)) gate->pass();
        return inner_->open(camera);
    }
    void watch(std::function<void(const std::vector<cam::CameraInfo>&)> changed) override {
        inner_->watch(std::move(changed));
    }
    void stopWatching() override { inner_->stopWatching(); }

private:
    std::shared_ptr<cam::CameraService> inner_;
    std::atomic<test::Gate*> gate_{nullptr};
};

}  // namespace

TEST(SonyRules, PropertyJsonIsBuiltByteForByte) {
    const std::string json = sony::propsJson({
        record(256, 280, true, 2, {280, 400, 65535}),
        record(999, 1, true, 2, {1}),                     // not one of the eight: skipped
        record(260, 4, false, 0x4002, {0, 10, 0}),        // a range with step 0 counts by 1
        record(261, 1, true, 0x4003, {5, 4, 1}),          // minimum above maximum
        record(265, 2, true, 0x0009, {1, 2}),             // a type without elements
    });
    EXPECT_EQ(json,
              R"({"fnumber":{"code":256,"value":280,"canSet":true,"type":2,"values":[280,400,65535]},)"
              R"("iso":{"code":260,"value":4,"canSet":false,"type":16386,"values":[0,1,2,3,4,5,6,7,8,9,10]},)"
              R"("program":{"code":261,"value":1,"canSet":true,"type":16387,"values":[]},)"
              R"("focusmode":{"code":265,"value":2,"canSet":true,"type":9,"values":[]}})");
    // A long range stops at 1000 values; a 64-bit one near the top never wraps.
    auto list = json::parse(sony::propsJson({record(259, 0, true, 0x4003, {7, 1000000, 3})}))->at("shutter").at("values");
    ASSERT_EQ(list.as_array().size(), 1000u);
    EXPECT_EQ(list.as_array().back(), bj::value(7 + 999 * 3));
    const std::uint64_t top = ~std::uint64_t(0);
    list = json::parse(sony::propsJson({record(259, 0, true, 0x4004, {top - 2, top, 2})}))->at("shutter").at("values");
    EXPECT_EQ(list.as_array().size(), 2u);
    EXPECT_EQ(sony::propsJson({}), "{}");
}

TEST(SonyRules, FocusDiagnosticListsTheLoupeWords) {
    sony::PropRecord lupa{285, 0x10, true, 4, sony::packValues({0x1, 0xabcdef, 0}, 4)};
    lupa.bytes.push_back(0xFF);  // a partial word is not listed
    EXPECT_EQ(sony::focusDiagJson({record(265, 2, true, 2, {}), lupa, record(287, 0xFFF9, false, 0x1002, {})}),
              R"({"modo":{"v":"0x2","cambia":1},"lupa":{"v":"0x10","cambia":1,"valores":["0x1","0xabcdef","0x0"]},)"
              R"("nearFar":{"v":"0xfff9","cambia":0}})");
    EXPECT_EQ(sony::focusDiagJson({sony::PropRecord{285, 0, false, 4, {1, 2, 3}}}),
              R"({"lupa":{"v":"0x0","cambia":0,"valores":[]}})");
}

TEST(SonyRules, TextsPathsCodesAndBuffers) {
    EXPECT_EQ(sony::errorText(0x8209), "Error de conexión con la cámara (0x8209)");
    EXPECT_EQ(sony::errorText(0x820F), "Error de conexión con la cámara (0x820f)");
    EXPECT_EQ(sony::errorText(0x8208).size(), 161u);
    EXPECT_EQ(sony::errorText(0x8208).back(), '.');
    EXPECT_EQ(sony::errorText(0x8207), "Se perdió la conexión con la cámara — reconectando…");
    {
        // Every one of them reads in English on the status line of the English interface.
        orv::test::TempHome home;
        orv::platform::Prefs::shared().setString("orv_lang", "en");
        for (std::uint32_t code : {0x8207u, 0x8208u, 0x820Au, 0x820Bu, 0x8210u, 0x8209u, 0x820Cu}) {
            const std::string shown = orv::platform::orvNLText(sony::errorText(code));
            EXPECT_NE(shown, sony::errorText(code)) << std::hex << code;
            EXPECT_EQ(shown.find("cámara"), std::string::npos) << shown;
        }
    }

    const struct {
        const char *folder, *name, *path;
    } paths[] = {{"/Users/x/Pictures/T", "DSC01234.ARW", "/Users/x/Pictures/T/DSC01234.ARW"},
                 {"/Users/x/Pictures/T/", "DSC01234.ARW", "/Users/x/Pictures/T/DSC01234.ARW"},
                 {"/Users/x/Pictures/T", "/abs/DSC1.ARW", "/abs/DSC1.ARW"},
                 {"", "DSC1.ARW", "DSC1.ARW"},
                 {"/T", "", ""}};
    for (const auto& c : paths) EXPECT_EQ(sony::downloadPath(c.folder, c.name), c.path) << c.folder << " + " << c.name;

    const std::pair<int, std::uint32_t> codes[] = {{-53, 0x8210}, {-10, 0x8208}, {-110, 0x820B},
                                                   {-7, 0x8207},  {-52, 0x8207}, {-1, 0x820C}, {5, 0x820C}};
    for (auto [service, layer] : codes) EXPECT_EQ(sony::connectionError(service), layer) << service;

    char out[8];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(sony::putText("1234567", out, 8), 0);
    EXPECT_STREQ(out, "1234567");
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(sony::putText("12345678", out, 8), -3);  // no room for the NUL: untouched
    EXPECT_EQ(std::string(out, 8), "########");
}

TEST(SonyLayer, WithoutABodyEverythingAnswersNoCamera) {
    SimBody body(R"({"cameras":[{"model":"Nikon Z 6"}]})");
    char model[16];
    std::memset(model, '#', sizeof model);
    EXPECT_EQ(SonyTether_Init(), 1);
    EXPECT_EQ(SonyTether_Enumerate(model, sizeof model), 0);  // another maker's body is not counted
    EXPECT_EQ(std::string(model, sizeof model), std::string(16, '#'));
    EXPECT_EQ(SonyTether_Connect(&body.heard, onConn, onStatus, onDownload), -1);
    char out[16384];
    EXPECT_EQ(SonyTether_GetProps(out, sizeof out), -1);
    EXPECT_EQ(SonyTether_GetFocusDiag(out, sizeof out), -1);
    EXPECT_EQ(SonyTether_SetProp(256, 400), -1);
    EXPECT_EQ(SonyTether_FocusStep(0), -4);
    EXPECT_EQ(SonyTether_FocusStep(3), -1);
    EXPECT_EQ(SonyTether_AF(1), -1);
    EXPECT_EQ(SonyTether_Shoot(), -1);
    std::uint8_t frame[16];
    EXPECT_EQ(SonyTether_GetLiveFrame(frame, sizeof frame), 0);
    EXPECT_EQ(SonyTether_ResetCameraUSB(), 0);  // a simulated body touches no USB device
}

TEST(SonyLayer, ModelNamesAreCutToTheBuffer) {
    const std::string longName(200, 'M');
    SimBody body(R"({"cameras":[{"model":")" + longName + R"(","vendor":1356}]})");
    char model[128];
    EXPECT_EQ(SonyTether_Enumerate(model, sizeof model), 1);
    EXPECT_EQ(std::string(model), longName.substr(0, 127));
}

TEST(SonyLayer, PropertiesFocusStepsAndTheirBuffers) {
    SimBody body(R"({"cameras":[{"model":"ILCE-7M3","vendor":1356,
      "props":{"260":{"value":4,"values":[0,10,0],"type":16386},"259":{"value":7,"canSet":false}}}]})");
    ASSERT_TRUE(body.connect());
    EXPECT_EQ(body.heard.connections, (std::vector<std::string>{"+ILCE-7M3"}));

    char small[63];
    EXPECT_EQ(SonyTether_GetProps(small, sizeof small), -1);
    char out[16384];
    ASSERT_EQ(SonyTether_GetProps(out, sizeof out), 0);
    const std::string text = out;
    auto props = json::parse(text)->as_object();
    EXPECT_EQ(props.at("fnumber").at("values"), bj::value(bj::array{280, 400, 560, 800, 1100, 1600, 2200}));
    EXPECT_EQ(props.at("iso").at("values").as_array().size(), 11u);
    EXPECT_EQ(props.at("shutter").at("canSet"), bj::value(false));
    // Exactly as long as the text: no room for the NUL.
    std::vector<char> exact(text.size(), '#');
    EXPECT_EQ(SonyTether_GetProps(exact.data(), std::int32_t(exact.size())), -3);
    EXPECT_EQ(std::string(exact.begin(), exact.end()), std::string(text.size(), '#'));

    EXPECT_EQ(SonyTether_SetProp(256, 1100), 0);
    EXPECT_EQ(SonyTether_SetProp(259, 9), sony::kPropertyRefused);
    ASSERT_EQ(SonyTether_GetProps(out, sizeof out), 0);
    EXPECT_EQ(json::parse(out)->at("fnumber").at("value"), bj::value(1100));

    const std::pair<int, const char*> steps[] = {{20, "0x7"}, {-20, "0xfff9"}, {-3, "0xfffd"}, {1, "0x1"}};
    for (auto [step, sent] : steps) {
        EXPECT_EQ(SonyTether_FocusStep(step), 0);
        EXPECT_EQ(body.focus().at("nearFar").at("v"), bj::value(sent)) << step;
    }
    EXPECT_EQ(SonyTether_FocusStep(0), -4);
    EXPECT_EQ(body.focus().at("nearFar").at("v"), bj::value("0x1"));  // nothing sent
    EXPECT_EQ(SonyTether_AF(1), 0);
    EXPECT_EQ(SonyTether_SetPriorityPCRemote(), 0);
    EXPECT_EQ(SonyTether_SetLiveViewEffectOn(), 0);
    EXPECT_EQ(SonyTether_SetLiveViewQualityHighChecked(), 0);
    ASSERT_EQ(SonyTether_GetProps(out, sizeof out), 0);
    props = json::parse(out)->as_object();
    EXPECT_EQ(props.at("priority").at("value"), bj::value(2));
    EXPECT_EQ(props.at("lveffect").at("value"), bj::value(1));
    SonyTether_Disconnect();
    EXPECT_EQ(SonyTether_GetProps(out, sizeof out), -1);
}

// A value the property's type cannot hold is refused and leaves the body's
// setting as it was; it is never cut down to another setting the body knows.
TEST(SonyLayer, AValueWiderThanItsPropertyIsRefused) {
    SimBody body(R"({"cameras":[{"model":"ILCE-7M3","vendor":1356,
      "props":{"260":{"value":4,"values":[0,10,0],"type":16386}}}]})");
    ASSERT_TRUE(body.connect());
    struct Case { std::uint32_t code; std::uint64_t value; std::int32_t rc; const char* name; std::uint64_t after; };
    const Case cases[] = {
        {256, 65816, sony::kPropertyRefused, "fnumber", 400},                          // 280 in its low two bytes
        {256, 1100, 0, "fnumber", 1100},                                                 // fits
        {260, (std::uint64_t(1) << 40) + 7, sony::kPropertyRefused, "iso", 4},          // 7 in its low four bytes
        {260, (std::uint64_t(1) << 32) + 9, sony::kPropertyRefused, "iso", 4},
        {260, 9, 0, "iso", 9},
    };
    ASSERT_EQ(SonyTether_SetProp(256, 400), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + "=" + std::to_string(c.value));
        EXPECT_EQ(SonyTether_SetProp(c.code, c.value), c.rc);
        char out[16384];
        ASSERT_EQ(SonyTether_GetProps(out, sizeof out), 0);
        EXPECT_EQ(json::parse(out)->at(c.name).at("value"), bj::value(c.after));
    }
}

TEST(SonyLayer, LiveFramesFitTheBufferOrAreNotGiven) {
    SimBody body(R"({"cameras":[{"model":"ILCE-7M3","vendor":1356,"live":"live"}]})");
    fs::create_directories(body.sim / "live");
    std::ofstream(body.sim / "live" / "a.jpg", std::ios::binary) << std::string(1000, 'a');
    std::ofstream(body.sim / "live" / "b.jpg", std::ios::binary) << std::string(10, 'b');
    ASSERT_TRUE(body.connect());
    std::vector<std::uint8_t> buf(100, 0);
    EXPECT_EQ(SonyTether_GetLiveFrame(buf.data(), 100), 0);  // 1000 bytes do not fit
    EXPECT_EQ(SonyTether_GetLiveFrame(buf.data(), 100), 10);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + 10), std::string(10, 'b'));
    EXPECT_EQ(SonyTether_GetLiveFrame(nullptr, 100), 0);
    EXPECT_EQ(SonyTether_GetLiveFrame(buf.data(), 0), 0);
}

TEST(SonyLayer, ABodyWithoutPreviewIsNotAskedAfterThreeFailures) {
    SimBody body(R"({"cameras":[{"model":"ILCE-7M3","vendor":1356,"live":"missing"}]})");
    ASSERT_TRUE(body.connect());
    std::vector<std::uint8_t> buf(100, 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(SonyTether_GetLiveFrame(buf.data(), 100), 0);
    // Frames appearing now are not fetched: the body is left alone until the next connection.
    fs::create_directories(body.sim / "missing");
    std::ofstream(body.sim / "missing" / "a.jpg", std::ios::binary) << "frame";
    EXPECT_EQ(SonyTether_GetLiveFrame(buf.data(), 100), 0);
}

TEST(SonyLayer, ShotsLandInsideTheSaveFolderUnderSafeFreeNames) {
    SimBody body(R"({"cameras":[{"model":"ILCE-7M3","vendor":1356,
      "card":[{"name":"DSC09999.JPG","file":"a.jpg"}],
      "shots":[{"name":"DSC00001.JPG","file":"a.jpg"},{"name":"../../evil.JPG","file":"a.jpg"},
               {"name":"..","file":"a.jpg"},{"name":"bad\u0001.JPG","file":"a.jpg"},
               {"name":"/abs/DSC00001.JPG","file":"a.jpg"},{"name":"DSC00002.ARW","file":"a.jpg"}]}]})");
    std::ofstream(body.sim / "a.jpg", std::ios::binary) << "picture";
    std::ofstream(body.save / "DSC00002.ARW") << "kept";
    ASSERT_TRUE(body.connect());
    for (int i = 0; i < 6; ++i) EXPECT_EQ(SonyTether_Shoot(), 0);
    ASSERT_TRUE(body.heard.waitFor([&] { return body.heard.downloads.size() + body.heard.statuses.size() >= 6; }));

    const std::string dir = body.save.string();
    EXPECT_EQ(body.heard.downloads, (std::vector<std::string>{dir + "/DSC00001.JPG", dir + "/evil.JPG",
                                                              dir + "/DSC00001_1.JPG", dir + "/DSC00002_1.ARW"}));
    EXPECT_EQ(body.heard.statuses.size(), 2u);  // ".." and the control character are refused
    for (const auto& s : body.heard.statuses) EXPECT_EQ(s.rfind("Nombre de archivo no válido en la cámara: ", 0), 0u) << s;
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(body.save)) names.insert(e.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"DSC00001.JPG", "evil.JPG", "DSC00001_1.JPG", "DSC00002.ARW", "DSC00002_1.ARW"}));
    std::ifstream kept(body.save / "DSC00002.ARW");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
    EXPECT_FALSE(fs::exists(body.home.root() / "evil.JPG"));
}

TEST(SonyLayer, ConnectionsReplaceEachOtherAndALateOpenIsDropped) {
    test::Gate gate;  // outlives the layer's opens
    SimBody body(R"({"cameras":[{"model":"ILCE-7M3","vendor":1356}]})");
    auto held = std::make_shared<HeldOpens>(cam::makeSimulatedCameraService(body.sim.string()));
    sony::useCameraService(held, true);
    ASSERT_TRUE(body.connect());
    // A second connect releases the first body: the port is free to open again.
    ASSERT_TRUE(body.connect());
    EXPECT_TRUE(body.heard.statuses.empty());
    // Disconnected before its open finished (the open is held until then):
    // that open reports nothing.
    held->holdNext(gate);
    std::atomic<std::int32_t> heldRc{-9};
    std::thread connecting([&] { heldRc = SonyTether_Connect(&body.heard, onConn, onStatus, onDownload); });
    gate.waitForArrivals(1);
    SonyTether_Disconnect();
    gate.open();
    connecting.join();
    EXPECT_EQ(heldRc.load(), 0);  // ended by the disconnect: nothing refused
    ASSERT_TRUE(body.connect());  // opens are handled in order: the dropped one came first
    EXPECT_EQ(body.heard.connections.size(), 3u) << ::testing::PrintToString(body.heard.connections);
    EXPECT_TRUE(body.heard.statuses.empty());
}

TEST(SonyLayer, AFailedOpenReportsItsStatusText) {
    const std::pair<int, std::string> cases[] = {
        {-53, sony::errorText(0x8210)}, {-110, sony::errorText(0x820B)}, {9, "Error de conexión con la cámara (0x820c)"}};
    for (const auto& [code, text] : cases) {
        SimBody body(R"({"cameras":[{"model":"ILCE-7M3","vendor":1356,"connect":)" + std::to_string(code) + "}]}");
        char model[128] = {};
        ASSERT_EQ(SonyTether_Enumerate(model, 128), 1);
        // The refusal is the connect's own answer, its text already reported.
        EXPECT_EQ(SonyTether_Connect(&body.heard, onConn, onStatus, onDownload),
                  std::int32_t(sony::connectionError(code)));
        ASSERT_EQ(body.heard.statuses.size(), 1u);
        EXPECT_EQ(body.heard.statuses[0], text);
        char out[16384];
        EXPECT_EQ(SonyTether_GetProps(out, sizeof out), -1);  // no handle left behind
    }
}

TEST(SonyLayer, LettingGoDeliversEveryPictureTheBodyOwesOrNamesIt) {
    // Each download takes a while, as over a slow cable; the second shot's
    // file cannot be read from the body.
    SimBody body(R"({"cameras":[{"model":"ILCE-7M3","vendor":1356,"downloadSeconds":0.3,
      "shots":[{"name":"DSC00001.JPG","file":"a.jpg"},{"name":"DSC00002.JPG","file":"gone.jpg"},
               {"name":"DSC00003.JPG","file":"a.jpg"}]}]})");
    std::ofstream(body.sim / "a.jpg", std::ios::binary) << "picture";
    ASSERT_TRUE(body.connect());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(SonyTether_Shoot(), 0);
    EXPECT_GT(SonyTether_PicturesOwed(), 0);
    // Returns once the body owes nothing: every picture was saved and
    // announced, or named as not saved.
    SonyTether_Disconnect();
    EXPECT_EQ(SonyTether_PicturesOwed(), 0);
    std::lock_guard lk(body.heard.mu);
    const std::string dir = body.save.string();
    EXPECT_EQ(body.heard.downloads, (std::vector<std::string>{dir + "/DSC00001.JPG", dir + "/DSC00003.JPG"}));
    ASSERT_EQ(body.heard.statuses.size(), 2u) << ::testing::PrintToString(body.heard.statuses);
    // The wait is said with its bound; the picture that could not be saved by its name.
    EXPECT_TRUE(body.heard.statuses[0].starts_with("Esperando ") &&
                body.heard.statuses[0].ends_with(" de la cámara antes de soltarla (hasta 15 s)…"))
        << body.heard.statuses[0];
    EXPECT_EQ(body.heard.statuses[1], "No se pudo descargar DSC00002.JPG: no se pudo leer el archivo de la cámara (-7)");
    EXPECT_FALSE(fs::exists(body.save / "DSC00002.JPG"));
}

TEST(SonyLayer, AnUnpluggedBodyReportsItsLossOnce) {
    SimBody body(R"({"cameras":[{"model":"ILCE-7M3","vendor":1356,"shots":[{"name":"DSC00001.JPG","file":"a.jpg"}]}]})");
    std::ofstream(body.sim / "a.jpg", std::ios::binary) << "picture";
    ASSERT_TRUE(body.connect());
    EXPECT_EQ(SonyTether_Shoot(), 0);
    ASSERT_TRUE(body.heard.waitFor([&] { return body.heard.downloads.size() == 1; }));
    std::ofstream(body.sim / "cameras.json", std::ios::trunc) << R"({"cameras":[]})";
    ASSERT_TRUE(body.heard.waitFor([&] { return body.heard.connections.size() == 2; }));
    std::lock_guard lk(body.heard.mu);
    EXPECT_EQ(body.heard.connections, (std::vector<std::string>{"+ILCE-7M3", "-"}));
    EXPECT_EQ(body.heard.statuses, (std::vector<std::string>{sony::errorText(0x8207)}));
}

// From the moment the body accepts a shot until its file is saved and handed
// on, the shot is in the journal on disk; a body that owes nothing leaves no
// journal.
TEST(SonyLayer, AnAcceptedShotIsInTheJournalUntilItsFileIsSaved) {
    SimBody body(R"({"cameras":[{"model":"ILCE-7M3","vendor":1356,"downloadSeconds":0.5,
      "shots":[{"name":"DSC00001.JPG","file":"a.jpg"}]}]})");
    std::ofstream(body.sim / "a.jpg", std::ios::binary) << "picture";
    ASSERT_TRUE(body.connect());
    tether::ShotJournal journal;  // the same file, read as a later run would
    EXPECT_EQ(journal.owed(), 0);
    EXPECT_EQ(SonyTether_Shoot(), 0);
    EXPECT_EQ(journal.owed(), 1);
    ASSERT_TRUE(body.heard.waitFor([&] { return body.heard.downloads.size() == 1; }));
    SonyTether_Disconnect();
    EXPECT_EQ(journal.owed(), 0);
    EXPECT_FALSE(fs::exists(platform::dataDir() / "disparos-pendientes.json"));
}

// What an earlier run owed, found on the card at the next connect: the copy
// a kill cut short, and for each accepted shot never reported the next shot
// the card holds that the run did not know (a RAW and its JPEG are one shot);
// the card's older pictures and later ones beyond the count are left, and
// what the card lacks is named by count.
TEST(SonyLayer, AConnectCopiesWhatAnEarlierRunOwedAndNamesWhatTheCardLacks) {
    SimBody body(R"({"cameras":[{"model":"ILCE-7M3","vendor":1356,
      "card":[{"name":"DSC00001.JPG","file":"a.jpg"},{"name":"DSC00002.ARW","file":"a.jpg"},
              {"name":"DSC00002.JPG","file":"a.jpg"},{"name":"DSC00003.JPG","file":"a.jpg"},
              {"name":"DSC00004.JPG","file":"a.jpg"},{"name":"DSC00009.JPG","file":"a.jpg"}]}]})");
    std::ofstream(body.sim / "a.jpg", std::ios::binary) << "picture";
    const std::string folder = "/DCIM/100MSDCF\n";
    // A cut copy: its empty reserved name and hidden temporary.
    std::ofstream(body.save / "DSC00009.JPG");
    std::ofstream(body.save / ".DSC00009.JPG.a1B2c3") << "pict";
    tether::ShotJournal earlier;
    tether::ShotDebt debt;
    debt.id = "una ejecución anterior/1";
    debt.model = "ILCE-7M3";
    debt.known = {folder + "DSC00001.JPG", folder + "DSC00009.JPG"};
    debt.accepted = 2;
    debt.downloads = {{folder + "DSC00009.JPG", (body.save / "DSC00009.JPG").string(), true}};
    debt.refetch = {folder + "GONE.JPG"};
    earlier.put(debt);
    debt.id = "otro cuerpo/1";
    debt.model = "ILCE-9";
    debt.downloads.clear();
    earlier.put(debt);

    ASSERT_TRUE(body.connect());
    ASSERT_TRUE(body.heard.waitFor([&] { return body.heard.downloads.size() == 4 && !body.heard.statuses.empty(); }));
    std::set<std::string> got;
    {
        std::lock_guard lk(body.heard.mu);
        for (const auto& d : body.heard.downloads) got.insert(fs::path(d).filename());
        EXPECT_EQ(body.heard.statuses,
                  (std::vector<std::string>{"1 foto que la cámara aceptó no se encontró en la tarjeta"}));
    }
    SonyTether_Disconnect();
    EXPECT_EQ(got, (std::set<std::string>{"DSC00009.JPG", "DSC00002.ARW", "DSC00002.JPG", "DSC00003.JPG"}));
    std::set<std::string> inFolder;
    for (const auto& e : fs::directory_iterator(body.save)) inFolder.insert(e.path().filename());
    EXPECT_EQ(inFolder, got) << "the cut copy's leftovers are gone";
    EXPECT_EQ(fs::file_size(body.save / "DSC00009.JPG"), 7u);
    // Only the other body's debt is left.
    const auto left = earlier.waiting();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].model, "ILCE-9");
}
