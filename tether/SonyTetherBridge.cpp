// The Sony C layer over the camera service. The layer keeps one camera for
// the whole process: the list of the last enumeration, the chosen body, the
// open device (its "handle"), the save folder and the live-view staging
// buffer. Opening runs on a thread of its own, so Connect answers at once
// and the result comes back as a callback, as from a camera SDK. Every
// connection carries a number: connection events of one that was closed or
// replaced meanwhile are dropped, never delivered. Its pictures are not: a
// body being let go is first waited for (within a bound) until the shots it
// accepted are saved and announced, or named as not saved.
#include "tether/SonyTetherBridge.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <set>

#include "platform/json.h"
#include "platform/queues.h"
#include "tether/ShotJournal.h"
#include "tether/SonyTetherRules.h"
#include "tether/TetherCameraManager.h"

namespace cam = orv::platform::camera;
namespace sony = orv::tether::sony;

namespace {

constexpr int kSonyVendor = 0x054C;
// A body whose live view failed this often since connecting is not asked
// again: some bodies jam when polled for a preview they cannot give.
constexpr int kLiveFailureLimit = 3;
// A shot the body accepted is reported within seconds; one not reported
// after this long never will be, and is no longer waited for.
constexpr auto kShotReportLimit = std::chrono::seconds(60);

// Set on a camera thread while it reports: letting go from there must not
// wait for that very thread.
thread_local bool tOnCameraThread = false;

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
        if (filename) downloadedPath(sony::downloadPath(folder, filename));
    }
    void downloadedPath(const std::string& path) {
        auto cbs = snapshot().first;
        if (cbs.download) cbs.download(cbs.ctx, path.c_str());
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

// One open body and what it still owes: the shots it accepted and has not
// reported yet, the pictures being downloaded, and those an earlier
// connection left owed that this one copies again. Letting go of a body waits
// (within a bound) until it owes nothing, so every shot it accepted is either
// saved and announced or named as not saved. What it owes is also kept in the
// shot journal on disk at every change, so a kill leaves it for the next
// connect.
struct Connection {
    using Clock = std::chrono::steady_clock;
    std::uint64_t handle = 0;
    std::shared_ptr<cam::CameraDevice> device;
    std::string model;
    std::string debtId;  // its entry in the shot journal
    std::mutex mu;
    std::condition_variable changed;
    std::set<std::string> card, seen;  // "folder\nname"
    std::deque<Clock::time_point> awaited;  // when each unreported shot was accepted
    std::set<std::string> downloading;      // names being copied
    // Name being copied → its name in the save folder (tried, or made ours).
    std::map<std::string, orv::tether::ShotDownload> reserved;
    std::set<std::string> recovering;       // owed by an earlier connection, copied again
    bool lost = false;                      // unplugged or failing: it reports nothing more

    // Shots still awaited (under mu); those past the report limit are dropped.
    std::size_t awaitedNow() {
        const auto now = Clock::now();
        while (!awaited.empty() && now - awaited.front() > kShotReportLimit) awaited.pop_front();
        return awaited.size();
    }
    std::size_t owedLocked() {
        if (lost) return downloading.size();
        std::size_t again = 0;
        for (const auto& k : recovering) again += !downloading.contains(k);
        return awaitedNow() + downloading.size() + again;
    }
    // The shot journal's entry as things stand (under mu).
    void persistLocked() {
        orv::tether::ShotDebt d;
        d.id = debtId;
        d.model = model;
        d.accepted = int(awaited.size());
        for (const auto& [file, dl] : reserved) d.downloads.push_back(dl);
        // A picture reported and not yet given a name in the save folder is
        // owed by its name on the card: its shot has left `awaited`.
        std::set<std::string> again = recovering;
        again.insert(downloading.begin(), downloading.end());
        for (const auto& k : again)
            if (!reserved.contains(k)) d.refetch.push_back(k);
        if (!d.owesNothing()) {
            d.known.assign(card.begin(), card.end());
            for (const auto& k : seen)
                if (!card.contains(k)) d.known.push_back(k);
        }
        orv::tether::ShotJournal::shared().put(d);
    }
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
    std::shared_ptr<Connection> conn;           // the open body's debts
    // Bodies being let go that may still owe pictures.
    std::set<std::shared_ptr<Connection>> closing;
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

// Takes the open body out under the mutex: no control reaches it any more,
// while its pictures still come. Letting it go (which joins its thread, where
// a download may wait for the mutex) happens after.
std::shared_ptr<Connection> takeConnectionLocked(Layer& l) {
    l.handle = 0;
    l.device.reset();
    auto c = std::move(l.conn);
    if (c) l.closing.insert(c);
    return c;
}

std::string countText(std::size_t n) { return std::to_string(n); }

// Shots the body accepted that never reached the save folder, as a count (no
// name exists for them).
void sayNotDownloaded(Layer& l, std::size_t missing) {
    if (missing == 1) l.callback.status("1 foto que la cámara aceptó no llegó a descargarse: sigue en la cámara");
    else if (missing > 1)
        l.callback.status(countText(missing) + " fotos que la cámara aceptó no llegaron a descargarse: siguen en la cámara");
}

// Waits until the body owes nothing or `limit` has passed, then closes it.
// Shots it accepted and never reported are said, as a count (no name exists
// for them yet); a download under way at the close finishes first, since
// closing joins the body's thread.
// Shots an earlier connection owed that the card no longer has (deleted on
// the body, or another card): said as a count, since no name exists for them.
void sayNotOnCard(Layer& l, std::size_t missing) {
    if (missing == 1) l.callback.status("1 foto que la cámara aceptó no se encontró en la tarjeta");
    else if (missing > 1)
        l.callback.status(countText(missing) + " fotos que la cámara aceptó no se encontraron en la tarjeta");
}

void letGo(Layer& l, const std::shared_ptr<Connection>& c, std::chrono::milliseconds limit) {
    if (!c) return;
    const auto end = Connection::Clock::now() + limit;
    std::size_t owed = 0;
    {
        std::lock_guard lk(c->mu);
        owed = c->owedLocked();
    }
    if (owed > 0 && !tOnCameraThread) {
        l.callback.status("Esperando " + countText(owed) + (owed == 1 ? " foto" : " fotos") +
                          " de la cámara antes de soltarla (hasta " + std::to_string(sony::kLetGoLimit.count() / 1000) +
                          " s)…");
        std::unique_lock lk(c->mu);
        c->changed.wait_until(lk, end, [&] { return c->owedLocked() == 0; });
    }
    // Reports the body queued before now are delivered (and their pictures
    // downloaded) before it stops.
    if (!tOnCameraThread && c->device) {
        auto reached = std::make_shared<std::promise<void>>();
        auto done = reached->get_future();
        c->device->post([reached] { reached->set_value(); });
        (void)done.wait_until(end);
    }
    c->device->close();
    std::size_t missing = 0;
    {
        std::lock_guard lk(c->mu);
        missing = c->awaitedNow();
        c->awaited.clear();
        // Pictures of an earlier connection it never reached stay owed to
        // the next connect.
        c->persistLocked();
    }
    orv::tether::ShotJournal::shared().release(c->debtId);
    {
        std::lock_guard lk(l.mu);
        l.closing.erase(c);
    }
    sayNotDownloaded(l, missing);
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

// The name a copy tries, then holds, in the save folder, on disk before the
// file is created: whatever moment a kill strikes, the next start finds it.
void noteCopyName(Connection& c, const std::string& key, const std::string& folder, const std::string& name,
                  bool made) {
    std::lock_guard lk(c.mu);
    c.reserved[key] = {key, (std::filesystem::path(folder) / name).string(), made};
    c.persistLocked();
}

// A picture the body reported, on the body's thread: copied into the save
// folder under a safe free name, then announced by name, also when the body
// is being let go meanwhile (it waits for this). A picture that cannot be
// saved is named in the status.
void fileAdded(const std::weak_ptr<Connection>& weak, const cam::CameraFile& file) {
    Layer& l = layer();
    auto c = weak.lock();
    if (!c) return;
    {
        std::lock_guard lk(c->mu);
        const auto key = fileKey(file);
        if (c->card.count(key) || !c->seen.insert(key).second) return;
        // One picture settles the oldest accepted shot (a body saving RAW
        // and JPEG reports two for one shot); a picture owed from before
        // settles none.
        if (!c->recovering.contains(key) && !c->awaited.empty()) c->awaited.pop_front();
        c->downloading.insert(key);
    }
    // Saved and handed on (the captures' journal has it), or named as not
    // saved: the shot journal lets it go.
    struct Settled {
        Connection& c;
        std::string key;
        ~Settled() {
            {
                std::lock_guard lk(c.mu);
                c.downloading.erase(key);
                c.reserved.erase(key);
                c.recovering.erase(key);
                c.persistLocked();
            }
            c.changed.notify_all();
        }
    } settled{*c, fileKey(file)};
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
    // The name is in the journal before a byte is copied: a kill during the
    // copy leaves its empty reservation and temporary for the next start or
    // connect to clear, and the picture to copy again.
    const auto copy = orv::tether::copyIntoFolder(
        folder, *name, [&](int fd, std::string& error) { return c->device->download(file, fd, error); },
        [&](const std::string& chosen) { noteCopyName(*c, settled.key, folder, chosen, true); },
        [&](const std::string& tried) { noteCopyName(*c, settled.key, folder, tried, false); });
    if (copy.name.empty()) {
        l.callback.status("No se pudo descargar " + *name + ": " + copy.error);
        return;
    }
    l.callback.OnCompleteDownload(copy.name.c_str(), folder);
}

void deviceLost(const std::weak_ptr<Connection>& weak) {
    Layer& l = layer();
    auto c = weak.lock();
    if (!c) return;
    {
        std::lock_guard lk(c->mu);
        c->lost = true;
    }
    c->changed.notify_all();
    {
        std::lock_guard lk(l.mu);
        if (l.handle != c->handle) return;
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
        if (result.device) result.device->close();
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
    auto c = std::make_shared<Connection>();
    c->handle = handle;
    c->device = result.device;
    c->model = result.device->info().model;
    auto& journal = orv::tether::ShotJournal::shared();
    c->debtId = journal.newId();
    // Pictures already on the card are never copied: only new ones, and
    // those an earlier connection of this body still owes.
    const auto cardFiles = l.device->listCard();
    std::vector<orv::tether::CardFile> listed;
    for (const auto& f : cardFiles) listed.push_back({fileKey(f), f.date});
    const auto owed = orv::tether::owedOnCard(journal.waiting(), c->model, listed);
    std::vector<cam::CameraFile> again;  // in the card's order
    for (const auto& f : cardFiles) {
        if (owed.keys.contains(fileKey(f))) again.push_back(f);
        else c->card.insert(fileKey(f));
    }
    {
        // This connection takes the debt over before the old entries go.
        std::lock_guard ck(c->mu);
        c->recovering = owed.keys;
        c->persistLocked();
    }
    for (const auto& id : owed.debts) journal.drop(id);
    l.conn = c;
    std::weak_ptr<Connection> weak = c;
    cam::CameraEvents events;
    events.fileAdded = [weak](const cam::CameraFile& f) {
        tOnCameraThread = true;
        fileAdded(weak, f);
        tOnCameraThread = false;
    };
    events.lost = [weak](const std::string&) {
        tOnCameraThread = true;
        deviceLost(weak);
        tOnCameraThread = false;
    };
    l.device->start(std::move(events));
    for (const auto& f : again)
        l.device->post([weak, f] {
            tOnCameraThread = true;
            fileAdded(weak, f);
            tOnCameraThread = false;
        });
    lk.unlock();
    l.callback.OnConnected();
    sayNotOnCard(l, owed.missing);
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
    std::shared_ptr<Connection> old;
    std::uint64_t handle = 0;
    {
        std::lock_guard lk(l.mu);
        old = takeConnectionLocked(l);
        handle = l.handle = ++l.lastHandle;
    }
    letGo(l, old, sony::kLetGoLimit);
    l.callback.set({ctx, onConnected, onStatus, onDownload});
    // Copies a kill cut short: cleared before the body is asked for them
    // again; one renamed into place before the kill is a capture already.
    orv::tether::ShotJournal::shared().clearCutDownloads(
        [&l](const std::string& path) { l.callback.downloadedPath(path); });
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
    std::shared_ptr<Connection> old;
    {
        std::lock_guard lk(l.mu);
        old = takeConnectionLocked(l);
    }
    letGo(l, old, sony::kLetGoLimit);
}

int32_t SonyTether_PicturesOwed(void) {
    Layer& l = layer();
    std::vector<std::shared_ptr<Connection>> all;
    {
        std::lock_guard lk(l.mu);
        all.assign(l.closing.begin(), l.closing.end());
        if (l.conn) all.push_back(l.conn);
    }
    std::size_t owed = 0;
    for (const auto& c : all) {
        std::lock_guard lk(c->mu);
        owed += c->owedLocked();
    }
    return int32_t(owed);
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
    if (!l.device || !l.conn) return -1;
    // Noted before the trigger: the body may report the picture before
    // trigger() returns. Noted on disk too, before anyone hears that the
    // body took it: a kill from then on leaves the shot owed.
    {
        std::lock_guard ck(l.conn->mu);
        l.conn->awaited.push_back(Connection::Clock::now());
        l.conn->persistLocked();
    }
    const int rc = l.device->trigger();  // the picture arrives as a file-added event
    if (rc != 0) {
        std::lock_guard ck(l.conn->mu);
        if (!l.conn->awaited.empty()) l.conn->awaited.pop_back();
        l.conn->persistLocked();
    }
    l.conn->changed.notify_all();
    return rc;
}

int32_t SonyTether_ResetCameraUSB(void) {
    // A simulated body has no USB device; real ones of other makers are left alone.
    if (layer().simulated) return 0;
    return cam::resetUsbDevices(kSonyVendor);
}

}  // extern "C"
