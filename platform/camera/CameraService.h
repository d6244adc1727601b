#pragma once
// A small camera layer over USB: the cameras attached now, hot-plug, and an
// open camera's card, new pictures, downloads, trigger, preview and raw
// properties. Two backends: libgphoto2 for real bodies, and a simulated
// camera read from `$ORV_CAMERA_SIM/cameras.json` for tests and machines
// without one. A camera is not safe to use from two threads, so every
// open camera runs its work on a thread of its own (`post`).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orv::platform::camera {

struct CameraInfo {
    std::string model;
    std::string port;  // unique while attached: "usb:001,004", "sim:<model>"
    int vendor = 0;    // USB vendor id (0x054C marks a Sony body)
    int product = 0;
    bool operator==(const CameraInfo&) const = default;
};

struct CameraFile {
    std::string folder;  // on the camera, "/DCIM/100MSDCF"
    std::string name;    // as the camera reports it, never cleaned
    std::optional<std::chrono::system_clock::time_point> date;  // the camera's clock
};

struct CameraProp {
    std::uint32_t code = 0;
    std::uint64_t value = 0;
    std::vector<std::uint64_t> values;
    bool canSet = false;
    int type = 2;
};

// What an open camera reports, on its own thread.
struct CameraEvents {
    std::function<void(const CameraFile& file)> fileAdded;
    std::function<void(const std::string& why)> lost;  // unplugged or failing
};

class CameraDevice {
public:
    virtual ~CameraDevice() = default;
    virtual const CameraInfo& info() const = 0;
    // Starts reporting events; call once, after listing the card.
    virtual void start(CameraEvents events) = 0;
    // Runs `task` on the camera's thread (dropped after close).
    virtual void post(std::function<void()> task) = 0;
    // Stops the thread and releases the port; safe to call twice.
    virtual void close() = 0;
    // The calls below belong on the camera's thread (or before start).
    virtual std::vector<CameraFile> listCard() = 0;
    // Streams the file into `fd`; 0 or a negative code with `error` set.
    virtual int download(const CameraFile& file, int fd, std::string& error) = 0;
    virtual int trigger() = 0;  // the new picture arrives as fileAdded
    virtual int preview(std::vector<std::uint8_t>& jpeg) = 0;
    // Whether the body says it gives previews at all.
    virtual bool canPreview() const { return true; }
    virtual std::vector<CameraProp> props() = 0;
    // One raw property by its PTP code; none when the body lacks it.
    virtual std::optional<CameraProp> prop(std::uint32_t code) = 0;
    virtual int setProp(std::uint32_t code, std::uint64_t value) = 0;
    // A named control of the body ("autofocus", "manualfocus"), its value as
    // decimal text; a body without it answers a negative code.
    virtual int setControl(const std::string& name, const std::string& value) {
        (void)name;
        (void)value;
        return -6;
    }
};

// Re-enumerates every attached USB device of `vendor` (a reset), so that a
// body another process holds shows up free again; how many were reset.
int resetUsbDevices(int vendor);

struct OpenResult {
    std::shared_ptr<CameraDevice> device;  // null on failure
    int code = 0;
    std::string error;  // the backend's description of `code`
};

class CameraService {
public:
    virtual ~CameraService() = default;
    virtual std::vector<CameraInfo> list() = 0;
    // Blocks while the camera opens. A port already open (by either camera
    // session) is refused.
    virtual OpenResult open(const CameraInfo& camera) = 0;
    // Hot-plug: `changed` runs on a watcher thread with the cameras now
    // attached, first at once and then whenever the list differs.
    // One watch at a time; a new call replaces it, stopWatching ends it.
    virtual void watch(std::function<void(const std::vector<CameraInfo>&)> changed) = 0;
    virtual void stopWatching() = 0;
};

// The simulated camera when ORV_CAMERA_SIM names a folder, else libgphoto2.
std::shared_ptr<CameraService> makeCameraService();
std::shared_ptr<CameraService> makeSimulatedCameraService(const std::string& folder);
std::shared_ptr<CameraService> makeGphotoCameraService();

}  // namespace orv::platform::camera
