/*
 * Tethers a camera through the camera service. The service's watch keeps the list of attached
 * cameras, one session at a time is opened on a serial queue, and each new RAW or photo the device
 * reports is copied into the download folder. A session number guards every callback: once
 * forgetActive bumps `sessions_`, whatever an older session still reports is dropped. Each
 * reported picture is owed in the shot journal from its report until settle. A device that leaves
 * the session is closed outside `mu_`, and keepOwedBy then releases its debts, so the body's next
 * connect fetches them again.
 */
#include "tether/TetherCameraManager.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/json.h"
#include "platform/queues.h"
#include "platform/unicode.h"
#include "tether/SaveFolder.h"
#include "tether/ShotJournal.h"

namespace fs = std::filesystem;
namespace cam = orv::platform::camera;

namespace orv::tether {

namespace {

// Compared against the lowercased text after the last dot, with no dot of their own.
constexpr std::array<std::string_view, 13> kRawExts = {"arw", "cr2", "cr3", "nef", "nrw", "raf", "dng",
                                                        "orf", "rw2", "pef", "srw", "3fr", "iiq"};
constexpr std::array<std::string_view, 6> kFotoExts = {"jpg", "jpeg", "heic", "heif", "tif", "tiff"};

// Base and extension of a name; a leading dot does not start an extension.
std::pair<std::string, std::string> splitName(const std::string& name) {
    // The last dot splits the name: "a.b.JPG" gives "a.b" and "JPG", while ".hidden" and "NOEXT"
    // keep the whole name with an empty extension.
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {name, ""};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

// n is 0 for the name itself; otherwise ("DSC01.ARW", 2) gives "DSC01_2.ARW" and ("X", 2) gives
// "X_2".
std::string candidate(const std::string& name, int n) {
    if (n == 0) return name;
    auto [base, ext] = splitName(name);
    return base + "_" + std::to_string(n) + (ext.empty() ? "" : "." + ext);
}

std::string lower(std::string s) {
    // The cast to unsigned char keeps bytes above 0x7f from reaching tolower as negative values.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// This key ("folder\nname") is shared by seen_, card_, debtOf_ and the journal's refetch lists, so
// the same file yields the same key in each.
std::string fileKey(const cam::CameraFile& f) { return f.folder + '\n' + f.name; }

// Used inside status sentences; namesLocked uses "Cámara" for list entries instead.
std::string cameraName(const cam::CameraInfo& c) { return c.model.empty() ? "la cámara" : c.model; }

}  // namespace

CaptureKind captureKind(std::string_view name) {
    // For example, "IMG.CR3" yields "cr3", which is raw; "IMG.JPG" is photo; a name with no
    // extension yields "", which is other.
    const std::string ext = lower(splitName(std::string(name)).second);
    if (std::find(kRawExts.begin(), kRawExts.end(), ext) != kRawExts.end()) return CaptureKind::raw;
    if (std::find(kFotoExts.begin(), kFotoExts.end(), ext) != kFotoExts.end()) return CaptureKind::photo;
    return CaptureKind::other;
}

std::optional<std::string> cameraFileName(std::string_view reported) {
    const auto slash = reported.rfind('/');
    // Only the part after the last '/' is kept: "DCIM/100/A.JPG" gives "A.JPG", while "DCIM/"
    // gives "", which is refused.
    std::string name(slash == std::string_view::npos ? reported : reported.substr(slash + 1));
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    if (!json::isValidUtf8(name)) return std::nullopt;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f) return std::nullopt;
    return name;
}

std::string nombreLibre(const fs::path& dir, const std::string& name) {
    std::error_code ec;
    // When exists fails with an error it returns false, so that candidate is taken as free.
    for (int n = 0;; ++n)
        if (auto c = candidate(name, n); !fs::exists(dir / c, ec)) return c;
}

std::shared_ptr<TetherCameraManager> TetherCameraManager::create(std::shared_ptr<cam::CameraService> service,
                                                                 CameraManagerHooks hooks) {
    // The constructor is private, so every instance lives in a shared_ptr, which the
    // weak_from_this captures in the callbacks require.
    return std::shared_ptr<TetherCameraManager>(new TetherCameraManager(std::move(service), std::move(hooks)));
}

TetherCameraManager::TetherCameraManager(std::shared_ptr<cam::CameraService> service, CameraManagerHooks hooks)
    // As named, asking no disk: whoever opens a session first gives the
    // folder judged and made (setDownloadDir).
    : service_(std::move(service)), hooks_(std::move(hooks)), downloadDir_(tetherSaveDirNamed()) {
    // Without this default, fileAdded's photo delay would call an empty function.
    if (!hooks_.after)
        hooks_.after = [](std::chrono::milliseconds delay, std::function<void()> task) {
            platform::mainqueue::postAfter(delay, std::move(task));
        };
}

TetherCameraManager::~TetherCameraManager() {
    // The watch is stopped first; the session's device is then closed outside the lock, and its
    // unfinished pictures stay owed.
    service_->stopWatching();
    std::shared_ptr<cam::CameraDevice> device;
    {
        std::lock_guard lk(mu_);
        device = forgetActive();
    }
    if (device) {
        device->close();
        keepOwedBy(device.get());
    }
}

void TetherCameraManager::status(const std::string& msg) const {
    if (hooks_.onStatus) hooks_.onStatus(msg);
}

std::vector<std::string> TetherCameraManager::namesLocked() const {
    std::vector<std::string> names;
    // The caller must hold mu_.
    for (const auto& c : cameras_) names.push_back(c.model.empty() ? "Cámara" : c.model);
    return names;
}

std::vector<std::string> TetherCameraManager::cameraNames() const {
    std::lock_guard lk(mu_);
    return namesLocked();
}

void TetherCameraManager::setDownloadDir(const fs::path& dir) {
    std::lock_guard lk(mu_);
    downloadDir_ = dir;
}

fs::path TetherCameraManager::downloadDir() const {
    std::lock_guard lk(mu_);
    return downloadDir_;
}

int TetherCameraManager::picturesOwed() const {
    std::lock_guard lk(mu_);
    // Each entry is one reported RAW or photo, counted from owe until settle or keepOwedBy removes
    // it.
    return int(debtOf_.size());
}

// Runs under mu_. The caller closes the returned device after unlocking and then calls keepOwedBy.
// The counter is bumped even when no session is active.
std::shared_ptr<cam::CameraDevice> TetherCameraManager::forgetActive() {
    std::shared_ptr<cam::CameraDevice> device;
    if (active_) device = std::move(active_->device);
    active_.reset();
    ++sessions_;  // whatever the old session still reports is stale now
    return device;
}

void TetherCameraManager::startBrowsing() {
    std::shared_ptr<cam::CameraDevice> old;
    {
        std::lock_guard lk(mu_);
        // Emptied so that the watch's next report rebuilds the list from scratch.
        cameras_.clear();
        // A forgotten session would keep the camera claimed: close it.
        old = forgetActive();
    }
    if (old) {
        old->close();
        keepOwedBy(old.get());
    }
    std::weak_ptr<TetherCameraManager> weak = weak_from_this();
    // The weak capture makes a report that arrives after the manager is gone do nothing.
    service_->watch([weak](const std::vector<cam::CameraInfo>& now) {
        if (auto self = weak.lock()) self->listChanged(now);
    });
}

void TetherCameraManager::stopBrowsing() {
    // The session is closed before the watch stops, so its camera is released whatever the watch
    // still reports.
    closeSession();
    service_->stopWatching();
}

void TetherCameraManager::closeSession() {
    std::shared_ptr<cam::CameraDevice> old;
    {
        std::lock_guard lk(mu_);
        old = forgetActive();
    }
    if (old) {
        old->close();
        keepOwedBy(old.get());
    }
}

void TetherCameraManager::listChanged(const std::vector<cam::CameraInfo>& now) {
    std::shared_ptr<cam::CameraDevice> gone;
    bool activeGone = false;
    std::vector<std::string> names;
    {
        std::lock_guard lk(mu_);
        // This diffs the old list against the new one, keeping the existing order. For example,
        // [A,B] with now [B,C] erases A and appends C, giving [B,C]; if A was the active camera,
        // its session ends too.
        std::erase_if(cameras_, [&](const cam::CameraInfo& c) {
            if (std::find(now.begin(), now.end(), c) != now.end()) return false;
            if (active_ && active_->info == c) {
                gone = forgetActive();
                activeGone = true;
            }
            return true;
        });
        for (const auto& c : now)
            if (std::find(cameras_.begin(), cameras_.end(), c) == cameras_.end()) cameras_.push_back(c);
        names = namesLocked();
    }
    if (gone) {
        gone->close();
        keepOwedBy(gone.get());
    }
    // Said only when the session's own camera left; other cameras come and go silently.
    if (activeGone) status("Cámara desconectada");
    if (hooks_.onDevicesChanged) hooks_.onDevicesChanged(names);
}

void TetherCameraManager::deviceLost(std::uint64_t session) {
    std::shared_ptr<cam::CameraDevice> gone;
    std::vector<std::string> names;
    {
        std::lock_guard lk(mu_);
        // A loss reported by an earlier session, or while nothing is active, is ignored.
        if (!active_ || active_->session != session) return;
        const auto info = active_->info;
        // The camera leaves the list at once rather than waiting for the watch to report it.
        std::erase(cameras_, info);
        gone = forgetActive();
        names = namesLocked();
    }
    // Closing joins the camera's thread, which is the one calling here.
    if (gone)
        std::thread([gone, weak = weak_from_this()] {
            gone->close();
            if (auto self = weak.lock()) self->keepOwedBy(gone.get());
        }).detach();
    if (hooks_.onDevicesChanged) hooks_.onDevicesChanged(names);
    // Said as when the camera list loses it: the body reported its own loss first.
    status("Cámara desconectada");
}

void TetherCameraManager::useCamera(const std::optional<std::string>& name) {
    std::shared_ptr<cam::CameraDevice> old;
    cam::CameraInfo chosen;
    std::uint64_t session = 0;
    {
        std::lock_guard lk(mu_);
        auto it = cameras_.end();
        // The name is matched on model. A missing or unknown name falls back to the first camera.
        // With an empty list, the status is said and the current session is left untouched.
        if (name) it = std::find_if(cameras_.begin(), cameras_.end(), [&](const auto& c) { return c.model == *name; });
        if (it == cameras_.end()) it = cameras_.begin();
        if (it == cameras_.end()) {
            status("No se detecta ninguna cámara");
            return;
        }
        chosen = *it;
        old = forgetActive();
        // Read after forgetActive's increment, so no earlier callback carries this number. The
        // device stays null until opened fills it in.
        session = sessions_;
        active_ = Active{chosen, nullptr, session};
        // Per-session sets: a new session starts with nothing seen, nothing on the card and no RAW
        // bases.
        seen_.clear();
        card_.clear();
        basesRaw_.clear();
    }
 if (old) {
        old->close();
        keepOwedBy(old.get());
    }
    status("Conectando con " + cameraName(chosen) + "…");
    std::weak_ptr<TetherCameraManager> weak = weak_from_this();
    // Opening runs on the serial opener_ queue. If the manager died meanwhile, the opened device
    // is closed here, since nobody else holds it.
    opener_.async([weak, service = service_, chosen, session] {
        auto result = service->open(chosen);
        if (auto self = weak.lock()) self->opened(session, std::move(result));
        else if (result.device) result.device->close();
    });
}

void TetherCameraManager::opened(std::uint64_t session, cam::OpenResult result) {
    // A failed open clears the session only if it is still the current one; a stale failure says
    // nothing.
    if (!result.device) {
        {
            std::lock_guard lk(mu_);
            if (!active_ || active_->session != session) return;
            forgetActive();
        }
        status("No se pudo abrir la cámara: " + result.error);
        return;
    }
    auto device = result.device;
    // Copies an earlier session left cut short are cleared (one renamed into
    // place is a capture already) before the card is asked for them again.
    auto& journal = ShotJournal::shared();
    journal.clearCutDownloads([this](const std::string& path) {
        if (hooks_.onCapture) hooks_.onCapture(path);
    });
    // Listed once, now: these pictures were there before the session, so
    // they are never copied, whatever date the camera's clock gave them;
    // only those an earlier session of this camera still owes.
    const auto card = device->listCard();
    std::vector<CardFile> listed;
    for (const auto& f : card) listed.push_back({fileKey(f), f.date});
    const auto owed = owedOnCard(journal.waiting(), device->info().model, listed);
    std::vector<cam::CameraFile> again;
    {
        std::lock_guard lk(mu_);
        // If the session was replaced while the card was listed, this device is closed and never
        // used.
        if (!active_ || active_->session != session) {
            device->close();
            return;
        }
        active_->device = device;
        for (const auto& f : card) {
            if (owed.keys.contains(fileKey(f))) again.push_back(f);
            else card_.insert(fileKey(f));
        }
    }
    // Owed by this session before the old entries go.
    for (const auto& f : again) owe(fileKey(f), device->info().model, device.get());
    // Old entries are dropped only after the new ones exist, so a kill between the two steps still
    // leaves each picture owed.
    for (const auto& id : owed.debts) journal.drop(id);
    std::weak_ptr<TetherCameraManager> weak = weak_from_this();
    std::weak_ptr<cam::CameraDevice> weakDevice = device;
    cam::CameraEvents events;
    // With only weak references held, a report after the manager or device is gone does nothing.
    events.fileAdded = [weak, weakDevice, session](const cam::CameraFile& f) {
        auto self = weak.lock();
        auto dev = weakDevice.lock();
        if (self && dev) self->fileAdded(session, dev, f);
    };
    events.lost = [weak, session](const std::string&) {
        if (auto self = weak.lock()) self->deviceLost(session);
    };
    status("● Conectada a " + cameraName(device->info()) + " — dispara");
    // The re-fetches are posted after start, onto the device's own queue, so they run on the
    // camera's thread like fresh reports; seen_ skips any that the camera reports as well.
    device->start(std::move(events));
    for (const auto& f : again)
        device->post([weak, weakDevice, session, f] {
            auto self = weak.lock();
            auto dev = weakDevice.lock();
            if (self && dev) self->fileAdded(session, dev, f);
        });
}

void TetherCameraManager::fileAdded(std::uint64_t session, const std::shared_ptr<cam::CameraDevice>& device,
                                    const cam::CameraFile& file) {
    std::optional<std::string> name;
    CaptureKind kind{};
    std::string base, model;
    const auto key = fileKey(file);
    {
        std::lock_guard lk(mu_);
        if (!active_ || active_->session != session) return;
        // A card file, or a key this session already saw, is skipped; the insert into seen_ also
        // makes a duplicate report a no-op.
        if (card_.count(key) || !seen_.insert(key).second) return;
        model = active_->info.model;
        name = cameraFileName(file.name);
        if (name) {
            kind = captureKind(*name);
            base = lower(splitName(*name).first);
            // Bases are lowercased, so "DSC1.ARW" and "dsc1.jpg" both give "dsc1" and the photo's
            // check finds the RAW.
            if (kind == CaptureKind::raw) basesRaw_.insert(base);
        }
    }
    if (!name) {
        // Not owed. The key stays in seen_, so the message is said once per session.
        status("Nombre de archivo no válido en la cámara: " + json::sanitizeUtf8(file.name));
        return;
    }
    // Files of kind other are neither owed nor copied.
    if (kind == CaptureKind::raw || kind == CaptureKind::photo) owe(key, model, device.get());
    if (kind == CaptureKind::raw) {
        bajar(*device, file, *name);
    } else if (kind == CaptureKind::photo) {
        std::weak_ptr<TetherCameraManager> weak = weak_from_this();
        // After kPhotoDelay the photo is checked again; it is copied only if no RAW of its base
        // came and its session still runs.
        hooks_.after(kPhotoDelay, [weak, device, file, name = *name, base, session, key] {
            auto self = weak.lock();
            if (!self) return;
            bool rawCame = false, sessionGone = false;
            {
                std::lock_guard lk(self->mu_);
                rawCame = self->basesRaw_.count(base) > 0;
                sessionGone = !self->active_ || self->active_->session != session;
            }
            // Its RAW stands for it; a session that ended owes it to the next one.
            if (rawCame || sessionGone) {
                // If the RAW came, stillOwed is false and the entry is dropped. If the session is
                // gone, stillOwed is true and the entry is released while staying in the journal.
                self->settle(key, !rawCame);
                return;
            }
            // The copy is posted to the device's queue, so it runs on the camera's thread as a RAW
            // copy does.
            device->post([weak, device, file, name] {
                if (auto self = weak.lock()) self->bajar(*device, file, name);
            });
        });
    }
}

CameraCopy copyIntoFolder(const fs::path& dir, const std::string& name,
                          const std::function<int(int fd, std::string& error)>& write,
                          const std::function<void(const std::string& name)>& reserved,
                          const std::function<void(const std::string& name)>& reserving) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    std::string chosen;
    int held = -1;
    // A taken name fails with EEXIST and the next candidate is tried: with A.JPG present, A_1.JPG
    // comes next. Any other error returns before anything was created.
    for (int n = 0; held < 0; ++n) {
        chosen = candidate(name, n);
        if (reserving) reserving(chosen);
        held = ::open((dir / chosen).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (held < 0 && errno != EEXIST) return {{}, std::strerror(errno)};
    }
    ::close(held);
    const fs::path target = dir / chosen;
    if (reserved) reserved(chosen);
    // The temporary is hidden and in the same folder, so the rename stays within one filesystem;
    // mkostemp fills in the XXXXXX.
    std::string tmpl = (dir / ("." + chosen + ".XXXXXX")).string();
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    std::string error;
    int rc = -1;
    if (fd < 0) {
        error = std::strerror(errno);
    } else {
        rc = write(fd, error);
        // The camera's own code stays with its words, for support.
        if (rc != 0) error = (error.empty() ? std::string("error") : error) + " (" + std::to_string(rc) + ")";
        // The data is flushed before the rename, so the visible name never points at bytes still
        // in flight.
        if (rc == 0 && ::fsync(fd) != 0) rc = -1, error = std::strerror(errno);
        ::close(fd);
        // Over our own empty reservation only.
        if (rc == 0 && ::rename(tmpl.c_str(), target.c_str()) != 0) rc = -1, error = std::strerror(errno);
    }
    // On failure, both the temporary (if it was made) and the empty reservation are removed.
    if (rc != 0) {
        if (fd >= 0) ::unlink(tmpl.c_str());
        ::unlink(target.c_str());
        return {{}, error};
    }
    return {chosen, {}};
}

std::string TetherCameraManager::owe(const std::string& key, const std::string& model,
                                     const cam::CameraDevice* by) {
    auto& journal = ShotJournal::shared();
    ShotDebt debt;
    {
        std::lock_guard lk(mu_);
        // A key already owed returns its existing id, so fileAdded and bajar can both call this
        // with one journal entry between them.
        if (auto it = debtOf_.find(key); it != debtOf_.end()) return it->second.id;
        debt.id = journal.newId();
        // The `by` pointer is only compared, in keepOwedBy, never dereferenced.
        debtOf_[key] = {debt.id, by};
    }
    debt.model = model;
    debt.refetch = {key};
    journal.put(debt);
    return debt.id;
}

bool TetherCameraManager::bodyGone(const cam::CameraDevice& device, int cameraCode) const {
    // The camera service's code for a body no longer on the bus.
    constexpr int kNotOnTheBus = -52;
    if (cameraCode == kNotOnTheBus) return true;
    std::lock_guard lk(mu_);
    // Any other failure counts as the body gone only when this device is no longer the session's.
    return !active_ || active_->device.get() != &device;
}

void TetherCameraManager::keepOwedBy(const cam::CameraDevice* device) {
    std::vector<std::string> ids;
    {
        std::lock_guard lk(mu_);
        // Removes only the entries reported by this device; the entries of other devices stay.
        std::erase_if(debtOf_, [&](const auto& d) {
            if (d.second.by != device) return false;
            ids.push_back(d.second.id);
            return true;
        });
    }
    // Each still names its picture to copy again (noted when it was owed).
    for (const auto& id : ids) ShotJournal::shared().release(id);
}

void TetherCameraManager::settle(const std::string& key, bool stillOwed) {
    std::string id;
    {
        std::lock_guard lk(mu_);
        auto it = debtOf_.find(key);
        // An unknown key, already settled or released, is a no-op.
        if (it == debtOf_.end()) return;
        id = it->second.id;
        debtOf_.erase(it);
    }
    auto& journal = ShotJournal::shared();
    // Dropping ends the debt for good; a release alone leaves it in the journal for a later
    // connect.
    if (!stillOwed) journal.drop(id);
    journal.release(id);
}

void TetherCameraManager::bajar(cam::CameraDevice& device, const cam::CameraFile& file, const std::string& name) {
    // The save folder may lie on a share that stops: the quit knows of the
    // copy and never joins the camera's thread while it is under way.
    static const auto* copies = new platform::WorkTally("copia de la cámara");
    // This piece is held for the whole of bajar, so the copy stays counted until it returns.
    const platform::WorkTally::Piece copying(*copies);
    const fs::path dir = downloadDir();
    const std::string key = fileKey(file);
    ShotDebt debt;
    // This returns the id fileAdded or opened already made for the key.
    debt.id = owe(key, device.info().model, &device);
    debt.model = device.info().model;
    // The name is on disk before the file is made: whatever moment a kill
    // strikes, the next start clears what it left and the picture is owed.
    auto note = [&](const std::string& n, bool made) {
        debt.downloads = {{key, (dir / n).string(), made}};
        ShotJournal::shared().put(debt);
    };
    int cameraCode = 0;
    const CameraCopy copy = copyIntoFolder(
        dir, name, [&](int fd, std::string& error) { return cameraCode = device.download(file, fd, error); },
        [&](const std::string& chosen) {
            // The chosen name is noted as made and the names only tried as not made, so a cleanup
            // after a kill knows which files exist.
            note(chosen, true);
            status("Copiando " + chosen + "…");
        },
        [&](const std::string& tried) { note(tried, false); });
    if (copy.name.empty()) {
        // The picture is still on the card, so the entry keeps only its refetch and is released,
        // still owed.
        if (bodyGone(device, cameraCode)) {
            // The card still has it: the body's next connect copies it.
            debt.downloads.clear();
            debt.refetch = {key};
            ShotJournal::shared().put(debt);
            status(name + " no se descargó: la cámara se desconectó; se descargará la próxima vez que la conectes");
            settle(key, true);
            return;
        }
        // Dropped, not owed. The text begins with a prefix that saysAPictureWasLost matches, so
        // the page keeps it listed.
        status("Error al descargar: " + copy.error);
        settle(key, false);
        return;
    }
    status("● " + copy.name + " — dispara el siguiente");
    // Handed on (the captures' journal has it) before the shot journal lets it go.
    if (hooks_.onCapture) hooks_.onCapture((dir / copy.name).string());
    // Settled only after onCapture has handed the path on.
    settle(key, false);
}

}  // namespace orv::tether
