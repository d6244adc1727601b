// Real cameras through libgphoto2. libgphoto2 is not thread-safe per camera:
// each open camera has one thread and one mutex, and its events are waited
// for in 100 ms slices between posted tasks. Hot-plug is a 2 s poll of the
// detected cameras, and at once when libusb reports a device arriving or
// leaving (where it can). With no camera (or no USB access) the list is empty.
#include <gphoto2/gphoto2.h>
#include <libusb.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/camera/DesktopMounts.h"
#include "platform/camera/DeviceThread.h"
#include "platform/camera/PolledService.h"

namespace orv::platform::camera {

namespace {

// The library's own text for a result code.
std::string describe(int rc) { return gp_result_as_string(rc); }

// The code of a "/main/other" child: its name is the code in hexadecimal
// ("5007", "d20d"); other names are not raw properties.
std::optional<std::uint32_t> propCode(const char* name) {
    if (!name || !*name) return std::nullopt;
    std::uint32_t code = 0;
    int digits = 0;
    for (const char* c = name; *c; ++c, ++digits) {
        int v;
        if (*c >= '0' && *c <= '9') v = *c - '0';
        else if (*c >= 'a' && *c <= 'f') v = *c - 'a' + 10;
        else if (*c >= 'A' && *c <= 'F') v = *c - 'A' + 10;
        else return std::nullopt;
        // A ninth digit would overflow 32 bits, so "123456789" is refused here.
        if (digits == 8) return std::nullopt;
        // For example "d20d" gives 13*4096 + 2*256 + 0*16 + 13 = 53773.
        code = code * 16 + std::uint32_t(v);
    }
    return code;
}

// Values and choices come as decimal text; a negative one (some codes are
// signed) counts 0 rather than wrapping to a huge unsigned value.
std::uint64_t unsignedText(const char* text) {
    if (!text) return 0;
    while (*text == ' ') ++text;
    if (*text == '-') return 0;
    // strtoull stops at the first non-digit; text with no digits gives 0.
    return std::strtoull(text, nullptr, 10);
}

// A property widget as the value, choices and writability the callers use.
CameraProp readProp(std::uint32_t code, CameraWidget* w) {
    CameraProp p;
    p.code = code;
    int readOnly = 0;
    gp_widget_get_readonly(w, &readOnly);
    p.canSet = !readOnly;
    CameraWidgetType type{};
    gp_widget_get_type(w, &type);
    if (type == GP_WIDGET_RANGE) {
        float v = 0;
        gp_widget_get_value(w, &v);
        // A range holds a float, which is truncated here; zero or negative gives 0, e.g. 3.7 gives
        // 3.
        p.value = v > 0 ? std::uint64_t(v) : 0;
    } else if (type == GP_WIDGET_TEXT || type == GP_WIDGET_RADIO || type == GP_WIDGET_MENU) {
        const char* v = nullptr;
        if (gp_widget_get_value(w, &v) == GP_OK) p.value = unsignedText(v);
        for (int i = 0, n = gp_widget_count_choices(w); i < n; ++i) {
            const char* c = nullptr;
            if (gp_widget_get_choice(w, i, &c) == GP_OK && c) p.values.push_back(unsignedText(c));
        }
    }
    return p;
}

// Owns libgphoto2's list of known models, loaded at construction; if creating it fails, list stays
// null and every lookup answers none.
struct AbilitiesList {
    CameraAbilitiesList* list = nullptr;
    AbilitiesList(GPContext* ctx) {
        if (gp_abilities_list_new(&list) == GP_OK) gp_abilities_list_load(list, ctx);
    }
    ~AbilitiesList() {
        if (list) gp_abilities_list_free(list);
    }
    std::optional<CameraAbilities> lookup(const std::string& model) const {
        if (!list) return std::nullopt;
        const int i = gp_abilities_list_lookup_model(list, model.c_str());
        CameraAbilities a;
        if (i < 0 || gp_abilities_list_get_abilities(list, i, &a) != GP_OK) return std::nullopt;
        return a;
    }
};

// One opened libgphoto2 camera. Every call takes mu_, so the idle event wait and a posted task
// never use cam_ at once, and the 100 ms wait bounds how long a task waits for the lock.
class GphotoDevice final : public CameraDevice {
public:
    GphotoDevice(CameraInfo info, Camera* cam, GPContext* ctx)
        : info_(std::move(info)), cam_(cam), ctx_(ctx), thread_([this] { waitEvent(); }) {
        CameraAbilities a{};
        // Previews are offered only when the driver lists capture-preview among its operations.
        previewable_ = gp_camera_get_abilities(cam_, &a) == GP_OK && (a.operations & GP_OPERATION_CAPTURE_PREVIEW);
    }
    ~GphotoDevice() override { close(); }

    const CameraInfo& info() const override { return info_; }
    bool canPreview() const override { return previewable_; }
    void start(CameraEvents events) override {
        std::lock_guard lk(mu_);
        events_ = std::move(events);
        started_ = true;
    }
    void post(std::function<void()> task) override { thread_.post(std::move(task)); }

    void close() override {
        // Stopping first means no later task or event wait touches the camera that is freed below.
        thread_.stop();
        std::lock_guard lk(mu_);
        // A second close finds cam_ null and returns here.
        if (!cam_) return;
        gp_camera_exit(cam_, ctx_);
        gp_camera_unref(cam_);
        gp_context_unref(ctx_);
        cam_ = nullptr;
        // Gives back the claim taken in open, so the port can be opened again.
        releasePort(info_.port);
    }

    std::vector<CameraFile> listCard() override {
        std::lock_guard lk(mu_);
        std::vector<CameraFile> out;
        if (cam_) listFolder("/", out, 0);
        return out;
    }

    int download(const CameraFile& file, int fd, std::string& error) override {
        std::lock_guard lk(mu_);
        if (!cam_) return GP_ERROR_IO;
        // The caller's fd stays open; only the duplicate is handed over, and it is closed directly
        // here when no CameraFile took it.
        const int own = ::dup(fd);  // the CameraFile closes what it is given
        ::CameraFile* f = nullptr;
        int rc = gp_file_new_from_fd(&f, own);
        if (rc != GP_OK) {
            ::close(own);
            error = describe(rc);
            return rc;
        }
        rc = gp_camera_file_get(cam_, file.folder.c_str(), file.name.c_str(), GP_FILE_TYPE_NORMAL, f, ctx_);
        gp_file_free(f);
        if (rc != GP_OK) error = describe(rc);
        // Any non-negative result is reported as 0; errors keep their negative code.
        return rc < 0 ? rc : 0;
    }

    int trigger() override {
        std::lock_guard lk(mu_);
        return cam_ ? gp_camera_trigger_capture(cam_, ctx_) : GP_ERROR_IO;
    }

    int preview(std::vector<std::uint8_t>& jpeg) override {
        std::lock_guard lk(mu_);
        if (!cam_) return GP_ERROR_IO;
        ::CameraFile* f = nullptr;
        int rc = gp_file_new(&f);
        if (rc != GP_OK) return rc;
        rc = gp_camera_capture_preview(cam_, f, ctx_);
        const char* data = nullptr;
        unsigned long size = 0;
        if (rc == GP_OK) rc = gp_file_get_data_and_size(f, &data, &size);
        // The bytes are copied out before gp_file_free releases the file.
        if (rc == GP_OK) jpeg.assign(data, data + size);
        gp_file_free(f);
        return rc < 0 ? rc : 0;
    }

    // Raw PTP properties by code: libgphoto2 names them "/main/other/<hex>"
    // and gives their values and choices as decimal text. The body's whole
    // list is that section of its configuration, one child per code it
    // reports.
    std::vector<CameraProp> props() override {
        std::lock_guard lk(mu_);
        std::vector<CameraProp> out;
        CameraWidget* root = nullptr;
        // A closed camera, or one whose configuration cannot be read, gives an empty list.
        if (!cam_ || gp_camera_get_config(cam_, &root, ctx_) != GP_OK) return out;
        CameraWidget* other = nullptr;
        if (gp_widget_get_child_by_name(root, "other", &other) == GP_OK)
            for (int i = 0, n = gp_widget_count_children(other); i < n; ++i) {
                CameraWidget* child = nullptr;
                const char* name = nullptr;
                if (gp_widget_get_child(other, i, &child) != GP_OK || gp_widget_get_name(child, &name) != GP_OK)
                    continue;
                // Children whose name is not hexadecimal are not raw properties and are left out.
                if (const auto code = propCode(name)) out.push_back(readProp(*code, child));
            }
        // readProp copies only numbers into CameraProp, so nothing points into the tree freed
        // here.
        gp_widget_free(root);
        return out;
    }

    std::optional<CameraProp> prop(std::uint32_t code) override {
        std::lock_guard lk(mu_);
        if (!cam_) return std::nullopt;
        char name[16];
        // The code as at least four lowercase hex digits, e.g. 0x5007 gives "5007".
        std::snprintf(name, sizeof name, "%04x", unsigned(code));
        CameraWidget* w = nullptr;
        if (gp_camera_get_single_config(cam_, name, &w, ctx_) != GP_OK) return std::nullopt;
        CameraProp p = readProp(code, w);
        gp_widget_free(w);
        return p;
    }

    int setProp(std::uint32_t code, std::uint64_t value) override {
        std::lock_guard lk(mu_);
        if (!cam_) return GP_ERROR_IO;
        char name[16];
        std::snprintf(name, sizeof name, "%04x", unsigned(code));
        CameraWidget* w = nullptr;
        // The widget is fetched, its value is replaced by the decimal text of value, and it is
        // written back; a body lacking the code fails at the fetch.
        int rc = gp_camera_get_single_config(cam_, name, &w, ctx_);
        if (rc != GP_OK) return rc;
        const std::string text = std::to_string(value);
        rc = gp_widget_set_value(w, text.c_str());
        if (rc == GP_OK) rc = gp_camera_set_single_config(cam_, name, w, ctx_);
        gp_widget_free(w);
        return rc < 0 ? rc : 0;
    }

    int setControl(const std::string& name, const std::string& value) override {
        std::lock_guard lk(mu_);
        if (!cam_) return GP_ERROR_IO;
        CameraWidget* w = nullptr;
        int rc = gp_camera_get_single_config(cam_, name.c_str(), &w, ctx_);
        if (rc != GP_OK) return rc;
        CameraWidgetType type{};
        gp_widget_get_type(w, &type);
        // The text is parsed to the widget's type: a range takes a float, a toggle or date an int,
        // and any other widget the text itself.
        if (type == GP_WIDGET_RANGE) {
            const float v = std::strtof(value.c_str(), nullptr);
            rc = gp_widget_set_value(w, &v);
        } else if (type == GP_WIDGET_TOGGLE || type == GP_WIDGET_DATE) {
            const int v = int(std::strtol(value.c_str(), nullptr, 10));
            rc = gp_widget_set_value(w, &v);
        } else {
            rc = gp_widget_set_value(w, value.c_str());
        }
        if (rc == GP_OK) rc = gp_camera_set_single_config(cam_, name.c_str(), w, ctx_);
        gp_widget_free(w);
        return rc < 0 ? rc : 0;
    }

private:
    // Collects a folder's files, then recurses into its subfolders depth first; depth above 8
    // returns, so nine levels at most are listed from the root.
    void listFolder(const std::string& folder, std::vector<CameraFile>& out, int depth) {
        CameraList* names = nullptr;
        if (depth > 8 || gp_list_new(&names) != GP_OK) return;
        if (gp_camera_folder_list_files(cam_, folder.c_str(), names, ctx_) == GP_OK)
            for (int i = 0, n = gp_list_count(names); i < n; ++i) {
                const char* name = nullptr;
                if (gp_list_get_name(names, i, &name) == GP_OK && name) out.push_back({folder, name, std::nullopt});
            }
        // The same list is emptied and reused for the folder names.
        gp_list_reset(names);
        if (gp_camera_folder_list_folders(cam_, folder.c_str(), names, ctx_) == GP_OK)
            for (int i = 0, n = gp_list_count(names); i < n; ++i) {
                const char* name = nullptr;
                if (gp_list_get_name(names, i, &name) == GP_OK && name)
                    listFolder(folder == "/" ? "/" + std::string(name) : folder + "/" + name, out, depth + 1);
            }
        gp_list_free(names);
    }

    // The idle step of the camera's thread.
    void waitEvent() {
        std::unique_lock lk(mu_);
        // Before start, after close or once the camera is lost, the step only sleeps 20 ms, so the
        // loop does not spin and posted tasks still run.
        if (!cam_ || !started_ || lost_) {
            lk.unlock();
            usleep(20000);
            return;
        }
        CameraEventType type{};
        void* data = nullptr;
        // Waits up to 100 ms while holding the lock; this is what bounds a posted task's wait.
        const int rc = gp_camera_wait_for_event(cam_, 100, &type, &data, ctx_);
        std::optional<CameraFile> added;
        if (rc == GP_OK && type == GP_EVENT_FILE_ADDED && data) {
            auto* p = static_cast<CameraFilePath*>(data);
            // The event carries no date, so the moment it arrived on this machine stands as the
            // file's date.
            added = CameraFile{p->folder, p->name, std::chrono::system_clock::now()};
        }
        // Freed whatever the event type; only a file-added path is read first.
        std::free(data);
        // Copied under the lock and called after unlocking, so a callback may call into the device
        // without deadlocking on mu_.
        auto events = events_;
        // Only these I/O errors count as a lost camera; lost_ makes lost fire once and ends
        // further waits.
        const bool lost = rc == GP_ERROR_IO_USB_FIND || rc == GP_ERROR_IO || rc == GP_ERROR_IO_READ;
        if (lost) lost_ = true;
        lk.unlock();
        if (added && events.fileAdded) events.fileAdded(*added);
        if (lost && events.lost) events.lost(describe(rc));
    }

    CameraInfo info_;
    Camera* cam_;
    GPContext* ctx_;
    std::mutex mu_;
    CameraEvents events_;
    bool started_ = false;
    bool lost_ = false;
    bool previewable_ = false;
    DeviceThread thread_;
};

// Lists cameras by autodetection and lets PolledService repeat that every 2 s; libusb hot-plug
// nudges it to look at once.
class GphotoService final : public PolledService {
public:
    GphotoService() : PolledService(std::chrono::seconds(2)) {
        // Without libusb the service runs on the poll alone.
        if (libusb_init(&usb_) != 0) {
            usb_ = nullptr;
            return;
        }
        // When hot-plug is unsupported or cannot be registered, the constructor returns here and
        // no USB thread starts.
        if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) ||
            libusb_hotplug_register_callback(
                usb_, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, LIBUSB_HOTPLUG_NO_FLAGS,
                LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                [](libusb_context*, libusb_device*, libusb_hotplug_event, void* self) {
                    // Any device of any vendor arriving or leaving nudges; returning 0 keeps the
                    // callback registered.
                    static_cast<GphotoService*>(self)->nudge();
                    return 0;
                },
                this, &hotplug_) != LIBUSB_SUCCESS)
            return;
        hasHotplug_ = true;
        // Hot-plug callbacks are delivered only while libusb handles events, so this thread
        // handles them in 200 ms slices and checks usbStop_ between slices.
        usbThread_ = std::thread([this] {
            while (!usbStop_) {
                timeval slice{0, 200000};
                libusb_handle_events_timeout_completed(usb_, &slice, nullptr);
            }
        });
    }
    ~GphotoService() override {
        stopWatching();
        // Set before deregistering, so the woken thread leaves its loop; the context is freed only
        // after the join.
        usbStop_ = true;
        if (hasHotplug_) libusb_hotplug_deregister_callback(usb_, hotplug_);  // wakes the event wait
        if (usbThread_.joinable()) usbThread_.join();
        if (usb_) libusb_exit(usb_);
    }

    std::vector<CameraInfo> list() override {
        std::vector<CameraInfo> out;
        GPContext* ctx = gp_context_new();
        CameraList* found = nullptr;
        if (gp_list_new(&found) == GP_OK) {
            if (gp_camera_autodetect(found, ctx) >= GP_OK) {
                AbilitiesList abilities(ctx);
                for (int i = 0, n = gp_list_count(found); i < n; ++i) {
                    const char *model = nullptr, *port = nullptr;
                    gp_list_get_name(found, i, &model);
                    gp_list_get_value(found, i, &port);
                    // Only USB ports are listed; an entry lacking a model or a port is skipped.
                    if (!model || !port || std::string_view(port).rfind("usb:", 0) != 0) continue;
                    CameraInfo c{model, port, 0, 0};
                    // Vendor and product come from the model's known abilities; an unknown model
                    // keeps 0 for both.
                    if (auto a = abilities.lookup(model)) {
                        c.vendor = a->usb_vendor;
                        c.product = a->usb_product;
                    }
                    out.push_back(c);
                }
            }
            gp_list_free(found);
        }
        gp_context_unref(ctx);
        return out;
    }

    OpenResult open(const CameraInfo& camera) override {
        // The port is claimed first, so a second open of it is refused; every failure below gives
        // the claim back.
        if (!claimPort(camera.port)) return {nullptr, GP_ERROR_CAMERA_BUSY, "la cámara ya está en uso"};
        releaseDesktopCameraMounts();
        GPContext* ctx = gp_context_new();
        Camera* cam = nullptr;
        int rc = gp_camera_new(&cam);
        if (rc == GP_OK) {
            AbilitiesList abilities(ctx);
            // An unknown model leaves the abilities unset and rc at GP_OK.
            if (auto a = abilities.lookup(camera.model)) rc = gp_camera_set_abilities(cam, *a);
        }
        GPPortInfoList* ports = nullptr;
        if (rc == GP_OK && (rc = gp_port_info_list_new(&ports)) == GP_OK) {
            rc = gp_port_info_list_load(ports);
            // A failed load, or a path not found in the port list, leaves that negative code in
            // rc.
            int i = rc >= GP_OK ? gp_port_info_list_lookup_path(ports, camera.port.c_str()) : rc;
            GPPortInfo info;
            if (i >= 0 && (rc = gp_port_info_list_get_info(ports, i, &info)) == GP_OK) rc = gp_camera_set_port_info(cam, info);
            else if (i < 0) rc = i;
        }
        // Init runs only when every step before it succeeded; the port list is freed either way.
        if (rc >= GP_OK) rc = gp_camera_init(cam, ctx);
        if (ports) gp_port_info_list_free(ports);
        if (rc < GP_OK) {
            if (cam) gp_camera_unref(cam);
            gp_context_unref(ctx);
            releasePort(camera.port);
            return {nullptr, rc, describe(rc)};
        }
        // From here the device owns cam and ctx and frees them, with the port claim, in close.
        return {std::make_shared<GphotoDevice>(camera, cam, ctx), 0, {}};
    }

private:
    libusb_context* usb_ = nullptr;
    libusb_hotplug_callback_handle hotplug_{};
    bool hasHotplug_ = false;
    std::atomic<bool> usbStop_{false};
    std::thread usbThread_;
};

}  // namespace

std::shared_ptr<CameraService> makeGphotoCameraService() { return std::make_shared<GphotoService>(); }

}  // namespace orv::platform::camera
