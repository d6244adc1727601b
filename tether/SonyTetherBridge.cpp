// The Sony C layer over the camera service. The layer keeps one camera for
// the whole process: the list of the last enumeration, the chosen body, the
// open device (its "handle"), the save folder and the live-view staging
// buffer. Opening runs on a thread of its own, so Connect answers at once
// and the result comes back as a callback, as from a camera SDK. Every
// connection carries a number: events of a connection that was closed or
// replaced meanwhile are dropped, never delivered.
#include "tether/SonyTetherBridge.h"

#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <set>

#include "platform/json.h"
#include "platform/queues.h"
#include "tether/SonyTetherRules.h"
#include "tether/TetherCameraManager.h"

namespace cam = orv::platform::camera;
namespace sony = orv::tether::sony;

namespace {

constexpr int kSonyVendor = 0x054C;
// A body whose live view failed this often since connecting is not asked
// again: some bodies jam when polled for a preview they cannot give.
constexpr int kLiveFailureLimit = 3;

// The body's PTP properties for the codes the layer uses; codes without one
// are left out on USB bodies. The half-press and the focus steps are named
// controls there.
struct PtpCode {
    std::uint32_t code, ptp;
};
constexpr PtpCode kPtpCodes[] = {{256, 0x5007}, {259, 0xD20D}, {260, 0xD21E}, {261, 0x500E}, {265, 0x500A}};

struct Callbacks {
    void* ctx = nullptr;
    SonyTetherConnFn connected = nullptr;
    SonyTetherStatusFn status = nullptr;
    SonyTetherDownloadFn download = nullptr;
};

// The callback object: one for the process, handed every connection. Its
// fields are set while a camera thread may be calling them, so they are read
// and written under a lock of their own; the calls themselves run outside it.
class OrvDeviceCallback {
public:
    void set(const Callbacks& cbs) {
        std::lock_guard lk(mu_);
        cbs_ = cbs;
    }
    void setModel(std::string model) {
        std::lock_guard lk(mu_);
        model_ = std::move(model);
    }
    void OnConnected() {
        auto [cbs, model] = snapshot();
        if (cbs.connected) cbs.connected(cbs.ctx, 1, model.c_str());
    }
    void OnDisconnected() {
        auto cbs = snapshot().first;
        if (cbs.connected) cbs.connected(cbs.ctx, 0, "");
    }
    void OnError(std::uint32_t error) {
        auto cbs = snapshot().first;
        if (cbs.status) cbs.status(cbs.ctx, sony::errorText(error).c_str());
    }
    void status(const std::string& text) {
        auto cbs = snapshot().first;
        if (cbs.status) cbs.status(cbs.ctx, text.c_str());
    }
    void OnCompleteDownload(const char* filename, const std::string& folder) {
        auto cbs = snapshot().first;
        if (!filename || !cbs.download) return;
        cbs.download(cbs.ctx, sony::downloadPath(folder, filename).c_str());
    }

private:
    std::pair<Callbacks, std::string> snapshot() {
        std::lock_guard lk(mu_);
        return {cbs_, model_};
    }
    std::mutex mu_;
    Callbacks cbs_;
    std::string model_;
};

struct Layer {
    // Touched only from the session's control queue (Init, Enumerate, Release).
    std::shared_ptr<cam::CameraService> service;
    bool serviceChosen = false, simulated = false;
    bool ready = false;
    std::vector<cam::CameraInfo> cameras;
    std::optional<cam::CameraInfo> chosen;

    std::mutex mu;  // the handle mutex
    std::uint64_t handle = 0;  // the connection's number; 0 none
    std::uint64_t lastHandle = 0;
    std::shared_ptr<cam::CameraDevice> device;  // set once the open succeeded
    std::set<std::string> card, seen;           // "folder\nname"
    bool previewable = false;
    int liveFailures = 0;
    std::vector<std::uint8_t> staging;
    std::string saveDir;

    // The download callback reads the folder under this lock only, so a
    // download finishing while one of our own calls holds `mu` never blocks.
    std::mutex folderMu;
    std::string folderCopy;

    OrvDeviceCallback callback;
    orv::platform::SerialQueue opener{"orv.sony.open"};
};

// Never destroyed: camera threads may still report while statics go at exit.
Layer& layer() {
    static Layer* l = new Layer;
    return *l;
}

std::string fileKey(const cam::CameraFile& f) { return f.folder + '\n' + f.name; }

// Takes the device out under the mutex; closing it (which joins its thread,
// where a download may wait for the mutex) happens after.
std::shared_ptr<cam::CameraDevice> takeDeviceLocked(Layer& l) {
    l.handle = 0;
    l.card.clear();
    l.seen.clear();
    return std::move(l.device);
}

void closeDevice(const std::shared_ptr<cam::CameraDevice>& device) {
    if (device) device->close();
}

std::optional<std::uint32_t> deviceCode(const Layer& l, std::uint32_t code) {
    if (l.simulated) return code;
    for (const auto& c : kPtpCodes)
        if (c.code == code) return c.ptp;
    return std::nullopt;
}

// The records of `codes` the body has, in order (under the mutex).
std::vector<sony::PropRecord> readProps(Layer& l, const std::vector<std::uint32_t>& codes) {
    std::vector<sony::PropRecord> out;
    for (std::uint32_t code : codes) {
        auto mapped = deviceCode(l, code);
        if (!mapped) continue;
        auto p = l.device->prop(*mapped);
        if (!p) continue;
        sony::PropRecord r;
        r.code = code;
        r.value = p->value;
        r.canSet = p->canSet;
        // A USB body gives no data type; the width of a write of that code stands in.
        r.type = l.simulated ? std::uint32_t(p->type) : sony::writeType(code);
        r.bytes = sony::packValues(p->values, r.type);
        out.push_back(std::move(r));
    }
    return out;
}

std::int32_t readJson(char* out, std::int32_t outLen, const std::vector<std::uint32_t>& codes,
                      std::string (*build)(const std::vector<sony::PropRecord>&)) {
    if (outLen < 64 || !out) return -1;
    Layer& l = layer();
    std::lock_guard lk(l.mu);
    if (!l.device) return -1;
    auto props = readProps(l, codes);
    if (props.empty()) return -2;
    return sony::putText(build(props), out, outLen);
}

// A picture the body reported, on the body's thread: copied into the save
// folder under a safe free name, then announced by name.
void fileAdded(std::uint64_t handle, const cam::CameraFile& file) {
    Layer& l = layer();
    std::shared_ptr<cam::CameraDevice> device;
    {
        std::lock_guard lk(l.mu);
        if (l.handle != handle || !l.device) return;
        const auto key = fileKey(file);
        if (l.card.count(key) || !l.seen.insert(key).second) return;
        device = l.device;
    }
    const auto name = orv::tether::cameraFileName(file.name);
    if (!name) {
        l.callback.status("Nombre de archivo no válido en la cámara: " + orv::json::sanitizeUtf8(file.name));
        return;
    }
    std::string folder;
    {
        std::lock_guard lk(l.folderMu);
        folder = l.folderCopy;
    }
    if (folder.empty()) {
        l.callback.status("Sin carpeta donde guardar " + *name);
        return;
    }
    const auto copy = orv::tether::copyIntoFolder(
        folder, *name, [&](int fd, std::string& error) { return device->download(file, fd, error); });
    if (copy.name.empty()) {
        l.callback.status("Error al descargar: " + copy.error);
        return;
    }
    {
        std::lock_guard lk(l.mu);
        if (l.handle != handle) return;  // disconnected while copying: the file stays, unannounced
    }
    l.callback.OnCompleteDownload(copy.name.c_str(), folder);
}

void deviceLost(std::uint64_t handle) {
    Layer& l = layer();
    {
        std::lock_guard lk(l.mu);
        if (l.handle != handle) return;
    }
    l.callback.OnError(0x8207);
    l.callback.OnDisconnected();
}

// What Connect answers: 0 when the body is open (or the open was ended by a
// disconnect or a newer connect, which own the state now), else the
// connection code of the refusal.
std::int32_t opened(std::uint64_t handle, cam::OpenResult result) {
    Layer& l = layer();
    std::unique_lock lk(l.mu);
    if (l.handle != handle) {  // disconnected or replaced while opening
        lk.unlock();
        closeDevice(result.device);
        return 0;
    }
    if (!result.device) {
        l.handle = 0;
        lk.unlock();
        const std::uint32_t code = sony::connectionError(result.code);
        l.callback.OnError(code);
        return std::int32_t(code);
    }
    l.device = result.device;
    l.previewable = l.device->canPreview();
    l.liveFailures = 0;
    // Pictures already on the card are never copied: only new ones.
    for (const auto& f : l.device->listCard()) l.card.insert(fileKey(f));
    cam::CameraEvents events;
    events.fileAdded = [handle](const cam::CameraFile& f) { fileAdded(handle, f); };
    events.lost = [handle](const std::string&) { deviceLost(handle); };
    l.device->start(std::move(events));
    lk.unlock();
    l.callback.OnConnected();
    return 0;
}

bool ensureService(Layer& l) {
    if (!l.service) {
        if (!l.serviceChosen) {
            const char* sim = std::getenv("ORV_CAMERA_SIM");
            l.simulated = sim && *sim;
        }
        l.service = cam::makeCameraService();
    }
    return l.service != nullptr;
}

void releaseList(Layer& l) {
    l.cameras.clear();
    l.chosen.reset();
}

}  // namespace

namespace orv::tether::sony {

void useCameraService(std::shared_ptr<cam::CameraService> service, bool simulated) {
    SonyTether_Disconnect();
    Layer& l = layer();
    l.opener.sync([] {});  // an open under way finds its connection closed
    releaseList(l);
    l.serviceChosen = service != nullptr;
    l.simulated = simulated;
    l.service = std::move(service);
    l.ready = false;
}

}  // namespace orv::tether::sony

extern "C" {

int32_t SonyTether_Init(void) {
    Layer& l = layer();
    if (!l.ready) l.ready = ensureService(l);
    return l.ready ? 1 : 0;
}

void SonyTether_Release(void) {
    SonyTether_Disconnect();
    Layer& l = layer();
    releaseList(l);
    l.ready = false;
}

int32_t SonyTether_Enumerate(char* modelOut, int32_t modelLen) {
    Layer& l = layer();
    if (!l.ready && !SonyTether_Init()) return 0;
    releaseList(l);
    for (auto& c : l.service->list())
        if (c.vendor == kSonyVendor) l.cameras.push_back(std::move(c));
    const auto count = int32_t(l.cameras.size());
    if (count < 1) return count;
    l.chosen = l.cameras.front();
    l.callback.setModel(l.chosen->model);
    if (modelOut && modelLen >= 1) {
        const std::size_t n = std::min<std::size_t>(l.chosen->model.size(), std::size_t(modelLen - 1));
        std::memcpy(modelOut, l.chosen->model.data(), n);
        modelOut[n] = '\0';
        modelOut[modelLen - 1] = '\0';
    }
    return count;
}

int32_t SonyTether_Connect(void* ctx, SonyTetherConnFn onConnected, SonyTetherStatusFn onStatus,
                           SonyTetherDownloadFn onDownload) {
    Layer& l = layer();
    if (!l.chosen) return -1;
    std::shared_ptr<cam::CameraDevice> old;
    std::uint64_t handle = 0;
    {
        std::lock_guard lk(l.mu);
        old = takeDeviceLocked(l);
        handle = l.handle = ++l.lastHandle;
    }
    closeDevice(old);
    l.callback.set({ctx, onConnected, onStatus, onDownload});
    // The open runs on the opener's thread, where a disconnect can find it
    // under way, and is waited for: a refusal is this call's answer, so the
    // session can say that it could not connect and why.
    auto answer = std::make_shared<std::promise<std::int32_t>>();
    auto rc = answer->get_future();
    l.opener.async([handle, camera = *l.chosen, service = l.service, answer] {
        answer->set_value(opened(handle, service->open(camera)));
    });
    return rc.get();
}

void SonyTether_Disconnect(void) {
    Layer& l = layer();
    std::shared_ptr<cam::CameraDevice> old;
    {
        std::lock_guard lk(l.mu);
        old = takeDeviceLocked(l);
    }
    closeDevice(old);
}

void SonyTether_SetSaveDir(const char* path) {
    Layer& l = layer();
    std::lock_guard lk(l.mu);
    l.saveDir = path ? path : "";
    std::lock_guard fk(l.folderMu);
    // The layer copies downloads itself, so the folder needs no handing to the body.
    l.folderCopy = l.saveDir;
}

int32_t SonyTether_GetLiveFrame(uint8_t* out, int32_t outLen) {
    if (outLen < 1 || !out) return 0;
    Layer& l = layer();
    std::lock_guard lk(l.mu);
    if (!l.device || !l.previewable || l.liveFailures >= kLiveFailureLimit) return 0;
    // The staging buffer keeps its capacity: after the first frame no
    // allocation happens here.
    if (l.device->preview(l.staging) != 0 || l.staging.empty()) {
        ++l.liveFailures;
        return 0;
    }
    if (l.staging.size() > std::size_t(outLen)) return 0;
    std::memcpy(out, l.staging.data(), l.staging.size());
    return int32_t(l.staging.size());
}

int32_t SonyTether_GetProps(char* out, int32_t outLen) {
    return readJson(out, outLen, sony::propsCodes(), sony::propsJson);
}

int32_t SonyTether_GetFocusDiag(char* out, int32_t outLen) {
    return readJson(out, outLen, sony::focusCodes(), sony::focusDiagJson);
}

int32_t SonyTether_SetProp(uint32_t code, uint64_t value) {
    Layer& l = layer();
    std::lock_guard lk(l.mu);
    if (!l.device) return -1;
    // A value wider than the property's type is refused, never cut: the
    // body would read another setting than the one asked for.
    const int width = sony::elementWidth(sony::writeType(code));
    if (width < 8 && value >> (8 * width) != 0) return sony::kPropertyRefused;
    int rc = 0;
    if (l.simulated) {
        rc = l.device->setProp(code, value);
    } else if (code == 1) {
        rc = l.device->setControl("autofocus", std::to_string(value));
    } else if (code == 287) {
        rc = l.device->setControl("manualfocus", std::to_string(int16_t(uint16_t(value))));
    } else if (auto mapped = deviceCode(l, code)) {
        rc = l.device->setProp(*mapped, value);
    } else {
        rc = -1;
    }
    return rc == 0 ? 0 : sony::kPropertyRefused;
}

int32_t SonyTether_FocusStep(int32_t step) {
    if (step == 0) return -4;
    const int32_t clamped = std::clamp(step, -7, 7);
    return SonyTether_SetProp(287, uint16_t(int16_t(clamped)));
}

int32_t SonyTether_AF(int32_t pressed) { return SonyTether_SetProp(1, pressed ? 2 : 1); }
int32_t SonyTether_SetPriorityPCRemote(void) { return SonyTether_SetProp(282, 2); }
int32_t SonyTether_SetLiveViewEffectOn(void) { return SonyTether_SetProp(280, 1); }
int32_t SonyTether_SetLiveViewQualityHighChecked(void) { return SonyTether_SetProp(1288, 1); }
void SonyTether_SetLiveViewQualityHigh(void) { (void)SonyTether_SetProp(1288, 1); }

int32_t SonyTether_Shoot(void) {
    Layer& l = layer();
    std::lock_guard lk(l.mu);
    if (!l.device) return -1;
    return l.device->trigger();  // the picture arrives as a file-added event
}

int32_t SonyTether_ResetCameraUSB(void) {
    // A simulated body has no USB device; real ones of other makers are left alone.
    if (layer().simulated) return 0;
    return cam::resetUsbDevices(kSonyVendor);
}

}  // extern "C"
