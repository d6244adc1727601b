// The simulated camera: `<folder>/cameras.json` is read at every listing, so
// a test plugs or unplugs a body by rewriting it. An open body looks every
// 200 ms (and a slow download as it runs) whether it is still listed: once it
// is not, it reports itself lost, the download under way finishes and
// nothing after it is downloaded, as an unplugged body. "downloadSeconds"
// makes every download take that long, as over a slow cable. Picture files are named relative to the folder. Each
// trigger reports the next "shots" entry; the "card" files are listed and
// also reported right after a session opens, the "adds" entries their
// "after" seconds later.
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iomanip>
#include <sstream>
#include <thread>

#include "platform/camera/DeviceThread.h"
#include "platform/camera/PolledService.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/jsonread.h"

namespace bj = boost::json;
namespace fs = std::filesystem;

namespace orv::platform::camera {

namespace {

constexpr const char* kDefaultFolder = "/DCIM/100MSDCF";
constexpr auto kPlugCheck = std::chrono::milliseconds(200);
constexpr auto kTransferSlice = std::chrono::milliseconds(50);

std::optional<std::chrono::system_clock::time_point> parseDate(const std::string& text) {
    if (text.empty()) return std::nullopt;
    std::tm tm{};
    std::istringstream in(text);
    in >> std::get_time(&tm, "%Y-%m-%dT%H:%M:%S");
    if (in.fail()) return std::nullopt;
    return std::chrono::system_clock::from_time_t(timegm(&tm));
}

struct SimFile {
    CameraFile file;
    std::string source;  // relative to the simulation folder
    double after = 0;
};

SimFile simFile(const bj::object& o) {
    SimFile f;
    f.file.folder = json::readString(o, "folder", kDefaultFolder);
    f.file.name = json::readString(o, "name");
    f.file.date = parseDate(json::readString(o, "date"));
    f.source = json::readString(o, "file");
    f.after = json::readNumber(o, "after", 0);
    return f;
}

std::vector<SimFile> simFiles(const bj::object& o, std::string_view key) {
    std::vector<SimFile> out;
    if (auto* v = json::member(o, key); v && v->is_array())
        for (const auto& e : v->as_array())
            if (e.is_object()) out.push_back(simFile(e.as_object()));
    return out;
}

// The built-in property table; "props" entries override it by code.
std::vector<CameraProp> defaultProps() {
    std::vector<CameraProp> p;
    p.push_back({256, 280, {280, 400, 560, 800, 1100, 1600, 2200}, true, 2});
    for (std::uint32_t code : {257u, 258u, 259u, 260u, 261u, 262u, 265u, 280u, 282u, 1288u})
        p.push_back({code, 1, {}, true, 2});
    // The half-press, the focus steps and what the focus diagnostic reads.
    for (std::uint32_t code : {1u, 275u, 285u, 287u, 289u, 528u, 606u, 1799u, 1894u}) p.push_back({code, 0, {}, true, 2});
    return p;
}

struct SimCamera {
    CameraInfo info;
    int connect = 0;
    std::string live;
    double downloadSeconds = 0;  // how long each download takes, as over a slow cable
    std::vector<CameraProp> props = defaultProps();
    std::vector<SimFile> shots, card, adds;
};

std::vector<SimCamera> readCameras(const fs::path& folder) {
    std::vector<SimCamera> out;
    auto text = readFile(folder / "cameras.json");
    if (!text) return out;
    auto doc = json::parse(*text);
    if (!doc || !doc->is_object()) return out;
    auto* list = json::member(doc->as_object(), "cameras");
    if (!list || !list->is_array()) return out;
    for (const auto& e : list->as_array()) {
        if (!e.is_object()) continue;
        const auto& o = e.as_object();
        SimCamera c;
        c.info.model = json::readString(o, "model");
        c.info.vendor = int(json::readInteger(o, "vendor", 0));
        c.info.product = int(json::readInteger(o, "product", 0));
        // The port names the body so that unplugging another keeps it.
        int same = 0;
        for (const auto& prior : out) same += prior.info.model == c.info.model;
        c.info.port = "sim:" + c.info.model + (same ? "#" + std::to_string(same) : "");
        c.connect = int(json::readInteger(o, "connect", 0));
        c.live = json::readString(o, "live");
        c.downloadSeconds = json::readNumber(o, "downloadSeconds", 0);
        for (const auto& [key, val] : json::readObjectOfObjects(o, "props")) {
            const auto& po = val.as_object();
            CameraProp p;
            p.code = std::uint32_t(std::strtoul(std::string(key).c_str(), nullptr, 10));
            p.value = std::uint64_t(json::readInteger(po, "value", 0));
            for (double v : json::readNumbers(po, "values").value_or(std::vector<double>{})) p.values.push_back(std::uint64_t(v));
            p.canSet = json::readBool(po, "canSet", true);
            p.type = int(json::readInteger(po, "type", 2));
            auto it = std::find_if(c.props.begin(), c.props.end(), [&](const CameraProp& q) { return q.code == p.code; });
            if (it != c.props.end()) *it = p;
            else c.props.push_back(p);
        }
        c.shots = simFiles(o, "shots");
        c.card = simFiles(o, "card");
        c.adds = simFiles(o, "adds");
        out.push_back(std::move(c));
    }
    return out;
}

class SimDevice final : public CameraDevice {
public:
    SimDevice(fs::path folder, SimCamera cam) : folder_(std::move(folder)), cam_(std::move(cam)) {}
    ~SimDevice() override { close(); }

    const CameraInfo& info() const override { return cam_.info; }

    void start(CameraEvents events) override {
        {
            std::lock_guard lk(mu_);
            events_ = std::move(events);
        }
        const auto t0 = DeviceThread::Clock::now();
        for (const auto& f : cam_.card) thread_.post([this, f] { report(f); });
        for (const auto& f : cam_.adds)
            thread_.postAt(t0 + std::chrono::milliseconds(std::int64_t(f.after * 1000)), [this, f] { report(f); });
        thread_.postAt(t0 + kPlugCheck, [this] { checkPlugged(); });
    }

    void post(std::function<void()> task) override { thread_.post(std::move(task)); }

    void close() override {
        thread_.stop();
        std::lock_guard lk(mu_);
        if (!closed_) releasePort(cam_.info.port);
        closed_ = true;
    }

    std::vector<CameraFile> listCard() override {
        std::vector<CameraFile> out;
        for (const auto& f : cam_.card) out.push_back(f.file);
        return out;
    }

    int download(const CameraFile& file, int fd, std::string& error) override {
        if (unplugged_) {
            error = "la cámara ya no está conectada";
            return -52;
        }
        const SimFile* found = nullptr;
        for (const auto* list : {&cam_.card, &cam_.shots, &cam_.adds})
            for (const auto& f : *list)
                if (f.file.name == file.name && f.file.folder == file.folder) found = &f;
        if (!found) {
            error = "archivo no encontrado en la cámara";
            return -108;
        }
        // A slow transfer notices an unplug while it runs: the bytes already
        // on their way still arrive, nothing after them does.
        const auto end = DeviceThread::Clock::now() + std::chrono::milliseconds(std::int64_t(cam_.downloadSeconds * 1000));
        while (DeviceThread::Clock::now() < end) {
            std::this_thread::sleep_for(std::min<DeviceThread::Clock::duration>(end - DeviceThread::Clock::now(), kTransferSlice));
            if (!unplugged_ && !listed()) reportLost();
        }
        const int in = ::open((folder_ / found->source).c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) {
            error = "no se pudo leer el archivo de la cámara";
            return -7;
        }
        struct stat st {};
        // The save folder may lie on another file system than the card's
        // folder: the copy then goes by reads and writes, as a camera's does.
        const bool copied = ::fstat(in, &st) == 0 && platform::copyFileContent(in, fd, st.st_size);
        ::close(in);
        if (!copied) {
            error = "error de E/S al copiar";
            return -7;
        }
        return 0;
    }

    int trigger() override {
        if (unplugged_) return -52;
        if (nextShot_ >= cam_.shots.size()) return -6;
        SimFile f = cam_.shots[nextShot_++];
        thread_.post([this, f] { report(f); });
        return 0;
    }

    // The frames are read once, at the first call that finds any: a live
    // view polls about fifteen times a second and copies into the caller's
    // reused buffer.
    int preview(std::vector<std::uint8_t>& jpeg) override {
        if (cam_.live.empty()) return -6;
        if (frames_.empty()) {
            std::vector<fs::path> names;
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(folder_ / cam_.live, ec)) names.push_back(e.path());
            std::sort(names.begin(), names.end());
            for (const auto& n : names)
                if (auto bytes = readFile(n)) frames_.push_back(std::move(*bytes));
        }
        if (frames_.empty()) return -6;
        const std::string& frame = frames_[nextFrame_++ % frames_.size()];
        jpeg.assign(frame.begin(), frame.end());
        return 0;
    }

    std::vector<CameraProp> props() override { return cam_.props; }

    std::optional<CameraProp> prop(std::uint32_t code) override {
        for (const auto& p : cam_.props)
            if (p.code == code) return p;
        return std::nullopt;
    }

    int setProp(std::uint32_t code, std::uint64_t value) override {
        for (auto& p : cam_.props)
            if (p.code == code) {
                if (!p.canSet) return -1;
                p.value = value;
                return 0;
            }
        return -2;
    }

private:
    bool listed() const {
        const auto now = readCameras(folder_);
        return std::any_of(now.begin(), now.end(), [&](const SimCamera& c) { return c.info.port == cam_.info.port; });
    }

    void checkPlugged() {
        if (unplugged_) return;
        if (listed()) {
            thread_.postAt(DeviceThread::Clock::now() + kPlugCheck, [this] { checkPlugged(); });
            return;
        }
        reportLost();
    }

    void reportLost() {
        unplugged_ = true;
        std::function<void(const std::string&)> cb;
        {
            std::lock_guard lk(mu_);
            cb = events_.lost;
        }
        if (cb) cb("desenchufada");
    }

    void report(SimFile f) {
        if (!f.file.date) f.file.date = std::chrono::system_clock::now();
        std::function<void(const CameraFile&)> cb;
        {
            std::lock_guard lk(mu_);
            cb = events_.fileAdded;
        }
        if (cb) cb(f.file);
    }

    fs::path folder_;
    SimCamera cam_;
    std::mutex mu_;
    CameraEvents events_;
    bool closed_ = false;
    std::atomic<bool> unplugged_{false};
    std::size_t nextShot_ = 0, nextFrame_ = 0;
    std::vector<std::string> frames_;
    DeviceThread thread_;  // last: stops before the members above go
};

class SimService final : public PolledService {
public:
    explicit SimService(fs::path folder) : PolledService(std::chrono::milliseconds(200)), folder_(std::move(folder)) {}
    ~SimService() override { stopWatching(); }

    std::vector<CameraInfo> list() override {
        std::vector<CameraInfo> out;
        for (auto& c : readCameras(folder_)) out.push_back(c.info);
        return out;
    }

    OpenResult open(const CameraInfo& camera) override {
        for (auto& c : readCameras(folder_)) {
            if (c.info.port != camera.port) continue;
            if (c.connect != 0) return {nullptr, c.connect, "error " + std::to_string(c.connect) + " de la cámara"};
            if (!claimPort(c.info.port)) return {nullptr, -110, "la cámara ya está en uso"};
            return {std::make_shared<SimDevice>(folder_, std::move(c)), 0, {}};
        }
        return {nullptr, -52, "la cámara ya no está conectada"};
    }

private:
    fs::path folder_;
};

}  // namespace

std::shared_ptr<CameraService> makeSimulatedCameraService(const std::string& folder) {
    return std::make_shared<SimService>(folder);
}

std::shared_ptr<CameraService> makeCameraService() {
    if (const char* sim = std::getenv("ORV_CAMERA_SIM"); sim && *sim) return makeSimulatedCameraService(sim);
    return makeGphotoCameraService();
}

}  // namespace orv::platform::camera
