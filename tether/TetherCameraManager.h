#pragma once
// Tethering any USB camera through the camera service: the cameras attached
// now, a session on the one the photographer picks, and a copy in the save
// folder of every new picture the camera reports. A RAW file is copied at
// once; a JPEG, HEIC or TIFF waits 3 s and is dropped when a RAW of the same
// base name came meanwhile (a body shooting RAW+JPEG gives the RAW only).
// Pictures already on the card when the session opens are never copied,
// whatever the camera's clock says.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/camera/CameraService.h"
#include "platform/queues.h"

namespace orv::tether {

enum class CaptureKind { raw, photo, other };
// By extension, case ignored: 13 RAW kinds, 6 JPEG/HEIC/TIFF kinds.
CaptureKind captureKind(std::string_view name);
// The last path component of a name the camera reported; none when it is
// empty, "." or "..", holds control characters or is not valid UTF-8.
std::optional<std::string> cameraFileName(std::string_view reported);
// `name`, or name_1.ext, name_2.ext… : the first that does not exist in `dir`.
std::string nombreLibre(const std::filesystem::path& dir, const std::string& name);

// Copies one camera file into `dir` under `name`, or the first free
// name_n.ext: the name is reserved by creating it with O_EXCL (two copies
// never share it), the bytes are streamed by `write` into a temporary file of
// the folder, flushed and renamed onto the reservation, so a copy never lands
// over a file nor half-written. `reserving` hears each name before it is
// tried (so a journal can clear what a kill leaves of it), `reserved` the
// chosen name before the bytes move. On failure nothing is left behind and
// `error` says why.
struct CameraCopy {
    std::string name;  // empty on failure
    std::string error;  // a camera's failure ends with its code: "… (-52)"
};
CameraCopy copyIntoFolder(const std::filesystem::path& dir, const std::string& name,
                          const std::function<int(int fd, std::string& error)>& write,
                          const std::function<void(const std::string& name)>& reserved = {},
                          const std::function<void(const std::string& name)>& reserving = {});

struct CameraManagerHooks {
    std::function<void(const std::vector<std::string>& names)> onDevicesChanged;
    std::function<void(const std::string& msg)> onStatus;
    std::function<void(const std::string& path)> onCapture;
    // Runs a task after a delay on the main context (empty: the main queue's
    // delayed post on the real clock).
    std::function<void(std::chrono::milliseconds, std::function<void()>)> after;
};

class TetherCameraManager : public std::enable_shared_from_this<TetherCameraManager> {
public:
    static std::shared_ptr<TetherCameraManager> create(std::shared_ptr<platform::camera::CameraService> service,
                                                       CameraManagerHooks hooks);
    ~TetherCameraManager();

    void startBrowsing();  // a fresh camera list; an open session is closed
    void stopBrowsing();   // closes the session, stops the hot-plug watch
    void closeSession();
    void useCamera(const std::optional<std::string>& name);
    std::vector<std::string> cameraNames() const;
    void setDownloadDir(const std::filesystem::path& dir);
    std::filesystem::path downloadDir() const;
    // Pictures the session reported and has not yet handed on (copying, or
    // waiting for their RAW): what a quit waits for from this camera.
    int picturesOwed() const;

    static constexpr std::chrono::milliseconds kPhotoDelay{3000};

private:
    struct Active {
        platform::camera::CameraInfo info;
        std::shared_ptr<platform::camera::CameraDevice> device;  // null while opening
        std::uint64_t session = 0;
    };
    TetherCameraManager(std::shared_ptr<platform::camera::CameraService> service, CameraManagerHooks hooks);
    void listChanged(const std::vector<platform::camera::CameraInfo>& now);
    void opened(std::uint64_t session, platform::camera::OpenResult result);
    void fileAdded(std::uint64_t session, const std::shared_ptr<platform::camera::CameraDevice>& device,
                   const platform::camera::CameraFile& file);
    void deviceLost(std::uint64_t session);
    void bajar(platform::camera::CameraDevice& device, const platform::camera::CameraFile& file,
               const std::string& name);
    // A picture the session copies is owed in the shot journal from its
    // report until its copy is handed on (or said not saved): a kill leaves
    // it to the next session of this camera. `owe` gives its entry's id.
    std::string owe(const std::string& key, const std::string& model, const platform::camera::CameraDevice* by);
    // A copy failed because the body is gone (unplugged, let go): the code
    // of a body no longer on the bus, or a device that is no longer the
    // session's.
    bool bodyGone(const platform::camera::CameraDevice& device, int cameraCode) const;
    // Once `device` is closed (nothing of it runs any more): the pictures
    // it reported and never copied are let go, still owed in the shot
    // journal, so the body's next connect (in this run or a later one)
    // copies them from its card.
    void keepOwedBy(const platform::camera::CameraDevice* device);
    void settle(const std::string& key, bool stillOwed);
    std::shared_ptr<platform::camera::CameraDevice> forgetActive();  // under mu_
    std::vector<std::string> namesLocked() const;
    void status(const std::string& msg) const;

    std::shared_ptr<platform::camera::CameraService> service_;
    CameraManagerHooks hooks_;
    mutable std::mutex mu_;
    std::vector<platform::camera::CameraInfo> cameras_;
    std::optional<Active> active_;
    std::uint64_t sessions_ = 0;
    std::set<std::string> seen_, card_;  // "folder\nname"
    std::set<std::string> basesRaw_;
    // "folder\nname" → its shot-journal entry, and the device that reported it.
    struct Debt {
        std::string id;
        const platform::camera::CameraDevice* by = nullptr;
    };
    std::map<std::string, Debt> debtOf_;
    std::filesystem::path downloadDir_;
    platform::SerialQueue opener_{"orv.camera.open"};
};

}  // namespace orv::tether
