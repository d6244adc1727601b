#pragma once
// The Sony camera session: finds a body by polling, pauses the desktop's
// camera monitor so it lets go of the body, connects through the C layer
// (SonyTetherBridge), sets the live view up once connected and streams its
// JPEG frames as Base64 text. It also carries the photographer's controls:
// save folder, shutter, half-press, focus steps and properties. Everything
// it hears goes out through four closures the bridge installs.
//
// Camera calls and the search run on the serial queue "orv.sony.tether",
// the frame loop on "orv.sony.lv"; delays come from an injectable clock so
// tests run the whole sequence on virtual time.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/queues.h"
#include "tether/CameraSeams.h"
#include "tether/SonyTetherBridge.h"

namespace orv::tether {

// The C layer as the session calls it; tests replace it.
class SonyCamera {
public:
    virtual ~SonyCamera() = default;
    virtual std::int32_t init() { return SonyTether_Init(); }
    virtual std::int32_t enumerate(char* model, std::int32_t len) { return SonyTether_Enumerate(model, len); }
    virtual std::int32_t connect(void* ctx, SonyTetherConnFn c, SonyTetherStatusFn s, SonyTetherDownloadFn d) {
        return SonyTether_Connect(ctx, c, s, d);
    }
    virtual void disconnect() { SonyTether_Disconnect(); }
    virtual std::int32_t picturesOwed() { return SonyTether_PicturesOwed(); }
    virtual void setSaveDir(const char* dir) { SonyTether_SetSaveDir(dir); }
    virtual std::int32_t liveFrame(std::uint8_t* out, std::int32_t len) { return SonyTether_GetLiveFrame(out, len); }
    virtual std::int32_t props(char* out, std::int32_t len) { return SonyTether_GetProps(out, len); }
    virtual std::int32_t focusDiag(char* out, std::int32_t len) { return SonyTether_GetFocusDiag(out, len); }
    virtual std::int32_t setProp(std::uint32_t code, std::uint64_t value) { return SonyTether_SetProp(code, value); }
    virtual std::int32_t focusStep(std::int32_t step) { return SonyTether_FocusStep(step); }
    virtual std::int32_t af(std::int32_t pressed) { return SonyTether_AF(pressed); }
    virtual std::int32_t priorityPCRemote() { return SonyTether_SetPriorityPCRemote(); }
    virtual std::int32_t liveViewEffectOn() { return SonyTether_SetLiveViewEffectOn(); }
    virtual std::int32_t liveViewQualityHigh() { return SonyTether_SetLiveViewQualityHighChecked(); }
    virtual std::int32_t shoot() { return SonyTether_Shoot(); }
    virtual std::int32_t resetUSB() { return SonyTether_ResetCameraUSB(); }
};

struct SonyTetherDeps {
    std::shared_ptr<SonyCamera> camera;           // null: the C layer
    platform::DelayClock* clock = nullptr;        // null: the real clock
    std::function<void()> freezePtp, thawPtp;     // empty: the desktop's camera monitor
    std::function<void(const std::string&)> diagLog;    // empty: the diagnostic log
    std::function<void(const std::string&)> systemLog;  // empty: syslog(3)
};

class SonyTether final : public SonySession, public std::enable_shared_from_this<SonyTether> {
public:
    using ConnectedFn = std::function<void(bool connected, const std::string& model)>;
    using TextFn = std::function<void(const std::string&)>;
    using ResultFn = std::function<void(std::int32_t rc)>;

    static std::shared_ptr<SonyTether> shared();
    static std::shared_ptr<SonyTether> create(SonyTetherDeps deps = {});
    ~SonyTether() override;

    // The four closures, called on the camera's threads and queues (the
    // receivers hop to their own). Replaced whole, under a lock.
    void setCallbacks(ConnectedFn onConnected, TextFn onStatus, TextFn onFrame, TextFn onDownload);

    void startAuto();
    void stopAuto();
    void disconnect() override;  // main thread: loop and live view stop, the monitor resumes
    // Quitting: as disconnect(), but the monitor is left paused (the program
    // resumes it once the catalog is written), and waits up to `limit` for
    // the camera to be let go and the frame under way to be delivered, so no
    // frame or event reaches a bridge that is going away. False when the
    // camera still held on after `limit`.
    bool shutdown(std::chrono::milliseconds limit);
    void letGoForQuit() override { release(); }
    int picturesOwed() const override { return deps_.camera->picturesOwed(); }
    bool isConnected() const { return isConnected_.load(); }
    bool lvActive() const { return lvActive_.load(); }
    void thawPtp();
    void apuntarEnfoque(const std::string& motivo);

    // Controls: every camera call runs on the control queue, completions too.
    void setSaveDir(const std::string& dir) override;
    std::string savedDir() const;
    // `completion` gets the body's answer: 0, or why no picture will come.
    void shoot(ResultFn completion = {});
    void af(bool down, ResultFn completion);
    void focusStep(std::int32_t step, ResultFn completion);
    void props(std::function<void(std::optional<std::string>)> completion);
    void setProp(std::uint32_t code, std::uint64_t value, ResultFn completion);

    // Tests: returns once both queues ran what was submitted before.
    void settle();

    static constexpr std::int32_t kLiveBufferSize = 4000000;

    // What the C callbacks reach (from the camera's threads).
    void fireConnected(bool connected, const std::string& model);
    void statusArrived(const std::string& text);
    void downloadArrived(const std::string& path);

private:
    explicit SonyTether(SonyTetherDeps deps);
    void after(double seconds, std::function<void(SonyTether&)> step);
    void autoTick(std::uint64_t chain);
    void waitAndConnect(const std::string& model, int tries, std::uint64_t chain);
    void freezePtp();
    void release();  // disconnect() without resuming the monitor
    // The camera let go on the control queue; its statuses (the wait for
    // owed pictures, pictures not saved) reach the page meanwhile.
    void letGoOnQueue();
    void startLiveView();
    void liveRound(std::uint64_t run, std::shared_ptr<std::vector<std::uint8_t>> buffer,
                   std::shared_ptr<std::string> text);
    void report(const std::string& text);
    bool currentConnection() const { return attemptEpoch_.load() == epoch_.load(); }
    struct Closures {
        ConnectedFn onConnected;
        TextFn onStatus, onFrame, onDownload;
    };
    Closures closures() const;

    SonyTetherDeps deps_;
    platform::DelayClock& clock_;
    mutable std::mutex closuresMu_;
    Closures closures_;

    // Changed only on q.
    bool autoActive_ = false;
    bool connecting_ = false;
    int vueltasSinCamara_ = 0;
    std::uint64_t chain_ = 0;    // the live search chain; older steps end
    std::uint64_t attempt_ = 0;  // the connect attempt its watchdog belongs to

    std::atomic<bool> isConnected_{false};
    std::atomic<bool> lvActive_{false};
    std::atomic<std::uint64_t> lvRun_{0};
    // disconnect() moves `epoch_`; callbacks of a connection made before it are ignored.
    std::atomic<std::uint64_t> epoch_{0}, attemptEpoch_{0};
    std::atomic<int> lettingGo_{0};  // a let-go of the camera is under way
    mutable std::mutex dirMu_;
    std::string savedDir_;

    platform::SerialQueue q_{"orv.sony.tether"};
    platform::SerialQueue lvQ_{"orv.sony.lv"};
};

}  // namespace orv::tether
